// libFuzzer entry point for the settings file: the input is the document, read the way both
// front ends read it, with secrets named by environment variable or asked for answered by a
// fixed source. Any input must either fail with a message and leave the settings exactly as they
// were, or give settings that every field of the pages could hold: numbers within their ranges,
// PINs no longer than a PIN field, no zero byte in any text, key files named absolutely.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "SettingsFile.h"

namespace {

constexpr const char* BASE_FOLDER = "/fuzz/settings";

// Variables a seed may name: a good PIN, one too long for a PIN field, one with a zero byte.
class CFixedSecrets : public CSecretSource {
public:
    std::optional<CSecretText> Variable(const std::string& name) override {
        if (name == "PIN") return CSecretText("246813579");
        if (name == "LONG") return CSecretText(std::string(PIN_FIELD_MAX_CHARS + 1, '7'));
        if (name == "ZERO")
            return CSecretText(
                std::string_view("12\0"
                                 "34",
                                 5));
        return std::nullopt;
    }
    // Every other question is answered; the rest find nobody to ask.
    bool Ask(const std::string&, CSecretText& secret) override {
        if (++questions % 2 == 0) return false;
        secret = "13572468";
        return true;
    }

private:
    int questions = 0;
};

bool SameValues(const CPersonalizeSettings& a, const CPersonalizeSettings& b) {
    return a.identityFileName == b.identityFileName &&
           a.identityFilePassword == b.identityFilePassword &&
           a.includeUtilityKey == b.includeUtilityKey && a.utilityFileName == b.utilityFileName &&
           a.utilityFilePassword == b.utilityFilePassword && a.identityPin == b.identityPin &&
           a.identitySoPin == b.identitySoPin && a.identityUnblockPins == b.identityUnblockPins &&
           a.identityUnblockCount == b.identityUnblockCount &&
           a.identityMinPinLen == b.identityMinPinLen &&
           a.identityMaxPinLen == b.identityMaxPinLen &&
           a.identityBadPinLimit == b.identityBadPinLimit && a.userPin == b.userPin &&
           a.userSoPin == b.userSoPin && a.allowUserUnblocking == b.allowUserUnblocking &&
           a.userUnblockPins == b.userUnblockPins && a.userUnblockCount == b.userUnblockCount &&
           a.userMinPinLen == b.userMinPinLen && a.userMaxPinLen == b.userMaxPinLen &&
           a.userBadPinLimit == b.userBadPinLimit;
}

bool HasZero(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool InRange(std::int64_t value, SettingRange range) {
    return value >= range.lowest && value <= range.highest;
}

bool IsPinText(const CSecretText& pin) {
    return pin.Size() <= PIN_FIELD_MAX_CHARS && !HasZero(pin.View());
}

bool IsKeyFileName(const std::string& name) {
    return name.empty() || (name.front() == '/' && !HasZero(name));
}

void CheckPins(const CSecretText& pin, const CSecretText& soPin, const UnblockPinTexts& unblock) {
    Require(IsPinText(pin) && IsPinText(soPin));
    Require(std::all_of(unblock.begin(), unblock.end(), IsPinText));
}

void CheckReadable(const CPersonalizeSettings& read) {
    Require(IsKeyFileName(read.identityFileName) && IsKeyFileName(read.utilityFileName));
    Require(!HasZero(read.identityFilePassword.View()) &&
            !HasZero(read.utilityFilePassword.View()));
    CheckPins(read.identityPin, read.identitySoPin, read.identityUnblockPins);
    CheckPins(read.userPin, read.userSoPin, read.userUnblockPins);
    Require(InRange(read.identityUnblockCount, UNBLOCK_COUNT_RANGE) &&
            InRange(read.userUnblockCount, UNBLOCK_COUNT_RANGE));
    Require(InRange(read.identityMinPinLen, IDENTITY_PIN_LEN_RANGE) &&
            InRange(read.identityMaxPinLen, IDENTITY_PIN_LEN_RANGE));
    Require(InRange(read.userMinPinLen, USER_PIN_LEN_RANGE) &&
            InRange(read.userMaxPinLen, USER_PIN_LEN_RANGE));
    Require(InRange(read.identityBadPinLimit, BAD_PIN_LIMIT_RANGE) &&
            InRange(read.userBadPinLimit, BAD_PIN_LIMIT_RANGE));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const CPersonalizeSettings before = CPersonalizeSettings::WithDefaultPins();
    CPersonalizeSettings settings = before;
    CFixedSecrets secrets;
    SettingsFileFacts facts;
    std::string error;
    TokenPinTable table;
    if (SettingsFromText(text, BASE_FOLDER, settings, secrets, facts, error, &table)) {
        Require(error.empty());
        CheckReadable(settings);
        // Each token's entry is the shared settings with its PINs: every other value the same.
        Require(table.entries.size() <= MAX_TABLE_TOKENS);
        for (const TokenPinEntry& entry : table.entries) {
            CheckReadable(entry.settings);
            Require(!entry.serial.empty() && entry.serial.size() <= MAX_TABLE_SERIAL_CHARS);
            Require(entry.settings.identityFileName == settings.identityFileName &&
                    entry.settings.userUnblockCount == settings.userUnblockCount &&
                    entry.settings.identityUnblockCount == settings.identityUnblockCount);
        }
    } else {
        Require(!error.empty());
        Require(SameValues(settings, before));
        Require(!table.given);
    }
    return 0;
}
