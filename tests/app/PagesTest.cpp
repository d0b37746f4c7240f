/*
 * Drives the personalization dialog through its five tabs and compares what each one shows: its
 * controls, its tick or frown, the marks beside faulty fields and the texts given to a screen
 * reader. A test starts the dialog with one or two fake tokens, clicks tabs or types into fields,
 * and reads the widgets back. The tests share one chain of cause and effect: the token's kind
 * decides which tabs tick at once, showing a page checks it, and the command button depends on the
 * five ticks. Order matters, since a page that was not shown has usually not been ticked yet.
 */
#include <QAccessible>
#include <QLabel>
#include <QTemporaryFile>

#include "DialogFixture.h"

namespace {

class PagesTest : public DialogTest {
protected:
    // The order is that of the tabs: token, identity key, utility key, identity PIN, user PIN. The
    // expected vectors in the tests rely on it, and FROWNS must keep the same order so that one
    // index means the same tab in both.
    static constexpr int TICKS[] = {IDC_TOKEN_TAB_OK, IDC_IDENTITY_KEY_TAB_OK,
                                    IDC_UTILITY_KEY_TAB_OK, IDC_IDENTITY_PIN_TAB_OK,
                                    IDC_USER_PIN_TAB_OK};
    static constexpr int FROWNS[] = {IDC_TOKEN_TAB_ERROR, IDC_IDENTITY_KEY_TAB_ERROR,
                                     IDC_UTILITY_KEY_TAB_ERROR, IDC_IDENTITY_PIN_TAB_ERROR,
                                     IDC_USER_PIN_TAB_ERROR};

    // Takes a snapshot with one entry per id in TICKS. A result of {true, false, false, false,
    // true} means that just the token and user PIN tabs are ticked.
    std::vector<bool> Ticks() const {
        std::vector<bool> shown;
        for (const int id : TICKS) shown.push_back(Shown(id));
        return shown;
    }
    std::vector<bool> Frowns() const {
        std::vector<bool> shown;
        for (const int id : FROWNS) shown.push_back(Shown(id));
        return shown;
    }
    // The operator chooses the reader list's entry and closes the list: the token is read.
    void ChooseReader(int index) {
        // Setting the index is not enough for the token to be read; the list is also opened and
        // closed, as an operator would do it. The index counts from zero, so 1 picks the second
        // token. The final wait lets pending events run before the caller looks at the dialog.
        CDropDownList& readers = *dlg->ComboBox(IDC_READERS);
        readers.SetCurSel(index);
        readers.showPopup();
        readers.hidePopup();
        QTest::qWait(0);
    }
    // The command button follows the five ticks, whatever happened before.
    void ExpectButtonFollowsTicks() const {
        // Both sides are read at the moment of the call, so a test calls this again after each
        // step whose effect it wants covered. A failure here is recorded without ending the
        // calling test.
        const auto ticks = Ticks();
        const bool all = std::all_of(ticks.begin(), ticks.end(), [](bool b) { return b; });
        EXPECT_EQ(Enabled(IDC_PERSONALIZE), all);
    }
};

// Visits three pages for each kind and also looks for controls of the other pages, which must be
// hidden. In these cases exactly one of the two SO PIN rows shows: the identity one for 0x06, the
// user one for 0x01, 0x02 and 0x11.
TEST_F(PagesTest, EachPageShowsItsControlsAndTheSoPinRowsFollowTheKind) {
    struct Case {
        TokenKind kind;
        bool identitySoPinRow;
        bool userSoPinRow;
    };
    const Case cases[] = {
        {0x01, false, true}, {0x02, false, true}, {0x06, true, false}, {0x11, false, true}};
    for (const auto& c : cases) {
        // Each round begins with an empty token list, whatever the round before left in it.
        fake.tokens.clear();
        StartWithKind(c.kind);
        ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
        EXPECT_TRUE(Shown(IDC_IDENTITY_PIN));
        EXPECT_TRUE(Shown(IDC_IDENTITY_SPIN));
        EXPECT_FALSE(Shown(IDC_IDENTITY_COUNT));
        EXPECT_FALSE(Shown(IDC_READERS));
        // The kind is added to the message because the same line runs once per case, and the line
        // number alone would not tell which one failed.
        EXPECT_EQ(Shown(IDC_IDENTITY_SO_PIN), c.identitySoPinRow) << c.kind;
        EXPECT_EQ(Shown(IDC_IDENTITY_SO_PIN_LABEL), c.identitySoPinRow) << c.kind;
        ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
        EXPECT_TRUE(Shown(IDC_ALLOW_USER_UNBLOCKING));
        EXPECT_TRUE(Shown(IDC_USER_SPIN));
        EXPECT_FALSE(Shown(IDC_USER_COUNT));
        EXPECT_FALSE(Shown(IDC_IDENTITY_PIN));
        // Every kind is given the user PIN, so its row is always there.
        EXPECT_TRUE(Shown(IDC_USER_PIN)) << c.kind;
        EXPECT_TRUE(Enabled(IDC_USER_PIN)) << c.kind;
        EXPECT_TRUE(Shown(IDC_USER_PIN_LABEL)) << c.kind;
        for (const int id : {IDC_USER_SO_PIN, IDC_USER_SO_PIN_LABEL}) {
            EXPECT_EQ(Shown(id), c.userSoPinRow) << c.kind << " " << id;
        }
        ClickTab(CPersonalizeDlg::PAGE_TOKEN);
        EXPECT_TRUE(Shown(IDC_READERS));
        // Showing the page shows the hint; only the page check hides it again.
        EXPECT_TRUE(Shown(IDC_RETRY_HINT));
        EXPECT_FALSE(Shown(IDC_NO_TOKEN_TEXT));
        EXPECT_FALSE(Shown(IDC_USER_PIN));
        // The dialog is destroyed before the next round changes the token list it was started
        // with.
        dlg.reset();
    }
}

// Checks the state right after the start, before a tab is clicked. Every row has at least one
// false, so the button is expected to be disabled in all four rounds.
TEST_F(PagesTest, KindsWithoutIdentityTickTheirKeyAndIdentityPinTabsAtOnce) {
    struct Case {
        TokenKind kind;
        std::vector<bool> ticks;
    };
    const Case cases[] = {
        {0x01, {true, true, true, true, false}},
        {0x11, {true, true, true, true, false}},
        {0x02, {true, false, false, false, false}},
        {0x06, {true, false, false, false, true}},
    };
    for (const auto& c : cases) {
        fake.tokens.clear();
        StartWithKind(c.kind);
        EXPECT_EQ(Ticks(), c.ticks) << c.kind;
        // No tab may frown yet: a missing tick alone is not an error.
        EXPECT_EQ(Frowns(), std::vector<bool>(5, false)) << c.kind;
        ExpectButtonFollowsTicks();
        dlg.reset();
    }
}

TEST_F(PagesTest, AFaultlessPageTicksWhenShownAndAFaultyOneFrownsAtOnce) {
    StartWithKind(0x02);
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    // Showing the page checks it: its marks show, and its tab frowns instead of ticking.
    EXPECT_TRUE(Shown(IDC_IDENTITY_FILE_MARK));
    EXPECT_TRUE(Shown(IDC_IDENTITY_PASSWORD_MARK));
    EXPECT_FALSE(Shown(IDC_IDENTITY_KEY_TAB_OK));
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_ERROR));
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_ERROR));
    EXPECT_FALSE(Shown(IDC_IDENTITY_KEY_TAB_OK));
    // Leaving a page only hides its marks; they come back unchanged.
    EXPECT_FALSE(Shown(IDC_IDENTITY_FILE_MARK));
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    EXPECT_TRUE(Shown(IDC_IDENTITY_FILE_MARK));
    // The tick earned when the identity PIN page was shown stays after the page is left.
    EXPECT_TRUE(Shown(IDC_IDENTITY_PIN_TAB_OK));
    ExpectButtonFollowsTicks();
}

