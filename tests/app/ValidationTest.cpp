/*
 * Checks how the dialog judges what the operator enters: PIN lengths, numeric bounds, unblocking
 * counts and key files, and how a token's own policy overrides them. A test starts the dialog with
 * a fake token whose kind decides which fields are live, then types or clicks and compares the
 * marks shown, the settings held and the boxes the prompter collected. Tests that start more than
 * one dialog drop the old one and clear the fake's tokens in between, so that each start sees only
 * its own token.
 */
#include <QTemporaryFile>
#include <functional>

#include "DialogFixture.h"

namespace {

class ValidationTest : public DialogTest {
protected:
    // The reset at the end drops the usage notice from the record, so the boxes a test counts
    // afterwards come from its own actions.
    void OnIdentityPinPage(TokenKind kind = 0x02) {
        StartWithKind(kind);
        ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
        prompter.Reset();
    }
    // Counts up from firstId, so the controls of a row need consecutive ids. The whole row is
    // compared with FirstOn, which also shows a wrong control being enabled in the middle.
    std::vector<bool> EnabledRow(int firstId) const {
        std::vector<bool> row(UNBLOCK_PIN_COUNT);
        for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i)
            row[static_cast<std::size_t>(i)] = Enabled(firstId + i);
        return row;
    }
    // FirstOn(4) gives four true values and false for the rest. The count must lie between 0 and
    // UNBLOCK_PIN_COUNT, since fill_n does not check for the end of the row.
    static std::vector<bool> FirstOn(int count) {
        std::vector<bool> row(UNBLOCK_PIN_COUNT, false);
        std::fill_n(row.begin(), count, true);
        return row;
    }
};

TEST_F(ValidationTest, PinLengthsAndBlanks) {
    // The lengths 6 and 20 are both accepted and 5 is not. A space is refused even at a good
    // length, as in the 7 characters of "abc def", but a tab is not treated as one.
    struct Case {
        const char* pin;
        bool bad;
    };
    // Initial bounds of the Identity PIN page: 6 to 20.
    const Case cases[] = {
        {"abcdef", false}, {"abcdefghijklmnopqrst", false},
        {"abcde", true},   {"abc def", true},
        {"", true},        {"\tabcdef", false},
    };
    OnIdentityPinPage();
    // The last case is good and follows three bad ones, so the marks have to go away again as well
    // as appear.
    for (const auto& c : cases) {
        TypeInto(IDC_IDENTITY_PIN, c.pin);
        EXPECT_EQ(dlg->initialIdentityPinMark.IsInError(), c.bad) << c.pin;
        EXPECT_EQ(Shown(IDC_IDENTITY_PIN_MARK), c.bad) << c.pin;
        EXPECT_EQ(Shown(IDC_IDENTITY_PIN_TAB_ERROR), c.bad) << c.pin;
    }
    // A bad PIN is shown by marks alone and never interrupts the operator with a box.
    EXPECT_TRUE(prompter.boxes.empty());
}

// The field takes 8 to 20 characters, and no more than the token's own MAX.
TEST_F(ValidationTest, SoPinLengthOnTheFollowingPage) {
    // The smaller of 20 and the token's maximum is the upper bound: with a maximum of 16, a PIN of
    // 16 characters passes and one of 17 is marked, although 17 is below the field's own 20.
    const struct {
        CK_BYTE tokenMax;
        const char* pin;
        bool bad;
    } cases[] = {
        {20, "1234567", true},
        {20, "12345678", false},
        {20, "12345678901234567890", false},
        {16, "1234567890123456", false},
        {16, "12345678901234567", true},
    };
    for (const TokenKind kind : {0x06u, 0x01u}) {
        for (const auto& c : cases) {
            // The maximum belongs to the token, so each case needs a new token and a new dialog
            // that scans it.
            fake.tokens.clear();
            FakeToken token = TokenOfKind(kind);
            token.maxPinLen = c.tokenMax;
            StartWith({token});
            // The kind decides on page, field and mark together. All three have to change as one,
            // or the test would read the mark of a field it did not type into.
            const bool identityPage = kind & TOKEN_KIND_IDENTITY_ONLY;
            ClickTab(identityPage ? CPersonalizeDlg::PAGE_IDENTITY_PIN
                                  : CPersonalizeDlg::PAGE_USER_PIN);
            const int field = identityPage ? IDC_IDENTITY_SO_PIN : IDC_USER_SO_PIN;
            const int mark = identityPage ? IDC_IDENTITY_SO_PIN_MARK : IDC_USER_SO_PIN_MARK;
            TypeInto(field, c.pin);
            EXPECT_EQ(Shown(mark), c.bad) << kind << " " << c.pin;
            dlg.reset();
        }
    }
}

