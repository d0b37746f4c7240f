#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "SecretText.h"

// The unblocking PIN rows of each PIN page.
inline constexpr std::size_t SETTINGS_UNBLOCK_PINS = 6;
using UnblockPinTexts = std::array<CSecretText, SETTINGS_UNBLOCK_PINS>;

// The values a field accepts, as the pages' fields hold them.
struct SettingRange {
    std::int64_t lowest;
    std::int64_t highest;
};
inline constexpr std::size_t PIN_FIELD_MAX_CHARS = 20;
inline constexpr SettingRange BAD_PIN_LIMIT_RANGE{1, 15};
inline constexpr SettingRange UNBLOCK_COUNT_RANGE{0, 6};
inline constexpr SettingRange IDENTITY_PIN_LEN_RANGE{6, 20};
inline constexpr SettingRange USER_PIN_LEN_RANGE{4, 20};
// The SO PIN's length is the token's, not the operator's.
inline constexpr SettingRange SO_PIN_LEN_RANGE{8, 20};

// What the five pages hold, with the values a freshly started dialog shows, except the PINs.
// The PINs and passwords wipe themselves.
class CPersonalizeSettings {
public:
    // The settings of a fresh dialog, the build's default PIN set included.
    static CPersonalizeSettings WithDefaultPins();

    std::string identityFileName;
    CSecretText identityFilePassword;
    bool includeUtilityKey = true;
    std::string utilityFileName;
    CSecretText utilityFilePassword;

    CSecretText identityPin;
    CSecretText identitySoPin;  // asked only for tokens holding nothing but the identity key
    UnblockPinTexts identityUnblockPins;
    std::int32_t identityUnblockCount = 6;
    std::uint32_t identityMinPinLen = 6;
    std::uint32_t identityMaxPinLen = 20;
    std::uint32_t identityBadPinLimit = 5;

    CSecretText userPin;
    CSecretText userSoPin;
    bool allowUserUnblocking = false;
    UnblockPinTexts userUnblockPins;
    std::int32_t userUnblockCount = 6;
    std::uint32_t userMinPinLen = 4;
    std::uint32_t userMaxPinLen = 20;
    std::uint32_t userBadPinLimit = 5;
};
