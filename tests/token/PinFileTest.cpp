/*
 * Runs the engine's two PIN file steps against a fake token library that records each call, then
 * compares the stored bytes with a record assembled here independently of the engine. A test sets
 * the engine's counts and limits first, opens a session, runs a step and reads the recorded calls
 * back. The parameterized test covers both files with zero and with six unblocking PINs. The
 * others cover a skipped file, an oversized count, settings wider than a byte, the login user
 * type, a failing digest and PIN padding.
 */
#include <gtest/gtest.h>

#include "PersonalizeRig.h"

namespace {

// The count leaves out the file's main PIN, so a count of 6 stands for seven digests in the
// record.
struct PinFileCase {
    bool identity;
    int count;  // -1 for no file
};

// Printed by value: gtest's default prints the struct's bytes, padding included, which differ
// between builds and end up in the test's listed name.
void PrintTo(const PinFileCase& c, std::ostream* out) {
    *out << (c.identity ? "identity" : "user unblocking") << " file, " << c.count << " entries";
}

// Builds a ten-byte header followed by one 20-byte digest for the main PIN and one for each
// unblocking PIN. The count must be zero or more: -1 would turn into a huge loop bound below,
// which is why the test for -1 never calls this. It must also stay within the unblocking PINs the
// settings hold.
std::vector<CK_BYTE> ExpectedRecord(const PersonalizeRig& rig, const PinFileCase& c) {
    const CTokenEngine& e = rig.engine;
    const bool id = c.identity;
    // Cut to one byte like the other header fields, then written three times in a row.
    const auto limit = static_cast<CK_BYTE>(id ? e.identityBadPinLimit : e.userBadPinLimit);
    std::vector<CK_BYTE> record = {0,
                                   0,
                                   CK_BYTE(id ? e.identityMinPinLen : e.userMinPinLen),
                                   CK_BYTE(id ? e.identityMaxPinLen : e.userMaxPinLen),
                                   CK_BYTE(c.count),
                                   limit,
                                   limit,
                                   limit,
                                   CK_BYTE(id ? 1 : 0),
                                   0};
    const auto append = [&record](const CSecretText& pin) {
        const auto digest = PinDigest(pin.View());
        record.insert(record.end(), digest.begin(), digest.end());
    };
    // The main PIN's digest is present even when the count is 0, so the shortest record is 10 + 20
    // = 30 bytes.
    append(c.identity ? rig.settings.identityPin : rig.settings.userPin);
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.count); ++i) {
        append(c.identity ? rig.settings.identityUnblockPins[i] : rig.settings.userUnblockPins[i]);
    }
    return record;
}

// Only the identity flag of the case is used here. The count reaches the engine through its own
// fields, so the caller has to set those before the call.
bool WriteStep(PersonalizeRig& rig, const PinFileCase& c, std::string& message,
               CK_SESSION_HANDLE session, bool useCkuSo = false) {
    return c.identity ? rig.engine.WriteIdentityPinFile(message, session, useCkuSo)
                      : rig.engine.WriteUserUnblockingPinFile(message, session, useCkuSo);
}

class PinFileTest : public ::testing::TestWithParam<PinFileCase> {};