TEST_F(ValidationTest, ABadNumberRefusesTheTabChangeWithItsMessage) {
    OnIdentityPinPage();
    TypeInto(IDC_IDENTITY_MIN_PIN_LEN, "");
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    // The refused change leaves the old page in place and puts the focus on the field at fault.
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_IDENTITY_PIN);
    EXPECT_TRUE(Shown(IDC_IDENTITY_PIN));
    EXPECT_FALSE(Shown(IDC_USER_PIN));
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Please enter a positive integer."});
    EXPECT_EQ(QApplication::focusWidget(), &Edit(IDC_IDENTITY_MIN_PIN_LEN));
    // Once corrected, the change goes through.
    TypeInto(IDC_IDENTITY_MIN_PIN_LEN, "8");
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_USER_PIN);
    // The prompter was not reset after the refusal, so a count of 1 means that the corrected
    // change brought no further box.
    EXPECT_EQ(prompter.boxes.size(), 1u);
}

TEST_F(ValidationTest, APinOfTheWrongLengthDoesNotRefuseTheTabChange) {
    OnIdentityPinPage();
    // Three characters are below the minimum of 6. That marks the tab but does not hold the
    // operator on the page, unlike a number that cannot be read.
    TypeInto(IDC_IDENTITY_PIN, "abc");
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_USER_PIN);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(Shown(IDC_IDENTITY_PIN_TAB_ERROR));
}

TEST_F(ValidationTest, CrossedBoundsMarkTheLengthsAndTestOnlyBlanks) {
    OnIdentityPinPage();
    TypeInto(IDC_IDENTITY_PIN, "abc");
    EXPECT_TRUE(Shown(IDC_IDENTITY_PIN_MARK));
    // The maximum is still 20, so a minimum of 25 leaves no length that could satisfy both.
    TypeAndLeave(IDC_IDENTITY_MIN_PIN_LEN, "25");
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"Please enter an integer between 6 and 20."});
    // The value is reported but not put back: field and settings both keep 25, and the length mark
    // points at the conflict.
    EXPECT_EQ(Text(IDC_IDENTITY_MIN_PIN_LEN), "25");
    EXPECT_EQ(dlg->settings.identityMinPinLen, 25u);
    EXPECT_TRUE(Shown(IDC_IDENTITY_LENGTH_MARK));
    // With crossed bounds the length is no longer tested. "abc" holds no blank, so the mark it had
    // under 6 to 20 goes away.
    EXPECT_FALSE(Shown(IDC_IDENTITY_PIN_MARK));
    EXPECT_EQ(QApplication::focusWidget(), &Edit(IDC_IDENTITY_MIN_PIN_LEN));
}

TEST_F(ValidationTest, ClearingMinAndLeavingAsksForAPositiveInteger) {
    StartWithKind(0x01);
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    // The minimum on the User PIN page is disabled until unblocking is allowed, so the switch has
    // to come before any typing.
    QTest::mouseClick(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING), Qt::LeftButton);
    prompter.Reset();
    TypeAndLeave(IDC_USER_MIN_PIN_LEN, "25");
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"Please enter an integer between 4 and 20."});
    prompter.Reset();
    // An empty field is no number at all and gets its own message, where 25 was a number outside
    // the range.
    TypeAndLeave(IDC_USER_MIN_PIN_LEN, "");
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Please enter a positive integer."});
}

