/*
 * Decides which settings apply to a kind of token and checks them before a token is personalized.
 * The functions ending in Applies turn the kind's bits and two switches of the settings into yes
 * or no; the page checks call them first, so a field that does not apply raises no problem. Each
 * page check gathers its findings in a PageVerdict, in the order of its tests, and changes no
 * settings. ProblemLine turns a finding into text. Apart from the checks, ApplyTokenPolicy writes
 * length and retry limits into the settings, clamped to the constants below.
 */
#include "SettingsRules.h"

#include <unistd.h>

#include <algorithm>

namespace {

// These bounds feed only Clamped, which limits what ApplyTokenPolicy writes. The page checks do
// not use them, so lengths set in another way are not held to them here.
constexpr std::int32_t BAD_PIN_LIMIT_LOWEST = 1;
constexpr std::int32_t BAD_PIN_LIMIT_HIGHEST = 15;
constexpr std::int32_t IDENTITY_MIN_PIN_LEN_LOWEST = 6;
constexpr std::int32_t USER_MIN_PIN_LEN_LOWEST = 4;
constexpr std::int32_t PIN_LEN_HIGHEST = 20;

// True if at least one of the bits in the mask is set, so it suits single-bit masks.
bool Applies(TokenKind kind, TokenKind bit) {
    return (kind & bit) != 0;
}

// A PIN field's problem, if it has one. Crossed bounds are the length field's problem; the PIN
// is then tested for blanks only.
void CheckPin(PageVerdict& verdict, bool check, std::string_view pin, SettingsField field,
              std::int64_t minLength, std::int64_t maxLength) {
    // Callers pass the "does it apply" test in as check, which lets them run through their fields
    // without branching.
    if (!check) return;
    // Counts bytes, so a character that takes two bytes in UTF-8 counts as two.
    const auto length = static_cast<std::int64_t>(pin.size());
    std::string reason;
    if (pin.find(' ') != std::string_view::npos) reason = "contains a blank";
    // Both faults go into one reason. With bounds 6 to 8, "12 4" gives "contains a blank; has 4
    // characters, needs 6 to 8". An empty PIN has length 0 and fails whenever the lower bound is
    // at least 1.
    if (minLength <= maxLength && (length < minLength || length > maxLength)) {
        if (!reason.empty()) reason += "; ";
        reason += "has " + std::to_string(length) + " characters, needs " +
                  std::to_string(minLength) + " to " + std::to_string(maxLength);
    }
    // A PIN adds at most one problem, and the reason tells its length but never its text.
    if (!reason.empty()) verdict.problems.push_back({field, std::move(reason)});
}

// Equal bounds pass: they ask for a PIN of exactly that length.
void CheckLengthBounds(PageVerdict& verdict, bool check, std::uint32_t minLength,
                       std::uint32_t maxLength, SettingsField field) {
    if (check && minLength > maxLength) {
        verdict.problems.push_back({field, "MIN " + std::to_string(minLength) +
                                               " is greater than MAX " +
                                               std::to_string(maxLength)});
    }
}

// Lets the identity and utility key pages share one check. It refers to the settings' file name
// and password without owning them, so it must not outlive them; the callers build it just for the
// call.
struct KeyFields {
    const std::string& fileName;
    std::string_view password;
    SettingsField fileField;
    SettingsField passwordField;
};

// File and password are tested independently, so one call can report both. The probe is not called
// for an empty name, and the password is tested only for being there, not against the file.
void CheckKeyFields(PageVerdict& verdict, const KeyFields& key, ReadableProbe readable) {
    if (key.fileName.empty()) {
        verdict.problems.push_back({key.fileField, "no file given"});
    } else if (!readable(key.fileName)) {
        verdict.problems.push_back({key.fileField, "cannot read " + key.fileName});
    }
    if (key.password.empty()) verdict.problems.push_back({key.passwordField, "no password given"});
}

// A PIN the token itself is given fits both its field and the token.
SettingRange WithinToken(SettingRange field, const TokenPinLengths& token) {
    // Narrows the range from both ends and never widens it: a field range of 4 to 20 and a token
    // range of 6 to 16 give 6 to 16.
    SettingRange range = field;
    range.lowest = std::max<std::int64_t>(range.lowest, token.minLength);
    // A token maximum of 0 means no upper limit from the token, so the field's own limit stays.
    if (token.maxLength != 0)
        range.highest = std::min<std::int64_t>(range.highest, token.maxLength);
    return range;
}

// The lowest minimum must not exceed PIN_LEN_HIGHEST, as std::clamp needs ordered bounds.
PinPolicy Clamped(std::int32_t minLength, std::int32_t maxLength, std::int32_t badPinLimit,
                  std::int32_t lowestMinLength) {
    PinPolicy policy{};
    policy.badPinLimit = std::clamp(badPinLimit, BAD_PIN_LIMIT_LOWEST, BAD_PIN_LIMIT_HIGHEST);
    policy.minLength = std::clamp(minLength, lowestMinLength, PIN_LEN_HIGHEST);
    // The minimum must be settled first, because the maximum is raised to it. With a lowest
    // minimum of 6, lengths 4 and 5 become 6 and 6. The cap of 20 cannot push the maximum below
    // the minimum, which is itself at most 20.
    policy.maxLength = std::min(std::max(maxLength, policy.minLength), PIN_LEN_HIGHEST);
    return policy;
}

}  // namespace

