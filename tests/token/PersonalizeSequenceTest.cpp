/*
 * Runs the engine's Personalize against the recording fake and checks which library calls it
 * makes, in what order and with which arguments. Signature() turns a call into text; Digests(),
 * PinFile() and KeyObjects() build stretches of expected calls that Append() strings together. The
 * FAULTS table makes one chosen call fail and names the warning and the cleanup calls that must
 * follow. Runs each get a PersonalizeRig of their own, so recorded calls and scripted results do
 * not carry over; the last test calls DigestPin alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "PersonalizeRig.h"

namespace {

using Calls = std::vector<std::string>;

// Arguments appear in hexadecimal without a prefix, so a length of 20 reads as 14 in a failure
// message. Expected and recorded calls both pass through here, which keeps the two sides
// comparable.
std::string Signature(const std::string& name, const std::vector<CK_ULONG>& args) {
    std::ostringstream out;
    out << name << "(";
    for (std::size_t i = 0; i < args.size(); ++i) out << (i ? ", " : "") << std::hex << args[i];
    out << ")";
    return out.str();
}

// Just names and numeric arguments are kept. PIN texts and attribute values are not part of the
// signature, so tests that care about them read the recorded calls directly.
Calls Signatures(const std::vector<RecordedCall>& calls) {
    Calls signatures;
    for (const auto& call : calls) signatures.push_back(Signature(call.name, call.args));
    return signatures;
}

void Append(Calls& calls, const Calls& more) {
    calls.insert(calls.end(), more.begin(), more.end());
}

// Three calls make one digest. The update gets 20 bytes whatever the PIN's length, because the PIN
// is filled with spaces to 20 first; the 20 in C_DigestFinal is the size of a SHA-1 result.
Calls Digests(CK_SESSION_HANDLE s, int count) {
    Calls calls;
    for (int i = 0; i < count; ++i) {
        Append(calls, {Signature("C_DigestInit", {s, 0x220, 0, 0}),
                       Signature("C_DigestUpdate", {s, 20}), Signature("C_DigestFinal", {s, 20})});
    }
    return calls;
}

// A file holds the PIN itself and count unblocking PINs, hence count + 1 digests and count + 1 as
// the second argument of Z_UPId_SetPIN. With count 2 that is nine digest calls followed by four
// more. The digests come before the login, and the first logout ends whatever login the preceding
// step left. which is 1 for the user PIN file and 0 for the identity PIN file.
Calls PinFile(CK_SESSION_HANDLE s, int count, CK_ULONG loginType, CK_ULONG soPinLength,
              CK_ULONG which) {
    Calls calls = Digests(s, count + 1);
    Append(calls, {Signature("C_Logout", {s}), Signature("C_Login", {s, loginType, soPinLength}),
                   Signature("Z_UPId_SetPIN", {s, CK_ULONG(count + 1), which}),
                   Signature("C_Logout", {s})});
    return calls;
}

// The second argument is the number of attributes: 19 for the private key, 12 for the public key,
// 11 for the certificate with its marker and 10 for a chain certificate, which has none.
Calls KeyObjects(CK_SESSION_HANDLE s, int chainObjects) {
    Calls calls = {Signature("C_CreateObject", {s, 19}), Signature("C_CreateObject", {s, 12}),
                   Signature("C_CreateObject", {s, 11})};
    for (int i = 0; i < chainObjects; ++i) calls.push_back(Signature("C_CreateObject", {s, 10}));
    return calls;
}

// The tags 0x11 and 0x22 give the two credentials different bytes. Runs take them as const, so one
// pair can serve all rounds of a looping test.
class PersonalizeSequenceTest : public ::testing::Test {
protected:
    // Identity: Issuing CA then a self-signed root, so one chain object. Utility: its issuer
    // leads nowhere further and nothing is self-signed, so both entries are written.
    CFilledCredential identity{0x11,
                               "Ada Identity",
                               "CN=Issuing CA",
                               {{"CN=Root CA", "CN=Root CA"}, {"CN=Issuing CA", "CN=Root CA"}}};
    CFilledCredential utility{0x22,
                              "Ada Utility",
                              "CN=Other CA",
                              {{"CN=Other CA", "CN=Far CA"}, {"CN=Side CA", "CN=Side CA"}}};
    // Its keys.cert is null, which makes the engine leave out that key's objects.
    CFilledCredential notLoaded;
};

TEST_F(PersonalizeSequenceTest, FullRunMakesTheWholeCallTableWithItsArguments) {
    PersonalizeRig rig;
    ASSERT_TRUE(rig.Run(identity, utility));
    EXPECT_TRUE(rig.prompter.boxes.empty());

    const CK_ULONG slot = PersonalizeRig::SLOT;
    const auto so = static_cast<CK_ULONG>(rig.settings.userSoPin.Size());
    const auto user = static_cast<CK_ULONG>(rig.settings.userPin.Size());
    const CK_SESSION_HANDLE s = 2;  // the fake numbers sessions from 1
    // The first session is opened and closed again before C_InitToken, because PKCS#11 refuses to
    // initialise a token while a session is open on it. The flags 6 combine CKF_RW_SESSION (2) and
    // CKF_SERIAL_SESSION (4); the last argument of C_OpenSession is the handle it gave out.
    Calls expected = {
        Signature("C_CloseAllSessions", {slot}),
        Signature("C_OpenSession", {slot, 6, 0, 0, 1}),
        Signature("C_CloseSession", {1}),
        Signature("C_InitToken", {slot, so}),
        Signature("C_OpenSession", {slot, 6, 0, 0, s}),
        Signature("C_Login", {s, 0, so}),
        Signature("C_InitPIN", {s, user}),
        Signature("C_Logout", {s}),
    };
    Append(expected, PinFile(s, 2, 2, so, 1));
    // PinFile() already ended with a logout, so two C_Logout calls stand in a row here; the second
    // finds nobody logged in, and its result is ignored.
    Append(expected, {Signature("C_Logout", {s}), Signature("C_Login", {s, 1, user})});
    // The key objects are written under the user login: four for the identity key, then five for
    // the utility key.
    Append(expected, KeyObjects(s, 1));
    Append(expected, KeyObjects(s, 2));
    Append(expected, PinFile(s, 1, 2, so, 0));
    Append(expected, {Signature("C_Logout", {s}), Signature("C_CloseSession", {s}),
                      Signature("C_CloseAllSessions", {slot})});
    EXPECT_EQ(Signatures(rig.fake.calls), expected);

    const auto initToken = rig.fake.CallsNamed("C_InitToken");
    ASSERT_EQ(initToken.size(), 1u);
    EXPECT_EQ(initToken[0].DataText(), rig.settings.userSoPin);
    // The label field of C_InitToken is 32 bytes filled with blanks: "Pilot Token" has 11
    // characters, so 21 spaces follow.
    EXPECT_EQ(initToken[0].attributes[0].value, Bytes("Pilot Token" + std::string(21, ' ')));
    EXPECT_EQ(rig.fake.CallsNamed("C_InitPIN")[0].DataText(), rig.settings.userPin);
    const auto logins = rig.fake.CallsNamed("C_Login");
    ASSERT_EQ(logins.size(), 4u);
    // Logins 0, 1 and 3 belong to setting the user PIN and to the two PIN files and use the SO
    // PIN. Login 2, ahead of the key objects, is the user's.
    for (const std::size_t i : {0u, 1u, 3u})
        EXPECT_EQ(logins[i].DataText(), rig.settings.userSoPin);
    EXPECT_EQ(logins[2].DataText(), rig.settings.userPin);
    EXPECT_TRUE(rig.fake.OpenSessions().empty());
    // The PIN digests of the last file written are not left in the engine.
    const auto& record = rig.engine.pinFileRecord.bytes;
    EXPECT_TRUE(
        std::all_of(std::begin(record), std::end(record), [](CK_BYTE b) { return b == 0; }));
}

TEST_F(PersonalizeSequenceTest, EachKeysObjectsShareOneGuidAndTheKeysDiffer) {
    PersonalizeRig rig;
    ASSERT_TRUE(rig.Run(identity, utility));
    const auto objects = rig.fake.CallsNamed("C_CreateObject");
    ASSERT_EQ(objects.size(), 9u);
    const auto identityGuid = AttributeValue(objects[0], CKA_ZT_GUID);
    const auto utilityGuid = AttributeValue(objects[4], CKA_ZT_GUID);
    EXPECT_EQ(identityGuid.size(), 36u);
    EXPECT_NE(identityGuid, utilityGuid);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Objects 0 to 3 are the identity key's, with one chain certificate; 4 to 8 are the
        // utility key's, with two.
        EXPECT_EQ(AttributeValue(objects[i], CKA_ZT_GUID), i < 4 ? identityGuid : utilityGuid)
            << "object " << i;
    }
}

TEST_F(PersonalizeSequenceTest, RunsWithoutCredentialsOrPinFilesSkipThoseCalls) {
    PersonalizeRig rig;
    // A negative count means no PIN file at all. Zero would still ask for a file, one that holds
    // the PIN without any unblocking PINs.
    rig.engine.userUnblockCount = -1;
    rig.engine.identityUnblockCount = -1;
    ASSERT_TRUE(rig.Run(notLoaded, notLoaded));
    const Calls expected = {
        "C_CloseAllSessions", "C_OpenSession", "C_CloseSession", "C_InitToken",
        "C_OpenSession",      "C_Login",       "C_InitPIN",      "C_Logout",
        "C_Logout",           "C_Login",       "C_Logout",       "C_CloseSession",
        "C_CloseAllSessions"};
    EXPECT_EQ(rig.fake.CallNames(), expected);
    // Without an identity PIN file the closing logout is the one that ends the user login.
    EXPECT_TRUE(rig.fake.loginType.empty());
    EXPECT_TRUE(rig.prompter.boxes.empty());
}

// A PIN the token or its PIN file cannot take would fail the run after the token was wiped; such
// a run is refused before its first call.
TEST_F(PersonalizeSequenceTest, APinThatCannotBeSetStopsTheRunBeforeAnyCall) {
    // Value-initialised lengths stand for a token that reports none; the cases using them show the
    // bounds that then apply, such as 1 to 20 for the user PIN.
    const TokenPinLengths anyLength{};
    const struct {
        const char* name;
        TokenPinLengths token;
        void (*spoil)(EngineSettings&);
        const char* message;
    } cases[] = {
        {"user PIN under the token's MIN",
         {7, 16},
         [](EngineSettings& s) { s.userPin = "util-7"; },
         "the User PIN has 6 characters, needs 7 to 16"},
        {"SO PIN over the token's MAX",
         {4, 8},
         [](EngineSettings&) {},
         "the SO PIN has 9 characters, needs 4 to 8"},
        {"user PIN with a blank", anyLength, [](EngineSettings& s) { s.userPin = "util pin-7"; },
         "the User PIN contains a blank"},
        {"empty user PIN on a token that gives no lengths", anyLength,
         [](EngineSettings& s) { s.userPin.Clear(); },
         "the User PIN has 0 characters, needs 1 to 20"},
        {"PIN longer than its digest's field", anyLength,
         [](EngineSettings& s) {
             // The settings allow 30 here, yet the message says 20: a PIN is filled to 20 bytes
             // before it is digested, so the lower of the two limits holds.
             s.identityPin = "123456789012345678901";
             s.identityMaxPinLen = 30;
         },
         "the Initial Identity Key PIN has 21 characters, needs 4 to 20"},
        {"identity unblocking PIN under the file's MIN", anyLength,
         [](EngineSettings& s) { s.identityUnblockPins[0] = "id1"; },
         "the Identity Key Unblocking PIN 1 has 3 characters, needs 4 to 12"},
        {"user unblocking PIN over the file's MAX", anyLength,
         [](EngineSettings& s) { s.userMaxPinLen = 12; },
         "the User PIN Unblocking PIN 2 has 14 characters, needs 6 to 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PersonalizeRig rig;
        // The rig's constructor has already handed its settings to the engine, so a spoiled value
        // takes effect only through a second HandTo(). The token's own lengths are no part of the
        // settings and are set on the engine separately.
        c.spoil(rig.settings);
        rig.settings.HandTo(rig.engine, TOKEN_KIND_IDENTITY);
        rig.engine.tokenPinLengths = c.token;
        ASSERT_FALSE(rig.Run(identity, utility));
        EXPECT_TRUE(rig.fake.calls.empty()) << testing::PrintToString(rig.fake.CallNames());
        ASSERT_EQ(rig.prompter.boxes.size(), 1u);
        EXPECT_EQ(rig.prompter.boxes[0].text,
                  std::string("Nothing was written to the token: ") + c.message + ".");
    }
    // What the file does not store is not held to its bounds.
    PersonalizeRig rig;
    // With a count of 1 just "user-u1" goes into the file. The second unblocking PIN has 14
    // characters, over the limit of 12, but is not stored and so must not stop the run.
    rig.settings.userUnblockCount = 1;
    rig.settings.userMaxPinLen = 12;
    rig.settings.HandTo(rig.engine, TOKEN_KIND_IDENTITY);
    rig.engine.tokenPinLengths = {4, 20};
    EXPECT_TRUE(rig.Run(identity, utility)) << testing::PrintToString(rig.prompter.Texts());
}

TEST_F(PersonalizeSequenceTest, OnlyTheLoadedCredentialIsWritten) {
    PersonalizeRig rig;
    ASSERT_TRUE(rig.Run(notLoaded, utility));
    const auto objects = rig.fake.CallsNamed("C_CreateObject");
    // The private key, the public key, the certificate and the utility credential's two chain
    // entries.
    ASSERT_EQ(objects.size(), 5u);
    for (const auto& object : objects) {
        // AttributeValue() returns an empty vector for an absent attribute, so empty means that
        // the object has no identity marker.
        EXPECT_TRUE(AttributeValue(object, CKA_ZT_IDENTITY_KEY).empty());
    }
}

// One scripted failure. occurrence counts the calls of that name from 1 over the whole run, and rv
// is what the fake returns for that single call.
struct Fault {
    const char* call;
    int occurrence;
    CK_RV rv;
    const char* message;
    Calls tail;  // every call after the failing one
};

// The tail depends on how far the run got. Until the second session is open, closing all sessions
// is enough; from then on that session is closed first; once the user login has succeeded, a
// logout comes before both. A failing C_DigestUpdate puts a C_DigestFinal ahead of its tail, which
// ends the digest already begun.
const Calls CLOSE_ALL = {"C_CloseAllSessions"};
const Calls CLOSE = {"C_CloseSession", "C_CloseAllSessions"};
const Calls LOGOUT_CLOSE = {"C_Logout", "C_CloseSession", "C_CloseAllSessions"};

// Occurrences in the full run: the user PIN file digests 3 PINs, the identity PIN file 2; C_Logout
// 2, 4, 5 and 7 and every C_CloseSession but the first are ignored.
const Fault FAULTS[] = {
    {"C_OpenSession", 1, 0x30, "Unable to open cryptoki session (CKR_DEVICE_ERROR)", CLOSE_ALL},
    {"C_CloseSession", 1, 0xB3, "Error closing cryptoki session (CKR_SESSION_HANDLE_INVALID)",
     CLOSE_ALL},
    {"C_InitToken", 1, 0xA0, "Unable to initialize token (CKR_PIN_INCORRECT)", CLOSE_ALL},
    {"C_OpenSession", 2, 0xB6, "Unable to open cryptoki session (CKR_SESSION_EXISTS)", CLOSE_ALL},
    {"C_Login", 1, 0xA4, "Unable to login as SO (CKR_PIN_LOCKED)", CLOSE},
    {"C_InitPIN", 1, 0xA2, "Unable to set Utility PIN (CKR_PIN_LEN_RANGE)", CLOSE},
    {"C_Logout", 1, 0x101, "Unable to logout as SO (CKR_USER_NOT_LOGGED_IN)", CLOSE},
    {"C_DigestInit", 1, 0x70, "Unable to initialize SHA-1 hash (CKR_MECHANISM_INVALID)", CLOSE},
    {"C_DigestUpdate",
     2,
     0x21,
     "Unable to create SHA-1 hash (CKR_DATA_LEN_RANGE)",
     {"C_DigestFinal", "C_CloseSession", "C_CloseAllSessions"}},
    {"C_DigestFinal", 3, 0x32, "Unable to finalize SHA-1 hash (CKR_DEVICE_REMOVED)", CLOSE},
    {"C_Login", 2, 0xA0, "Unable to login as SO (CKR_PIN_INCORRECT)", CLOSE},
    {"Z_UPId_SetPIN", 1, 0x31, "Unable to create User Unblocking PIN file (CKR_DEVICE_MEMORY)",
     CLOSE},
    {"C_Logout", 3, 0x30, "Unable to logout as SO (CKR_DEVICE_ERROR)", CLOSE},
    {"C_Login", 3, 0xA0, "Unable to login as User (CKR_PIN_INCORRECT)", CLOSE},
    {"C_CreateObject", 1, 0xD0, "Unable to create private key object (CKR_TEMPLATE_INCOMPLETE)",
     LOGOUT_CLOSE},
    {"C_CreateObject", 2, 0xD1, "Unable to create public key object (CKR_TEMPLATE_INCONSISTENT)",
     LOGOUT_CLOSE},
    {"C_CreateObject", 3, 0x13, "Unable to create certificate object (CKR_ATTRIBUTE_VALUE_INVALID)",
     LOGOUT_CLOSE},
    {"C_CreateObject", 4, 0x31, "Unable to create certificate object (CKR_DEVICE_MEMORY)",
     LOGOUT_CLOSE},
    {"C_CreateObject", 5, 0x12, "Unable to create private key object (CKR_ATTRIBUTE_TYPE_INVALID)",
     LOGOUT_CLOSE},
    {"C_CreateObject", 6, 0x31, "Unable to create public key object (CKR_DEVICE_MEMORY)",
     LOGOUT_CLOSE},
    {"C_CreateObject", 7, 0x31, "Unable to create certificate object (CKR_DEVICE_MEMORY)",
     LOGOUT_CLOSE},
    {"C_CreateObject", 9, 0xB5, "Unable to create certificate object (CKR_SESSION_READ_ONLY)",
     LOGOUT_CLOSE},
    {"C_DigestInit", 4, 0x30, "Unable to initialize SHA-1 hash (CKR_DEVICE_ERROR)", LOGOUT_CLOSE},
    {"C_DigestUpdate",
     5,
     0x30,
     "Unable to create SHA-1 hash (CKR_DEVICE_ERROR)",
     {"C_DigestFinal", "C_Logout", "C_CloseSession", "C_CloseAllSessions"}},
    {"C_DigestFinal", 5, 0x30, "Unable to finalize SHA-1 hash (CKR_DEVICE_ERROR)", LOGOUT_CLOSE},
    {"C_Login", 4, 0x80000003, "Unable to login as SO (CKR_SO_NOT_LOGGED_IN)", LOGOUT_CLOSE},
    {"Z_UPId_SetPIN", 2, 0x80000002,
     "Unable to create Identrus Identity PIN file (CKR_INTERNAL_ERROR)", LOGOUT_CLOSE},
    {"C_Logout", 6, 0x30, "Unable to logout as SO (CKR_DEVICE_ERROR)", LOGOUT_CLOSE},
};

// The index of the occurrence-th call of that name, or -1.
// The position of the occurrence-th call of that name; the number of calls when there is none.
std::size_t IndexOf(const std::vector<RecordedCall>& calls, const std::string& name,
                    int occurrence) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The && lowers the counter just for calls whose name matches, so with occurrence 2 the
        // first match brings it to 1 and the second to 0. An occurrence below 1 never gets there
        // and yields the size.
        if (calls[i].name == name && --occurrence == 0) return i;
    }
    return calls.size();
}

TEST_F(PersonalizeSequenceTest, EveryCountedCallFailsWithOneWarningAndTheCleanup) {
    for (const Fault& fault : FAULTS) {
        SCOPED_TRACE(testing::Message() << fault.call << " #" << fault.occurrence);
        PersonalizeRig rig;
        rig.fake.SetResult(fault.call, fault.rv, fault.occurrence);
        EXPECT_FALSE(rig.Run(identity, utility));

        ASSERT_EQ(rig.prompter.boxes.size(), 1u);
        EXPECT_EQ(rig.prompter.boxes[0].text, fault.message);
        EXPECT_EQ(rig.prompter.boxes[0].icon, MessageIcon::Warning);
        EXPECT_EQ(rig.prompter.boxes[0].buttons, MessageButtons::Ok);

        const std::size_t failed = IndexOf(rig.fake.calls, fault.call, fault.occurrence);
        // Guards the iterator arithmetic below: for a call that never happened IndexOf() returns
        // the size, and begin + size + 1 would lie beyond the end.
        ASSERT_LT(failed, rig.fake.calls.size());
        const Calls names = rig.fake.CallNames();
        EXPECT_EQ(Calls(names.begin() + static_cast<std::ptrdiff_t>(failed) + 1, names.end()),
                  fault.tail);
        // This holds even where C_CloseSession is the failing call, since C_CloseAllSessions
        // follows and takes the session with it.
        EXPECT_TRUE(rig.fake.OpenSessions().empty());
    }
}

TEST_F(PersonalizeSequenceTest, SetPinFailureAfterAnInitialisedUserPinIsTheUtilityPinMessage) {
    PersonalizeRig rig;
    // This result makes the engine turn from C_InitPIN to C_SetPIN. Both calls are scripted to
    // fail, and the single warning reports the code of the second one.
    rig.fake.SetResult("C_InitPIN", 0x80000008, 1);
    rig.fake.SetResult("C_SetPIN", 0xA1, 1);
    EXPECT_FALSE(rig.Run(identity, utility));
    EXPECT_EQ(rig.prompter.Texts(), Calls{"Unable to set Utility PIN (CKR_PIN_INVALID)"});
    EXPECT_EQ(rig.fake.CallNames().back(), "C_CloseAllSessions");
    // The run ends while the SO is still logged in. No logout is sent, because a failure before
    // the user login goes straight to closing the session.
    EXPECT_EQ(rig.fake.CountOf("C_Logout"), 0);
}

TEST_F(PersonalizeSequenceTest, NilGuidStopsBeforeAnyObjectIsWritten) {
    PersonalizeRig rig;
    rig.engine.SetGuidGenerator([](Guid&) { return 0; });
    EXPECT_FALSE(rig.Run(identity, utility));
    EXPECT_EQ(rig.prompter.Texts(), Calls{"Failed to create a new GUID"});
    EXPECT_EQ(rig.fake.CountOf("C_CreateObject"), 0);
    const Calls names = rig.fake.CallNames();
    // The GUID is made after the user login and before the first object, so the cleanup follows
    // the login directly and includes its logout.
    EXPECT_EQ(Calls(names.end() - 4, names.end()),
              (Calls{"C_Login", "C_Logout", "C_CloseSession", "C_CloseAllSessions"}));
}

TEST_F(PersonalizeSequenceTest, AlreadyLoggedInCountsAsLoggedInOnEveryLogin) {
    PersonalizeRig rig;
    // A token that answers every login so has nobody to log out either.
    rig.fake.SetResultAlways("C_Login", 0x100);
    // Logouts 1, 3 and 6 of a run are not ignored; an answer that nobody is logged in would end
    // the run at the first of them.
    rig.fake.SetResultAlways("C_Logout", 0);
    EXPECT_TRUE(rig.Run(identity, utility));
    EXPECT_TRUE(rig.prompter.boxes.empty());
    // One login to set the user PIN, one for each of the two PIN files and one as the user.
    EXPECT_EQ(rig.fake.CountOf("C_Login"), 4);
    EXPECT_EQ(rig.fake.CountOf("Z_UPId_SetPIN"), 2);
}

TEST_F(PersonalizeSequenceTest, InitialisedUserPinIsSetWithAnEmptyOldPin) {
    PersonalizeRig rig;
    rig.fake.SetResult("C_InitPIN", 0x80000008, 1);
    ASSERT_TRUE(rig.Run(identity, utility));
    const auto setPin = rig.fake.CallsNamed("C_SetPIN");
    ASSERT_EQ(setPin.size(), 1u);
    // Session 2, no old PIN and its length 0, then the user PIN.
    EXPECT_EQ(setPin[0].args,
              (std::vector<CK_ULONG>{2, 0, 0, CK_ULONG(rig.settings.userPin.Size())}));
    EXPECT_EQ(setPin[0].DataText(), rig.settings.userPin);
    const Calls names = rig.fake.CallNames();
    const std::size_t at = IndexOf(rig.fake.calls, "C_SetPIN", 1);
    // C_SetPIN takes the place of the refused C_InitPIN, so it has to come while the SO login is
    // still in force, before the logout.
    EXPECT_EQ(names[at - 1], "C_InitPIN");
    EXPECT_EQ(names[at + 1], "C_Logout");
}

TEST_F(PersonalizeSequenceTest, OpenDigestIsEndedOnceAndASecondActiveFails) {
    struct Case {
        int activeResults;
        bool succeeds;
    };
    // 0x90 is CKR_OPERATION_ACTIVE. After the first one the engine ends the open digest and tries
    // again; a second one is final, with no third attempt.
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.activeResults);
        PersonalizeRig rig;
        // Occurrences 1 and 2 are the first PIN's attempt and its retry, so both fall within the
        // same digest.
        for (int i = 1; i <= c.activeResults; ++i) rig.fake.SetResult("C_DigestInit", 0x90, i);
        EXPECT_EQ(rig.Run(identity, utility), c.succeeds);
        const auto finals = rig.fake.CallsNamed("C_DigestFinal");
        ASSERT_FALSE(finals.empty());
        EXPECT_EQ(finals[0].args[1], 4u);  // the output length that ends the open operation
        const Calls names = rig.fake.CallNames();
        const std::size_t first = IndexOf(rig.fake.calls, "C_DigestInit", 1);
        EXPECT_EQ(names[first + 1], "C_DigestFinal");
        EXPECT_EQ(names[first + 2], "C_DigestInit");
        if (c.succeeds) {
            EXPECT_TRUE(rig.prompter.boxes.empty());
            const auto record = rig.fake.CallsNamed("Z_UPId_SetPIN")[0].data;
            // The first digest in the record takes bytes 10 to 29, 20 bytes in all. Comparing it
            // with the user PIN's digest shows that the retried operation hashed the whole PIN.
            EXPECT_EQ(std::vector<CK_BYTE>(record.begin() + 10, record.begin() + 30),
                      PinDigest(rig.settings.userPin.View()));
        } else {
            EXPECT_EQ(rig.prompter.Texts(),
                      Calls{"Unable to initialize SHA-1 hash (CKR_OPERATION_ACTIVE)"});
            // A failed retry sends no further C_DigestFinal; the run goes on to close the session.
            EXPECT_EQ(names[first + 3], "C_CloseSession");
        }
    }
}

// What a standard library does with a digest really left open on the session: the engine's
// ending call offers four bytes, the library keeps the digest active, and the retry fails.
TEST_F(PersonalizeSequenceTest, ADigestLeftOpenOnAStandardLibraryIsNotEndedByTheRetry) {
    PersonalizeRig rig;
    const CK_SESSION_HANDLE session = rig.OpenSession();
    CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
    // Opened through the function table, this digest is really active in the fake, unlike the
    // scripted results of the test before.
    ASSERT_EQ(rig.fake.Table()->C_DigestInit(session, &sha1), CKR_OK);
    rig.fake.ClearCalls();

    CK_BYTE digest[CTokenEngine::DIGEST_SIZE] = {};
    std::string message;
    EXPECT_FALSE(rig.engine.DigestPin(message, session, "1234", digest));
    EXPECT_EQ(message, "Unable to initialize SHA-1 hash (CKR_OPERATION_ACTIVE)");
    // SHA-1 needs 20 bytes of output. PKCS#11 answers a smaller buffer with CKR_BUFFER_TOO_SMALL
    // and keeps the operation active, so the second C_DigestInit meets the same open digest and
    // DigestPin gives up.
    EXPECT_EQ(rig.fake.CallNames(), (Calls{"C_DigestInit", "C_DigestFinal", "C_DigestInit"}));
}

}  // namespace