TEST_F(ValidationTest, TheUpArrowLowersTheCountWithinItsBounds) {
    OnIdentityPinPage();
    // Seven clicks start from 6: the first six lead down to 0 and the seventh has to stay there.
    const int expected[] = {5, 4, 3, 2, 1, 0, 0};
    for (const int count : expected) {
        ClickArrow(IDC_IDENTITY_SPIN, true);
        EXPECT_EQ(dlg->settings.identityUnblockCount, count);
        EXPECT_EQ(Text(IDC_IDENTITY_COUNT), std::to_string(count));
        EXPECT_EQ(EnabledRow(IDC_IDENTITY_UNBLOCK_PIN1), FirstOn(count));
        // Without any unblocking PIN the limit has no use, so it is disabled at a count of 0.
        EXPECT_EQ(Enabled(IDC_IDENTITY_BAD_PIN_LIMIT), count > 0);
    }
    // Six clicks lead from 0 back to 6, and the other two have to stop at that upper bound.
    for (int i = 0; i < 8; ++i) ClickArrow(IDC_IDENTITY_SPIN, false);
    EXPECT_EQ(dlg->settings.identityUnblockCount, 6);
    EXPECT_EQ(EnabledRow(IDC_IDENTITY_UNBLOCK_PIN1), FirstOn(6));
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ValidationTest, DisabledUnblockingPinsAreNeverMarked) {
    OnIdentityPinPage();
    // Four clicks take the count from 6 to 2, which leaves only the PINs at offsets 0 and 1
    // enabled.
    for (int i = 0; i < 4; ++i) ClickArrow(IDC_IDENTITY_SPIN, true);
    ASSERT_EQ(dlg->settings.identityUnblockCount, 2);
    // Both texts would be bad in a live field: "x y" has a blank and "short" has 5 characters
    // where 6 are needed. Only the one at offset 1 is live. setText is used because a disabled
    // field takes no keystrokes.
    Edit(IDC_IDENTITY_UNBLOCK_PIN1 + 4).setText("x y");
    Edit(IDC_IDENTITY_UNBLOCK_PIN1 + 1).setText("short");
    EXPECT_FALSE(Shown(IDC_IDENTITY_UNBLOCK_MARK1 + 4));
    EXPECT_TRUE(Shown(IDC_IDENTITY_UNBLOCK_MARK1 + 1));
}

TEST_F(ValidationTest, AStepIsRefusedWhileAFieldCannotBeRead) {
    OnIdentityPinPage();
    // 99 is outside 1 to 15, and the arrow must not change the count while that stands.
    TypeInto(IDC_IDENTITY_BAD_PIN_LIMIT, "99");
    ClickArrow(IDC_IDENTITY_SPIN, true);
    EXPECT_EQ(dlg->settings.identityUnblockCount, 6);
    EXPECT_EQ(Text(IDC_IDENTITY_COUNT), "6");
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"Please enter an integer between 1 and 15."});
}

