#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PersonalizeSettings.h"
#include "TokenKind.h"
#include "ZtRecords.h"

// The page checks of the personalization settings: which fields are in error for a token of a
// given kind. Pure functions of the settings and the kind; the dialog shows their verdicts as
// marks and frowns, the command-line tool as lines.

enum class SettingsPage { Token, IdentityKey, UtilityKey, IdentityPin, UserPin };

enum class SettingsField {
    NoToken,
    IdentityFile,
    IdentityPassword,
    IdentityUnpack,  // known only from loading the file
    UtilityFile,
    UtilityPassword,
    UtilityUnpack,
    IdentityPin,
    IdentitySoPin,
    IdentityLength,
    IdentityUnblockPin1,  // to 6, in order
    UserPin = IdentityUnblockPin1 + SETTINGS_UNBLOCK_PINS,
    UserSoPin,
    UserLength,
    UserUnblockPin1,  // to 6, in order
};

SettingsField IdentityUnblockField(std::size_t index);  // 0 for PIN 1
SettingsField UserUnblockField(std::size_t index);

struct SettingsProblem {
    SettingsField field;
    std::string reason;
};

struct PageVerdict {
    SettingsPage page;
    std::vector<SettingsProblem> problems;

    bool Ok() const { return problems.empty(); }
    bool Has(SettingsField field) const;
};

// What applies to a token of a kind: the checks below and the dialog's enabling both follow it.
bool KeyPagesApply(TokenKind kind);  // the key pages and the Identity PIN page
bool UtilityKeyApplies(TokenKind kind, bool includeUtilityKey);
bool IdentitySoPinApplies(TokenKind kind);
bool UserPinPageApplies(TokenKind kind);  // the user SO PIN, the switch and the bounds
bool UserPinApplies(TokenKind kind);      // the user PIN itself
bool UserUnblockingApplies(TokenKind kind, bool allowUserUnblocking);
// Unblocking PIN row index (0 for PIN 1) is in use with this count.
bool UnblockPinInUse(std::int32_t count, std::size_t index);

// Whether a key file can be opened for reading; tests hand in their own.
using ReadableProbe = bool (*)(const std::string& fileName);
bool FileIsReadable(const std::string& fileName);

PageVerdict CheckTokenPage(bool tokenRead);
PageVerdict CheckIdentityKeyPage(const CPersonalizeSettings& settings, TokenKind kind,
                                 ReadableProbe readable = FileIsReadable);
PageVerdict CheckUtilityKeyPage(const CPersonalizeSettings& settings, TokenKind kind,
                                ReadableProbe readable = FileIsReadable);
// The PINs the token itself is given, the SO PIN and the user PIN, must also fit its own lengths;
// an identity-only token is given the user PIN although its page does not apply.
PageVerdict CheckIdentityPinPage(const CPersonalizeSettings& settings, TokenKind kind,
                                 const TokenPinLengths& tokenPins);
PageVerdict CheckUserPinPage(const CPersonalizeSettings& settings, TokenKind kind,
                             const TokenPinLengths& tokenPins);
// The four settings pages in tab order.
std::vector<PageVerdict> CheckSettingsPages(const CPersonalizeSettings& settings, TokenKind kind,
                                            const TokenPinLengths& tokenPins,
                                            ReadableProbe readable = FileIsReadable);

// The page's tab caption and the field's label, as the dialog shows them.
const char* PageName(SettingsPage page);
std::string FieldLabel(SettingsField field);
// "Page: Field: reason", the way the command-line tool reports a problem.
std::string ProblemLine(SettingsPage page, const SettingsProblem& problem);

// A token-policy token's MIN, MAX and bad-PIN limit, brought into the ranges the fields accept.
struct PinPolicy {
    std::int32_t minLength;
    std::int32_t maxLength;
    std::int32_t badPinLimit;
};
PinPolicy IdentityPagePolicy(std::int32_t minLength, std::int32_t maxLength,
                             std::int32_t badPinLimit);
PinPolicy UserPagePolicy(std::int32_t minLength, std::int32_t maxLength, std::int32_t badPinLimit);
// Both PIN pages take the token's policy in place of their own bounds and limits.
void ApplyTokenPolicy(CPersonalizeSettings& settings, std::int32_t minLength,
                      std::int32_t maxLength, std::int32_t badPinLimit);
