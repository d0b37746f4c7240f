#include "DialogFixture.h"

namespace {

constexpr const char* PRODUCTION_MESSAGE =
    "An Unblocking or Obrix token was\ndetected, but it is a production token.\n\n"
    "This utility will only work with tokens manufactured\nfor the purpose of pilot studies or "
    "testing.\n";

class ReaderSelectionTest : public DialogTest {
protected:
    CDropDownList& Readers() const { return *dlg->ComboBox(IDC_READERS); }
    void OpenAndCloseList() {
        Readers().showPopup();
        Readers().hidePopup();
        QTest::qWait(0);
    }
    static FakeToken ProductionToken(CK_SLOT_ID slot) {
        FakeToken token = TokenOfKind(0x02, slot);
        token.typeByte = 0x54;
        return token;
    }
};

TEST_F(ReaderSelectionTest, NoTokenShowsTheTextsOnTheTokenPageOnly) {
    StartWith({});
    EXPECT_EQ(Text(IDC_TOKEN_SERIAL), "No Unblocking or Obrix Token Detected");
    EXPECT_EQ(Text(IDC_TOKEN_LABEL), "");
    EXPECT_EQ(Readers().GetCount(), 0);
    EXPECT_FALSE(Enabled(IDC_READERS));
    EXPECT_TRUE(Shown(IDC_NO_TOKEN_TEXT));
    EXPECT_TRUE(Shown(IDC_NO_TOKEN_MARK));
    EXPECT_TRUE(Shown(IDC_RETRY_HINT));
    EXPECT_TRUE(Shown(IDC_TOKEN_TAB_ERROR));
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(ReaderSelectionTest, TheProductionMessageShowsOnlyWhenNothingIsListed) {
    StartWith({ProductionToken(1)});
    EXPECT_TRUE(prompter.boxes.empty());  // the start-up scan's message was reset
    QTest::mouseClick(dlg->Button(IDC_RETRY_READERS), Qt::LeftButton);
    ASSERT_EQ(prompter.Texts(), std::vector<std::string>{PRODUCTION_MESSAGE});
    EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(prompter.boxes[0].buttons, MessageButtons::Ok);

    prompter.Reset();
    fake.AddToken(TokenOfKind(0x01, 2));
    QTest::mouseClick(dlg->Button(IDC_RETRY_READERS), Qt::LeftButton);
    EXPECT_TRUE(prompter.boxes.empty());
    ASSERT_EQ(Readers().GetCount(), 1);
    EXPECT_EQ(Readers().GetItemData(0), 2u);
}

TEST_F(ReaderSelectionTest, TheListIsSortedByTextAndItsFirstEntryIsRead) {
    FakeToken two = TokenOfKind(0x01, 2);
    FakeToken ten = TokenOfKind(0x02, 10);
    StartWith({two, ten});
    ASSERT_EQ(Readers().GetCount(), 2);
    // Shown, and named for a screen reader, without the padding of the fixed-width fields.
    EXPECT_EQ(Readers().GetItemText(0), "Slot 10: Reader 10");
    EXPECT_EQ(Readers().GetItemData(0), 10u);
    EXPECT_EQ(Readers().GetItemData(1), 2u);
    EXPECT_EQ(Readers().GetCurSel(), 0);
    EXPECT_EQ(dlg->tokenKind, 0x02u);
    EXPECT_EQ(dlg->engine.tokenSerial, ten.serial);
    EXPECT_EQ(Text(IDC_TOKEN_SERIAL), ten.serial);
    EXPECT_EQ(Text(IDC_TOKEN_LABEL), ten.label);
    // The token's own label keeps its padding for the comparison before the command.
    EXPECT_EQ(dlg->engine.tokenLabel, ten.label + std::string(32 - ten.label.size(), ' '));
    EXPECT_TRUE(Enabled(IDC_READERS));
    EXPECT_TRUE(Enabled(IDC_RETRY_READERS));
}

TEST_F(ReaderSelectionTest, EveryCloseUpReadsTheSelectedTokenAgain) {
    StartWith({TokenOfKind(0x01, 2), TokenOfKind(0x02, 10)});
    fake.ClearCalls();
    OpenAndCloseList();
    EXPECT_EQ(fake.CountOf("Z_GetZTIS"), 1);
    EXPECT_EQ(fake.CallsNamed("C_GetTokenInfo").at(0).args.at(0), 10u);
    OpenAndCloseList();
    EXPECT_EQ(fake.CountOf("Z_GetZTIS"), 2);

    // A new choice is read when the list closes, and the pages follow its kind.
    Readers().showPopup();
    QAbstractItemView* view = Readers().view();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(1, 0)).center());
    QTest::qWait(0);
    EXPECT_FALSE(Readers().view()->isVisible());
    EXPECT_EQ(Readers().GetCurSel(), 1);
    EXPECT_EQ(dlg->tokenKind, 0x01u);
    EXPECT_EQ(fake.CountOf("Z_GetZTIS"), 3);
}