TEST_F(ValidationTest, TheUserCountEnablesItsPinsOnlyWhileUnblockingIsAllowed) {
    StartWithKind(0x01);
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    // The count is 6 from the start, yet no PIN is enabled, because the switch takes precedence
    // over the count.
    EXPECT_EQ(EnabledRow(IDC_USER_UNBLOCK_PIN1), FirstOn(0));
    EXPECT_FALSE(Enabled(IDC_USER_SPIN));
    EXPECT_FALSE(Enabled(IDC_USER_MIN_PIN_LEN));
    EXPECT_FALSE(Enabled(IDC_USER_BAD_PIN_LIMIT));
    // Crossed bounds are no error while unblocking is off.
    Edit(IDC_USER_MIN_PIN_LEN).setText("20");
    Edit(IDC_USER_MAX_PIN_LEN).setText("10");
    // The bounds are 20 and 10 here, so "Toolpin4" is tested for blanks only and passes.
    TypeInto(IDC_USER_PIN, "Toolpin4");
    EXPECT_FALSE(Shown(IDC_USER_LENGTH_MARK));
    EXPECT_FALSE(Shown(IDC_USER_PIN_MARK));
    // The user PIN is held to the bounds even so.
    Edit(IDC_USER_MIN_PIN_LEN).setText("10");
    Edit(IDC_USER_MAX_PIN_LEN).setText("12");
    // The same 8 characters now fall short of a minimum of 10, and this time the bounds are in
    // order.
    TypeInto(IDC_USER_PIN, "Toolpin4");
    EXPECT_TRUE(Shown(IDC_USER_PIN_MARK));
    // Valid bounds have to be back before the switch is turned on, since from then on they are
    // checked as well.
    Edit(IDC_USER_MIN_PIN_LEN).setText("4");
    Edit(IDC_USER_MAX_PIN_LEN).setText("20");

    QTest::mouseClick(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING), Qt::LeftButton);
    EXPECT_TRUE(dlg->settings.allowUserUnblocking);
    EXPECT_EQ(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING)->GetCheck(), 1);
    EXPECT_EQ(EnabledRow(IDC_USER_UNBLOCK_PIN1), FirstOn(6));
    // Two clicks lower the count from 6 to 4, and the last two PINs go off with it.
    ClickArrow(IDC_USER_SPIN, true);
    ClickArrow(IDC_USER_SPIN, true);
    EXPECT_EQ(dlg->settings.userUnblockCount, 4);
    EXPECT_EQ(EnabledRow(IDC_USER_UNBLOCK_PIN1), FirstOn(4));
    EXPECT_TRUE(Enabled(IDC_USER_BAD_PIN_LIMIT));
    // The maximum stays locked even with unblocking allowed, unlike the limit beside it.
    EXPECT_FALSE(Enabled(IDC_USER_MAX_PIN_LEN));
}

TEST_F(ValidationTest, TheTokenPolicyIsClampedAndLocksTheFields) {
    struct Case {
        CK_BYTE min, max, bad;
        std::uint32_t identityMin, identityMax, identityBad;
        std::uint32_t userMin, userMax, userBad;
    };
    // In the first case a minimum of 2 is raised to 6 for the identity PIN and to 4 for the user
    // PIN. In the second, 30 and 25 are both cut to 20, and a limit of 0 becomes 1. In the third,
    // the maximum of 3 lies under the minimum and ends level with it, at 6 and at 5, while the
    // limit of 20 is cut to 15.
    const Case cases[] = {
        {2, 16, 5, 6, 16, 5, 4, 16, 5},
        {30, 25, 0, 20, 20, 1, 20, 20, 1},
        {5, 3, 20, 6, 6, 15, 5, 5, 15},
    };
    for (const auto& c : cases) {
        FakeToken token = TokenOfKind(0x11);
        token.minPinLen = c.min;
        token.maxPinLen = c.max;
        token.badPinLimit = c.bad;
        fake.tokens.clear();
        StartWith({token});
        // The remaining checks mean something only if the dialog took the token for this kind, so
        // the test stops here otherwise.
        ASSERT_EQ(dlg->tokenKind, 0x11u);
        EXPECT_EQ(Text(IDC_IDENTITY_MIN_PIN_LEN), std::to_string(c.identityMin));
        EXPECT_EQ(Text(IDC_IDENTITY_MAX_PIN_LEN), std::to_string(c.identityMax));
        EXPECT_EQ(Text(IDC_IDENTITY_BAD_PIN_LIMIT), std::to_string(c.identityBad));
        EXPECT_EQ(Text(IDC_USER_MIN_PIN_LEN), std::to_string(c.userMin));
        EXPECT_EQ(Text(IDC_USER_MAX_PIN_LEN), std::to_string(c.userMax));
        EXPECT_EQ(Text(IDC_USER_BAD_PIN_LIMIT), std::to_string(c.userBad));
        EXPECT_EQ(dlg->settings.userMinPinLen, c.userMin);
        for (const int id :
             {IDC_IDENTITY_MIN_PIN_LEN, IDC_IDENTITY_MAX_PIN_LEN, IDC_IDENTITY_BAD_PIN_LIMIT,
              IDC_USER_MIN_PIN_LEN, IDC_USER_MAX_PIN_LEN, IDC_USER_BAD_PIN_LIMIT}) {
            EXPECT_FALSE(Enabled(id)) << id;
        }
        // Neither the switch nor the count lets the operator change the token's limit.
        ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
        QTest::mouseClick(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING), Qt::LeftButton);
        ClickArrow(IDC_USER_SPIN, true);
        // On a token without a policy the same click on the switch enables this field; here the
        // policy has to win.
        EXPECT_FALSE(Enabled(IDC_USER_BAD_PIN_LIMIT));
        EXPECT_FALSE(Enabled(IDC_USER_MIN_PIN_LEN));
        EXPECT_EQ(Text(IDC_USER_MIN_PIN_LEN), std::to_string(c.userMin));
        EXPECT_TRUE(prompter.boxes.empty());
        dlg.reset();
    }
}

