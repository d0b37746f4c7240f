#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "PersonalizeSettings.h"
#include "SettingsHandOver.h"
#include "TokenEngine.h"
#include "TokenKind.h"

// Six unblocking PINs, as settings hold them.
inline UnblockPinTexts PinTexts(const std::array<std::string_view, SETTINGS_UNBLOCK_PINS>& texts) {
    UnblockPinTexts pins;
    for (std::size_t i = 0; i < pins.size(); ++i) pins[i] = texts[i];
    return pins;
}

// The texts of secrets, as a token is expected to hold them.
inline std::string Plain(const CSecretText& secret) {
    return std::string(secret.View());
}
inline std::array<std::string, SETTINGS_UNBLOCK_PINS> Plain(const UnblockPinTexts& secrets) {
    std::array<std::string, SETTINGS_UNBLOCK_PINS> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = Plain(secrets[i]);
    return texts;
}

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
