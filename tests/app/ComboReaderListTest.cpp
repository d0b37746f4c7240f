/*
 * Checks that an engine scan of two fake tokens reaches the real drop-down list through the
 * CComboReaderList wrapped around it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Artwork.h"
#include "ComboReaderList.h"
#include "DialogTemplates.h"
#include "DialogWindow.h"
#include "DropDownList.h"
#include "FakeTokenLibrary.h"
#include "ResourceIds.h"
#include "ScriptedPrompter.h"
#include "TokenEngine.h"

namespace {

class ComboReaderListTest : public ::testing::Test {
protected:
    CDialogWindow window{PersonalizeDialogTemplate(), LoadBitmap};
};

TEST_F(ComboReaderListTest, TheScanFillsTheDropDownThroughTheReaderList) {
    CFakeTokenLibrary fake;
    CScriptedPrompter prompter;
    for (const CK_SLOT_ID slot : {2u, 10u}) {
        FakeToken token;
        token.slotId = slot;
        token.description = "Reader " + std::to_string(slot);
        fake.AddToken(token);
    }
    CTokenEngine engine(fake.Table(), prompter);
    ASSERT_TRUE(engine.Initialize());
    CDropDownList& list = *window.ComboBox(IDC_READERS);
    CComboReaderList readers(list);
    bool productionSeen = false;
    ASSERT_TRUE(engine.ScanSlots(readers, &productionSeen));
    ASSERT_EQ(list.GetCount(), 2);
    // Slot 10 is added second but expected at index 0, so the list does not keep the order in
    // which tokens were added.
    EXPECT_EQ(list.GetItemData(0), 10u);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_TRUE(list.isEnabled());
    // The selection field's height is compared by its low 16 bits only; the row's height is
    // compared whole.
    EXPECT_EQ(readers.GetItemHeight(0),
              readers.GetItemHeight(CReaderList::SELECTION_FIELD) & 0xFFFF);
}

}  // namespace