// The policy of a token-policy token holds for that token only: a later token without it gets
// back what the operator had (the defaults, or what was typed), and a long PIN is taken again.
TEST_F(ValidationTest, ATokenPolicyDoesNotStickToTheNextToken) {
    const struct {
        const char* name;
        // Stands for what the operator does before the tokens are swapped; the defaults case does
        // nothing.
        std::function<void()> type;
        std::vector<std::string> expected;  // identity MIN MAX BAD, user MIN MAX BAD
    } cases[] = {
        {"defaults", [] {}, {"6", "20", "5", "4", "20", "5"}},
        {"typed",
         [this] {
             ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
             TypeAndLeave(IDC_IDENTITY_MIN_PIN_LEN, "8");
             TypeAndLeave(IDC_IDENTITY_BAD_PIN_LIMIT, "9");
             ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
             // Needed before the next line, because the user minimum takes no input while
             // unblocking is off.
             QTest::mouseClick(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING), Qt::LeftButton);
             TypeAndLeave(IDC_USER_MIN_PIN_LEN, "7");
             ClickTab(CPersonalizeDlg::PAGE_TOKEN);
         },
         {"8", "20", "9", "7", "20", "5"}},
    };
    // The order has to match that of the expected texts, since the two are compared as whole
    // lists.
    const int fields[] = {IDC_IDENTITY_MIN_PIN_LEN,   IDC_IDENTITY_MAX_PIN_LEN,
                          IDC_IDENTITY_BAD_PIN_LIMIT, IDC_USER_MIN_PIN_LEN,
                          IDC_USER_MAX_PIN_LEN,       IDC_USER_BAD_PIN_LIMIT};
    const auto shown = [&] {
        std::vector<std::string> texts;
        for (const int id : fields) texts.push_back(Text(id));
        return texts;
    };
    // Swaps the token under the same dialog and scans again with the retry button. A new dialog
    // would start from the defaults and could not show a policy that was left over.
    const auto swapTo = [&](TokenKind kind) {
        fake.tokens.clear();
        fake.AddToken(TokenOfKind(kind));
        ClickTab(CPersonalizeDlg::PAGE_TOKEN);
        QTest::mouseClick(dlg->Button(IDC_RETRY_READERS), Qt::LeftButton);
        ASSERT_EQ(dlg->tokenKind, kind);
    };
    for (const auto& c : cases) {
        StartWithKind(0x02);
        c.type();
        ASSERT_EQ(shown(), c.expected) << c.name;
        swapTo(0x11);
        // The typed 8, 9 and 7 give way to the token's values, and both maxima drop from 20 to 16.
        EXPECT_EQ(shown(), (std::vector<std::string>{"6", "16", "5", "4", "16", "5"})) << c.name;
        swapTo(0x02);
        EXPECT_EQ(shown(), c.expected) << c.name;
        EXPECT_TRUE(Enabled(IDC_IDENTITY_MIN_PIN_LEN)) << c.name;
        EXPECT_FALSE(Enabled(IDC_IDENTITY_MAX_PIN_LEN)) << c.name;
        ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
        // 20 characters fit only if the maximum is back at 20; with 16 left over from the policy
        // token the PIN would be marked.
        TypeAndLeave(IDC_IDENTITY_PIN, std::string(20, 'p'));
        EXPECT_FALSE(Shown(IDC_IDENTITY_PIN_MARK)) << c.name;
        EXPECT_EQ(dlg->settings.identityMaxPinLen, 20u) << c.name;
        // A policy token still overwrites them.
        swapTo(0x11);
        EXPECT_EQ(shown(), (std::vector<std::string>{"6", "16", "5", "4", "16", "5"})) << c.name;
        EXPECT_TRUE(prompter.boxes.empty()) << c.name;
        dlg.reset();
        fake.tokens.clear();
    }
}

