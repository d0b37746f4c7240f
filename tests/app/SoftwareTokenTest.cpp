// The personalize command on the built software token library, driven through the dialog's own
// widgets as an operator would. The tokens live in a fresh state directory per test; the
// ztck201-sim tool swaps and removes them, and the tokens are read back independently.

#include <array>
#include <filesystem>

#include "FileBytes.h"
#include "SoftwareTokenFixture.h"

namespace {

TEST_F(SoftwareTokenTest, AWrongPasswordLeavesTheTokenAsItWas) {
    StartWith({});
    const std::string before = TokenFile(1);
    KeyChoice identity = IdentityChoice();
    identity.password = "wrong";
    MakeReady(identity, UtilityChoice());
    prompter.Reset();
    ClickPersonalize();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text.rfind("Error Importing Identity Key PKCS#12 File (", 0), 0u);
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_IDENTITY_KEY);
    EXPECT_TRUE(Shown(IDC_IDENTITY_UNPACK_TEXT));
    EXPECT_EQ(TokenFile(1), before);
    ExpectCommandEnded();
}

// Damaged key files chosen as the identity key: the command stops at the import with one warning
// that says what is wrong with the file, and the token is not touched.
TEST_F(SoftwareTokenTest, ADamagedKeyFileNeverReachesTheToken) {
    const auto valid = ReadBytes(Files().identity.path);
    const auto flipped = [&valid](std::size_t at) {
        auto bytes = valid;
        bytes[at] ^= 0x20;
        return bytes;
    };
    constexpr const char* DAMAGED = "wrong password or damaged file";
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "the file is empty"},
        {"truncated",
         {valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2)},
         "the file is cut short"},
        {"flipped in the header", flipped(1), "the file is cut short"},
        {"flipped in the middle", flipped(valid.size() / 2), DAMAGED},
        {"flipped at the end", flipped(valid.size() - 1), DAMAGED},
    };
    CTempDir files;
    std::filesystem::create_directory(files.File("folder.p12"));
    std::vector<std::array<std::string, 3>> chosen = {
        {"a directory", files.File("folder.p12"), "the name is a folder, not a file"},
        {"a device", "/dev/zero", "the name is a device or a pipe, not a regular file"}};
    for (const auto& c : cases) {
        const std::string path = files.File(std::string(c.what) + ".p12");
        WriteBytes(path, c.bytes);
        chosen.push_back({c.what, path, c.reason});
    }
    for (const auto& [what, path, reason] : chosen) {
        SCOPED_TRACE(what);
        dlg.reset();
        StartWith({});
        const std::string before = TokenFile(1);
        MakeReady({path, Files().identity.password}, UtilityChoice());
        prompter.Reset();
        ClickPersonalize();
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text,
                  "Error Importing Identity Key PKCS#12 File (" + reason + ")");
        EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
        EXPECT_EQ(TokenFile(1), before);
        EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_IDENTITY_KEY);
        ExpectCommandEnded();
    }
}

TEST_F(SoftwareTokenTest, ATokenSwappedInTheSameSlotIsCaughtWithoutAConfirmation) {
    const struct {
        const char* what;
        const char* insert;
        const char* serialShown;
    } cases[] = {
        {"serial", "--serial SWAPPED1 --label 'Virtual Identity Token'", "SWAPPED1"},
        {"label", "--serial VT000001 --label 'Another Identity Token'", "VT000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadyOnSlot(1);
        Tool("remove 1");
        Tool(std::string("insert 1 --type 0x50 ") + c.insert);
        const std::string before = TokenFile(1);
        ClickPersonalize();
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"A new token is in slot #1!"});
        EXPECT_EQ(TokenFile(1), before);
        EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
        EXPECT_EQ(Text(IDC_TOKEN_SERIAL), c.serialShown);  // the rescan read the new token
        ExpectCommandEnded();
        dlg.reset();
        Tool("reset");
    }
}

TEST_F(SoftwareTokenTest, ARemovedTokenIsReportedAndTheReadersScannedAgain) {
    ReadyOnSlot(2);
    Tool("remove 2");
    ClickPersonalize();
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"The token has been removed from slot #2!"});
    EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
    // The rescan lists the three tokens left and reads the first.
    EXPECT_EQ(dlg->ComboBox(IDC_READERS)->GetCount(), 3);
    EXPECT_EQ(Text(IDC_TOKEN_LABEL).rfind("Virtual Identity Token", 0), 0u);
    ExpectCommandEnded();
}

