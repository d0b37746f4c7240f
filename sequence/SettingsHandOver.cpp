/*
 * Copies the pages' PINs, counts, lengths and limits into the engine, choosing by the token's kind
 * which SO PIN applies and which unblocking counts are given. The PIN rows are copied whatever the
 * counts say; the counts alone carry the choice.
 */
#include "SettingsHandOver.h"

#include <cstdint>

#include "TokenEngine.h"

// The pages' unblocking PIN rows fill the engine's rows one for one.
static_assert(SETTINGS_UNBLOCK_PINS == CTokenEngine::UNBLOCK_PIN_SLOTS);

void HandSettingsTo(const CPersonalizeSettings& settings, TokenKind kind, CTokenEngine& engine) {
    constexpr std::int32_t NO_PIN_FILE = -1;
    const bool identityOnly = (kind & TOKEN_KIND_IDENTITY_ONLY) != 0;
    engine.soPin = SoPinFor(settings, kind);
    engine.userPin = settings.userPin;
    for (std::size_t i = 0; i < SETTINGS_UNBLOCK_PINS; ++i) {
        engine.userUnblockPins[i] = settings.userUnblockPins[i];
        engine.identityUnblockPins[i] = settings.identityUnblockPins[i];
    }
    // A count of 0 is a setting the operator can make, so "none" needs a value of its own, -1. An
    // identity-only token gets -1 even with unblocking allowed and a count of 3.
    engine.userUnblockCount =
        identityOnly || !settings.allowUserUnblocking ? NO_PIN_FILE : settings.userUnblockCount;
    engine.userMinPinLen = static_cast<std::int32_t>(settings.userMinPinLen);
    engine.userMaxPinLen = static_cast<std::int32_t>(settings.userMaxPinLen);
    engine.userBadPinLimit = static_cast<std::int32_t>(settings.userBadPinLimit);
    engine.identityPin = settings.identityPin;
    engine.identityUnblockCount =
        (kind & TOKEN_KIND_IDENTITY) != 0 ? settings.identityUnblockCount : NO_PIN_FILE;
    engine.identityMinPinLen = static_cast<std::int32_t>(settings.identityMinPinLen);
    engine.identityMaxPinLen = static_cast<std::int32_t>(settings.identityMaxPinLen);
    engine.identityBadPinLimit = static_cast<std::int32_t>(settings.identityBadPinLimit);
}