TEST_F(ValidationTest, KeyFilesAreCheckedOnlyForIdentityKinds) {
    StartWithKind(0x01);
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    // The path does not exist, so a missing mark shows that this kind has its key file left
    // unchecked.
    TypeAndLeave(IDC_IDENTITY_FILE, "/no/such/file.p12");
    EXPECT_FALSE(Shown(IDC_IDENTITY_FILE_MARK));
    EXPECT_FALSE(Shown(IDC_IDENTITY_PASSWORD_MARK));
    EXPECT_FALSE(Enabled(IDC_IDENTITY_FILE));
    dlg.reset();

    fake.tokens.clear();
    StartWithKind(0x02);
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    TypeAndLeave(IDC_IDENTITY_FILE, "/no/such/file.p12");
    EXPECT_TRUE(Shown(IDC_IDENTITY_FILE_MARK));
    // Typing clears the field's mark at once; the other field's mark keeps the tab frowning.
    TypeInto(IDC_IDENTITY_FILE, "/no/such/other.p12");
    EXPECT_FALSE(Shown(IDC_IDENTITY_FILE_MARK));
    // The password is still empty, and its mark does not depend on what is typed into the file
    // field.
    EXPECT_TRUE(Shown(IDC_IDENTITY_PASSWORD_MARK));
    // Exists on disk only while this object lives, and has a name only once it is open. An empty
    // file is enough to satisfy the check on the file field.
    QTemporaryFile keyFile;
    ASSERT_TRUE(keyFile.open());
    TypeAndLeave(IDC_IDENTITY_FILE, keyFile.fileName().toStdString());
    TypeAndLeave(IDC_IDENTITY_PASSWORD, "secret");
    EXPECT_FALSE(Shown(IDC_IDENTITY_FILE_MARK));
    EXPECT_FALSE(Shown(IDC_IDENTITY_PASSWORD_MARK));
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_OK));
}

TEST_F(ValidationTest, TheIncludeSwitchGovernsTheUtilityKeyPage) {
    StartWithKind(0x02);
    ClickTab(CPersonalizeDlg::PAGE_UTILITY_KEY);
    // Leaving the page with its fields still empty is what brings up the error on the tab.
    ClickTab(CPersonalizeDlg::PAGE_TOKEN);
    EXPECT_TRUE(Shown(IDC_UTILITY_KEY_TAB_ERROR));
    ClickTab(CPersonalizeDlg::PAGE_UTILITY_KEY);
    CCheckBox& include = *dlg->CheckBox(IDC_INCLUDE_UTILITY_KEY);
    QTest::mouseClick(&include, Qt::LeftButton);
    EXPECT_EQ(include.GetCheck(), 0);
    for (const int id : {IDC_UTILITY_FILE, IDC_UTILITY_PASSWORD, IDC_UTILITY_BROWSE}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    // The fields are as empty as before, but with the key left out they no longer count as errors
    // and the tab turns to good.
    EXPECT_FALSE(Shown(IDC_UTILITY_FILE_MARK));
    EXPECT_FALSE(Shown(IDC_UTILITY_KEY_TAB_ERROR));
    EXPECT_TRUE(Shown(IDC_UTILITY_KEY_TAB_OK));
    QTest::mouseClick(&include, Qt::LeftButton);
    EXPECT_EQ(include.GetCheck(), 1);
    // Switching back on brings the marks up at once, without the page being left again.
    EXPECT_TRUE(Shown(IDC_UTILITY_FILE_MARK));
    EXPECT_TRUE(Shown(IDC_UTILITY_PASSWORD_MARK));
    EXPECT_TRUE(Shown(IDC_UTILITY_KEY_TAB_ERROR));
}

}  // namespace
