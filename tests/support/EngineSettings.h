#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "TokenEngine.h"
#include "TokenKind.h"

// The dialog's PIN settings as a fresh dialog holds them, with "Allow User PIN Unblocking" on.
// HandTo points the engine's members at these texts, so the settings must outlive its run.
struct EngineSettings {
    std::string identityPin = "Ownerpin7";
    std::string identitySoPin = "OfficerPw";
    std::string userSoPin = "OfficerPw";
    std::string userPin = "Toolpin4";
    std::array<std::string, CTokenEngine::UNBLOCK_PIN_SLOTS> identityUnblockPins{
        "RecoverId1", "RecoverId2", "RecoverId3", "RecoverId4", "RecoverId5", "RecoverId6"};
    std::array<std::string, CTokenEngine::UNBLOCK_PIN_SLOTS> userUnblockPins{
        "ResetPn1", "ResetPn2", "ResetPn3", "ResetPn4", "ResetPn5", "ResetPn6"};
    std::int32_t identityUnblockCount = 6;
    std::int32_t userUnblockCount = 6;
    bool allowUserUnblocking = true;
    std::int32_t identityBadPinLimit = 5, identityMaxPinLen = 20, identityMinPinLen = 6;
    std::int32_t userBadPinLimit = 5, userMaxPinLen = 20, userMinPinLen = 4;

    // A token-policy token's own PIN rules replace both PIN pages' bounds and limits.
    void TakePolicy(std::int32_t minPinLen, std::int32_t maxPinLen, std::int32_t badPinLimit) {
        userMinPinLen = identityMinPinLen = minPinLen;
        userMaxPinLen = identityMaxPinLen = maxPinLen;
        userBadPinLimit = identityBadPinLimit = badPinLimit;
    }

    // What the personalize command hands the engine for a token of this kind.
    void HandTo(CTokenEngine& engine, TokenKind kind) const {
        const bool identityOnly = (kind & TOKEN_KIND_IDENTITY_ONLY) != 0;
        engine.soPin = identityOnly ? identitySoPin.c_str() : userSoPin.c_str();
        engine.userPin = userPin.c_str();
        engine.identityPin = identityPin.c_str();
        for (std::size_t i = 0; i < identityUnblockPins.size(); ++i) {
            engine.identityUnblockPins[i] = identityUnblockPins[i].c_str();
            engine.userUnblockPins[i] = userUnblockPins[i].c_str();
        }
        engine.userUnblockCount = !identityOnly && allowUserUnblocking ? userUnblockCount : -1;
        engine.identityUnblockCount = (kind & TOKEN_KIND_IDENTITY) ? identityUnblockCount : -1;
        engine.identityBadPinLimit = identityBadPinLimit;
        engine.identityMaxPinLen = identityMaxPinLen;
        engine.identityMinPinLen = identityMinPinLen;
        engine.userBadPinLimit = userBadPinLimit;
        engine.userMaxPinLen = userMaxPinLen;
        engine.userMinPinLen = userMinPinLen;
    }
};
