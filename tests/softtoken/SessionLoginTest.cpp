/*
 * Drives the library through its C interface and checks which return codes the session, login and
 * PIN calls give. The tests often bring a slot to a known state with Personalized, then take a
 * session through logins and logouts in a set order, because the login belongs to the token and
 * not to the handle. Initialising needs the token's sessions closed, so they are closed before
 * InitToken except where the refusal is the point. Slots differ in policy: 3 keeps its user PIN
 * when initialised again, and 4 has PIN length bounds of its own.
 */
#include "DefaultTokens.h"
#include "SimTestSupport.h"

namespace {

using SessionTest = CSimLibraryTest;
using LoginTest = CSimLibraryTest;
using InitTokenTest = CSimLibraryTest;

constexpr CK_RV CKR_USER_ANOTHER_ALREADY_LOGGED_IN = 0x104;
const std::string SO_PIN = FACTORY_SO_PIN;

TEST_F(SessionTest, HandlesAreDistinctAndClosedHandlesAreInvalid) {
    const CK_SESSION_HANDLE first = Open(1);
    const CK_SESSION_HANDLE second = Open(1);
    EXPECT_NE(first, second);
    EXPECT_EQ(lib->C_CloseSession(first), CKR_OK);
    EXPECT_EQ(lib->C_CloseSession(first), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(lib->C_Logout(first), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(lib->C_CloseSession(second), CKR_OK);
    // Zero is not a valid handle, so a variable that was never filled in cannot name a session.
    EXPECT_EQ(lib->C_CloseSession(0), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SessionTest, OpenChecksSlotFlagsAndOutput) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(lib->C_OpenSession(42, RW_SESSION, nullptr, nullptr, &session), CKR_SLOT_ID_INVALID);
    // CKF_RW_SESSION alone lacks CKF_SERIAL_SESSION, which Cryptoki demands of every
    // C_OpenSession, so a valid slot and output do not help.
    EXPECT_EQ(lib->C_OpenSession(1, CKF_RW_SESSION, nullptr, nullptr, &session), 0xB4u);
    EXPECT_EQ(lib->C_OpenSession(1, RW_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(SessionTest, CloseAllSessionsEndsEverySessionOfTheSlotOnly) {
    const CK_SESSION_HANDLE a = Open(1);
    const CK_SESSION_HANDLE b = Open(1);
    const CK_SESSION_HANDLE other = Open(2);
    EXPECT_EQ(lib->C_CloseAllSessions(1), CKR_OK);
    EXPECT_EQ(lib->C_CloseSession(a), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(lib->C_CloseSession(b), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(lib->C_CloseSession(other), CKR_OK);
    // With no session left the call still succeeds; only an unknown slot is an error.
    EXPECT_EQ(lib->C_CloseAllSessions(1), CKR_OK);
    EXPECT_EQ(lib->C_CloseAllSessions(42), CKR_SLOT_ID_INVALID);
}

TEST_F(SessionTest, TokenInfoCountsSessionsAndTellsThePinState) {
    Open(3);
    Open(3, CKF_SERIAL_SESSION);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(lib->C_GetTokenInfo(3, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 2u);
    EXPECT_EQ(info.ulRwSessionCount, 1u);
    // The mask joins two flags, 0x400 and 0x008, so zero means that both are clear; after
    // personalization both must be set.
    EXPECT_EQ(info.flags & 0x408u, 0u);  // neither initialised nor a user PIN yet
    lib->C_CloseAllSessions(3);
    lib->C_CloseSession(Personalized(3, "Toolpin4"));
    ASSERT_EQ(lib->C_GetTokenInfo(3, &info), CKR_OK);
    EXPECT_EQ(info.flags & 0x408u, 0x408u);
    // The label field is 32 bytes, padded with blanks and without a terminator, hence the explicit
    // length: 12 letters and 20 blanks.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32),
              "Personalized" + std::string(20, ' '));
}

TEST_F(LoginTest, EachUserTypeLogsInWithItsPin) {
    const CK_SESSION_HANDLE session = Personalized(1, "Toolpin4");
    struct Case {
        CK_USER_TYPE user;
        std::string pin;
    };
    for (const Case& c :
         {Case{CKU_SO, SO_PIN}, Case{CKU_USER, "Toolpin4"}, Case{CKU_ZT_PIN_FILE_USER, SO_PIN}}) {
        // The wrong PIN has to come first: once somebody is logged in, the answer is about the
        // login and no longer about the PIN.
        EXPECT_EQ(Login(session, c.user, c.pin + "x"), CKR_PIN_INCORRECT) << c.user;
        EXPECT_EQ(Login(session, c.user, c.pin), CKR_OK) << c.user;
        EXPECT_EQ(Login(session, c.user, c.pin), CKR_USER_ALREADY_LOGGED_IN) << c.user;
        EXPECT_EQ(lib->C_Logout(session), CKR_OK) << c.user;
    }
    EXPECT_EQ(lib->C_Logout(session), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Login(session, 3, SO_PIN), CKR_USER_TYPE_INVALID);
}

TEST_F(LoginTest, UserLoginNeedsAUserPin) {
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(Login(session, CKU_USER, "Toolpin4"), CKR_USER_PIN_NOT_INITIALIZED);
}

TEST_F(LoginTest, OneLoginStateIsSharedByTheTokensSessions) {
    const CK_SESSION_HANDLE first = Personalized(1, "Toolpin4");
    const CK_SESSION_HANDLE second = Open(1);
    const CK_SESSION_HANDLE elsewhere = Open(2);
    ASSERT_EQ(Login(first, CKU_USER, "Toolpin4"), CKR_OK);
    EXPECT_EQ(Login(second, CKU_USER, "Toolpin4"), CKR_USER_ALREADY_LOGGED_IN);
    // The same user again and a different user get different codes, though both are refused
    // because of the login made through the first handle.
    EXPECT_EQ(Login(second, CKU_SO, SO_PIN), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    // Slot 2 has a login state of its own, so the login on slot 1 does not count here.
    EXPECT_EQ(lib->C_Logout(elsewhere), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(lib->C_Logout(second), CKR_OK);
    EXPECT_EQ(lib->C_Logout(first), CKR_USER_NOT_LOGGED_IN);

    // Closing the last session ends the login.
    ASSERT_EQ(Login(first, CKU_USER, "Toolpin4"), CKR_OK);
    lib->C_CloseAllSessions(1);
    // Had the login outlived its sessions, this would answer CKR_USER_ALREADY_LOGGED_IN.
    EXPECT_EQ(Login(Open(1), CKU_USER, "Toolpin4"), CKR_OK);
}

TEST_F(InitTokenTest, ChecksTheSoPinAndRefusesWhileSessionsAreOpen) {
    EXPECT_EQ(InitToken(1, "WrongPin"), CKR_PIN_INCORRECT);
    const CK_SESSION_HANDLE session = Open(1);
    // The PIN is right this time, so the open session alone causes the refusal.
    EXPECT_EQ(InitToken(1, SO_PIN), CKR_SESSION_EXISTS);
    lib->C_CloseSession(session);
    EXPECT_EQ(InitToken(1, SO_PIN), CKR_OK);
    EXPECT_EQ(InitToken(42, SO_PIN), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(lib->C_InitToken(1, Chars(SO_PIN), Length(SO_PIN), nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(InitTokenTest, ClearsTheUserPinExceptOnTokensThatKeepIt) {
    // Slot 3 is the unblocking token that keeps its user PIN.
    for (const CK_SLOT_ID slot : {1u, 3u}) {
        lib->C_CloseSession(Personalized(slot, "Toolpin4"));
        // The second initialisation is the one under test: slot 1 loses the PIN just set, while
        // slot 3 must still accept it.
        ASSERT_EQ(InitToken(slot, SO_PIN, "Again"), CKR_OK);
        const CK_SESSION_HANDLE session = Open(slot);
        EXPECT_EQ(Login(session, CKU_USER, "Toolpin4"),
                  slot == 3 ? CKR_OK : CKR_USER_PIN_NOT_INITIALIZED)
            << slot;
        lib->C_CloseSession(session);
    }
}

TEST_F(InitTokenTest, SecondPersonalizationOfTheUnblockingTokenGoesThroughSetPin) {
    lib->C_CloseSession(Personalized(3, "Toolpin4"));
    ASSERT_EQ(InitToken(3, SO_PIN, "Second"), CKR_OK);
    const CK_SESSION_HANDLE session = Open(3);
    ASSERT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
    const std::string newPin = "Newpin55";
    // The PIN kept from the first personalization blocks C_InitPIN. The SO replaces it with
    // C_SetPIN instead, passing a null old PIN.
    EXPECT_EQ(lib->C_InitPIN(session, Chars(newPin), Length(newPin)),
              CKR_ZT_USER_PIN_ALREADY_INITIALIZED);
    EXPECT_EQ(lib->C_SetPIN(session, nullptr, 0, Chars(newPin), Length(newPin)), CKR_OK);
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);
    EXPECT_EQ(Login(session, CKU_USER, "Toolpin4"), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_USER, newPin), CKR_OK);
}

TEST_F(LoginTest, InitPinNeedsTheSoInAReadWriteSession) {
    const std::string pin = "Toolpin4";
    const CK_SESSION_HANDLE readOnly = Open(1, CKF_SERIAL_SESSION);
    // Nobody is logged in either, so this also fixes the order of the checks: a read-only session
    // is reported before the missing login.
    EXPECT_EQ(lib->C_InitPIN(readOnly, Chars(pin), Length(pin)), CKR_SESSION_READ_ONLY);
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(lib->C_InitPIN(session, Chars(pin), Length(pin)), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(session, CKU_ZT_PIN_FILE_USER, SO_PIN), CKR_OK);
    // The PIN file user logs in with the SO PIN but does not gain the SO's rights, so C_InitPIN
    // still finds no SO.
    EXPECT_EQ(lib->C_InitPIN(session, Chars(pin), Length(pin)), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(LoginTest, NewUserPinsFollowTheTokensLengthPolicy) {
    // Slot 4 allows 6 to 16 characters.
    lib->C_CloseSession(Personalized(4, "Sixsix"));
    const CK_SESSION_HANDLE session = Open(4);
    ASSERT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
    // Lengths 5 and 17 lie just outside the bounds on either side.
    for (const std::string& pin : {std::string("Five5"), std::string(17, 'p')}) {
        EXPECT_EQ(lib->C_SetPIN(session, nullptr, 0, Chars(pin), Length(pin)), CKR_PIN_LEN_RANGE)
            << pin;
    }
}

// C_SetPIN takes no user type: the login and the old PIN decide which PIN changes. Without a login
// it is the user PIN; for the SO, an old PIN selects the SO's own, and a null one the user's.
TEST_F(LoginTest, SetPinChangesThePinOfWhoeverIsLoggedIn) {
    const CK_SESSION_HANDLE session = Personalized(1, "Toolpin4");
    const std::string oldPin = "Toolpin4";
    const std::string newPin = "Toolpin5";
    // A public session changes the user PIN, given the old one.
    EXPECT_EQ(lib->C_SetPIN(session, Chars(newPin), Length(newPin), Chars(newPin), Length(newPin)),
              CKR_PIN_INCORRECT);
    EXPECT_EQ(lib->C_SetPIN(session, Chars(oldPin), Length(oldPin), Chars(newPin), Length(newPin)),
              CKR_OK);
    EXPECT_EQ(Login(session, CKU_USER, newPin), CKR_OK);
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);

    // The SO with an old PIN changes the SO PIN.
    const std::string newSoPin = "OfficerPw2";
    ASSERT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
    EXPECT_EQ(
        lib->C_SetPIN(session, Chars(SO_PIN), Length(SO_PIN), Chars(newSoPin), Length(newSoPin)),
        CKR_OK);
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);
    EXPECT_EQ(Login(session, CKU_SO, SO_PIN), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_SO, newSoPin), CKR_OK);
}

}  // namespace