TEST_F(SoftwareTokenTest, CancelOnTheConfirmationLeavesTheTokenAsItWas) {
    ReadyOnSlot(1);
    const std::string before = TokenFile(1);
    prompter.AnswerNext(MessageAnswer::Cancel);
    ClickPersonalize();
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{QUESTION});
    EXPECT_EQ(TokenFile(1), before);
    EXPECT_TRUE(Enabled(IDC_PERSONALIZE));
    ExpectCommandEnded();
}

// The PINs the operator types in the end-to-end runs; the rest keep the dialog's defaults.
constexpr const char* TYPED_USER_PIN = "Operator42";
constexpr const char* TYPED_IDENTITY_PIN = "Holder2024";
constexpr const char* FACTORY_SO_PIN = "OfficerPw";
const std::array<std::string, 6> DEFAULT_IDENTITY_UNBLOCK_PINS = {
    "RecoverId1", "RecoverId2", "RecoverId3", "RecoverId4", "RecoverId5", "RecoverId6"};
const std::array<std::string, 6> DEFAULT_USER_UNBLOCK_PINS = {"ResetPn1", "ResetPn2", "ResetPn3",
                                                              "ResetPn4", "ResetPn5", "ResetPn6"};

class EndToEndTest : public SoftwareTokenTest {
protected:
    // Start-up as the operator sees it: the timer's usage notice, answered OK.
    void StartUp() {
        prompter.Reset();
        Open();
        for (int waited = 0; prompter.boxes.empty() && waited < 5000; waited += 50) {
            QTest::qWait(50);
        }
        ASSERT_EQ(prompter.boxes.size(), 1u) << testing::PrintToString(prompter.Texts());
        ASSERT_GT(dlg->ComboBox(IDC_READERS)->GetCount(), 0);
        prompter.Reset();
    }

    // The PIN pages as the operator fills them for this kind.
    void TypePins(TokenKind kind) {
        if (kind & TOKEN_KIND_IDENTITY) {
            ClickTab(CPersonalizeDlg::PAGE_IDENTITY_PIN);
            TypeAndLeave(IDC_IDENTITY_PIN, TYPED_IDENTITY_PIN);
        }
        ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
        if (kind & TOKEN_KIND_IDENTITY_ONLY) return;
        if (!dlg->settings.allowUserUnblocking) {
            QTest::mouseClick(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING), Qt::LeftButton);
        }
        TypeAndLeave(IDC_USER_PIN, TYPED_USER_PIN);
    }

    ExpectedContents Expected(TokenKind kind, const std::string& label) const {
        ExpectedContents expected;
        expected.label = label;
        expected.soPin = FACTORY_SO_PIN;
        // A token that holds only the identity key keeps the dialog's default user PIN.
        expected.userPin = (kind & TOKEN_KIND_IDENTITY_ONLY) ? "Toolpin4" : TYPED_USER_PIN;
        expected.identityPin = TYPED_IDENTITY_PIN;
        expected.identityUnblockPins = DEFAULT_IDENTITY_UNBLOCK_PINS;
        expected.userUnblockPins = DEFAULT_USER_UNBLOCK_PINS;
        expected.userPinFile = !(kind & TOKEN_KIND_IDENTITY_ONLY);
        expected.identityPinFile = expected.identityKey = expected.utilityKey =
            (kind & TOKEN_KIND_IDENTITY) != 0;
        return expected;
    }
};

TEST_F(EndToEndTest, EachDefaultKindTheWholeWayAndReadBack) {
    const struct {
        CK_SLOT_ID slot;
        TokenKind kind;
        const char* label;
    } tokens[] = {
        {1, 0x02, "Virtual Identity Token"},
        {2, 0x06, "Virtual Identity-Only Token"},
        {3, 0x01, "Virtual Unblocking Token"},
        {4, 0x11, "Virtual Token-Policy Token"},
    };
    for (const auto& t : tokens) {
        SCOPED_TRACE(t.label);
        StartUp();
        SelectSlot(t.slot);
        ASSERT_EQ(dlg->tokenKind, t.kind);
        TypePins(t.kind);
        MakeReady();
        ASSERT_TRUE(Enabled(IDC_PERSONALIZE));
        // Personalized twice: the second run meets the first run's PINs and objects.
        for (int run = 1; run <= 2; ++run) {
            prompter.Reset();
            ClickPersonalize();
            ASSERT_EQ(prompter.Texts(), (std::vector<std::string>{QUESTION, SUCCESS})) << run;
            CSoftwareTokenCheck(*library.Table(), state.Path().string(), Files())
                .Check(t.slot, Expected(t.kind, t.label));
        }
        ExpectCommandEnded();
        dlg.reset();
    }
}

}  // namespace
