/*
 * Tests how values move between the dialog's fields and dlg->settings. ReadSettings takes the
 * fields in a fixed order, stores and checks each, and stops at the first bad one with a warning;
 * WriteSettings goes the other way and must not set off the handlers that react to typing. The
 * tests put text into the widgets or values into the settings, run one direction, then look at the
 * other side and at the messages the prompter recorded.
 */
#include "DialogFixture.h"

namespace {

using SettingsTest = DialogTest;

// For the unblocking PINs only the first and the sixth field of each page are listed. Their ids
// are consecutive, so the sixth is the first plus 5.
const int PIN_FIELDS[] = {
    IDC_IDENTITY_PIN,      IDC_IDENTITY_SO_PIN,       IDC_USER_PIN,
    IDC_USER_SO_PIN,       IDC_IDENTITY_UNBLOCK_PIN1, IDC_IDENTITY_UNBLOCK_PIN1 + 5,
    IDC_USER_UNBLOCK_PIN1, IDC_USER_UNBLOCK_PIN1 + 5,
};

TEST_F(SettingsTest, AFreshDialogShowsTheShippedDefaults) {
    Open();
    EXPECT_EQ(Text(IDC_IDENTITY_PIN), "Ownerpin7");
    EXPECT_EQ(Text(IDC_IDENTITY_SO_PIN), "OfficerPw");
    EXPECT_EQ(Text(IDC_USER_SO_PIN), "OfficerPw");
    EXPECT_EQ(Text(IDC_USER_PIN), "Toolpin4");
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        EXPECT_EQ(Text(IDC_IDENTITY_UNBLOCK_PIN1 + i), "RecoverId" + std::to_string(i + 1));
        EXPECT_EQ(Text(IDC_USER_UNBLOCK_PIN1 + i), "ResetPn" + std::to_string(i + 1));
    }
    const std::pair<int, const char*> numbers[] = {
        {IDC_IDENTITY_BAD_PIN_LIMIT, "5"}, {IDC_USER_BAD_PIN_LIMIT, "5"},
        {IDC_IDENTITY_MIN_PIN_LEN, "6"},   {IDC_IDENTITY_MAX_PIN_LEN, "20"},
        {IDC_USER_MIN_PIN_LEN, "4"},       {IDC_USER_MAX_PIN_LEN, "20"},
    };
    for (const auto& [id, text] : numbers) EXPECT_EQ(Text(id), text) << id;
    for (const int id : {IDC_IDENTITY_FILE, IDC_IDENTITY_PASSWORD, IDC_UTILITY_FILE,
                         IDC_UTILITY_PASSWORD, IDC_TOKEN_SERIAL, IDC_TOKEN_LABEL}) {
        EXPECT_EQ(Text(id), "") << id;
    }
    // Only the two key passwords are masked.
    EXPECT_EQ(Edit(IDC_IDENTITY_PASSWORD).echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(IDC_UTILITY_PASSWORD).echoMode(), QLineEdit::Password);
    for (const int id : PIN_FIELDS) EXPECT_EQ(Edit(id).echoMode(), QLineEdit::Normal) << id;
}

TEST_F(SettingsTest, APinFieldTakesNoTwentyFirstCharacterButFileFieldsTakeAnyLength) {
    StartWith({});
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    for (const int id : PIN_FIELDS) {
        // A disabled field takes no typing, so its length would say nothing about the limit.
        if (!Enabled(id)) continue;
        // The text is typed, not set: of the 25 characters, the last 5 must be dropped.
        TypeInto(id, std::string(25, 'x'));
        EXPECT_EQ(Text(id).size(), 20u) << id;
    }
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    TypeInto(IDC_IDENTITY_FILE, std::string(300, 'f'));
    EXPECT_EQ(Text(IDC_IDENTITY_FILE).size(), 300u);
}

