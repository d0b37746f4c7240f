#pragma once

#include "PersonalizeSettings.h"
#include "TokenKind.h"

class CTokenEngine;

// The SO PIN a token of this kind is initialised with: an identity-only token's is on the
// Identity PIN page, every other token's on the User PIN page.
inline const auto& SoPinFor(const CPersonalizeSettings& settings, TokenKind kind) {
    return (kind & TOKEN_KIND_IDENTITY_ONLY) != 0 ? settings.identitySoPin : settings.userSoPin;
}

// Gives the engine its own copies of what the pages hold for a token of this kind; the engine
// wipes them with its other PINs.
void HandSettingsTo(const CPersonalizeSettings& settings, TokenKind kind, CTokenEngine& engine);
