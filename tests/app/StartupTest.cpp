/*
 * Drives the personalization dialog through its start-up against a fake token library and a
 * scripted prompter. Most tests open the dialog on its own and either wait for the real timer or
 * call OnTimer by hand, while the last three go through CPersonalizeApp::Start. An answer for the
 * usage notice has to be queued before the timer fires, because the notice is the first thing that
 * asks. The outcome is then read from the fake's list of calls and the prompter's list of boxes.
 */
#include <QApplication>
#include <QTimer>

#include "DialogFixture.h"
#include "DialogTemplates.h"
#include "PersonalizeApp.h"

namespace {

// Compared as a whole with the text of the box, so a change to the wording or the line breaks of
// the notice has to be made here too.
constexpr const char* USAGE_NOTICE =
    "This utility is for pilot and evaluation purposes only.\n"
    "This utility will recognize only R88i and R88u tokens.\n\n"
    "It may be used in a test environment to personalize\n"
    "Zentaro tokens that support User passphrase unblocking PINs\n"
    "and Zentaro Obrix (Identrus compatible) tokens.\n\n"
    "This is not to be used in a production environment.";

using StartupTest = DialogTest;

TEST_F(StartupTest, BeforeTheTimerOnlyTheLogoAndTheWaitTextShowAndNothingIsCalled) {
    Open();
    // Going through the template rather than a fixed list means that a control added to it later
    // is expected to be hidden here as well.
    for (const auto& control : PersonalizeDialogTemplate().controls) {
        const bool expected = control.id == IDC_LOGO || control.id == IDC_INITIALIZING_TEXT;
        EXPECT_EQ(Shown(control.id), expected) << control.id;
    }
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(dlg->windowTitle(), "Zentaro Token Personalization Utility");
    EXPECT_FALSE(dlg->windowIcon().isNull());
}

TEST_F(StartupTest, TheTimerFiresOnceAfterAboutOneAndAHalfSeconds) {
    prompter.AnswerNext(MessageAnswer::Cancel);
    Open();
    // 1200 ms lies under the expected delay of about 1500 ms, so a box at this point means the
    // timer is too short.
    QTest::qWait(1200);
    EXPECT_TRUE(prompter.boxes.empty());
    // Polling in steps of 50 ms gives a slow machine up to 3000 ms more, while a normal one goes
    // on soon after the box appears.
    for (int waited = 0; prompter.boxes.empty() && waited < 3000; waited += 50) QTest::qWait(50);
    // Longer than one full delay, so a timer that repeats would have had time to fire again.
    QTest::qWait(1700);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, USAGE_NOTICE);
}

TEST_F(StartupTest, UsageNoticeThenInitialiseThenTheTokenPageAndTheFirstScan) {
    StartWith({TokenOfKind(0x01)});
    ASSERT_GE(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].name, "C_Initialize");
    EXPECT_EQ(fake.calls[1].name, "C_GetSlotList");
    EXPECT_TRUE(dlg->engine.IsLibraryInitialized());
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
    for (const int id : {IDC_TABS, IDCANCEL, IDC_ABOUT, IDC_PERSONALIZE, IDC_READERS}) {
        EXPECT_TRUE(Shown(id)) << id;
    }
    EXPECT_FALSE(Shown(IDC_LOGO));
    EXPECT_FALSE(Shown(IDC_INITIALIZING_TEXT));
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(StartupTest, TheNoticeIsAWarningWithOkAndCancel) {
    Open();
    dlg->OnTimer(CPersonalizeDlg::STARTUP_TIMER_ID);
    ASSERT_FALSE(prompter.boxes.empty());
    EXPECT_EQ(prompter.boxes[0].text, USAGE_NOTICE);
    EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(prompter.boxes[0].buttons, MessageButtons::OkCancel);
}

TEST_F(StartupTest, CancelOnTheNoticeClosesWithoutAnyLibraryCall) {
    prompter.AnswerNext(MessageAnswer::Cancel);
    Open();
    dlg->OnTimer(CPersonalizeDlg::STARTUP_TIMER_ID);
    QTest::qWait(0);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    // The dialog is destroyed before the calls are read, so a library call made on destruction
    // would be seen too.
    dlg.reset();
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(StartupTest, AFailedInitialisationSaysSoAndCloses) {
    fake.SetResultAlways("C_Initialize", CKR_GENERAL_ERROR);
    Open();
    dlg->OnTimer(CPersonalizeDlg::STARTUP_TIMER_ID);
    QTest::qWait(0);
    // Box 0 is the usage notice and box 1 the failure.
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[1].text, "Unable to initialize cryptoki");
    EXPECT_EQ(prompter.boxes[1].icon, MessageIcon::Warning);
    EXPECT_EQ(prompter.boxes[1].buttons, MessageButtons::Ok);
    EXPECT_FALSE(dlg->isVisible());
    dlg.reset();
    // C_Initialize standing alone after the dialog is gone shows that a failed initialisation is
    // not followed by C_Finalize.
    EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"C_Initialize"});
}