TEST_F(SettingsTest, ReadingAnOutOfRangeNumberFailsAndKeepsTheValue) {
    struct Case {
        int id;
        const char* text;
        std::uint32_t CPersonalizeSettings::*setting;
        const char* message;
    };
    const Case cases[] = {
        {IDC_IDENTITY_BAD_PIN_LIMIT, "0", &CPersonalizeSettings::identityBadPinLimit,
         "Please enter an integer between 1 and 15."},
        {IDC_USER_BAD_PIN_LIMIT, "16", &CPersonalizeSettings::userBadPinLimit,
         "Please enter an integer between 1 and 15."},
        {IDC_IDENTITY_MIN_PIN_LEN, "5", &CPersonalizeSettings::identityMinPinLen,
         "Please enter an integer between 6 and 20."},
        {IDC_USER_MIN_PIN_LEN, "3", &CPersonalizeSettings::userMinPinLen,
         "Please enter an integer between 4 and 20."},
        {IDC_IDENTITY_MAX_PIN_LEN, "21", &CPersonalizeSettings::identityMaxPinLen,
         "Please enter an integer between 6 and 20."},
        {IDC_USER_MAX_PIN_LEN, "21", &CPersonalizeSettings::userMaxPinLen,
         "Please enter an integer between 4 and 20."},
        {IDC_USER_MIN_PIN_LEN, "", &CPersonalizeSettings::userMinPinLen,
         "Please enter a positive integer."},
    };
    for (const auto& c : cases) {
        // Each row opens the dialog again, since a bad number left by the row before could stop
        // the read before it reaches this row's field.
        Open();
        prompter.Reset();
        // Taken before the edit, as the value to expect when the text is no number at all.
        const std::uint32_t before = dlg->settings.*c.setting;
        Edit(c.id).setText(c.text);
        EXPECT_FALSE(dlg->ReadSettings()) << c.id;
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{c.message}) << c.id;
        EXPECT_EQ(prompter.boxes.at(0).icon, MessageIcon::Warning);
        // A number that parses is stored even when it is out of range: "16" for the user bad-PIN
        // limit leaves 16 in the settings, although the read returns false. Only text that does
        // not parse, here the empty one, leaves the earlier value. Callers must therefore go by
        // the return value, not by what the settings hold.
        const auto expected = *c.text ? static_cast<std::uint32_t>(std::stoul(c.text)) : before;
        EXPECT_EQ(dlg->settings.*c.setting, expected) << c.id;
        // The whole rejected text is selected, so the operator's next typing replaces it.
        EXPECT_EQ(Edit(c.id).selectedText(), c.text) << c.id;
    }
}

TEST_F(SettingsTest, AReadStopsAtTheFirstFailureInItsOrder) {
    Open();
    // The identity MAX is read before the user bad-PIN limit and the user PIN.
    // PIN fields read on every change, so they are set before the numbers go bad.
    Edit(IDC_IDENTITY_PIN).setText("changed");
    Edit(IDC_USER_PIN).setText("not yet read");
    // Setting the field's text has already read it into the settings. Putting the old PIN back
    // lets the last check tell whether the failing read got as far as this field.
    dlg->settings.userPin = "Toolpin4";
    Edit(IDC_IDENTITY_MAX_PIN_LEN).setText("99");
    Edit(IDC_USER_BAD_PIN_LIMIT).setText("0");
    EXPECT_FALSE(dlg->ReadSettings());
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"Please enter an integer between 6 and 20."});
    EXPECT_EQ(dlg->settings.identityPin, "changed");
    EXPECT_EQ(dlg->settings.identityMaxPinLen, 99u);
    // The field holds 0, but the setting still has its default 5: the read stopped at 99, outside
    // 6 to 20, before it came to this limit.
    EXPECT_EQ(dlg->settings.userBadPinLimit, 5u);
    EXPECT_EQ(dlg->settings.userPin, "Toolpin4");
}

TEST_F(SettingsTest, AnEmptyPinFieldIsReadAndTheTwoSoPinsAreIndependent) {
    Open();
    Edit(IDC_IDENTITY_PIN).setText("");
    Edit(IDC_USER_SO_PIN).setText("AnotherSoPin");
    EXPECT_TRUE(dlg->ReadSettings());
    EXPECT_EQ(dlg->settings.identityPin, "");
    EXPECT_EQ(dlg->settings.userSoPin, "AnotherSoPin");
    EXPECT_EQ(dlg->settings.identitySoPin, "OfficerPw");
    EXPECT_TRUE(prompter.boxes.empty());
}

// Blanks and tabs are dropped only at the ends: " \t12\t " gives 12, while "1 2" is refused.
// 99999999999 is above 4294967295, the largest 32-bit unsigned value, and must give no number
// instead of a wrapped one.
TEST_F(SettingsTest, NumbersAcceptBlanksAroundThemAndNothingElse) {
    const std::pair<const char*, std::optional<std::uint32_t>> unsignedCases[] = {
        {"7", 7u},
        {" \t12\t ", 12u},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"4x", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& [text, expected] : unsignedCases) {
        EXPECT_EQ(CDataExchange::ParseUnsigned(text), expected) << text;
    }
    const std::pair<const char*, std::optional<std::int32_t>> signedCases[] = {
        {"-3", -3}, {" 6 ", 6}, {"", std::nullopt}, {"--1", std::nullopt}, {"six", std::nullopt},
    };
    for (const auto& [text, expected] : signedCases) {
        EXPECT_EQ(CDataExchange::ParseSigned(text), expected) << text;
    }
}

TEST_F(SettingsTest, WritingTheSettingsShowsNoMessageAndRunsNoHandler) {
    StartWith({TokenOfKind(0x02)});
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    // A bad value in a field the write overwrites would complain if a handler read midway.
    dlg->settings.identityPin = "with blank";
    // 0 is outside the allowed 1 to 15, so a read set off while the fields are being written would
    // show a message and fail the check below.
    dlg->settings.identityBadPinLimit = 0;
    dlg->WriteSettings();
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_FALSE(dlg->initialIdentityPinMark.IsInError());
}

}  // namespace
