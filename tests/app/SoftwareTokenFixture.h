/*
 * Runs the dialog tests against the real software token library instead of a fake function table.
 * SetUp points the library at a fresh state directory, writes the test tokens and then loads it;
 * Table() hands its functions to the base fixture. Tests change tokens through the command-line
 * tool and compare token files before and after a command.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "PersonalizeFixture.h"
#include "SimTestSupport.h"
#include "StatePaths.h"
#include "TokenLibrary.h"

// The dialog on the built software token library, its tokens in a fresh state directory.
class SoftwareTokenTest : public PersonalizeTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(state.Path().empty());
        ::setenv(CStatePaths::HOME_VARIABLE, state.Path().c_str(), 1);
        ASSERT_TRUE(WriteTestTokens(state.Path()));
        ASSERT_TRUE(library.Load(ZTCK201_LIBRARY_PATH, {}));
    }
    void TearDown() override {
        PersonalizeTest::TearDown();
        ::unsetenv(CStatePaths::HOME_VARIABLE);
    }
    const ZtFunctionTable* Table() const override { return library.Table(); }

    // Runs the ztck201-sim tool on this test's tokens.
    static void Tool(const std::string& arguments) {
        const std::string command =
            std::string("'") + ZTCK201_TOOL_PATH + "' " + arguments + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << arguments;
    }
    // Returns the file's raw bytes for an exact comparison; a missing file gives an empty string.
    std::string TokenFile(CK_SLOT_ID slot) const {
        std::ifstream file(CStatePaths(state.Path()).TokenFile(slot), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The operator opens the reader list and picks the slot's entry.
    void SelectSlot(CK_SLOT_ID slot) {
        CDropDownList& readers = *dlg->ComboBox(IDC_READERS);
        readers.showPopup();
        for (int i = 0; i < readers.GetCount(); ++i) {
            if (readers.GetItemData(i) == slot) readers.setCurrentIndex(i);
        }
        readers.hidePopup();
        QTest::qWait(0);
        // Fails when no entry carries the slot, as the loop then selects nothing.
        ASSERT_EQ(readers.GetItemData(readers.GetCurSel()), slot);
    }
    void ReadyOnSlot(CK_SLOT_ID slot) {
        StartWith({});
        SelectSlot(slot);
        MakeReady();
        ASSERT_TRUE(Enabled(IDC_PERSONALIZE));
        prompter.Reset();
    }

    // Declared before the library, so the directory is still there when the library is destroyed.
    CTempDir state;
    CTokenLibrary library;
};