TEST_P(PinFileTest, RecordIsExactAndStoredWithItsEntryCount) {
    const PinFileCase c = GetParam();
    PersonalizeRig rig;
    // Both counts are set so that one test body serves either file.
    rig.engine.identityUnblockCount = c.count;
    rig.engine.userUnblockCount = c.count;
    const CK_SESSION_HANDLE session = rig.OpenSession();
    std::string message;
    ASSERT_TRUE(WriteStep(rig, c, message, session));
    EXPECT_TRUE(message.empty());

    const auto stored = rig.fake.CallsNamed("Z_UPId_SetPIN");
    ASSERT_EQ(stored.size(), 1u);
    const auto expected = ExpectedRecord(rig, c);
    // With six unblocking PINs this is 30 + 120 = 150 bytes, which guards against the helper
    // itself building a record of the wrong size.
    EXPECT_EQ(expected.size(), 30u + 20u * static_cast<std::size_t>(c.count));
    EXPECT_EQ(stored[0].data, expected);
    // The entry count passed to the call includes the main PIN, so it is one more than the count
    // byte inside the record: 7 against 6. The last argument tells the files apart, 0 for identity
    // and 1 for user unblocking.
    EXPECT_EQ(stored[0].args,
              (std::vector<CK_ULONG>{session, CK_ULONG(c.count + 1), c.identity ? 0u : 1u}));
    // The engine's own buffer holds the same bytes.
    EXPECT_EQ(std::vector<CK_BYTE>(rig.engine.pinFileRecord.bytes,
                                   rig.engine.pinFileRecord.bytes + expected.size()),
              expected);

    // Each digest is fed the PIN padded to exactly 20 bytes, the PIN first.
    const auto updates = rig.fake.CallsNamed("C_DigestUpdate");
    // Has to be an assertion that stops the test, since the lines below index the updates up to
    // the count.
    ASSERT_EQ(updates.size(), static_cast<std::size_t>(c.count + 1));
    EXPECT_EQ(updates[0].data,
              PaddedPin((c.identity ? rig.settings.identityPin : rig.settings.userPin).View()));
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.count); ++i) {
        EXPECT_EQ(updates[i + 1].data, PaddedPin((c.identity ? rig.settings.identityUnblockPins[i]
                                                             : rig.settings.userUnblockPins[i])
                                                     .View()));
    }
    EXPECT_TRUE(rig.fake.loginType.empty());  // nobody is logged in afterwards
}

INSTANTIATE_TEST_SUITE_P(BothFiles, PinFileTest,
                         ::testing::Values(PinFileCase{false, 0}, PinFileCase{false, 6},
                                           PinFileCase{true, 0}, PinFileCase{true, 6}),
                         [](const ::testing::TestParamInfo<PinFileCase>& testCase) {
                             // Joins words and digits only, as gtest accepts no spaces or
                             // punctuation in a parameter name; the result reads like Identity6.
                             return std::string(testCase.param.identity ? "Identity"
                                                                        : "UserUnblocking") +
                                    std::to_string(testCase.param.count);
                         });

// A count of -1 means there is no file, which counts as success. That differs from 0, which still
// stores a record holding the main PIN.
TEST(PinFileSteps, MinusOneMakesNoCallAtAll) {
    for (const bool identity : {false, true}) {
        PersonalizeRig rig;
        rig.engine.identityUnblockCount = -1;
        rig.engine.userUnblockCount = -1;
        const CK_SESSION_HANDLE session = rig.OpenSession();
        std::string message;
        EXPECT_TRUE(WriteStep(rig, PinFileCase{identity, -1}, message, session));
        EXPECT_TRUE(rig.fake.calls.empty());
    }
}

// A count beyond the rows the record holds writes the six rows and no more, never past the end.
TEST(PinFileSteps, ACountOverSixStoresSixUnblockingPins) {
    for (const bool identity : {false, true}) {
        SCOPED_TRACE(identity);
        PersonalizeRig rig;
        rig.engine.identityUnblockCount = 40;
        rig.engine.userUnblockCount = 40;
        const CK_SESSION_HANDLE session = rig.OpenSession();
        std::string message;
        ASSERT_TRUE(WriteStep(rig, PinFileCase{identity, 40}, message, session));
        // The main PIN plus six unblocking PINs; the other 34 of the requested 40 are never
        // digested.
        EXPECT_EQ(rig.fake.CountOf("C_DigestUpdate"), 7);
        const auto stored = rig.fake.CallsNamed("Z_UPId_SetPIN");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].args[1], 7u);
        // Comparing with a count of 6 also proves that the count byte in the header is the reduced
        // number, not 40.
        EXPECT_EQ(stored[0].data, ExpectedRecord(rig, PinFileCase{identity, 6}));
    }
}

