#pragma once

#include <string>

#include "TokenStore.h"

// A PIN from standard input: prompted for with echo off on a terminal, a line from a pipe.
void ReadPin(const char* prompt, std::string& pin);

// The token key that pin unwraps from the token's SO or user PIN record. The attempt counts as a
// login would, so the tool is no way around the token's lockout; pin is wiped afterwards.
// Empty, with problem set, when the PIN is wrong or locked or the token cannot be held.
std::optional<SecureBytes> UnlockWithPin(CTokenStore& store, CK_SLOT_ID slotId, bool asSo,
                                         std::string& pin, std::string& problem);
