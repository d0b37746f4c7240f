// The personalize command run from its button while the software token fails one library call
// after another. Each fault is planned with the ztck201-sim tool, a second process that has to
// take the token, so a session the command left open fails the next case.

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "SoftwareTokenFixture.h"
#include "TokenEngine.h"

namespace {

constexpr CK_SLOT_ID SLOT = 1;  // the default set's identity token
constexpr CK_RV FAULT_CODE = CKR_DEVICE_ERROR;
constexpr const char* REMOVED = "The token has been removed from slot #1!";

class FaultMatrixDialogTest : public SoftwareTokenTest {
protected:
    CFaultPlan Plan() const { return CFaultPlan(state.Path(), SLOT); }

    // A dialog ready to personalize the identity token with both PIN files, the token page
    // showing.
    void Ready() {
        dlg.reset();
        ReadyOnSlot(SLOT);
        ClickTab(CPersonalizeDlg::PAGE_USER_PIN);
        if (!dlg->settings.allowUserUnblocking) {
            QTest::mouseClick(dlg->CheckBox(IDC_ALLOW_USER_UNBLOCKING), Qt::LeftButton);
        }
        ClickTab(CPersonalizeDlg::PAGE_TOKEN);
        ASSERT_TRUE(dlg->settings.allowUserUnblocking);
        ASSERT_TRUE(Enabled(IDC_PERSONALIZE));
    }

    // The calls of one click, with the confirmation answered.
    std::map<std::string, std::uint32_t> CountClick(MessageAnswer answer) {
        Ready();
        return Plan().Count([&] {
            prompter.AnswerNext(answer);
            ClickPersonalize();
        });
    }

    // The status call reports failure as zero rather than as a return code.
    static std::string CodeFor(const std::string& call) {
        return call == "Z_GetZtStatus2_0" ? "0" : std::to_string(FAULT_CODE);
    }

    // The check that the slot still holds the token read at selection failed: the read's own
    // message, if it has one, then the removal.
    static void ExpectSlotCheckFailed(const std::vector<std::string>& texts) {
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), REMOVED);
        ASSERT_LE(texts.size(), 2u);
        if (texts.size() == 2) {
            const bool readMessage =
                texts[0].rfind("Unable to open a session for the Token in Slot 1: ", 0) == 0 ||
                texts[0].rfind("Error reading the Token in Slot 1: ", 0) == 0;
            EXPECT_TRUE(readMessage) << texts[0];
        }
    }
};

// Every position of every call the command makes on the token fails once in turn. A failure in
// the slot check stops the command before the confirmation; a failure in the personalization
// shows the confirmation and then exactly one warning naming it. Only the closing logout and
// session closes may fail unnoticed, and then the token is complete. Either way the token is
// free for the tool, its state readable, and it takes a clean personalization afterwards.
TEST_F(FaultMatrixDialogTest, EachCallPositionOfTheCommandFailsInTurn) {
    const auto checkCounts = CountClick(MessageAnswer::Cancel);
    const auto counts = CountClick(MessageAnswer::Ok);
    ASSERT_EQ(prompter.Texts(), (std::vector<std::string>{QUESTION, SUCCESS}));
    ASSERT_GE(counts.at("C_CreateObject"), 6u);
    const VirtualToken complete = Plan().Read();  // key, public key and certificate, twice
    const std::string code = CTokenEngine::ReturnCodeText(FAULT_CODE);

    int cases = 0;
    int stoppedAtCheck = 0;
    int tolerated = 0;
    for (const auto& [call, count] : counts) {
        const auto inCheck = checkCounts.find(call);
        const std::uint32_t checkCount = inCheck == checkCounts.end() ? 0 : inCheck->second;
        for (std::uint32_t position = 0; position < count; ++position) {
            const std::string where = call + " #" + std::to_string(position + 1);
            SCOPED_TRACE(where);
            Ready();
            Tool("fault 1 " + call + " " + CodeFor(call) + " --once --after " +
                 std::to_string(position));
            prompter.Reset();
            ClickPersonalize();
            ++cases;
            const auto texts = prompter.Texts();
            ExpectCommandEnded();
            EXPECT_EQ(dlg->CurrentPage(), CPersonalizeDlg::PAGE_TOKEN);
            const VirtualToken token = Plan().Read();
            EXPECT_TRUE(token.faults.empty()) << "the fault never fired";
            // Another process takes the token and reads its state.
            Tool("show 1");

            if (texts == std::vector<std::string>{QUESTION, SUCCESS}) {
                ++tolerated;
                ExpectToleratedFault(call, token, complete);
                continue;
            }
            if (position < checkCount) {
                ++stoppedAtCheck;
                ExpectSlotCheckFailed(texts);
                continue;
            }
            ASSERT_EQ(texts.size(), 2u) << testing::PrintToString(texts);
            EXPECT_EQ(texts[0], QUESTION);
            EXPECT_EQ(prompter.boxes[1].icon, MessageIcon::Warning);
            EXPECT_TRUE(IsFaultMessage(call, texts[1], code)) << texts[1];
        }
    }
    std::cout << "[ MATRIX   ] " << cases << " call positions over " << counts.size()
              << " calls: " << stoppedAtCheck << " stopped at the slot check, "
              << cases - stoppedAtCheck - tolerated << " ended in one warning, " << tolerated
              << " in a complete personalization\n";

    Ready();
    ClickPersonalize();
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{QUESTION, SUCCESS}));
}

}  // namespace
