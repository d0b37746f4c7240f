#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>

#include "MessageBoxPrompter.h"

#include "PersonalizeFixture.h"

namespace {

// The dialog as an operator drives it with the keys.
class KeyboardTest : public PersonalizeTest {
protected:
    QWidget* Focus() const { return QApplication::focusWidget(); }
    QWidget* TabBar() const { return Tabs().Bar(); }
    // Tab until the control has the focus.
    void TabTo(int id) {
        for (int presses = 0; presses < 60 && Focus() != dlg->Item(id); ++presses) {
            Press(Qt::Key_Tab);
        }
        ASSERT_EQ(Focus(), dlg->Item(id)) << id;
    }
};

// The operator at the real message boxes and file dialog: each box, once it takes keys, is
// answered with keys by the next answer, and its text is kept.
class CBoxAnswerer {
public:
    using Answer = std::function<void(QWidget* box, QWidget* focus)>;

    CBoxAnswerer() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { Look(); });
        timer.start();
    }
    void Then(Answer answer) { answers.push_back(std::move(answer)); }
    static void Keys(QWidget* focus, const QString& text) { QTest::keyClicks(focus, text); }

    std::vector<std::string> texts;
    std::string typedName;

private:
    void Look() {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || box == answered || answers.empty()) return;
        if (box != seen) {
            seen = box;
            seenAt.start();
        }
        if (seenAt.elapsed() < CMessageBoxPrompter::KEY_ARMING_MS + 50) return;
        answered = box;
        if (auto* message = qobject_cast<QMessageBox*>(box)) {
            texts.push_back(message->text().toStdString());
        }
        const Answer answer = answers.front();
        answers.pop_front();
        QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
        answer(box, focus);
    }

    QTimer timer;
    QPointer<QWidget> seen;
    QElapsedTimer seenAt;
    QPointer<QWidget> answered;
    std::deque<Answer> answers;
};

// After the command, on every way it ends, the focus never rests on "Close", where a Return
// would end the program and lose every setting.
TEST_F(KeyboardTest, AfterTheCommandTheFocusIsNeverHandedToClose) {
    enum class Goes { ToPersonalize, ToIdentityPassword, ToTabs };
    const struct {
        const char* name;
        TokenKind kind;
        std::function<void()> arrange;
        Goes focus;
    } cases[] = {
        {"cancel on the confirmation", 0x01, [this] { prompter.AnswerNext(MessageAnswer::Cancel); },
         Goes::ToPersonalize},
        {"success", 0x01, [] {}, Goes::ToPersonalize},
        {"a failing engine", 0x01,
         [this] { fake.SetResultAlways("C_InitToken", CKR_PIN_INCORRECT); }, Goes::ToPersonalize},
        {"a key file that does not unpack, where the password is the likely fault", 0x02,
         [this] {
             ClickTab(CPersonalizeDlg::PAGE_IDENTITY_KEY);
             TypeAndLeave(IDC_IDENTITY_PASSWORD, "wrong password");
             ClickTab(CPersonalizeDlg::PAGE_TOKEN);
         },
         Goes::ToIdentityPassword},
        {"a refusal of the final checks", 0x02,
         [this] { dlg->settings.identityFileName = "/no/such/identity.p12"; }, Goes::ToTabs},
    };
    for (const auto& c : cases) {
        StartWithKind(c.kind);
        MakeReady();
        c.arrange();
        ASSERT_TRUE(Enabled(IDC_PERSONALIZE)) << c.name;
        dlg->Button(IDC_PERSONALIZE)->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Return);
        ASSERT_FALSE(prompter.boxes.empty() && c.focus != Goes::ToTabs) << c.name;
        QWidget* expected = c.focus == Goes::ToPersonalize ? dlg->Button(IDC_PERSONALIZE)
                            : c.focus == Goes::ToTabs      ? TabBar()
                                                           : dlg->Edit(IDC_IDENTITY_PASSWORD);
        EXPECT_EQ(Focus(), expected) << c.name;
        EXPECT_NE(Focus(), dlg->Button(CDialogWindow::IDCANCEL)) << c.name;
        if (c.focus == Goes::ToPersonalize) {
            // Return again runs the command again; the program stays.
            prompter.Reset();
            prompter.AnswerNext(MessageAnswer::Cancel);
            Press(Qt::Key_Return);
            EXPECT_EQ(prompter.Texts(), std::vector<std::string>{QUESTION}) << c.name;
            EXPECT_TRUE(dlg->isVisible()) << c.name;
        }
        dlg.reset();
        fake.tokens.clear();
        fake.ClearCalls();
        fake.ClearScript();
        prompter.Reset();
    }
}