// The entry shown is always the token read: a key that moves the selection of the closed list
// reads the token as closing the list does, and the list keeps the focus.
TEST_F(ReaderSelectionTest, ChangingTheSelectionWithTheListClosedReadsTheToken) {
    // Entry 0 is slot 10 (identity), entry 1 slot 2 (unblocking).
    const struct {
        int key;
        int from;
        int to;
    } cases[] = {
        {Qt::Key_Down, 0, 1},
        {Qt::Key_PageDown, 0, 1},
        {Qt::Key_Up, 1, 0},
        {Qt::Key_PageUp, 1, 0},
    };
    StartWith({TokenOfKind(0x01, 2), TokenOfKind(0x02, 10)});
    const TokenKind kindOf[] = {0x02, 0x01};
    const char* serialOf[] = {"SN100010", "SN100002"};
    for (const auto& c : cases) {
        Readers().SetCurSel(c.from);
        dlg->OnReaderCloseUp();
        ASSERT_EQ(dlg->tokenKind, kindOf[c.from]);
        fake.ClearCalls();
        Readers().setFocus();
        ASSERT_TRUE(Readers().hasFocus());
        QTest::keyClick(&Readers(), static_cast<Qt::Key>(c.key));
        QTest::qWait(0);
        EXPECT_EQ(Readers().GetCurSel(), c.to) << c.key;
        EXPECT_EQ(fake.CountOf("Z_GetZTIS"), 1) << c.key;
        EXPECT_EQ(dlg->tokenKind, kindOf[c.to]) << c.key;
        EXPECT_EQ(Text(IDC_TOKEN_SERIAL), serialOf[c.to]) << c.key;
        EXPECT_EQ(dlg->engine.tokenSerial, serialOf[c.to]) << c.key;
        EXPECT_TRUE(Readers().hasFocus()) << c.key;
    }
    // A key that does not move the selection reads nothing.
    fake.ClearCalls();
    QTest::keyClick(&Readers(), Qt::Key_Up);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ReaderSelectionTest, SerialTextEndsAtAZeroByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"ABCDEFGH", "ABCDEFGH"},
        {std::string("ABCDE\0GH", 8), "ABCDE"},
    };
    for (const auto& [serial, shown] : cases) {
        FakeToken token = TokenOfKind(0x01);
        token.serial = serial;
        fake.tokens.clear();
        StartWith({token});
        EXPECT_EQ(Text(IDC_TOKEN_SERIAL), shown);
        EXPECT_EQ(dlg->engine.tokenSerial, shown);
        dlg.reset();
    }
}

TEST_F(ReaderSelectionTest, AFailedReadFallsBackToARescan) {
    StartWith({TokenOfKind(0x01)});
    fake.ClearCalls();
    fake.SetResult("Z_GetZTIS", CKR_DEVICE_ERROR, 1);
    OpenAndCloseList();
    EXPECT_EQ(prompter.boxes.size(), 1u);  // the read's own message
    EXPECT_EQ(fake.CountOf("C_GetSlotList"), 2);
    EXPECT_EQ(fake.CountOf("Z_GetZTIS"), 3);  // failed read, scan, read of entry 0
    EXPECT_EQ(Text(IDC_TOKEN_SERIAL), "SN100001");
}

