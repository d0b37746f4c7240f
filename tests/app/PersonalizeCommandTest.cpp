/*
 * Runs the dialog's personalize command against a fake token library and a scripted prompter, then
 * checks the boxes shown, the calls recorded, the page and the marks. A typical test reads a
 * token, fills in the pages, clears the records and only then clicks, so that what it finds
 * afterwards comes from the command alone. Loops over cases drop the dialog and the fake's tokens
 * at the end of each round, so no round inherits state from the one before. The progress test puts
 * its own function into the library's call table to look at the dialog while the engine is at
 * work.
 */
#include <filesystem>
#include <set>

#include "PersonalizeFixture.h"

namespace {

// The calls that change a token; none may come before the confirmation.
const std::set<std::string> WRITING_CALLS = {"C_CloseAllSessions", "C_InitToken",  "C_Login",
                                             "C_InitPIN",          "C_SetPIN",     "C_DigestInit",
                                             "C_CreateObject",     "Z_UPId_SetPIN"};

class PersonalizeCommandTest : public PersonalizeTest {
protected:
    // Clearing the records comes last, so later checks see only what the command did. A failed
    // ASSERT in here leaves just this helper; the calling test still goes on.
    void ReadyOn(TokenKind kind) {
        StartWithKind(kind);
        MakeReady();
        ASSERT_TRUE(Enabled(IDC_PERSONALIZE)) << kind;
        prompter.Reset();
        fake.ClearCalls();
    }
    // Goes by the call's name, whatever the call returned. Reading calls such as C_GetSlotList are
    // not in the set, so a rescan does not count as touching the token.
    bool TokenTouched() const {
        for (const auto& call : fake.calls) {
            if (WRITING_CALLS.count(call.name)) return true;
        }
        return false;
    }
    // Keeps the order and any repeats of the calls, so comparing with {1, 0} also demands that the
    // user unblocking file is written before the identity file.
    std::vector<CK_ULONG> PinFilesWritten() const {
        std::vector<CK_ULONG> which;
        for (const auto& call : fake.CallsNamed("Z_UPId_SetPIN")) which.push_back(call.args[2]);
        return which;
    }
    // Gives the PIN of the first C_InitToken call. With no such call the result is empty, so a
    // comparison means something only when the expected PIN is not empty.
    std::string InitTokenPin() const {
        const auto calls = fake.CallsNamed("C_InitToken");
        return calls.empty() ? "" : calls.front().DataText();
    }
};

TEST_F(PersonalizeCommandTest, AnIncompletePageEndsTheCommandSilently) {
    StartWithKind(0x02);
    fake.ClearCalls();
    // The button is disabled; the command checks again when it is called all the same.
    ASSERT_FALSE(Enabled(IDC_PERSONALIZE));
    // Called directly because Qt delivers no click to a disabled button, so a click would never
    // reach the command's own check.
    dlg->OnPersonalizeToken();
    EXPECT_TRUE(prompter.boxes.empty());
    // Even the slot was not looked at: the page check comes before the first library call.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_ERROR));
    EXPECT_TRUE(Shown(IDC_UTILITY_KEY_TAB_ERROR));
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    ExpectCommandEnded();
}

// An identity-only token is still given the user PIN, though its page does not apply: a PIN the
// token cannot take keeps the command disabled from the moment the token is read, and the token
// is never touched.
TEST_F(PersonalizeCommandTest, AnIdentityOnlyTokenRefusesAUserPinItCannotTake) {
    // The PIN is typed while a token of kind 0x01 is read and stays in the dialog when the other
    // token takes its place.
    ReadIdentityOnlyTokenAfterUserPin("ab");
    ASSERT_EQ(dlg->tokenKind, 0x06u);
    EXPECT_TRUE(Shown(IDC_USER_PIN_TAB_ERROR));
    // Visits all pages and chooses the key files, so that the PIN is what still holds the button
    // back.
    MakeReady();
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    fake.ClearCalls();
    dlg->OnPersonalizeToken();
    EXPECT_FALSE(TokenTouched());
    EXPECT_TRUE(dlg->userPinMark.IsInError());
}

TEST_F(PersonalizeCommandTest, AKeyFileDeletedAfterChoosingMarksItsFieldAndTab) {
    CTempDir dir;
    // Works on a copy, because the key files are made once and shared by the tests of the whole
    // program.
    const std::string copy = dir.File("identity.p12");
    std::filesystem::copy_file(Files().identity.path, copy);
    StartWithKind(0x02);
    MakeReady({copy, Files().identity.password}, UtilityChoice());
    ASSERT_TRUE(Enabled(IDC_PERSONALIZE));
    prompter.Reset();
    fake.ClearCalls();
    // Deleted only after the button was enabled, so the loss can first be noticed by the command
    // itself.
    std::filesystem::remove(copy);
    ClickPersonalize();
    EXPECT_TRUE(dlg->identityFileMark.IsInError());
    EXPECT_TRUE(Shown(IDC_IDENTITY_KEY_TAB_ERROR));
    // A missing file marks the file field; the unpack mark is kept for a file that is there but
    // does not open with its password.
    EXPECT_FALSE(dlg->identityUnpackMark.IsInError());
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    ExpectCommandEnded();
}

TEST_F(PersonalizeCommandTest, AWrongPasswordIsReportedOnItsPageBeforeTheTokenIsTouched) {
    // One row for each key page. The member pointer picks the control group to check, and the
    // message is given only up to its opening bracket, so the detail after it is left open.
    const struct {
        bool identity;
        int page;
        const char* loadMessage;
        CControlGroup CPersonalizeDlg::*unpackMark;
        int markId;
        int textId;
        int tabErrorId;
    } cases[] = {
        {true, CPersonalizeDlg::PAGE_IDENTITY_KEY, "Error Importing Identity Key PKCS#12 File (",
         &CPersonalizeDlg::identityUnpackMark, IDC_IDENTITY_UNPACK_MARK, IDC_IDENTITY_UNPACK_TEXT,
         IDC_IDENTITY_KEY_TAB_ERROR},
        {false, CPersonalizeDlg::PAGE_UTILITY_KEY, "Error Importing Utility Key PKCS#12 File (",
         &CPersonalizeDlg::utilityUnpackMark, IDC_UTILITY_UNPACK_MARK, IDC_UTILITY_UNPACK_TEXT,
         IDC_UTILITY_KEY_TAB_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loadMessage);
        StartWithKind(0x02);
        // Both choices start out right and only the key under test gets a wrong password, so the
        // error must show up on that key's page.
        KeyChoice identity = IdentityChoice();
        KeyChoice utility = UtilityChoice();
        (c.identity ? identity : utility).password = "not the password";
        MakeReady(identity, utility);
        prompter.Reset();
        fake.ClearCalls();
        ClickPersonalize();
        ASSERT_EQ(prompter.boxes.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(prompter.boxes[0].text.rfind(c.loadMessage, 0), 0u) << prompter.boxes[0].text;
        EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_EQ(dlg->CurrentPage(), c.page);
        EXPECT_TRUE((dlg.get()->*c.unpackMark).IsInError());
        EXPECT_TRUE(Shown(c.markId));
        EXPECT_TRUE(Shown(c.textId));
        EXPECT_EQ(Text(c.textId), "Error unpacking the given PKCS#12 file and password");
        EXPECT_TRUE(Shown(c.tabErrorId));
        EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
        ExpectCommandEnded();
        dlg.reset();
        fake.tokens.clear();
    }
}

TEST_F(PersonalizeCommandTest, AnotherTokenInTheSlotStopsTheCommandAndRescans) {
    // Each row changes a single property of the token. The "label case" row shows that labels
    // differing only in upper and lower case count as different tokens.
    const struct {
        const char* what;
        void (*change)(FakeToken&);
    } cases[] = {
        {"serial", [](FakeToken& t) { t.serial = "SN999999"; }},
        {"label", [](FakeToken& t) { t.label = "Another token"; }},
        {"label case", [](FakeToken& t) { t.label = "TOKEN IN SLOT 1"; }},
        {"kind", [](FakeToken& t) { t.typeByte = 0x58; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadyOn(0x02);
        // The token changes after the dialog has read it, so only a fresh look by the command can
        // tell.
        c.change(fake.Token(1));
        ClickPersonalize();
        ASSERT_EQ(prompter.Texts(), std::vector<std::string>{"A new token is in slot #1!"});
        EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
        EXPECT_EQ(prompter.boxes[0].buttons, MessageButtons::Ok);
        EXPECT_FALSE(TokenTouched());
        EXPECT_GT(fake.CountOf("C_GetSlotList"), 0);  // the rescan
        EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
        // The rescan selected the token now in the slot.
        EXPECT_EQ(Text(IDC_TOKEN_SERIAL), fake.Token(1).serial);
        // Compares only the beginning, so the dialog's text may go on after the token's label.
        EXPECT_EQ(Text(IDC_TOKEN_LABEL).rfind(fake.Token(1).label, 0), 0u);
        // The function pointer tells which row is running: only the "kind" row, index 3, ends with
        // 0x06, the others stay at 0x02. The index must follow if rows are moved or inserted.
        EXPECT_EQ(dlg->tokenKind, c.change == cases[3].change ? 0x06u : 0x02u);
        ExpectCommandEnded();
        dlg.reset();
        fake.tokens.clear();
    }
}

TEST_F(PersonalizeCommandTest, ARemovedTokenStopsTheCommandAndRescans) {
    ReadyOn(0x02);
    fake.RemoveToken(1);
    ClickPersonalize();
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"The token has been removed from slot #1!"});
    EXPECT_FALSE(TokenTouched());
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
    EXPECT_EQ(Text(IDC_TOKEN_SERIAL), "No Unblocking or Obrix Token Detected");
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    ExpectCommandEnded();
}

TEST_F(PersonalizeCommandTest, CancelOnTheConfirmationLeavesTheTokenUntouched) {
    ReadyOn(0x02);
    // Starts from another page, so that the later check of the current page proves the command
    // went back to the Token page.
    ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
    // Must be queued before the click, since the confirmation is answered while the click is still
    // being handled.
    prompter.AnswerNext(MessageAnswer::Cancel);
    ClickPersonalize();
    ASSERT_EQ(prompter.Texts(), std::vector<std::string>{QUESTION});
    EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(prompter.boxes[0].buttons, MessageButtons::OkCancelDestructive);
    EXPECT_FALSE(TokenTouched());
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
    EXPECT_TRUE(Enabled(IDC_PERSONALIZE));
    ExpectCommandEnded();
}

TEST_F(PersonalizeCommandTest, NoSelectedReaderEndsTheCommandSilently) {
    ReadyOn(0x02);
    dlg->ComboBox(IDC_READERS)->SetCurSel(CDropDownList::NO_ENTRY);
    ClickPersonalize();
    EXPECT_TRUE(prompter.boxes.empty());
    // The records were cleared before the selection was dropped, so this also shows that selecting
    // no entry reads no token.
    EXPECT_TRUE(fake.calls.empty());
    ExpectCommandEnded();
}

TEST_F(PersonalizeCommandTest, SuccessShowsTheTokenPageAndASecondRunSucceedsToo) {
    ReadyOn(0x02);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Only the boxes are reset for each run. The calls pile up, so C_InitToken is expected
        // once after the first run and twice after the second.
        prompter.Reset();
        ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
        ClickPersonalize();
        // No answer was queued for the question, so the prompter's default answer lets the command
        // go on.
        ASSERT_EQ(prompter.Texts(), (std::vector<std::string>{QUESTION, SUCCESS}));
        EXPECT_EQ(prompter.boxes[1].icon, MessageIcon::Information);
        EXPECT_EQ(prompter.boxes[1].buttons, MessageButtons::Ok);
        EXPECT_EQ(fake.CountOf("C_InitToken"), run);
        EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
        EXPECT_TRUE(Enabled(IDC_PERSONALIZE));
        ExpectCommandEnded();
    }
    // The token is not scanned or read again after success.
    EXPECT_EQ(fake.CountOf("C_GetSlotList"), 0);
}

TEST_F(PersonalizeCommandTest, AFailingEngineShowsOnlyItsOwnMessage) {
    ReadyOn(0x02);
    fake.SetResultAlways("C_InitToken", CKR_PIN_INCORRECT);
    ClickPersonalize();
    // The exact list rules out both a second, general failure box and the success message.
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{
                                    QUESTION, "Unable to initialize token (CKR_PIN_INCORRECT)"}));
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
    EXPECT_TRUE(Enabled(IDC_PERSONALIZE));
    ExpectCommandEnded();
}

