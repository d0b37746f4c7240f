#pragma once

#include <optional>
#include <vector>

#include "VirtualToken.h"

// The SO PIN every virtual token leaves the factory with.
inline constexpr const char* FACTORY_SO_PIN = "OfficerPw";

// A token as it leaves the factory: the factory SO PIN, no user PIN and so no user key, nothing
// stored. False when the crypto library fails.
bool MakeFactoryFresh(VirtualToken& token);

// The description a token inserted into slotId gets when nothing else is asked for.
VirtualToken PlainVirtualToken(CK_SLOT_ID slotId);

// The set a first use, or a reset, starts from: one token of each kind the program accepts and
// one production token that it refuses. Test tokens derive their PIN keys cheaply.
std::optional<std::vector<VirtualToken>> MakeDefaultTokens(bool testPinCost = false);