TEST_F(KeyboardTest, AnOperatorWhoMovesToCloseAndPressesReturnStillCloses) {
    StartWithKind(0x01);
    dlg->Button(CDialogWindow::IDCANCEL)->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Return);
    EXPECT_FALSE(dlg->isVisible());
}

// The page keys work from anywhere in the window, through the same refusable change as a click,
// and a field of the page left never hands its focus to the next control.
TEST_F(KeyboardTest, ThePageKeysTurnThePages) {
    constexpr int PAGES = CPersonalizeDlg::PAGE_COUNT;
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int from;
        int step;
    } cases[] = {
        {Qt::Key_Tab, Qt::ControlModifier, CPersonalizeDlg::PAGE_TOKEN, +1},
        {Qt::Key_Tab, Qt::ControlModifier, CPersonalizeDlg::PAGE_USER_PIN, +1},
        // An X server sends Shift+Tab as Backtab.
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, CPersonalizeDlg::PAGE_TOKEN, -1},
        {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, CPersonalizeDlg::PAGE_IDENTITY_PIN,
         -1},
        {Qt::Key_PageDown, Qt::ControlModifier, CPersonalizeDlg::PAGE_IDENTITY_KEY, +1},
        {Qt::Key_PageUp, Qt::ControlModifier, CPersonalizeDlg::PAGE_IDENTITY_KEY, -1},
    };
    StartWithKind(0x02);
    const int firstFieldOf[] = {IDC_READERS, IDC_IDENTITY_PASSWORD, IDC_UTILITY_PASSWORD,
                                IDC_IDENTITY_PIN, IDC_USER_PIN};
    for (const auto& c : cases) {
        Tabs().SetCurFocus(c.from);
        dlg->SetFocusTo(firstFieldOf[c.from]);
        ASSERT_EQ(Focus(), dlg->Item(firstFieldOf[c.from])) << c.from;
        Press(c.key, c.modifiers);
        EXPECT_EQ(dlg->CurrentPage(), (c.from + c.step + PAGES) % PAGES)
            << c.key << " from " << c.from;
        EXPECT_EQ(Focus(), TabBar()) << c.key << " from " << c.from;
        // From the tabs themselves as well.
        Press(c.key, c.modifiers);
        EXPECT_EQ(dlg->CurrentPage(), (c.from + 2 * c.step + PAGES) % PAGES)
            << "again: " << c.key << " from " << c.from;
    }
    // A field that cannot be read keeps the operator on its page, as a click on a tab does.
    Tabs().SetCurFocus(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    TypeInto(IDC_IDENTITY_MIN_PIN_LEN, "99");
    prompter.Reset();
    Press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_IDENTITY_PIN);
    EXPECT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(Focus(), dlg->Item(IDC_IDENTITY_MIN_PIN_LEN));
}

// An identity-only token takes the user PIN without the rest of its page: a PIN it cannot take
// is marked, and the operator reaches the field with the keys and corrects it there.
TEST_F(KeyboardTest, AnIdentityOnlyTokensBadUserPinIsCorrectedOnItsPage) {
    ReadIdentityOnlyTokenAfterUserPin("ab");
    ASSERT_EQ(dlg->tokenKind, 0x06u);
    MakeReady();
    ASSERT_TRUE(Shown(IDC_USER_PIN_TAB_ERROR));
    ASSERT_FALSE(Enabled(IDC_PERSONALIZE));

    dlg->SetFocusTo(IDC_READERS);
    Press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_USER_PIN);
    EXPECT_TRUE(Shown(IDC_USER_PIN_MARK));
    EXPECT_FALSE(Shown(IDC_USER_SO_PIN));
    TabTo(IDC_USER_PIN);
    Press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Focus(), QStringLiteral("Userpin93"));
    Press(Qt::Key_Tab);
    EXPECT_FALSE(Shown(IDC_USER_PIN_MARK));
    EXPECT_TRUE(Shown(IDC_USER_PIN_TAB_OK));

    Press(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(Enabled(IDC_PERSONALIZE));
    prompter.Reset();
    fake.ClearCalls();
    ClickPersonalize();
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{QUESTION, SUCCESS}));
    const auto setUserPin = fake.CallsNamed("C_InitPIN");
    ASSERT_EQ(setUserPin.size(), 1u);
    EXPECT_EQ(setUserPin[0].DataText(), "Userpin93");
}