TEST_F(PersonalizeCommandTest, TheSettingsHandedOverPerKind) {
    // A count of -1 goes with a PIN file that is not written. Kind 0x02 with unblocking allowed
    // expects 6 and 6 and the files {1, 0}; kind 0x06 expects -1 for the user and only {0}, even
    // though unblocking is allowed.
    const struct {
        TokenKind kind;
        bool allowUnblocking;
        bool identitySo;
        std::int32_t userCount;
        std::int32_t identityCount;
        std::vector<CK_ULONG> pinFiles;  // 1 user unblocking, 0 identity
        bool keyObjects;
    } cases[] = {
        {0x01, false, false, -1, -1, {}, false}, {0x01, true, false, 6, -1, {1}, false},
        {0x11, true, false, 6, -1, {1}, false},  {0x02, false, false, -1, 6, {0}, true},
        {0x02, true, false, 6, 6, {1, 0}, true}, {0x06, true, true, -1, 6, {0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " allow " << c.allowUnblocking);
        StartWithKind(c.kind);
        // A click toggles the box, so it is made only when the setting differs from what the row
        // asks for.
        if (c.allowUnblocking != dlg->settings.allowUserUnblocking) {
            ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
            if (Enabled(IDC_ALLOW_USER_UNBLOCKING)) {
                QTest::mouseClick(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING), Qt::LeftButton);
            } else {
                dlg->settings.allowUserUnblocking = true;  // whatever the box says for this kind
            }
        }
        // Whatever the key pages hold, kinds without keys load nothing.
        dlg->settings.identityFileName = dlg->settings.utilityFileName = "/no/such/file.p12";
        // The two officer PINs differ, so the PIN seen in C_InitToken tells which one was taken.
        // Only the 0x06 row expects the identity one.
        dlg->settings.identitySoPin = "IdentityOfficer";
        dlg->settings.userSoPin = "UserOfficer1";
        // Has to follow the bad file names: for kinds with keys it browses to the real files and
        // replaces them. For the other kinds the bad names stay, and success proves they were not
        // opened.
        MakeReady();
        prompter.Reset();
        fake.ClearCalls();
        ClickPersonalize();
        ASSERT_EQ(prompter.Texts(), (std::vector<std::string>{QUESTION, SUCCESS}));

        // Refers into the dialog, so it must not be used after the dialog is reset at the end of
        // the round.
        const CTokenEngine& engine = dlg->engine;
        const CSecretText& soPin =
            c.identitySo ? dlg->settings.identitySoPin : dlg->settings.userSoPin;
        EXPECT_EQ(InitTokenPin(), soPin);
        // The engine's own copies are wiped once the run is over.
        EXPECT_TRUE(engine.soPin.Empty());
        EXPECT_TRUE(engine.userPin.Empty());
        EXPECT_TRUE(engine.identityPin.Empty());
        // One index walks both arrays, which therefore need the same length.
        for (std::size_t i = 0; i < engine.userUnblockPins.size(); ++i) {
            EXPECT_TRUE(engine.userUnblockPins[i].Empty());
            EXPECT_TRUE(engine.identityUnblockPins[i].Empty());
        }
        EXPECT_EQ(engine.userUnblockCount, c.userCount);
        EXPECT_EQ(engine.identityUnblockCount, c.identityCount);
        // The length and bad PIN limits are expected from the settings for all kinds, also where
        // the unblock count is -1.
        EXPECT_EQ(engine.userMinPinLen, static_cast<std::int32_t>(dlg->settings.userMinPinLen));
        EXPECT_EQ(engine.userMaxPinLen, static_cast<std::int32_t>(dlg->settings.userMaxPinLen));
        EXPECT_EQ(engine.userBadPinLimit, static_cast<std::int32_t>(dlg->settings.userBadPinLimit));
        EXPECT_EQ(engine.identityMinPinLen,
                  static_cast<std::int32_t>(dlg->settings.identityMinPinLen));
        EXPECT_EQ(engine.identityMaxPinLen,
                  static_cast<std::int32_t>(dlg->settings.identityMaxPinLen));
        EXPECT_EQ(engine.identityBadPinLimit,
                  static_cast<std::int32_t>(dlg->settings.identityBadPinLimit));

        // The user PIN comes from the User PIN page for every kind.
        const auto setUserPin =
            fake.CountOf("C_InitPIN") ? fake.CallsNamed("C_InitPIN") : fake.CallsNamed("C_SetPIN");
        // Either call may set the user PIN, but it must be set exactly once. If C_InitPIN was used
        // at all, only its calls are looked at.
        ASSERT_EQ(setUserPin.size(), 1u);
        EXPECT_EQ(setUserPin[0].DataText(), dlg->settings.userPin);
        EXPECT_EQ(PinFilesWritten(), c.pinFiles);
        EXPECT_EQ(fake.CountOf("C_CreateObject") > 0, c.keyObjects);
        // The SO logins of the PIN files follow the token's own policy.
        CK_ULONG lastLoginType = CKU_USER;
        // Follows the calls in order and remembers the latest login type, so each PIN file write
        // is held against the login before it. The starting value is not an expected type, so a
        // write without any login is noticed.
        for (const auto& call : fake.calls) {
            if (call.name == "C_Login") lastLoginType = call.args[1];
            if (call.name != "Z_UPId_SetPIN") continue;
            EXPECT_EQ(lastLoginType,
                      (c.kind & TOKEN_KIND_TOKEN_POLICY) ? CKU_SO : CKU_ZT_PIN_FILE_USER);
        }
        ExpectCommandEnded();
        dlg.reset();
        fake.tokens.clear();
    }
}