TEST_F(PagesTest, ANeverVisitedPageInErrorFrowns) {
    StartWithKind(0x02);
    // The handler is called directly because the button is still disabled at this point. It checks
    // the pages nobody has opened, so two of them frown at once.
    dlg->OnPersonalizeToken();
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_ERROR));
    EXPECT_TRUE(Shown(IDC_UTILITY_KEY_TAB_ERROR));
    EXPECT_FALSE(Shown(IDC_IDENTITY_PIN_TAB_ERROR));
    EXPECT_FALSE(Shown(IDC_IDENTITY_PIN_TAB_OK));  // faultless but never shown
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    // The faults stop the run before the token is initialized.
    EXPECT_TRUE(fake.CallsNamed("C_InitToken").empty());
}

TEST_F(PagesTest, TheButtonIsEnabledExactlyWhenFiveTicksShow) {
    // The file must be opened first, since Qt gives it a name only then. Nothing is written to it,
    // and the page still ticks further down. It is removed when the test ends.
    QTemporaryFile keyFile;
    ASSERT_TRUE(keyFile.open());
    StartWithKind(0x02);
    ExpectButtonFollowsTicks();
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    TypeAndLeave(IDC_IDENTITY_FILE, keyFile.fileName().toStdString());
    TypeAndLeave(IDC_IDENTITY_PASSWORD, "secret");
    ExpectButtonFollowsTicks();
    ClickTab(CPersonalizeDlg::PAGE_UTILITY_KEY);
    // Without the utility key the page has nothing to check.
    QTest::mouseClick(dlg->CheckBox(IDC_INCLUDE_UTILITY_KEY), Qt::LeftButton);
    EXPECT_FALSE(dlg->settings.includeUtilityKey);
    ExpectButtonFollowsTicks();
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    ExpectButtonFollowsTicks();
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    // The token tab was ticked from the start, and showing this last page adds the fifth tick.
    EXPECT_EQ(Ticks(), std::vector<bool>(5, true));
    EXPECT_TRUE(Enabled(IDC_PERSONALIZE));
    // One bad field is enough to turn its tab's tick into a frown and disable the button; a good
    // value brings the button back without revisiting the other pages.
    TypeInto(IDC_USER_PIN, "a b");
    EXPECT_TRUE(Shown(IDC_USER_PIN_MARK));
    EXPECT_TRUE(Shown(IDC_USER_PIN_TAB_ERROR));
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    ExpectButtonFollowsTicks();
    TypeInto(IDC_USER_PIN, "Toolpin4");
    EXPECT_TRUE(Enabled(IDC_PERSONALIZE));
    EXPECT_TRUE(prompter.boxes.empty());
}