TEST_F(ReaderSelectionTest, ATokenThatFailsEveryReadAfterItsScanDoesNotRescanForEver) {
    StartWith({TokenOfKind(0x01)});
    fake.ClearCalls();
    // Scans succeed, every read of the selection fails.
    for (int occurrence = 1; occurrence < 40; occurrence += 2) {
        fake.SetResult("Z_GetZTIS", CKR_DEVICE_ERROR, occurrence);
    }
    OpenAndCloseList();
    EXPECT_EQ(fake.CountOf("C_GetSlotList"), 2);
    EXPECT_EQ(fake.CountOf("Z_GetZTIS"), 3);
    EXPECT_EQ(prompter.boxes.size(), 2u);
    EXPECT_TRUE(Enabled(IDC_RETRY_READERS));
    EXPECT_FALSE(QApplication::overrideCursor());
    // Nothing describes the token read before: the page is as with no readable token.
    EXPECT_EQ(Text(IDC_TOKEN_SERIAL), "No Unblocking or Obrix Token Detected");
    EXPECT_EQ(Text(IDC_TOKEN_LABEL), "");
    EXPECT_EQ(dlg->engine.tokenSerial, "");
    EXPECT_EQ(dlg->engine.tokenLabel, "");
    EXPECT_TRUE(Shown(IDC_TOKEN_TAB_ERROR));
    EXPECT_FALSE(Enabled(IDC_PERSONALIZE));
    // A read that succeeds again clears it all.
    fake.ClearScript();
    OpenAndCloseList();
    EXPECT_EQ(Text(IDC_TOKEN_SERIAL), "SN100001");
    EXPECT_FALSE(Shown(IDC_TOKEN_TAB_ERROR));
}

TEST_F(ReaderSelectionTest, ARescanEmptiesTheSelectedTokensSerialAndLabel) {
    StartWith({TokenOfKind(0x01)});
    EXPECT_EQ(dlg->engine.tokenSerial, "SN100001");
    fake.RemoveToken(1);
    QTest::mouseClick(dlg->Button(IDC_RETRY_READERS), Qt::LeftButton);
    EXPECT_EQ(dlg->engine.tokenSerial, "");
    EXPECT_EQ(dlg->engine.tokenLabel, "");
    EXPECT_EQ(Text(IDC_TOKEN_SERIAL), "No Unblocking or Obrix Token Detected");
    // The pages stay set up for the kind read last.
    EXPECT_EQ(dlg->tokenKind, 0x01u);
}

// An entry whose token was taken away is chosen from the list: the rescan that follows the failed
// read selects and reads the first entry of the new list, not whatever now stands where the
// chosen entry stood.
TEST_F(ReaderSelectionTest, ChoosingARemovedTokenSelectsAndReadsTheFirstEntry) {
    StartWith({TokenOfKind(0x02, 1), TokenOfKind(0x01, 2), TokenOfKind(0x01, 4)});
    const auto choose = [this](int entry) {
        Readers().showPopup();
        QAbstractItemView* view = Readers().view();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(entry, 0)).center());
        QTest::qWait(0);
    };
    choose(1);
    ASSERT_EQ(Text(IDC_TOKEN_SERIAL), "SN100002");
    fake.RemoveToken(2);
    choose(1);
    EXPECT_EQ(Readers().GetCount(), 2);
    EXPECT_EQ(Readers().GetCurSel(), 0);
    EXPECT_EQ(Readers().currentText().toStdString(), Readers().GetItemText(0));
    EXPECT_EQ(Text(IDC_TOKEN_SERIAL), "SN100001");
    EXPECT_EQ(dlg->tokenKind, 0x02u);
}

}  // namespace
