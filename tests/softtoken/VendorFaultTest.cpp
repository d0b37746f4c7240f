/*
 * Calls the library directly and checks its vendor functions: the records it reports for the
 * default tokens, who may store PIN files and in what shape, and how planned faults replace a
 * call's answer. Where the calls can't show enough, the tests open a CTokenStore of their own on
 * the same state folder. They read back what the library saved, or save a fault that the library
 * then has to pick up. Tokens are personalised or planned for first, and the calls under test
 * follow.
 */
#include <cstring>

#include "DefaultTokens.h"
#include "SimTestSupport.h"
#include "TokenStore.h"

namespace {

using RecordTest = CSimLibraryTest;
using PinFileTest = CSimLibraryTest;

const std::string SO_PIN = FACTORY_SO_PIN;

// The records' text fields have a fixed width and no terminating zero, so the length has to be
// passed in and any padding stays in the result.
std::string Text(const CK_BYTE* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

TEST_F(RecordTest, TheMakersRecordsCarryTheDefaultTokens) {
    struct Case {
        CK_SLOT_ID slot;
        CK_BYTE type;
        std::uint16_t version;
        const char* model;
        CK_BYTE minPin, maxPin, badPin;
    };
    const Case cases[] = {
        {1, 0x50, 0x0200, "R88i", 4, 20, 5}, {2, 0x58, 0x0200, "R88i", 4, 20, 5},
        {3, 0xA0, 0x0200, "R88u", 4, 20, 5}, {4, 0xA0, 0x0300, "R88u JZtccos", 6, 16, 3},
        {5, 0x54, 0x0200, "R88i", 4, 20, 5},
    };
    for (const auto& c : cases) {
        ZtStatusRecord status{};
        ASSERT_NE(lib->Z_GetZtStatus2_0(c.slot, &status), 0u);
        EXPECT_EQ(status.TypeByte(), c.type);
        EXPECT_EQ(status.VersionWord(), c.version);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(lib->C_GetTokenInfo(c.slot, &info), CKR_OK);
        // The model field is 16 characters padded with blanks, so only as many as the expected
        // name has are compared.
        EXPECT_EQ(Text(info.model, 16).substr(0, std::strlen(c.model)), c.model);

        // The three records below are asked for through a session, while the status record above
        // needs only the slot number.
        const CK_SESSION_HANDLE session = Open(c.slot);
        ZtisRecord ztis{};
        SpifRecord spif{};
        UisRecord uis{};
        ASSERT_EQ(lib->Z_GetZTIS(session, &ztis), CKR_OK);
        ASSERT_EQ(lib->Z_GetSPIF(session, &spif), CKR_OK);
        ASSERT_EQ(lib->Z_GetUIS(session, &uis), CKR_OK);
        // The serial ends in the slot number: "VT00000" and "4" make the eight characters
        // "VT000004".
        EXPECT_EQ(Text(ztis.bytes, 8), "VT00000" + std::to_string(c.slot));
        EXPECT_EQ(ztis.MaxPinLen(), c.maxPin);
        EXPECT_EQ(spif.MinPinLen(), c.minPin);
        EXPECT_EQ(spif.BadPinLimit(), c.badPin);
        EXPECT_EQ(Text(uis.bytes, 8), "Virtual ");
        lib->C_CloseSession(session);
    }
    // A slot without a token gives 0, with or without a record to fill.
    EXPECT_EQ(lib->Z_GetZtStatus2_0(42, nullptr), 0u);
    ZtStatusRecord status{};
    EXPECT_EQ(lib->Z_GetZtStatus2_0(42, &status), 0u);
}

// A PIN file of entryCount digests, as the program builds it.
std::vector<CK_BYTE> PinFileRecord(CK_ULONG entryCount) {
    // Always room for the longest file, 10 + 7 * 20 = 150 bytes, whatever the entry count. How
    // much of it is used is up to the count passed to Z_UPId_SetPIN.
    std::vector<CK_BYTE> record(150, 0xEE);
    record[0] = record[1] = record[9] = 0;
    // Holds the entries beyond the first, so 7 entries give 6. The count must be at least 1.
    record[4] = static_cast<CK_BYTE>(entryCount - 1);
    return record;
}

class PinFileLoginTest : public CSimLibraryTest {
protected:
    // Stores a three-entry file after the given login, or after none, and returns the library's
    // answer. The PIN's nine characters fit the limits of slot 4, 6 to 16, as well as the 4 to 20
    // of the others.
    CK_RV StoreAs(CK_SLOT_ID slot, std::optional<CK_USER_TYPE> user) {
        const CK_SESSION_HANDLE session = Personalized(slot, "Toolpin44");
        if (user) {
            // Only CKU_USER logs in with the user PIN. The SO and the maker's own user type both
            // use the SO PIN.
            EXPECT_EQ(Login(session, *user, *user == CKU_USER ? "Toolpin44" : SO_PIN), CKR_OK);
        }
        const auto record = PinFileRecord(3);
        const CK_RV rv = lib->Z_UPId_SetPIN(session, record.data(), 3, 1);
        // Closing the last session also logs out, so the next case on the same slot starts clean.
        // A token with open sessions couldn't be initialised again either.
        lib->C_CloseAllSessions(slot);
        return rv;
    }
};

TEST_F(PinFileLoginTest, OnlyTheLoginTheTokenRequiresStoresAPinFile) {
    struct Case {
        CK_SLOT_ID slot;
        std::optional<CK_USER_TYPE> user;
        CK_RV expected;
    };
    // Slot 4 is the token-policy token and wants the SO; the others want the maker's type 2.
    const Case cases[] = {
        {1, CKU_ZT_PIN_FILE_USER, CKR_OK},
        {1, CKU_SO, CKR_ZT_ZSO_NOT_LOGGED_IN},
        {1, CKU_USER, CKR_ZT_ZSO_NOT_LOGGED_IN},
        {1, std::nullopt, CKR_ZT_ZSO_NOT_LOGGED_IN},
        {3, CKU_ZT_PIN_FILE_USER, CKR_OK},
        {4, CKU_SO, CKR_OK},
        {4, CKU_ZT_PIN_FILE_USER, CKR_ZT_ZSO_NOT_LOGGED_IN},
        {4, CKU_USER, CKR_ZT_ZSO_NOT_LOGGED_IN},
    };
    for (const auto& c : cases) {
        // The 99 appears only in the failure message and stands for no login.
        EXPECT_EQ(StoreAs(c.slot, c.user), c.expected)
            << "slot " << c.slot << " user " << c.user.value_or(99);
    }
}

TEST_F(PinFileTest, TheRecordsLengthFollowsTheEntryCountAndWhichNamesTheFile) {
    const CK_SESSION_HANDLE session = Personalized(1, "Toolpin4");
    ASSERT_EQ(Login(session, CKU_ZT_PIN_FILE_USER, SO_PIN), CKR_OK);
    const auto seven = PinFileRecord(7);
    const auto one = PinFileRecord(1);
    ASSERT_EQ(lib->Z_UPId_SetPIN(session, seven.data(), 7, 1), CKR_OK);
    ASSERT_EQ(lib->Z_UPId_SetPIN(session, one.data(), 1, 0), CKR_OK);
    // The values just outside the permitted 1 to 7 entries.
    for (const CK_ULONG bad : {0u, 8u}) {
        EXPECT_EQ(lib->Z_UPId_SetPIN(session, seven.data(), bad, 1), CKR_ARGUMENTS_BAD);
    }
    // Only 0 and 1 name a PIN file, so 2 is refused even with a valid count.
    EXPECT_EQ(lib->Z_UPId_SetPIN(session, seven.data(), 1, 2), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(lib->Z_UPId_SetPIN(session, nullptr, 1, 1), CKR_ARGUMENTS_BAD);

    // A second store on the same folder, so the checks see what the library wrote to disk and not
    // what it keeps in memory.
    CTokenStore store(CStatePaths(state.Root()));
    const VirtualToken* token = nullptr;
    ASSERT_EQ(store.Load(1, token), StoreStatus::Ok);
    ASSERT_EQ(token->pinFiles.size(), 2u);
    SecureBytes userKey;
    // The user PIN doesn't open the files itself: it unlocks the key that does.
    ASSERT_EQ(UnlockPinRecord(*token->userPin, PinBytes("Toolpin4"), userKey), CKR_OK);
    EXPECT_EQ(OpenPinFile(token->pinFiles.at(1), 1, userKey),
              Bytes(seven.begin(), seven.begin() + 150));
    // One entry makes 10 + 20 = 30 bytes. The buffer passed in had 150, so the rest wasn't stored.
    EXPECT_EQ(OpenPinFile(token->pinFiles.at(0), 0, userKey), Bytes(one.begin(), one.begin() + 30));
    // Neither the digests nor any PIN can be read from the file without the user key, and a file
    // opens only as the one it was written as, to the last bit of which.
    const std::string file = state.ReadTokenFile(1);
    // The filler 0xEE would appear as a run of E's if a digest were written in plain hex.
    EXPECT_EQ(file.find("EEEEEEEEEE"), std::string::npos);
    EXPECT_EQ(OpenPinFile(token->pinFiles.at(1), 0, userKey), std::nullopt);
    // 0x101 has the same low byte as 1, so this would open if the number were cut to one byte
    // before the check.
    EXPECT_EQ(OpenPinFile(token->pinFiles.at(1), 0x101, userKey), std::nullopt);

    // A new initialisation wipes them.
    lib->C_CloseAllSessions(1);
    ASSERT_EQ(InitToken(1, SO_PIN), CKR_OK);
    ASSERT_EQ(store.Load(1, token), StoreStatus::Ok);
    EXPECT_TRUE(token->pinFiles.empty());
}

class PlannedFaultTest : public CSimLibraryTest {
protected:
    // Adds a fault to those already planned, so two calls for one slot leave both in place. The
    // tests call it before they open a session on that slot.
    void Plan(CK_SLOT_ID slot, const std::string& call, CK_RV code, bool once) {
        CTokenStore store(CStatePaths(state.Root()));
        const VirtualToken* token = nullptr;
        ASSERT_EQ(store.Load(slot, token), StoreStatus::Ok);
        // Load gives read-only access, so the change is made on a copy, which is saved once the
        // slot's lock is held.
        VirtualToken changed = *token;
        changed.faults.push_back({call, code, once});
        ASSERT_EQ(store.Hold(slot), LockOutcome::Acquired);
        ASSERT_TRUE(store.Save(changed));
    }
};

TEST_F(PlannedFaultTest, AFaultPlannedOnceAnswersOnceAndOnlyOnItsToken) {
    Plan(1, "C_Login", CKR_PIN_LOCKED, true);
    const CK_SESSION_HANDLE session = Open(1);
    const CK_SESSION_HANDLE other = Open(2);
    // Slot 2 logs in first, while the fault is still waiting, so a fault that ignored its slot
    // would show here.
    EXPECT_EQ(Login(other, CKU_SO, SO_PIN), CKR_OK);
    EXPECT_EQ(Login(session, CKU_SO, SO_PIN), CKR_PIN_LOCKED);
    EXPECT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
}

TEST_F(PlannedFaultTest, AFaultPlannedAlwaysKeepsAnswering) {
    Plan(1, "C_OpenSession", CKR_SESSION_EXISTS, false);
    // For this call 0 is the failure answer, though the same number would be CKR_OK elsewhere.
    Plan(2, "Z_GetZtStatus2_0", 0, false);
    for (int round = 0; round < 3; ++round) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(lib->C_OpenSession(1, RW_SESSION, nullptr, nullptr, &session),
                  CKR_SESSION_EXISTS);
        ZtStatusRecord status{};
        EXPECT_EQ(lib->Z_GetZtStatus2_0(2, &status), 0u);
    }
}

TEST_F(PlannedFaultTest, SessionCallsAnswerTheFaultOfTheirToken) {
    // Both calls get a session handle and no slot, so the library has to find the fault through
    // the token the session belongs to.
    Plan(3, "Z_GetSPIF", CKR_DEVICE_MEMORY, true);
    Plan(3, "C_DigestInit", CKR_OPERATION_ACTIVE, true);
    const CK_SESSION_HANDLE session = Open(3);
    SpifRecord spif{};
    EXPECT_EQ(lib->Z_GetSPIF(session, &spif), CKR_DEVICE_MEMORY);
    EXPECT_EQ(lib->Z_GetSPIF(session, &spif), CKR_OK);
    const CK_MECHANISM sha1 = {CKM_SHA_1, nullptr, 0};
    EXPECT_EQ(lib->C_DigestInit(session, &sha1), CKR_OPERATION_ACTIVE);
    // The planned answer replaced the call, so no digest was started. Otherwise this second start
    // would meet a real CKR_OPERATION_ACTIVE.
    EXPECT_EQ(lib->C_DigestInit(session, &sha1), CKR_OK);
}

}  // namespace
