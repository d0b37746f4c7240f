#pragma once

#include <cstdint>

#include "PersonalizeSettings.h"
#include "TokenEngine.h"
#include "TokenKind.h"

// The pages' unblocking PIN rows fill the engine's arrays one for one.
static_assert(SETTINGS_UNBLOCK_PINS == CTokenEngine::UNBLOCK_PIN_SLOTS);

// Points the engine's PIN settings at what the pages hold for a token of this kind: the
// settings' own texts, not copies, so they must outlive the run unchanged. Settings is
// CPersonalizeSettings or the dialog, which keeps its pages' values under the same names.
template <typename Settings>
void HandSettingsTo(const Settings& settings, TokenKind kind, CTokenEngine& engine) {
    constexpr std::int32_t NO_PIN_FILE = -1;
    const bool identityOnly = (kind & TOKEN_KIND_IDENTITY_ONLY) != 0;
    engine.soPin = identityOnly ? settings.identitySoPin.c_str() : settings.userSoPin.c_str();
    engine.userPin = settings.userPin.c_str();
    for (std::size_t i = 0; i < SETTINGS_UNBLOCK_PINS; ++i) {
        engine.userUnblockPins[i] = settings.userUnblockPins[i].c_str();
        engine.identityUnblockPins[i] = settings.identityUnblockPins[i].c_str();
    }
    engine.userUnblockCount =
        identityOnly || !settings.allowUserUnblocking ? NO_PIN_FILE : settings.userUnblockCount;
    engine.userMinPinLen = static_cast<std::int32_t>(settings.userMinPinLen);
    engine.userMaxPinLen = static_cast<std::int32_t>(settings.userMaxPinLen);
    engine.userBadPinLimit = static_cast<std::int32_t>(settings.userBadPinLimit);
    engine.identityPin = settings.identityPin.c_str();
    engine.identityUnblockCount =
        (kind & TOKEN_KIND_IDENTITY) != 0 ? settings.identityUnblockCount : NO_PIN_FILE;
    engine.identityMinPinLen = static_cast<std::int32_t>(settings.identityMinPinLen);
    engine.identityMaxPinLen = static_cast<std::int32_t>(settings.identityMaxPinLen);
    engine.identityBadPinLimit = static_cast<std::int32_t>(settings.identityBadPinLimit);
}
