#pragma once

#include <string>

#include "TokenStore.h"

// What unlocks a locked PIN, as the tool's messages say it.
inline constexpr const char* SO_PIN_RECOVERY =
    "only ztck201-sim reset or a new insert recovers the token";
inline constexpr const char* USER_PIN_RECOVERY = "the SO can set a new user PIN";

// A PIN from standard input: prompted for with echo off on a terminal, a line from a pipe.
void ReadPin(const char* prompt, std::string& pin);

// The user key that pin unwraps from the token's user PIN record; the SO PIN opens nothing of the
// user's. The attempt counts as a login would, so the tool is no way around the token's lockout;
// pin is wiped afterwards. Empty, with problem set, when the PIN is wrong or locked or the token
// cannot be held.
std::optional<SecureBytes> UnlockWithPin(CTokenStore& store, CK_SLOT_ID slotId, std::string& pin,
                                         std::string& problem);