bool KeyPagesApply(TokenKind kind) {
    return Applies(kind, TOKEN_KIND_IDENTITY);
}

bool UtilityKeyApplies(TokenKind kind, bool includeUtilityKey) {
    return KeyPagesApply(kind) && includeUtilityKey;
}

// Needs both bits. CheckIdentityPinPage checks the SO PIN under this condition, while
// CheckUserPinPage checks its own SO PIN only without the identity-only bit, so at most one of the
// two is checked for a given kind.
bool IdentitySoPinApplies(TokenKind kind) {
    return KeyPagesApply(kind) && Applies(kind, TOKEN_KIND_IDENTITY_ONLY);
}

bool UserPinPageApplies(TokenKind kind) {
    return !Applies(kind, TOKEN_KIND_IDENTITY_ONLY);
}

bool UserPinApplies(TokenKind) {
    // An identity-only token has no User PIN page of its own, but still takes a user PIN.
    return true;
}

bool UserUnblockingApplies(TokenKind kind, bool allowUserUnblocking) {
    return UserPinPageApplies(kind) && allowUserUnblocking;
}

// Index counts from 0: a count of 2 puts indexes 0 and 1 in use. Both sides are widened to a
// signed type so that a negative count, such as the -1 that stands for no PIN file, uses none
// instead of turning into a huge unsigned number.
bool UnblockPinInUse(std::int32_t count, std::size_t index) {
    return static_cast<std::int64_t>(count) >= static_cast<std::int64_t>(index) + 1;
}

// Relies on the unblocking PIN fields following one another in SettingsField. The index is not
// checked and must be below SETTINGS_UNBLOCK_PINS, or the result names some other field.
SettingsField IdentityUnblockField(std::size_t index) {
    return static_cast<SettingsField>(static_cast<std::size_t>(SettingsField::IdentityUnblockPin1) +
                                      index);
}

SettingsField UserUnblockField(std::size_t index) {
    return static_cast<SettingsField>(static_cast<std::size_t>(SettingsField::UserUnblockPin1) +
                                      index);
}

bool PageVerdict::Has(SettingsField field) const {
    return std::any_of(problems.begin(), problems.end(),
                       [field](const SettingsProblem& problem) { return problem.field == field; });
}

// Asks about read permission for the process's real user and group, without opening the file or
// looking at its contents.
bool FileIsReadable(const std::string& fileName) {
    return access(fileName.c_str(), R_OK) == 0;
}

// CheckSettingsPages does not include this page, so a caller that wants its verdict must ask for
// it here.
PageVerdict CheckTokenPage(bool tokenRead) {
    PageVerdict verdict{SettingsPage::Token, {}};
    if (!tokenRead) verdict.problems.push_back({SettingsField::NoToken, "no token read"});
    return verdict;
}

PageVerdict CheckIdentityKeyPage(const CPersonalizeSettings& settings, TokenKind kind,
                                 ReadableProbe readable) {
    PageVerdict verdict{SettingsPage::IdentityKey, {}};
    // An empty problem list therefore means either that the page is in order or that it does not
    // apply.
    if (!KeyPagesApply(kind)) return verdict;
    CheckKeyFields(verdict,
                   {settings.identityFileName, settings.identityFilePassword.View(),
                    SettingsField::IdentityFile, SettingsField::IdentityPassword},
                   readable);
    return verdict;
}

