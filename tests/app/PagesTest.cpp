#include <QTemporaryFile>

#include "DialogFixture.h"

namespace {

class PagesTest : public DialogTest {
protected:
    static constexpr int TICKS[] = {IDC_TOKEN_TAB_OK, IDC_IDENTITY_KEY_TAB_OK,
                                    IDC_UTILITY_KEY_TAB_OK, IDC_IDENTITY_PIN_TAB_OK,
                                    IDC_USER_PIN_TAB_OK};
    static constexpr int FROWNS[] = {IDC_TOKEN_TAB_ERROR, IDC_IDENTITY_KEY_TAB_ERROR,
                                     IDC_UTILITY_KEY_TAB_ERROR, IDC_IDENTITY_PIN_TAB_ERROR,
                                     IDC_USER_PIN_TAB_ERROR};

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
    // The command button follows the five ticks, whatever happened before.
    void ExpectButtonFollowsTicks() const {
        const auto ticks = Ticks();
        const bool all = std::all_of(ticks.begin(), ticks.end(), [](bool b) { return b; });
        EXPECT_EQ(Enabled(IDC_PERSONALIZE), all);
    }
};

TEST_F(PagesTest, EachPageShowsItsControlsAndTheSoPinRowsFollowTheKind) {
    struct Case {
        TokenKind kind;
        bool identitySoPinRow;
        bool userPinRows;
    };
    const Case cases[] = {
        {0x01, false, true}, {0x02, false, true}, {0x06, true, false}, {0x11, false, true}};
    for (const auto& c : cases) {
        fake.tokens.clear();
        StartWithKind(c.kind);
        ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
        EXPECT_TRUE(Shown(IDC_IDENTITY_PIN));
        EXPECT_TRUE(Shown(IDC_IDENTITY_SPIN));
        EXPECT_FALSE(Shown(IDC_IDENTITY_COUNT));
        EXPECT_FALSE(Shown(IDC_READERS));
        EXPECT_EQ(Shown(IDC_IDENTITY_SO_PIN), c.identitySoPinRow) << c.kind;
        EXPECT_EQ(Shown(IDC_IDENTITY_SO_PIN_LABEL), c.identitySoPinRow) << c.kind;
        ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
        EXPECT_TRUE(Shown(IDC_ALLOW_USER_UNBLOCKING));
        EXPECT_TRUE(Shown(IDC_USER_SPIN));
        EXPECT_FALSE(Shown(IDC_USER_COUNT));
        EXPECT_FALSE(Shown(IDC_IDENTITY_PIN));
        for (const int id :
             {IDC_USER_PIN, IDC_USER_PIN_LABEL, IDC_USER_SO_PIN, IDC_USER_SO_PIN_LABEL}) {
            EXPECT_EQ(Shown(id), c.userPinRows) << c.kind << " " << id;
        }
        ClickTab(CPersonalizeDlg::PAGE_TOKEN);
        EXPECT_TRUE(Shown(IDC_READERS));
        // Showing the page shows the hint; only the page check hides it again.
        EXPECT_TRUE(Shown(IDC_RETRY_HINT));
        EXPECT_FALSE(Shown(IDC_NO_TOKEN_TEXT));
        EXPECT_FALSE(Shown(IDC_USER_PIN));
        dlg.reset();
    }
}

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
        EXPECT_EQ(Frowns(), std::vector<bool>(5, false)) << c.kind;
        ExpectButtonFollowsTicks();
        dlg.reset();
    }
}

TEST_F(PagesTest, AFaultlessPageTicksWhenShownAndAFaultyOneFrownsWhenLeft) {
    StartWithKind(0x02);
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    // The marks of the kind check show at once; the tab's error was cleared by the token read.
    EXPECT_TRUE(Shown(IDC_IDENTITY_FILE_MARK));
    EXPECT_TRUE(Shown(IDC_IDENTITY_PASSWORD_MARK));
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_OK));
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_ERROR));
    EXPECT_FALSE(Shown(IDC_IDENTITY_KEY_TAB_OK));
    // Leaving a page only hides its marks; they come back unchanged.
    EXPECT_FALSE(Shown(IDC_IDENTITY_FILE_MARK));
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
    EXPECT_TRUE(Shown(IDC_IDENTITY_FILE_MARK));
    EXPECT_TRUE(Shown(IDC_IDENTITY_PIN_TAB_OK));
    ExpectButtonFollowsTicks();
}

TEST_F(PagesTest, ANeverVisitedPageInErrorFrowns) {
    StartWithKind(0x02);
    dlg->OnPersonalizeToken();
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_ERROR));
    EXPECT_TRUE(Shown(IDC_UTILITY_KEY_TAB_ERROR));
    EXPECT_FALSE(Shown(IDC_IDENTITY_PIN_TAB_ERROR));
    EXPECT_FALSE(Shown(IDC_IDENTITY_PIN_TAB_OK));  // faultless but never shown
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    EXPECT_TRUE(fake.CallsNamed("C_InitToken").empty());
}

TEST_F(PagesTest, TheButtonIsEnabledExactlyWhenFiveTicksShow) {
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
    EXPECT_EQ(dlg->includeUtilityKey, 0);
    ExpectButtonFollowsTicks();
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    ExpectButtonFollowsTicks();
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    EXPECT_EQ(Ticks(), std::vector<bool>(5, true));
    EXPECT_TRUE(Enabled(IDC_PERSONALIZE));
    TypeInto(IDC_USER_PIN, "a b");
    EXPECT_TRUE(Shown(IDC_USER_PIN_MARK));
    EXPECT_TRUE(Shown(IDC_USER_PIN_TAB_ERROR));
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    ExpectButtonFollowsTicks();
    TypeInto(IDC_USER_PIN, "Toolpin4");
    EXPECT_TRUE(Enabled(IDC_PERSONALIZE));
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(PagesTest, AnotherTokenReadResetsTheTabIndicators) {
    StartWith({TokenOfKind(0x01, 1), TokenOfKind(0x02, 2)});
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true, true, false}));
    CDropDownList& readers = *dlg->ComboBox(IDC_READERS);
    readers.SetCurSel(1);
    readers.showPopup();
    readers.hidePopup();
    QTest::qWait(0);
    EXPECT_EQ(dlg->tokenKind, 0x02u);
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, false, false, false}));
}

}  // namespace