// After a token read has reset the indicators, no tab ticks over a page in error, and the
// button stays disabled over an empty key file.
TEST_F(PagesTest, NoTickStandsOverAPageInError) {
    StartWith({TokenOfKind(0x01, 1), TokenOfKind(0x02, 2)});
    // The remainder moves page 0 to the end: with a count of 5 the visits are 1, 2, 3, 4, 0.
    for (int page = 1; page <= CPersonalizeDlg::PAGE_COUNT; ++page) {
        ClickTab(page % CPersonalizeDlg::PAGE_COUNT);
    }
    // The test needs all five ticks standing before the second read, or there would be nothing for
    // that read to reset.
    ASSERT_EQ(Ticks(), std::vector<bool>(5, true));
    ChooseReader(1);
    ASSERT_EQ(dlg->tokenKind, 0x02u);
    for (int page = 1; page <= CPersonalizeDlg::PAGE_COUNT; ++page) {
        ClickTab(page % CPersonalizeDlg::PAGE_COUNT);
        ExpectButtonFollowsTicks();
    }
    // The two key pages frown because no key file was given for the new kind, while the PIN pages
    // have no fault. The extra parentheses keep the commas in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, false, true, true}));
    EXPECT_EQ(Frowns(), (std::vector<bool>{false, true, true, false, false}));
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
}