// A click whose focus change a failing field read refused: the message box took the release, so
// the button must not be left pressed, also when the window is not yet active again after the
// box, as without a window manager.
TEST_F(KeyboardTest, AClickThatAFailingReadRefusedLeavesNoButtonPressed) {
    StartWithKind(0x02);
    ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    QWidget elsewhere;
    const std::function<void()> activationAfterTheBox[] = {
        nullptr,
        [&] {
            elsewhere.show();
            QApplication::setActiveWindow(&elsewhere);
        },
    };
    for (const auto& activation : activationAfterTheBox) {
        for (const int id : {IDC_ABOUT, static_cast<int>(CDialogWindow::IDCANCEL)}) {
            for (const char* refused : {"99", ""}) {
                TypeInto(IDC_IDENTITY_MIN_PIN_LEN, refused);
                prompter.Reset();
                prompter.whileShown = activation;
                QPushButton* button = dlg->Button(id);
                QTest::mousePress(button, Qt::LeftButton);
                EXPECT_EQ(prompter.boxes.size(), 1u) << id << " " << refused;
                EXPECT_EQ(dlg->focusWidget(), dlg->Item(IDC_IDENTITY_MIN_PIN_LEN)) << id;
                EXPECT_FALSE(button->isDown()) << id << " " << refused;
                button->setDown(false);
                prompter.whileShown = nullptr;
                elsewhere.hide();
                dlg->activateWindow();
                QApplication::setActiveWindow(dlg.get());
            }
        }
    }
    // A click that takes the focus normally still presses.
    TypeInto(IDC_IDENTITY_MIN_PIN_LEN, "8");
    QPushButton* close = dlg->Button(CDialogWindow::IDCANCEL);
    QTest::mousePress(close, Qt::LeftButton);
    EXPECT_TRUE(close->isDown());
    QTest::mouseRelease(close, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
}

// From start-up to "Token Successfully Personalized" with the keyboard alone, on the real boxes
// and file dialog; the key file is named without its extension.
TEST_F(KeyboardTest, APersonalizationDrivenByTheKeyboardAlone) {
    const std::filesystem::path keyFile = Files().identity.path;
    ASSERT_EQ(keyFile.extension(), ".p12");
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(keyFile.parent_path().string())));
    fake.AddToken(TokenOfKind(0x02));
    CMessageBoxPrompter realPrompter;
    CBoxAnswerer operatorAt;
    const auto pressReturn = [](QWidget*, QWidget* focus) {
        QTest::keyClick(focus, Qt::Key_Return);
    };
    operatorAt.Then(pressReturn);  // the usage notice
    operatorAt.Then([&](QWidget*, QWidget* focus) {
        QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(focus, QString::fromStdString(keyFile.stem().string()));
        if (auto* name = qobject_cast<QLineEdit*>(focus)) {
            operatorAt.typedName = name->text().toStdString();
        }
        QTest::keyClick(focus, Qt::Key_Return);
    });
    // The confirmation's default is Cancel; the operator moves to OK.
    operatorAt.Then([](QWidget*, QWidget* focus) {
        QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    operatorAt.Then(pressReturn);  // success

    dlg = std::make_unique<CPersonalizeDlg>(fake.Table(), realPrompter);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->engine.tokenSerial.empty(); }, 10000));
    QTest::qWait(50);

    Press(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_IDENTITY_KEY);
    TabTo(IDC_IDENTITY_BROWSE);
    Press(Qt::Key_Space);
    EXPECT_EQ(operatorAt.typedName, keyFile.stem().string());
    EXPECT_EQ(Text(IDC_IDENTITY_FILE), keyFile.string());
    TabTo(IDC_IDENTITY_PASSWORD);
    QTest::keyClicks(Focus(), QString::fromStdString(Files().identity.password));

    Press(Qt::Key_PageDown, Qt::ControlModifier);
    ASSERT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_UTILITY_KEY);
    TabTo(IDC_INCLUDE_UTILITY_KEY);
    Press(Qt::Key_Space);
    EXPECT_FALSE(dlg->settings.includeUtilityKey);
    for (const int page : {CPersonalizeDlg::PAGE_IDENTITY_PIN, CPersonalizeDlg::PAGE_USER_PIN,
                           CPersonalizeDlg::PAGE_TOKEN}) {
        Press(Qt::Key_Tab, Qt::ControlModifier);
        ASSERT_EQ(dlg->CurrentPage(), page);
    }
    ASSERT_TRUE(Enabled(IDC_PERSONALIZE));
    TabTo(IDC_PERSONALIZE);
    Press(Qt::Key_Return);

    EXPECT_EQ(operatorAt.texts.size(), 3u);
    EXPECT_EQ(operatorAt.texts.at(1), QUESTION);
    EXPECT_EQ(operatorAt.texts.at(2), SUCCESS);
    EXPECT_EQ(fake.CountOf("C_InitToken"), 1);
    EXPECT_FALSE(fake.CallsNamed("C_CreateObject").empty());
    EXPECT_TRUE(dlg->isVisible());
    // The dialog takes the keyboard back from the closed box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Focus() != nullptr; }));
    EXPECT_EQ(Focus(), dlg->Button(IDC_PERSONALIZE));
    QDir::setCurrent(workingFolder);
}