// Each setting has a nonzero second byte, so a value that was clamped instead of cut would show:
// 0x104 becomes 0x04, 0x210 becomes 0x10 and 0x305 becomes 5, the last repeated three times.
TEST(PinFileSteps, RecordFieldsTakeTheLowByteOfEachSetting) {
    PersonalizeRig rig;
    rig.engine.userUnblockCount = 0;
    rig.engine.userMinPinLen = 0x104;
    rig.engine.userMaxPinLen = 0x210;
    rig.engine.userBadPinLimit = 0x305;
    const CK_SESSION_HANDLE session = rig.OpenSession();
    std::string message;
    ASSERT_TRUE(rig.engine.WriteUserUnblockingPinFile(message, session, false));
    const auto record = rig.fake.CallsNamed("Z_UPId_SetPIN")[0].data;
    EXPECT_EQ(std::vector<CK_BYTE>(record.begin(), record.begin() + 10),
              (std::vector<CK_BYTE>{0, 0, 0x04, 0x10, 0, 5, 5, 5, 0, 0}));
}

// A full run logs in four times, and the second and fourth logins belong to the PIN files. The
// flag changes only the user type of those two, CKU_SO or 2; both send the user SO PIN either way.
TEST(PinFileSteps, TokenPolicyFlagChoosesTheSoUserTypeForBothFiles) {
    for (const bool useCkuSo : {true, false}) {
        PersonalizeRig rig;
        CFilledCredential none;
        ASSERT_TRUE(rig.Run(none, none, useCkuSo));
        const auto logins = rig.fake.CallsNamed("C_Login");
        ASSERT_EQ(logins.size(), 4u);
        const CK_ULONG pinFileType = useCkuSo ? CKU_SO : 2;
        const CK_ULONG types[] = {CKU_SO, pinFileType, CKU_USER, pinFileType};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(logins[i].args[1], types[i]) << i;
        EXPECT_EQ(logins[1].DataText(), rig.settings.userSoPin);
        EXPECT_EQ(logins[3].DataText(), rig.settings.userSoPin);
    }
}

// The main PIN takes the first digest, so the fourth call is the third unblocking PIN. Two more
// PINs would follow if the step carried on after the error.
TEST(PinFileSteps, FailedDigestStopsBeforeTheNextPinAndStoresNothing) {
    PersonalizeRig rig;
    rig.engine.userUnblockCount = 6;
    // Digest 4 is unblocking PIN 3.
    rig.fake.SetResult("C_DigestUpdate", 0x30, 4);
    const CK_SESSION_HANDLE session = rig.OpenSession();
    std::string message;
    EXPECT_FALSE(rig.engine.WriteUserUnblockingPinFile(message, session, false));
    EXPECT_EQ(message, "Unable to create SHA-1 hash (CKR_DEVICE_ERROR)");
    // Four operations were started and no fifth, so the loop ended at the failure.
    EXPECT_EQ(rig.fake.CountOf("C_DigestInit"), 4);
    // No login has happened by then, because every digest is computed before the step logs in.
    EXPECT_EQ(rig.fake.CountOf("C_Login"), 0);
    EXPECT_EQ(rig.fake.CountOf("Z_UPId_SetPIN"), 0);
    // The operation is ended with the output length still 0.
    EXPECT_EQ(rig.fake.calls.back().name, "C_DigestFinal");
    EXPECT_EQ(rig.fake.calls.back().args[1], 0u);
}

// The three inputs are the edges of the padding: all padding, partly padding and none, the last
// being exactly 20 characters long.
TEST(PinFileSteps, EmptyAndFullLengthPinsAreDigestedAsTwentyBytes) {
    PersonalizeRig rig;
    const CK_SESSION_HANDLE session = rig.OpenSession();
    for (const std::string pin : {"", "1234", "exactly-twenty-chars"}) {
        // Drops the calls of the previous PIN so that index 0 below is the update for this one.
        rig.fake.ClearCalls();
        CK_BYTE out[20] = {};
        std::string message;
        ASSERT_TRUE(rig.engine.DigestPin(message, session, pin.c_str(), out));
        EXPECT_EQ(rig.fake.CallsNamed("C_DigestUpdate")[0].data, PaddedPin(pin));
        EXPECT_EQ(std::vector<CK_BYTE>(out, out + 20), PinDigest(pin));
    }
}

}  // namespace