PageVerdict CheckUtilityKeyPage(const CPersonalizeSettings& settings, TokenKind kind,
                                ReadableProbe readable) {
    PageVerdict verdict{SettingsPage::UtilityKey, {}};
    if (!UtilityKeyApplies(kind, settings.includeUtilityKey)) return verdict;
    CheckKeyFields(verdict,
                   {settings.utilityFileName, settings.utilityFilePassword.View(),
                    SettingsField::UtilityFile, SettingsField::UtilityPassword},
                   readable);
    return verdict;
}

PageVerdict CheckIdentityPinPage(const CPersonalizeSettings& settings, TokenKind kind,
                                 const TokenPinLengths& tokenPins) {
    PageVerdict verdict{SettingsPage::IdentityPin, {}};
    const bool applies = KeyPagesApply(kind);
    // The cast to a signed 32-bit value matches the one in HandSettingsTo, so the PINs are tested
    // against the same numbers the engine is given.
    const std::int64_t minLength = static_cast<std::int32_t>(settings.identityMinPinLen);
    const std::int64_t maxLength = static_cast<std::int32_t>(settings.identityMaxPinLen);
    CheckPin(verdict, applies, settings.identityPin.View(), SettingsField::IdentityPin, minLength,
             maxLength);
    // The SO PIN has its own range, narrowed by the token, and ignores the page's minimum and
    // maximum. The identity PIN and its unblocking PINs are held to the page's bounds alone.
    const SettingRange soRange = WithinToken(SO_PIN_LEN_RANGE, tokenPins);
    CheckPin(verdict, IdentitySoPinApplies(kind), settings.identitySoPin.View(),
             SettingsField::IdentitySoPin, soRange.lowest, soRange.highest);
    for (std::size_t i = 0; i < SETTINGS_UNBLOCK_PINS; ++i) {
        CheckPin(verdict, applies && UnblockPinInUse(settings.identityUnblockCount, i),
                 settings.identityUnblockPins[i].View(), IdentityUnblockField(i), minLength,
                 maxLength);
    }
    CheckLengthBounds(verdict, applies, settings.identityMinPinLen, settings.identityMaxPinLen,
                      SettingsField::IdentityLength);
    return verdict;
}

PageVerdict CheckUserPinPage(const CPersonalizeSettings& settings, TokenKind kind,
                             const TokenPinLengths& tokenPins) {
    PageVerdict verdict{SettingsPage::UserPin, {}};
    const bool applies = UserPinPageApplies(kind);
    // Without its page, the user PIN is held to what a PIN field and the token take.
    const SettingRange userRange =
        WithinToken(applies ? SettingRange{static_cast<std::int32_t>(settings.userMinPinLen),
                                           static_cast<std::int32_t>(settings.userMaxPinLen)}
                            : SettingRange{1, static_cast<std::int64_t>(PIN_FIELD_MAX_CHARS)},
                    tokenPins);
    CheckPin(verdict, UserPinApplies(kind), settings.userPin.View(), SettingsField::UserPin,
             userRange.lowest, userRange.highest);
    const SettingRange soRange = WithinToken(SO_PIN_LEN_RANGE, tokenPins);
    CheckPin(verdict, applies, settings.userSoPin.View(), SettingsField::UserSoPin, soRange.lowest,
             soRange.highest);
    // With unblocking switched off, the unblocking PINs and their count may hold anything without
    // raising a problem.
    const bool unblocking = UserUnblockingApplies(kind, settings.allowUserUnblocking);
    const std::int64_t minLength = static_cast<std::int32_t>(settings.userMinPinLen);
    const std::int64_t maxLength = static_cast<std::int32_t>(settings.userMaxPinLen);
    for (std::size_t i = 0; i < SETTINGS_UNBLOCK_PINS; ++i) {
        CheckPin(verdict, unblocking && UnblockPinInUse(settings.userUnblockCount, i),
                 settings.userUnblockPins[i].View(), UserUnblockField(i), minLength, maxLength);
    }
    CheckLengthBounds(verdict, unblocking, settings.userMinPinLen, settings.userMaxPinLen,
                      SettingsField::UserLength);
    return verdict;
}

// Returns four verdicts in this fixed order whatever the kind; a page that does not apply is
// present with no problems.
std::vector<PageVerdict> CheckSettingsPages(const CPersonalizeSettings& settings, TokenKind kind,
                                            const TokenPinLengths& tokenPins,
                                            ReadableProbe readable) {
    return {CheckIdentityKeyPage(settings, kind, readable),
            CheckUtilityKeyPage(settings, kind, readable),
            CheckIdentityPinPage(settings, kind, tokenPins),
            CheckUserPinPage(settings, kind, tokenPins)};
}

