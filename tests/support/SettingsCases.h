/*
 * Lists settings as small JSON patches over one ready document, each with the exact problems that
 * a check of the result has to report. A caller takes a case from SettingsCases, gives
 * SettingsCaseDocument the paths and passwords of usable key files, and checks the text it gets
 * back as a token of the case's kind. The order of the problems is part of the expectation, and an
 * empty list means that the settings must pass. Because each document is built anew, no case can
 * affect another.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TokenKind.h"
#include "ZtRecords.h"

// One table of bad (and good) settings that drives both the dialog's page checks and
// mintrova-personalize check, so the two can never disagree.
struct SettingsCase {
    // This and patch point at string literals, which last for the whole run, so a copied case
    // stays usable.
    const char* name;
    // Decides which pages and fields count. The SO PIN "Short7" in identityPin is a problem for
    // 0x06 and goes unnoticed for 0x02, where that field is not used.
    TokenKind kind;
    // Merged into a settings file that is ready for every kind: valid key files and passwords,
    // "Allow User PIN Unblocking" on.
    const char* patch;
    // "Page: Field" of each problem, in tab order and in each page's field order.
    std::vector<std::string> problems;
};

// The token-policy token's own rules in both tables: PINs of 6 to 16, three bad tries.
inline constexpr int CASE_POLICY_MIN = 6;
// Each limit has a case one step beyond it: "Tool5" has 5 characters against the minimum of 6, and
// "ResetPin012345678" has 17 against this 16, although its patch raises maxLength to 20.
inline constexpr int CASE_POLICY_MAX = 16;
inline constexpr int CASE_POLICY_BAD_PIN_LIMIT = 3;
// The lengths every token of the tables takes; the cases hold for 4 to 20 as well.
inline constexpr TokenPinLengths CASE_TOKEN_PINS{CASE_POLICY_MIN, CASE_POLICY_MAX};

// Some rows pin down which checks give way to others. With minLength 12 and maxLength 8 the
// identity PIN "Abc1" adds no problem of its own, because a PIN cannot be measured against an
// impossible range; only the range is reported. Blanks are still looked for then. An unblocking
// PIN beyond unblockCount is ignored, so the third one, "x", passes when the count is 2. In the
// last row all six user unblocking PINs are reported: five are empty and "Reset 6" holds a blank.
inline const std::vector<SettingsCase>& SettingsCases() {
    // Built on the first call and kept until the program ends, so callers may hold the reference
    // or pointers to single cases.
    static const std::vector<SettingsCase> cases = {
        {"ready identity", 0x02, "{}", {}},
        {"ready identity-only", 0x06, "{}", {}},
        {"ready unblocking", 0x01, "{}", {}},
        {"ready token-policy", 0x11, "{}", {}},
        {"no identity file", 0x02, R"({"identityKey": {"file": ""}})", {"Identity Key: File Name"}},
        {"unreadable identity file",
         0x06,
         R"({"identityKey": {"file": "/no/such/file.p12"}})",
         {"Identity Key: File Name"}},
        {"no identity password",
         0x02,
         R"({"identityKey": {"password": ""}})",
         {"Identity Key: Password"}},
        {"key pages do not apply without identity",
         0x01,
         R"({"identityKey": {"file": "", "password": ""}, "utilityKey": {"file": ""}})",
         {}},
        {"no utility file",
         0x02,
         R"({"utilityKey": {"file": "", "password": ""}})",
         {"Utility Key: File Name", "Utility Key: Password"}},
        {"utility key left out",
         0x02,
         R"({"utilityKey": {"include": false, "file": "", "password": ""}})",
         {}},
        {"short identity PIN",
         0x02,
         R"({"identityPin": {"pin": "Abc12"}})",
         {"Identity PIN: Initial Identity Key PIN"}},
        {"blank in identity PIN",
         0x06,
         R"({"identityPin": {"pin": "Abc 12345"}})",
         {"Identity PIN: Initial Identity Key PIN"}},
        {"identity PIN longer than MAX",
         0x02,
         R"({"identityPin": {"pin": "Abcdefgh123", "maxLength": 10}})",
         {"Identity PIN: Initial Identity Key PIN"}},
        {"identity SO PIN on identity-only",
         0x06,
         R"({"identityPin": {"soPin": "Short7"}})",
         {"Identity PIN: Zentaro SO PIN"}},
        {"identity SO PIN unused on identity", 0x02, R"({"identityPin": {"soPin": "Short7"}})", {}},
        {"identity MIN over MAX tests blanks only",
         0x02,
         R"({"identityPin": {"minLength": 12, "maxLength": 8, "pin": "Abc1"}})",
         {"Identity PIN: PIN Length"}},
        {"third identity unblocking PIN",
         0x02,
         R"({"identityPin": {"unblockPins": ["RecoverId1", "RecoverId2", "Rec 3"]}})",
         {"Identity PIN: Identity Key Unblocking PIN 3"}},
        {"identity unblocking PIN beyond the count",
         0x02,
         R"({"identityPin": {"unblockCount": 2, "unblockPins": ["RecoverId1", "RecoverId2", "x"]}})",
         {}},
        {"identity page unused on unblocking",
         0x01,
         R"({"identityPin": {"pin": "x", "minLength": 12, "maxLength": 8}})",
         {}},
        {"short user PIN",
         0x01,
         R"({"userPin": {"pin": "Ab1"}})",
         {"User PIN: User (Utility Key) PIN"}},
        {"user page unused on identity-only",
         0x06,
         R"({"userPin": {"soPin": "x", "minLength": 9, "maxLength": 5}})",
         {}},
        {"identity-only still gives the token its user PIN",
         0x06,
         R"({"userPin": {"pin": "ab"}})",
         {"User PIN: User (Utility Key) PIN"}},
        {"short user SO PIN",
         0x02,
         R"({"userPin": {"soPin": "Officer"}})",
         {"User PIN: Zentaro SO PIN"}},
        {"second user unblocking PIN",
         0x01,
         R"({"userPin": {"unblockPins": ["ResetPn1", "Re"]}})",
         {"User PIN: User PIN Unblocking PIN 2"}},
        {"user unblocking PINs unused when not allowed",
         0x01,
         R"({"userPin": {"allowUnblocking": false, "unblockPins": ["ResetPn1", "Re"],
             "minLength": 9, "maxLength": 5}})",
         {}},
        {"user MIN over MAX",
         0x01,
         R"({"userPin": {"minLength": 9, "maxLength": 5}})",
         {"User PIN: PIN Length"}},
        {"user PIN under the policy's MIN",
         0x11,
         R"({"userPin": {"pin": "Tool5"}})",
         {"User PIN: User (Utility Key) PIN"}},
        {"user unblocking PIN over the policy's MAX",
         0x11,
         R"({"userPin": {"unblockPins": ["ResetPin012345678"], "maxLength": 20}})",
         {"User PIN: User PIN Unblocking PIN 1"}},
        {"problems on every page",
         0x02,
         R"({"identityKey": {"password": ""}, "utilityKey": {"file": ""},
             "identityPin": {"pin": "", "minLength": 9, "maxLength": 6},
             "userPin": {"pin": "a b", "unblockPins": ["", "", "", "", "", "Reset 6"]}})",
         {"Identity Key: Password", "Utility Key: File Name", "Identity PIN: PIN Length",
          "User PIN: User (Utility Key) PIN", "User PIN: User PIN Unblocking PIN 1",
          "User PIN: User PIN Unblocking PIN 2", "User PIN: User PIN Unblocking PIN 3",
          "User PIN: User PIN Unblocking PIN 4", "User PIN: User PIN Unblocking PIN 5",
          "User PIN: User PIN Unblocking PIN 6"}},
    };
    return cases;
}

// The case's settings file, its key files at these paths with these passwords.
inline std::string SettingsCaseDocument(const SettingsCase& settingsCase,
                                        const std::string& identityFile,
                                        const std::string& identityPassword,
                                        const std::string& utilityFile,
                                        const std::string& utilityPassword) {
    // An inner brace list whose elements are all pairs starting with a string becomes a JSON
    // object. PINs and lengths are left out, and the rows with an empty patch expect no problem,
    // so a checker has to accept their absence. allowUnblocking is set because the cases with bad
    // user unblocking PINs depend on it.
    nlohmann::json document = {
        {"format", "mintrova-settings"},
        {"version", 1},
        {"identityKey", {{"file", identityFile}, {"password", identityPassword}}},
        {"utilityKey", {{"file", utilityFile}, {"password", utilityPassword}}},
        {"userPin", {{"allowUnblocking", true}}},
    };
    // A merge patch goes into objects key by key but replaces arrays and plain values whole.
    // {"identityKey": {"file": ""}} empties the file and keeps the password, while an unblockPins
    // array has to list every PIN it wants. A malformed patch makes parse throw, so a typing error
    // cannot pass as an unpatched document.
    document.merge_patch(nlohmann::json::parse(settingsCase.patch));
    // dump throws on text that is not UTF-8, so the paths and passwords have to be UTF-8.
    return document.dump(2);
}