TEST_F(PersonalizeCommandTest, WithoutTheUtilityKeyOnlyTheIdentityKeyIsLoadedAndWritten) {
    StartWithKind(0x02);
    ClickTab(CPersonalizeDlg::PAGE_UTILITY_KEY);
    // The key is included at the start, so one click leaves it out; the next line makes sure of
    // that.
    QTest::mouseClick(dlg->CheckBox(IDC_INCLUDE_UTILITY_KEY), Qt::LeftButton);
    ASSERT_FALSE(dlg->settings.includeUtilityKey);
    // MakeReady skips the utility file while the key is left out, so this bad name stays and would
    // make the run fail if it were loaded.
    dlg->settings.utilityFileName = "/no/such/file.p12";
    MakeReady();
    prompter.Reset();
    fake.ClearCalls();
    ClickPersonalize();
    ASSERT_EQ(prompter.Texts(), (std::vector<std::string>{QUESTION, SUCCESS}));
    for (const auto& call : fake.CallsNamed("C_CreateObject")) {
        for (const auto& attribute : call.attributes) {
            EXPECT_NE(attribute.type, CKA_ZT_UTILITY_KEY);
        }
    }
    // Without this the loop above would also pass when no object was created at all.
    EXPECT_GT(fake.CountOf("C_CreateObject"), 0);
}