const char* PageName(SettingsPage page) {
    switch (page) {
        case SettingsPage::Token:
            return "Token";
        case SettingsPage::IdentityKey:
            return "Identity Key";
        case SettingsPage::UtilityKey:
            return "Utility Key";
        case SettingsPage::IdentityPin:
            return "Identity PIN";
        case SettingsPage::UserPin:
            return "User PIN";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new page is not handled above.
    return "";
}

std::string FieldLabel(SettingsField field) {
    const auto number = static_cast<std::size_t>(field);
    const auto identityFirst = static_cast<std::size_t>(SettingsField::IdentityUnblockPin1);
    const auto userFirst = static_cast<std::size_t>(SettingsField::UserUnblockPin1);
    // The unblocking PINs are recognised by their distance from the first one, undoing
    // IdentityUnblockField and UserUnblockField: index 2 is shown as number 3. The switch below
    // does not list them, so this has to come first.
    if (number >= identityFirst && number < identityFirst + SETTINGS_UNBLOCK_PINS) {
        return "Identity Key Unblocking PIN " + std::to_string(number - identityFirst + 1);
    }
    if (number >= userFirst && number < userFirst + SETTINGS_UNBLOCK_PINS) {
        return "User PIN Unblocking PIN " + std::to_string(number - userFirst + 1);
    }
    switch (field) {
        case SettingsField::NoToken:
            return "No R88i or R88u token detected";
        case SettingsField::IdentityFile:
        case SettingsField::UtilityFile:
            return "File Name";
        case SettingsField::IdentityPassword:
        case SettingsField::UtilityPassword:
            return "Password";
        case SettingsField::IdentityUnpack:
        case SettingsField::UtilityUnpack:
            return "Error unpacking the given PKCS#12 file and password";
        case SettingsField::IdentityPin:
            return "Initial Identity Key PIN";
        case SettingsField::IdentitySoPin:
        case SettingsField::UserSoPin:
            return "Zentaro SO PIN";
        case SettingsField::IdentityLength:
        case SettingsField::UserLength:
            return "PIN Length";
        case SettingsField::UserPin:
            return "User (Utility Key) PIN";
        default:
            return "";
    }
}

// The page name is needed because fields of different pages share labels such as "File Name". A
// full line reads "Identity PIN: Initial Identity Key PIN: has 4 characters, needs 6 to 8".
std::string ProblemLine(SettingsPage page, const SettingsProblem& problem) {
    return std::string(PageName(page)) + ": " + FieldLabel(problem.field) + ": " + problem.reason;
}

PinPolicy IdentityPagePolicy(std::int32_t minLength, std::int32_t maxLength,
                             std::int32_t badPinLimit) {
    return Clamped(minLength, maxLength, badPinLimit, IDENTITY_MIN_PIN_LEN_LOWEST);
}

PinPolicy UserPagePolicy(std::int32_t minLength, std::int32_t maxLength, std::int32_t badPinLimit) {
    return Clamped(minLength, maxLength, badPinLimit, USER_MIN_PIN_LEN_LOWEST);
}

// The same three values are clamped once for each page, since the lowest minimum differs. With 4,
// 8 and 0, the identity page gets 6 to 8, the user page 4 to 8, and both a limit of 1. PINs and
// unblocking counts stay as they are. The clamped values are positive, so the casts to unsigned
// keep them.
void ApplyTokenPolicy(CPersonalizeSettings& settings, std::int32_t minLength,
                      std::int32_t maxLength, std::int32_t badPinLimit) {
    const PinPolicy identity = IdentityPagePolicy(minLength, maxLength, badPinLimit);
    settings.identityMinPinLen = static_cast<std::uint32_t>(identity.minLength);
    settings.identityMaxPinLen = static_cast<std::uint32_t>(identity.maxLength);
    settings.identityBadPinLimit = static_cast<std::uint32_t>(identity.badPinLimit);
    const PinPolicy user = UserPagePolicy(minLength, maxLength, badPinLimit);
    settings.userMinPinLen = static_cast<std::uint32_t>(user.minLength);
    settings.userMaxPinLen = static_cast<std::uint32_t>(user.maxLength);
    settings.userBadPinLimit = static_cast<std::uint32_t>(user.badPinLimit);
}