// A screen reader names every field from its label in the template, tells the marks' state and
// names the tabs without their padding.
TEST_F(PagesTest, FieldsMarksAndTabsAreNamedForAScreenReader) {
    StartWithKind(0x02);
    // A widget without an accessible interface yields "(none)", so its row fails with a readable
    // text.
    const auto name = [](QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible != nullptr ? accessible->text(QAccessible::Name).toStdString()
                                     : std::string("(none)");
    };
    // The names are read before a tab is clicked, so they must exist for pages not shown yet. The
    // unblocking PIN ids are consecutive: the first plus 5 is PIN 6.
    const std::pair<int, const char*> fields[] = {
        {IDC_TOKEN_SERIAL, "Token Serial #"},
        {IDC_TOKEN_LABEL, "Token Label"},
        {IDC_IDENTITY_FILE, "File Name"},
        {IDC_IDENTITY_PASSWORD, "Password"},
        {IDC_UTILITY_FILE, "File Name"},
        {IDC_INCLUDE_UTILITY_KEY, "Include a Utility key on the token"},
        {IDC_IDENTITY_PIN, "Initial Identity Key PIN"},
        {IDC_IDENTITY_SO_PIN, "Zentaro SO PIN"},
        {IDC_IDENTITY_SPIN, "Identity Key Unblocking"},
        {IDC_IDENTITY_UNBLOCK_PIN1, "Identity Key Unblocking PIN 1"},
        {IDC_IDENTITY_UNBLOCK_PIN1 + 5, "Identity Key Unblocking PIN 6"},
        {IDC_IDENTITY_MIN_PIN_LEN, "PIN Length: MIN"},
        {IDC_IDENTITY_MAX_PIN_LEN, "MAX"},
        {IDC_IDENTITY_BAD_PIN_LIMIT, "Bad PIN Limit"},
        {IDC_ALLOW_USER_UNBLOCKING, "Allow User PIN Unblocking"},
        {IDC_USER_PIN, "User (Utility Key) PIN"},
        {IDC_USER_SO_PIN, "Zentaro SO PIN"},
        {IDC_USER_SPIN, "User PIN Unblocking"},
        {IDC_USER_UNBLOCK_PIN1 + 2, "User PIN Unblocking PIN 3"},
        {IDC_USER_MIN_PIN_LEN, "PIN Length: MIN"},
        {IDC_USER_BAD_PIN_LIMIT, "Bad PIN Limit"},
    };
    for (const auto& [id, expected] : fields) EXPECT_EQ(name(dlg->Item(id)), expected) << id;
    // On this platform a list's name is its entry; its label comes through the label relation.
    QAccessibleInterface* readers = QAccessible::queryAccessibleInterface(dlg->Item(IDC_READERS));
    const auto labels = readers->relations(QAccessible::Label);
    // Stops here if there is no label, because front() on an empty list is undefined.
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front().first->text(QAccessible::Name).toStdString(), "Reader");

    // Each mark says which field or tab it stands for, is tied to it, and says what is wrong.
    const auto description = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)
            ->text(QAccessible::Description)
            .toStdString();
    };
    QWidget* bar = Tabs().Bar();
    // A mark's name says "error" even when nothing is wrong; the description carries the state,
    // and an empty one means no fault to report. Tab indicators belong to the tab bar, and a frown
    // joins its page's faults with semicolons. The unpack and no-token marks hold their text
    // although neither fault has occurred.
    const struct {
        int mark;
        const char* name;
        QWidget* subject;
        const char* wrong;
    } marks[] = {
        {IDC_IDENTITY_FILE_MARK, "File Name: error", dlg->Item(IDC_IDENTITY_FILE), "no file given"},
        {IDC_IDENTITY_PASSWORD_MARK, "Password: error", dlg->Item(IDC_IDENTITY_PASSWORD),
         "no password given"},
        {IDC_IDENTITY_UNPACK_MARK, "PKCS#12 file: error", dlg->Item(IDC_IDENTITY_PASSWORD),
         "Error unpacking the given PKCS#12 file and password"},
        {IDC_IDENTITY_KEY_TAB_ERROR, "Identity Key page: error", bar,
         "File Name: no file given; Password: no password given"},
        {IDC_TOKEN_TAB_OK, "Token page: complete", bar, "done"},
        {IDC_NO_TOKEN_MARK, "Reader: error", dlg->Item(IDC_READERS),
         "No R88i or R88u token detected"},
        {IDC_USER_UNBLOCK_MARK1 + 1, "User PIN Unblocking PIN 2: error",
         dlg->Item(IDC_USER_UNBLOCK_PIN1 + 1), ""},
        {IDC_USER_LENGTH_MARK, "PIN Length: MIN: error", dlg->Item(IDC_USER_MIN_PIN_LEN), ""},
    };
    // Showing the page runs the check that fills in the "no file given" and "no password given"
    // texts expected above.
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    for (const auto& m : marks) {
        auto* mark = dlg->Static(m.mark);
        EXPECT_EQ(name(mark), m.name) << m.mark;
        EXPECT_EQ(mark->buddy(), m.subject) << m.mark;
        EXPECT_EQ(description(mark), m.wrong) << m.mark;
    }
    // The field says it as well, and only while it is wrong.
    EXPECT_EQ(description(dlg->Item(IDC_IDENTITY_FILE)), "no file given");
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    TypeAndLeave(IDC_IDENTITY_PIN, "ab");
    // The mark's text is kept so that the field can be compared with it: both must say the same,
    // and both must be empty again after a valid PIN.
    const std::string wrong = description(dlg->Item(IDC_IDENTITY_PIN_MARK));
    EXPECT_NE(wrong.find("has 2 characters"), std::string::npos) << wrong;
    EXPECT_EQ(description(dlg->Item(IDC_IDENTITY_PIN)), wrong);
    TypeAndLeave(IDC_IDENTITY_PIN, "abcdefgh");
    EXPECT_EQ(description(dlg->Item(IDC_IDENTITY_PIN_MARK)), "");
    EXPECT_EQ(description(dlg->Item(IDC_IDENTITY_PIN)), "");

    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(Tabs().Bar());
    ASSERT_NE(tabs, nullptr);
    std::vector<std::string> tabNames;
    for (int i = 0; i < Tabs().Bar()->count(); ++i) {
        const QString text = tabs->child(i)->text(QAccessible::Name);
        // Tabs with an empty name are left out, so the comparison covers just the named ones, in
        // their order on the bar.
        if (!text.isEmpty()) tabNames.push_back(text.toStdString());
    }
    EXPECT_EQ(tabNames, (std::vector<std::string>{"Token", "Identity Key", "Utility Key",
                                                  "Identity PIN", "User PIN"}));
}

// Kind 0x01 starts with four ticks. After the second token is read, just the token tab keeps its
// tick, the same state as a fresh start with kind 0x02.
TEST_F(PagesTest, AnotherTokenReadResetsTheTabIndicators) {
    StartWith({TokenOfKind(0x01, 1), TokenOfKind(0x02, 2)});
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true, true, false}));
    ChooseReader(1);
    EXPECT_EQ(dlg->tokenKind, 0x02u);
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, false, false, false}));
}

}  // namespace