// What the dialog looked like when the engine made its first call that changes the token.
struct EngineWatch {
    // The members are static because a table entry is a plain function pointer and carries no
    // object along. The dialog and the inner table are only borrowed and must be set before the
    // command runs.
    static inline CPersonalizeDlg* dialog = nullptr;
    static inline const ZtFunctionTable* inner = nullptr;
    static inline int paintsSoFar = 0;
    static inline bool progressShown = false;
    static inline bool waitCursor = false;
    static inline bool buttonEnabled = true;
    // This and the other starting values are the ones the test rejects, so it fails if the hook is
    // never called.
    static inline int paintsBeforeEngine = -1;

    // Notes the state first and then passes the call on with the same arguments, so the run
    // continues as it would without the hook.
    static CK_RV InitToken(CK_SLOT_ID slot, const CK_CHAR* pin, CK_ULONG length,
                           const CK_CHAR* label) {
        progressShown = dialog->IsItemShown(IDC_PERSONALIZING_TEXT);
        waitCursor = QApplication::overrideCursor() != nullptr;
        buttonEnabled = dialog->IsItemEnabled(IDC_PERSONALIZE);
        // Copied here because painting goes on after the engine has started, and later paints must
        // not count.
        paintsBeforeEngine = paintsSoFar;
        return inner->C_InitToken(slot, pin, length, label);
    }
};