// A Return that bounces, or is held, on "Personalize Token" runs the command once; the keys
// that reach the confirmation as it comes up do not answer it, and a deliberate Return takes its
// default, Cancel: the token is never wiped by a key meant for the button.
TEST_F(KeyboardTest, ABouncedOrHeldReturnNeverConfirmsTheWipe) {
    const struct {
        const char* name;
        std::function<void(QWidget* focus)> keys;
    } cases[] = {
        {"a doubled Return", [](QWidget* focus) { QTest::keyClick(focus, Qt::Key_Return); }},
        {"a held Return",
         [](QWidget* focus) {
             for (int i = 0; i < 10; ++i) {
                 QTest::simulateEvent(focus, true, Qt::Key_Return, Qt::NoModifier,
                                      QStringLiteral("\r"), true);
                 QTest::qWait(30);
             }
         }},
    };
    for (const auto& c : cases) {
        CMessageBoxPrompter realPrompter;
        fake.AddToken(TokenOfKind(0x01));
        dlg = std::make_unique<CPersonalizeDlg>(fake.Table(), realPrompter);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->activateWindow();
        // Start-up's notice, answered as the operator would.
        CBoxAnswerer notice;
        notice.Then([](QWidget*, QWidget* focus) { QTest::keyClick(focus, Qt::Key_Return); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->engine.tokenSerial.empty(); }, 10000));
        MakeReady();
        ASSERT_TRUE(Enabled(IDC_PERSONALIZE)) << c.name;
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        dlg->Button(IDC_PERSONALIZE)->setFocus(Qt::TabFocusReason);

        std::vector<std::string> seen;
        bool upAfterTheKeys = false;
        QTimer atTheBox;
        QObject::connect(&atTheBox, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || (!seen.empty() && seen.back() == box->text().toStdString())) {
                return;
            }
            seen.push_back(box->text().toStdString());
            c.keys(box->focusWidget());
            QTest::qWait(CMessageBoxPrompter::KEY_ARMING_MS + 100);
            upAfterTheKeys = QApplication::activeModalWidget() == box;
            QTest::keyClick(box->focusWidget(), Qt::Key_Return);
        });
        atTheBox.start(5);
        Press(Qt::Key_Return);
        atTheBox.stop();

        EXPECT_EQ(seen, std::vector<std::string>{QUESTION}) << c.name;
        EXPECT_TRUE(upAfterTheKeys) << c.name;
        EXPECT_EQ(fake.CountOf("C_InitToken"), 0) << c.name;
        EXPECT_TRUE(dlg->isVisible()) << c.name;
        dlg.reset();
        fake.tokens.clear();
        fake.ClearCalls();
    }
}