TEST_F(StartupTest, OtherTimersDoNothing) {
    Open();
    dlg->OnTimer(CPersonalizeDlg::STARTUP_TIMER_ID + 1);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(StartupTest, SwitchesAndCountsAfterStartUp) {
    // Without a token no policy can overwrite the settings, so these are the dialog's own
    // defaults.
    StartWith({});
    EXPECT_EQ(dlg->CheckBox(IDC_INCLUDE_UTILITY_KEY)->GetCheck(), 1);
    EXPECT_TRUE(dlg->settings.includeUtilityKey);
    EXPECT_EQ(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING)->GetCheck(), 0);
    EXPECT_FALSE(dlg->settings.allowUserUnblocking);
    EXPECT_EQ(dlg->settings.identityUnblockCount, 6);
    EXPECT_EQ(dlg->settings.userUnblockCount, 6);
    EXPECT_EQ(dlg->UpDown(IDC_IDENTITY_SPIN)->GetPos(), 6);
    EXPECT_EQ(dlg->UpDown(IDC_USER_SPIN)->GetPos(), 6);
    for (const int id : {IDC_UTILITY_FILE, IDC_UTILITY_PASSWORD, IDC_UTILITY_BROWSE}) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
    EXPECT_FALSE(Enabled(IDC_USER_SPIN));
}

TEST_F(StartupTest, TabCaptionsArePaddedToFourteenCharacters) {
    Open();
    const char* captions[] = {"Token", "Identity Key", "Utility Key", "Identity PIN", "User PIN"};
    ASSERT_EQ(Tabs().GetItemCount(), 5);
    for (int page = 0; page < 5; ++page) {
        const std::string caption = Tabs().GetItemText(page);
        EXPECT_EQ(caption.size(), 14u);
        // "Token" has 5 characters and gets 9 blanks, "Identity Key" has 12 and gets 2. A caption
        // longer than 14 would make the subtraction wrap round.
        EXPECT_EQ(caption, std::string(captions[page]).append(14 - strlen(captions[page]), ' '));
    }
}

TEST_F(StartupTest, ClosingAfterAStartFinalisesExactlyOnce) {
    fake.AddToken(TokenOfKind(0x02));
    // Close the dialog once it has started, as the operator would.
    QTimer closer;
    // Start runs the dialog's event loop, so the close has to come from a timer inside it. It
    // holds back until C_GetSlotList was called, which puts the close after the notice and the
    // initialisation.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (fake.CountOf("C_GetSlotList") == 0) return;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        }
    });
    closer.start(100);
    CPersonalizeApp app;
    // The preset text proves that Start empties the string itself and does not merely leave it
    // alone.
    std::string failure = "before";
    // Start returns false here, after a cancel and after a failure alike; the failure text is what
    // tells them apart.
    EXPECT_FALSE(app.Start(fake.Table(), prompter, failure));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(fake.CountOf("C_Initialize"), 1);
    EXPECT_EQ(fake.CountOf("C_Finalize"), 1);
    EXPECT_EQ(fake.calls.back().name, "C_Finalize");
}

TEST_F(StartupTest, CancelThroughTheApplicationCallsNothing) {
    prompter.AnswerNext(MessageAnswer::Cancel);
    CPersonalizeApp app;
    std::string failure;
    EXPECT_FALSE(app.Start(fake.Table(), prompter, failure));
    EXPECT_TRUE(fake.calls.empty());
    // The operator's choice is no failure of the program.
    EXPECT_EQ(failure, "");
}

// A start that fails tells the program why, for its exit status and its terminal.
TEST_F(StartupTest, AFailedStartThroughTheApplicationSaysWhy) {
    const struct {
        const ZtFunctionTable* table;
        std::string failure;
    } cases[] = {
        {fake.Table(),
         "Unable to initialize cryptoki: C_Initialize returned 0x00000030 (CKR_DEVICE_ERROR)"},
        {nullptr, "Unable to initialize cryptoki: no usable token library"},
    };
    // This result reaches only the first case. The second passes no table, so its text can name no
    // call and no code.
    fake.SetResultAlways("C_Initialize", CKR_DEVICE_ERROR);
    for (const auto& c : cases) {
        CPersonalizeApp app;
        std::string failure;
        EXPECT_FALSE(app.Start(c.table, prompter, failure));
        EXPECT_EQ(failure, c.failure);
    }
}

}  // namespace
