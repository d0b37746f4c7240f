#pragma once

#include <cstdint>

#include "PersonalizeSettings.h"
#include "SettingsHandOver.h"
#include "TokenEngine.h"
#include "TokenKind.h"

// The dialog's settings as a fresh dialog holds them, with "Allow User PIN Unblocking" on.
// HandTo gives the engine its own copies of these texts.
struct EngineSettings : CPersonalizeSettings {
    EngineSettings() : CPersonalizeSettings(WithDefaultPins()) { allowUserUnblocking = true; }

    // A token-policy token's own PIN rules replace both PIN pages' bounds and limits.
    void TakePolicy(std::uint32_t minPinLen, std::uint32_t maxPinLen, std::uint32_t badPinLimit) {
        userMinPinLen = identityMinPinLen = minPinLen;
        userMaxPinLen = identityMaxPinLen = maxPinLen;
        userBadPinLimit = identityBadPinLimit = badPinLimit;
    }

    // What the personalize command hands the engine for a token of this kind.
    void HandTo(CTokenEngine& engine, TokenKind kind) const { HandSettingsTo(*this, kind, engine); }
};
