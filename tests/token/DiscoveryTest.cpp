/*
 * Checks CTokenEngine's reading and scanning of tokens against a fake library whose tokens and
 * results are scripted and whose calls are recorded. ReadToken first derives the kind from type
 * byte, version and model, then opens a session for an accepted kind, reads three records and
 * closes it. ScanSlots applies that reading to the slots and fills a reader list. The engine has
 * to be initialized before either one reaches the library. Scripts, recorded calls and message
 * boxes persist within a test, so loops clear what would disturb the next round.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeTokenLibrary.h"
#include "MemoryReaderList.h"
#include "ScriptedPrompter.h"
#include "TokenEngine.h"

namespace {

// The engine is declared last because it is built from the fake's table and the prompter, and it
// is destroyed before them.
class DiscoveryTest : public ::testing::Test {
protected:
    CFakeTokenLibrary fake;
    CScriptedPrompter prompter;
    CTokenEngine engine{fake.Table(), prompter};

    // With the default version and model the marker rule does not apply, so the type byte alone
    // decides the kind.
    FakeToken TokenWith(CK_SLOT_ID slot, CK_BYTE type, std::uint16_t version = 0x0200,
                        std::string model = "R88i") {
        FakeToken token;
        token.slotId = slot;
        token.typeByte = type;
        token.versionWord = version;
        token.model = std::move(model);
        token.description = "Reader " + std::to_string(slot);
        return token;
    }

    // Pads to the 64 characters of a slot description: "Reader 1" has 8, so 56 spaces follow. The
    // text must not be longer than 64.
    static std::string Padded(const std::string& text) {
        return text + std::string(64 - text.size(), ' ');
    }
};

TEST_F(DiscoveryTest, ClassifiesByTypeByteAndMarkerModel) {
    struct Case {
        CK_BYTE type;
        std::uint16_t version;
        const char* model;
        bool accepted;
        TokenKind kind;
    };
    // Without the marker, type bit 0x04 adds 0x08 to the kind and gets the token refused: 0x50
    // gives 0x02, accepted, and 0x54 gives 0x0A, refused. Type bit 0x08 adds 0x04 to the kind, so
    // 0x58 gives 0x06.
    const Case cases[] = {
        {0xA0, 0x0200, "R88u", true, 0x01},
        {0xA4, 0x0200, "R88u", false, 0x09},
        {0x58, 0x0200, "R88i", true, 0x06},
        {0x50, 0x0200, "R88i", true, 0x02},
        {0x30, 0x0200, "R88i", false, 0x00},
        {0x5C, 0x0200, "R88i", false, 0x0E},
        // The marker with version 0x0300 wins over the type byte, production bit included.
        {0x34, 0x0300, "JZtccos", true, 0x11},
        {0x54, 0x0300, "xJZtccos v2", true, 0x11},
        // The marker alone is not enough; the type byte decides.
        {0x54, 0x0200, "JZtccos", false, 0x0A},
        {0xA0, 0x0201, "JZtccos", true, 0x01},
        // Case-sensitive, and only up to the first zero byte.
        {0x30, 0x0300, "jztccos", false, 0x00},
    };
    ASSERT_TRUE(engine.Initialize());
    for (const auto& c : cases) {
        // Slot 1 is used in each round, so the engine has to classify the token afresh and not
        // keep the previous kind.
        fake.AddToken(TokenWith(1, c.type, c.version, c.model));
        std::string text = "untouched";
        // 0xFF and "untouched" show what the engine writes: the kind is set for refused tokens
        // too, the text just for accepted ones.
        TokenKind kind = 0xFF;
        EXPECT_EQ(engine.ReadToken(1, text, nullptr, nullptr, nullptr, &kind), c.accepted)
            << std::hex << int(c.type) << " " << c.model;
        EXPECT_EQ(kind, c.kind) << std::hex << int(c.type) << " " << c.model;
        EXPECT_EQ(text, c.accepted ? "Slot 1: " + Padded("Reader 1") : "untouched");
    }
    // Refusing a token for its kind is a normal outcome and shows no message.
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(DiscoveryTest, ModelIsReadOnlyUpToItsFirstZeroByte) {
    ASSERT_TRUE(engine.Initialize());
    // The length 11 counts 3 characters, the zero byte and 7 for the marker. Without it the string
    // would end at the zero byte and the marker would not be in the model. Version 0x0300 is set
    // so that a marker found past the zero byte would give kind 0x11.
    fake.AddToken(TokenWith(1, 0x30, 0x0300, std::string("R88\0JZtccos", 11)));
    TokenKind kind = 0xFF;
    std::string text;
    EXPECT_FALSE(engine.ReadToken(1, text, nullptr, nullptr, nullptr, &kind));
    EXPECT_EQ(kind, 0u);
}

TEST_F(DiscoveryTest, ReadFillsTheCallersRecordsAndClosesItsSession) {
    ASSERT_TRUE(engine.Initialize());
    FakeToken token = TokenWith(3, 0x50);
    token.serial = "ZT123456";
    token.label = "Pilot";
    // Three different values, so a limit read from the wrong field shows up.
    token.maxPinLen = 12;
    token.minPinLen = 5;
    token.badPinLimit = 7;
    fake.AddToken(token);

    ZtisRecord ztis{};
    SpifRecord spif{};
    UisRecord uis{};
    std::string text;
    ASSERT_TRUE(engine.ReadToken(3, text, &ztis, &spif, &uis, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ztis.bytes), 8), "ZT123456");
    EXPECT_EQ(ztis.MaxPinLen(), 12);
    EXPECT_EQ(spif.MinPinLen(), 5);
    EXPECT_EQ(spif.BadPinLimit(), 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(uis.bytes), 5), "Pilot");
    EXPECT_TRUE(fake.OpenSessions().empty());

    // The arguments are recorded in parameter order, slot first, so args[1] holds the flags:
    // CKF_RW_SESSION is 2 and CKF_SERIAL_SESSION is 4, together 6.
    const auto open = fake.CallsNamed("C_OpenSession");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].args[1], 6u);  // serial, read-write
    EXPECT_EQ(open[0].args[2], 0u);  // no application data
    EXPECT_EQ(open[0].args[3], 0u);  // no notify callback
}

TEST_F(DiscoveryTest, SessionFailuresShowTheirMessagesAndKeepTheKind) {
    ASSERT_TRUE(engine.Initialize());
    fake.AddToken(TokenWith(4, 0x58));
    const std::string prefix =
        "Unable to open a session for the Token in Slot 4: " + Padded("Reader 4") + "\n";
    // 0xB6 is CKR_SESSION_EXISTS and gets advice instead of a code; 0x30 gets its constant's name
    // in parentheses.
    const std::pair<CK_RV, std::string> cases[] = {
        {0xB6,
         prefix +
             "\nAnother program has a session open with that token.\nExit the other program to "
             "try again."},
        {0x30, prefix + "(CKR_DEVICE_ERROR)"},
    };
    for (const auto& [rv, message] : cases) {
        // Each round expects exactly one box, so the box of the round before has to go.
        prompter.Reset();
        fake.SetResultAlways("C_OpenSession", rv);
        TokenKind kind = 0;
        std::string text;
        EXPECT_FALSE(engine.ReadToken(4, text, nullptr, nullptr, nullptr, &kind));
        // The kind is settled before the session is opened, so the caller learns it although the
        // read fails.
        EXPECT_EQ(kind, 0x06u);
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, message);
        EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
        EXPECT_EQ(prompter.boxes[0].buttons, MessageButtons::Ok);
    }
}

TEST_F(DiscoveryTest, RecordFailureIsReportedAndTheSessionStillCloses) {
    ASSERT_TRUE(engine.Initialize());
    fake.AddToken(TokenWith(2, 0x50));
    for (const char* call : {"Z_GetZTIS", "Z_GetSPIF", "Z_GetUIS"}) {
        // The checks below look at the last calls and the number of boxes of this round, and an
        // earlier round's scripted failure must not strike again.
        fake.ClearCalls();
        fake.ClearScript();
        prompter.Reset();
        fake.SetResult(call, 0xA0, 1);
        std::string text;
        // No record is asked for, yet the three reads still take place and a failure in one of
        // them fails the whole read.
        EXPECT_FALSE(engine.ReadToken(2, text, nullptr, nullptr, nullptr, nullptr)) << call;
        ASSERT_EQ(prompter.boxes.size(), 1u) << call;
        EXPECT_EQ(prompter.boxes[0].text, "Error reading the Token in Slot 2: " +
                                              Padded("Reader 2") + "\n(CKR_PIN_INCORRECT)");
        // The failing read is the last library call before the session is closed.
        const auto names = fake.CallNames();
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[names.size() - 2], call);
        EXPECT_EQ(names.back(), "C_CloseSession");
        EXPECT_TRUE(fake.OpenSessions().empty());
    }
}

TEST_F(DiscoveryTest, NothingHappensBeforeTheLibraryIsInitialized) {
    fake.AddToken(TokenWith(1, 0x50));
    // The value 0x77 survives because an uninitialized engine returns before it touches the
    // output; an initialized one resets the kind to 0 even when the slot query fails.
    TokenKind kind = 0x77;
    std::string text;
    EXPECT_FALSE(engine.ReadToken(1, text, nullptr, nullptr, nullptr, &kind));
    EXPECT_EQ(kind, 0x77u);

    CMemoryReaderList list;
    list.AddString("stale");
    EXPECT_FALSE(engine.ScanSlots(list, nullptr));
    // The stale entry stays: without initialization the scan does not even clear the list.
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(DiscoveryTest, ScanListsAcceptedTokensSortedAndSelectsTheFirst) {
    ASSERT_TRUE(engine.Initialize());
    fake.AddToken(TokenWith(2, 0x50));
    fake.AddToken(TokenWith(10, 0xA0));
    CMemoryReaderList list;
    list.selectionHeight = 0x10013;  // only the low 16 bits are a height
    bool production = false;
    ASSERT_TRUE(engine.ScanSlots(list, &production));
    // Entries sort as text, not by number: "Slot 10" comes before "Slot 2" because '1' is less
    // than '2'. The slot id has to follow its text to the sorted position.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.entries[0].text, "Slot 10: " + Padded("Reader 10"));
    EXPECT_EQ(list.entries[0].slotId, 10u);
    EXPECT_EQ(list.entries[1].slotId, 2u);
    EXPECT_EQ(list.entries[0].height, 0x13);
    EXPECT_EQ(list.selected, 0);
    EXPECT_TRUE(list.enabled);
    EXPECT_FALSE(production);
}

TEST_F(DiscoveryTest, ScanSkipsFailingSlotsSilently) {
    ASSERT_TRUE(engine.Initialize());
    for (CK_SLOT_ID slot : {1u, 2u, 3u, 4u, 5u}) fake.AddToken(TokenWith(slot, 0x50));
    // Slot info 0x30 and 0x31 during the scan skip the slot before it is read; any other
    // failure is left to the read, which drops the slot too.
    fake.SetResult("C_GetSlotInfo", 0x30, 1);
    // The last argument is the position of the failing call, so this one strikes slot 2 and the
    // next one slot 3.
    fake.SetResult("C_GetSlotInfo", 0x31, 2);
    fake.SetResult("C_GetSlotInfo", 0x05, 3);
    // For this call 0 makes the read fail, although 0 is CKR_OK for the C_ functions.
    fake.SetResult("Z_GetZtStatus2_0", 0, 1);   // slot 3, the first slot read
    fake.SetResult("C_GetTokenInfo", 0xE0, 2);  // slot 4
    CMemoryReaderList list;
    ASSERT_TRUE(engine.ScanSlots(list, nullptr));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.entries[0].slotId, 5u);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(fake.CountOf("C_GetTokenInfo"), 3);  // slots 3, 4 and 5 were read
}

TEST_F(DiscoveryTest, ProductionTokensAreFlaggedAndNeverListed) {
    ASSERT_TRUE(engine.Initialize());
    fake.AddToken(TokenWith(1, 0x54));
    CMemoryReaderList list;
    bool production = false;
    // The scan's result tells whether something was listed, so it is false here although a
    // production token was found.
    EXPECT_FALSE(engine.ScanSlots(list, &production));
    EXPECT_TRUE(production);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.enabled);

    fake.AddToken(TokenWith(2, 0x50));
    // Cleared so that the second scan has to raise the flag itself.
    production = false;
    EXPECT_TRUE(engine.ScanSlots(list, &production));
    EXPECT_TRUE(production);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.entries[0].slotId, 2u);
}

TEST_F(DiscoveryTest, OnlyAProductionTokenRaisesTheProductionFlag) {
    ASSERT_TRUE(engine.Initialize());
    // Each an accepted kind whose read fails for another reason than production.
    const std::pair<const char*, CK_RV> cases[] = {
        {"C_OpenSession", 0xB6},  // busy in another program
        {"C_OpenSession", 0x30},
        {"Z_GetZTIS", 0xA0},
        {"Z_GetUIS", 0x30},
    };
    fake.AddToken(TokenWith(1, 0x50));
    for (const auto& [call, rv] : cases) {
        SCOPED_TRACE(call);
        // A lasting failure of C_OpenSession left from an earlier round would end the read before
        // the record calls are reached.
        fake.ClearScript();
        fake.SetResultAlways(call, rv);
        CMemoryReaderList list;
        bool production = false;
        EXPECT_FALSE(engine.ScanSlots(list, &production));
        EXPECT_FALSE(production);
        EXPECT_EQ(list.GetCount(), 0);
    }
}

TEST_F(DiscoveryTest, AnEntryTheListRefusesIsSkippedAndTheScanFindsNothing) {
    ASSERT_TRUE(engine.Initialize());
    fake.AddToken(TokenWith(2, 0x50));
    fake.AddToken(TokenWith(3, 0xA0));
    CMemoryReaderList list;
    list.failAdds = true;
    // No item data or height is given to the refused entry (index -1 would throw here).
    EXPECT_FALSE(engine.ScanSlots(list, nullptr));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.enabled);
    EXPECT_EQ(list.selected, -1);
    // The refusal of the first entry does not end the scan; the second token is still read.
    EXPECT_EQ(fake.CountOf("C_GetTokenInfo"), 2);  // both tokens were read
}

TEST_F(DiscoveryTest, ReadFailsSilentlyWhenItsOwnSlotInfoFails) {
    ASSERT_TRUE(engine.Initialize());
    fake.AddToken(TokenWith(4, 0x50));
    // ReadToken is called directly, so the first slot query is its own and not the scan's.
    fake.SetResult("C_GetSlotInfo", 0x05, 1);
    TokenKind kind = 0x77;
    std::string text = "unchanged";
    EXPECT_FALSE(engine.ReadToken(4, text, nullptr, nullptr, nullptr, &kind));
    // The kind was reset from 0x77 to 0 before the slot query failed, while the text is written on
    // success alone.
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(fake.CountOf("C_OpenSession"), 0);
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(DiscoveryTest, ScanWithNoSlotsOrAFailingSlotListLeavesAnEmptyDisabledList) {
    ASSERT_TRUE(engine.Initialize());
    CMemoryReaderList list;
    // Shows that an initialized scan clears old entries even when it finds no slot to replace
    // them.
    list.AddString("stale");
    EXPECT_FALSE(engine.ScanSlots(list, nullptr));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.enabled);

    fake.AddToken(TokenWith(1, 0x50));
    fake.SetResultAlways("C_GetSlotList", 0x30);
    EXPECT_FALSE(engine.ScanSlots(list, nullptr));
    // After a failed slot list no slot is queried. The count covers both scans, and the first had
    // no slots.
    EXPECT_EQ(fake.CountOf("C_GetSlotInfo"), 0);
}

// A count past any reader set is a faulty library's: nothing is allocated for it, and the scan
// ends as after a failed slot list, without a box.
TEST_F(DiscoveryTest, AnAbsurdSlotCountIsTakenAsAFailedSlotList) {
    ASSERT_TRUE(engine.Initialize());
    fake.AddToken(TokenWith(1, 0x50));
    // The cases sit on both sides of the limit: MAX_SLOT_COUNT itself is accepted and one more is
    // refused, as are far larger counts up to the highest CK_ULONG.
    const struct {
        CK_ULONG reported;
        bool listed;
    } cases[] = {
        {1, true},
        {CTokenEngine::MAX_SLOT_COUNT, true},
        {CTokenEngine::MAX_SLOT_COUNT + 1, false},
        {CK_ULONG{1} << 31, false},
        {~CK_ULONG{0}, false},
    };
    for (const auto& [reported, listed] : cases) {
        SCOPED_TRACE(reported);
        fake.ClearCalls();
        fake.reportedSlotCount = reported;
        CMemoryReaderList list;
        EXPECT_EQ(engine.ScanSlots(list, nullptr), listed);
        // The fake holds one token, so an accepted count gives one entry even when MAX_SLOT_COUNT
        // was reported.
        EXPECT_EQ(list.GetCount(), listed ? 1 : 0);
        // The list is fetched in two calls, the first for the count and the second for the ids. A
        // refused count stops after the first.
        EXPECT_EQ(fake.CountOf("C_GetSlotList"), listed ? 2 : 1);
        EXPECT_EQ(engine.SlotsWithTokens().empty(), !listed);
    }
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(DiscoveryTest, ScanListsMoreThanTwentySlots) {
    ASSERT_TRUE(engine.Initialize());
    // Type byte 0xA0 is an accepted kind, so none of the 25 slots may be missing from the list.
    for (CK_SLOT_ID slot = 1; slot <= 25; ++slot) fake.AddToken(TokenWith(slot, 0xA0));
    CMemoryReaderList list;
    EXPECT_TRUE(engine.ScanSlots(list, nullptr));
    EXPECT_EQ(list.GetCount(), 25);
}

TEST_F(DiscoveryTest, InitializeAndFinalizeAreIdempotent) {
    EXPECT_TRUE(engine.Initialize());
    // The second call succeeds without reaching the library, as the count of 1 below shows.
    EXPECT_TRUE(engine.Initialize());
    EXPECT_EQ(fake.CountOf("C_Initialize"), 1);
    engine.Finalize();
    engine.Finalize();
    EXPECT_EQ(fake.CountOf("C_Finalize"), 1);
}

TEST_F(DiscoveryTest, FailedInitializeLeavesNothingToFinalize) {
    fake.SetResultAlways("C_Initialize", 0x05);
    EXPECT_FALSE(engine.Initialize());
    // A failed Initialize leaves the engine uninitialized, so Finalize does not call the library.
    engine.Finalize();
    EXPECT_EQ(fake.CountOf("C_Finalize"), 0);
}

// Does without the fixture because the engine has to be destroyed inside the test while the fake
// is still there to be asked for its calls.
TEST(DiscoveryLifetime, DestructorFinalizesOnlyWhenStillInitialized) {
    CFakeTokenLibrary fake;
    CScriptedPrompter prompter;
    {
        CTokenEngine engine(fake.Table(), prompter);
        ASSERT_TRUE(engine.Initialize());
    }
    EXPECT_EQ(fake.CountOf("C_Finalize"), 1);
    {
        CTokenEngine engine(fake.Table(), prompter);
        ASSERT_TRUE(engine.Initialize());
        engine.Finalize();
    }
    // The count runs over both blocks: one call from the first destructor and one from the
    // explicit Finalize. A third would mean that the second destructor finalized again.
    EXPECT_EQ(fake.CountOf("C_Finalize"), 2);
}

}  // namespace