class PaintCounter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++EngineWatch::paintsSoFar;
        // Returning false lets the event through to the label, which is still painted.
        return false;
    }
};

class PersonalizeProgressTest : public PersonalizeTest {
protected:
    const ZtFunctionTable* Table() const override { return &watched; }
    // The dialog gets a pointer to this table, so the test has to fill it before StartWithKind.
    ZtFunctionTable watched;
};

TEST_F(PersonalizeProgressTest, TheProgressTextIsShownAndPaintedBeforeTheEngineRuns) {
    // Copies all entries and then replaces one, so the other calls go straight to the fake.
    watched = *fake.Table();
    watched.C_InitToken = &EngineWatch::InitToken;
    // Must be the fake's own table. Pointing it at the watched copy would make the hook call
    // itself without end.
    EngineWatch::inner = fake.Table();
    StartWithKind(0x02);
    EngineWatch::dialog = dlg.get();
    MakeReady();
    PaintCounter counter;
    dlg->Item(IDC_PERSONALIZING_TEXT)->installEventFilter(&counter);
    // Reset after the pages were visited, so only paints during the command are counted.
    EngineWatch::paintsSoFar = 0;
    prompter.Reset();
    ClickPersonalize();
    ASSERT_EQ(prompter.Texts(), (std::vector<std::string>{QUESTION, SUCCESS}));
    EXPECT_TRUE(EngineWatch::progressShown);
    EXPECT_GT(EngineWatch::paintsBeforeEngine, 0);
    EXPECT_TRUE(EngineWatch::waitCursor);
    EXPECT_FALSE(EngineWatch::buttonEnabled);
    ExpectCommandEnded();
    EXPECT_EQ(Text(IDC_PERSONALIZING_TEXT), "Personalizing Token: Please wait...");
}

// What the window layer caught from a handler reaches the operator as one warning.
TEST_F(PersonalizeCommandTest, AHandlerFailureIsShownAsAWarning) {
    StartWithKind(0x02);
    // Calls the report directly; no handler has to fail for this test.
    dlg->ReportHandlerFailure("out of memory");
    ASSERT_EQ(prompter.Texts(), std::vector<std::string>{"Unexpected failure: out of memory"});
    EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
}

}  // namespace