// Tab walks the page's fields in reading order, then the commands, then back to the tabs.
TEST_F(KeyboardTest, TabVisitsThePageFieldsThenTheCommands) {
    const int close = CDialogWindow::IDCANCEL;
    const struct {
        int page;
        std::vector<int> order;
    } cases[] = {
        {CPersonalizeDlg::PAGE_TOKEN,
         {IDC_READERS, IDC_TOKEN_SERIAL, IDC_TOKEN_LABEL, IDC_RETRY_READERS, IDC_PERSONALIZE, close,
          IDC_ABOUT}},
        {CPersonalizeDlg::PAGE_IDENTITY_KEY,
         {IDC_IDENTITY_FILE, IDC_IDENTITY_BROWSE, IDC_IDENTITY_PASSWORD, IDC_PERSONALIZE, close,
          IDC_ABOUT}},
        {CPersonalizeDlg::PAGE_UTILITY_KEY,
         {IDC_UTILITY_FILE, IDC_UTILITY_BROWSE, IDC_UTILITY_PASSWORD, IDC_INCLUDE_UTILITY_KEY,
          IDC_PERSONALIZE, close, IDC_ABOUT}},
        // MAX is fixed for this kind and disabled.
        {CPersonalizeDlg::PAGE_IDENTITY_PIN,
         {IDC_IDENTITY_PIN, IDC_IDENTITY_SPIN, IDC_IDENTITY_UNBLOCK_PIN1,
          IDC_IDENTITY_UNBLOCK_PIN1 + 1, IDC_IDENTITY_UNBLOCK_PIN1 + 2,
          IDC_IDENTITY_UNBLOCK_PIN1 + 3, IDC_IDENTITY_UNBLOCK_PIN1 + 4,
          IDC_IDENTITY_UNBLOCK_PIN1 + 5, IDC_IDENTITY_MIN_PIN_LEN, IDC_IDENTITY_BAD_PIN_LIMIT,
          IDC_PERSONALIZE, close, IDC_ABOUT}},
        // This kind's user PIN rules are fixed: MIN, MAX and the limit are disabled.
        {CPersonalizeDlg::PAGE_USER_PIN,
         {IDC_ALLOW_USER_UNBLOCKING, IDC_USER_PIN, IDC_USER_SO_PIN, IDC_PERSONALIZE, close,
          IDC_ABOUT}},
    };
    StartWithKind(0x02);
    MakeReady();
    ASSERT_TRUE(Enabled(IDC_PERSONALIZE));
    for (const auto& c : cases) {
        Tabs().SetCurFocus(c.page);
        TabBar()->setFocus(Qt::TabFocusReason);
        std::vector<int> visited;
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            Press(Qt::Key_Tab);
            const auto id = std::find_if(c.order.begin(), c.order.end(),
                                         [&](int each) { return dlg->Item(each) == Focus(); });
            visited.push_back(id == c.order.end() ? ID_NONE : *id);
        }
        EXPECT_EQ(visited, c.order) << "page " << c.page;
        Press(Qt::Key_Tab);
        EXPECT_EQ(Focus(), TabBar()) << "page " << c.page;
    }
}

// The unblocking counts are reached with Tab like any field, show that they have the keyboard, and
// step with the arrow keys as their arrows do (up lowers the count).
TEST_F(KeyboardTest, TheCountsTakeTheArrowKeysOnceTabReachesThem) {
    StartWithKind(0x02);
    Tabs().SetCurFocus(CPersonalizeDlg::PAGE_IDENTITY_PIN);
    TabBar()->setFocus(Qt::TabFocusReason);
    QWidget* spin = dlg->Item(IDC_IDENTITY_SPIN);
    const QImage unfocused = spin->grab().toImage();
    TabTo(IDC_IDENTITY_SPIN);
    EXPECT_NE(spin->grab().toImage(), unfocused);
    Press(Qt::Key_Up);
    Press(Qt::Key_Up);
    EXPECT_EQ(dlg->settings.identityUnblockCount, 4);
    EXPECT_EQ(dlg->GetItemText(IDC_IDENTITY_COUNT), "4");
    Press(Qt::Key_Down);
    EXPECT_EQ(dlg->settings.identityUnblockCount, 5);
}

// At start the keyboard is on the tabs, and the tabs show it before any key is pressed.
TEST_F(KeyboardTest, AtStartTheTabsShowTheKeyboardFocus) {
    StartWithKind(0x01);
    ASSERT_EQ(Focus(), TabBar());
    const QImage shown = TabBar()->grab().toImage();
    dlg->setAttribute(Qt::WA_KeyboardFocusChange, false);
    EXPECT_NE(shown, TabBar()->grab().toImage());
}

// A click on a tab hides the field that had the focus; the focus goes to the tabs, never on to a
// command button that a Return would press.
TEST_F(KeyboardTest, AClickOnATabLeavesTheFocusOnTheTabs) {
    StartWithKind(0x02);
    MakeReady();
    const int fieldOf[] = {IDC_READERS, IDC_IDENTITY_PASSWORD, IDC_UTILITY_PASSWORD,
                           IDC_IDENTITY_PIN, IDC_USER_PIN};
    for (int page = 0; page < CPersonalizeDlg::PAGE_COUNT; ++page) {
        Tabs().SetCurFocus(page);
        dlg->SetFocusTo(fieldOf[page]);
        ASSERT_EQ(Focus(), dlg->Item(fieldOf[page])) << page;
        ClickTab((page + 1) % CPersonalizeDlg::PAGE_COUNT);
        EXPECT_EQ(Focus(), TabBar()) << page;
    }
}

}  // namespace
