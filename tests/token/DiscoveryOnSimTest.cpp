/*
 * Runs CTokenEngine's discovery against the software token library and checks the list, the kinds
 * and the messages it produces. The tests count on five default tokens: slots 1 to 4 are accepted,
 * while slot 5 is a production token that is flagged but left out of the list. The last test saves
 * further tokens through CTokenStore, under the root that state provides, before it scans.
 */
#include <chrono>

#include "DefaultTokens.h"
#include "MemoryReaderList.h"
#include "ScriptedPrompter.h"
#include "SimTestSupport.h"
#include "TokenEngine.h"
#include "TokenStore.h"

namespace {

// The program's own discovery, on the software token loaded through the program's loader.
class DiscoveryOnSimTest : public ::testing::Test {
protected:
    // Loading happens in a member initializer, where a fatal assertion is not possible, so its
    // result is checked here before the engine uses the table.
    void SetUp() override {
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(engine.Initialize());
    }

    // The slot description is a fixed field of 64 characters filled with blanks: "Zentaro Virtual
    // Reader 1" has 24, so 40 spaces follow.
    static std::string Entry(CK_SLOT_ID slot) {
        const std::string description = "Zentaro Virtual Reader " + std::to_string(slot);
        return "Slot " + std::to_string(slot) + ": " + description +
               std::string(64 - description.size(), ' ');
    }

    // The order of the members matters: state is in place before the library loads, and the
    // engine, which takes the library's table, is destroyed before the library.
    CTemporaryState state;
    CTokenLibrary library;
    const bool loaded = library.Load(ZTCK201_LIBRARY_PATH, {});
    CScriptedPrompter prompter;
    CTokenEngine engine{library.Table(), prompter};
};

TEST_F(DiscoveryOnSimTest, ScanListsTheFourAcceptedDefaultsSortedAndFlagsTheProductionToken) {
    CMemoryReaderList list;
    bool production = false;
    ASSERT_TRUE(engine.ScanSlots(list, &production));
    ASSERT_EQ(list.GetCount(), 4);
    for (CK_SLOT_ID slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(list.entries[slot - 1].text, Entry(slot));
        EXPECT_EQ(list.entries[slot - 1].slotId, slot);
    }
    EXPECT_EQ(list.selected, 0);
    EXPECT_TRUE(production);
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(DiscoveryOnSimTest, EachDefaultTokenHasItsKind) {
    const std::pair<CK_SLOT_ID, TokenKind> kinds[] = {
        {1, 0x02}, {2, 0x06}, {3, 0x01}, {4, 0x11}, {5, 0x0A}};
    for (const auto& [slot, expected] : kinds) {
        TokenKind kind = 0;
        std::string text;
        // Slot 5 is refused, yet its kind 0x0A is still reported.
        EXPECT_EQ(engine.ReadToken(slot, text, nullptr, nullptr, nullptr, &kind), slot != 5);
        EXPECT_EQ(kind, expected) << slot;
    }
    ZtisRecord ztis{};
    SpifRecord spif{};
    UisRecord uis{};
    std::string text;
    ASSERT_TRUE(engine.ReadToken(4, text, &ztis, &spif, &uis, nullptr));
    EXPECT_EQ(ztis.MaxPinLen(), 16);
    EXPECT_EQ(spif.MinPinLen(), 6);
    EXPECT_EQ(spif.BadPinLimit(), 3);
}

TEST_F(DiscoveryOnSimTest, ATokenHeldByAnotherProgramIsReportedAndLeftOut) {
    // Lives to the end of the test, so slot 2 is still taken when the scan reaches it.
    CSessionHolder holder(*library.Table(), 2);
    ASSERT_EQ(holder.OpenResult(), CKR_OK);
    CMemoryReaderList list;
    ASSERT_TRUE(engine.ScanSlots(list, nullptr));
    EXPECT_EQ(list.GetCount(), 3);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text,
              "Unable to open a session for the Token in Slot 2: " +
                  Entry(2).substr(std::string("Slot 2: ").size()) +
                  "\n\nAnother program has a session open with that token.\nExit the other "
                  "program to try again.");
}

TEST_F(DiscoveryOnSimTest, ScanOfTwentySlots) {
    CTokenStore store(CStatePaths(state.Root()));
    std::vector<CK_SLOT_ID> slots;
    ASSERT_EQ(store.ListSlots(slots), StoreStatus::Ok);
    // Adds 15 tokens in slots 6 to 20. With the four accepted defaults that makes 19 entries. Each
    // slot is held while its token is saved, then released before the scan.
    for (CK_SLOT_ID slot = 6; slot <= 20; ++slot) {
        VirtualToken token = PlainVirtualToken(slot);
        ASSERT_TRUE(MakeFactoryFresh(token));
        ASSERT_EQ(store.Hold(slot), LockOutcome::Acquired);
        ASSERT_TRUE(store.Save(token));
        store.Release(slot);
    }
    CMemoryReaderList list;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine.ScanSlots(list, nullptr));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(list.GetCount(), 19);
    // The duration is recorded for the test report and not checked, so a slow machine does not
    // fail the test.
    RecordProperty(
        "scanMicroseconds",
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
}

}  // namespace
