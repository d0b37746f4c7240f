#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "DefaultTokens.h"
#include "SimConstants.h"
#include "SimTestSupport.h"
#include "TokenJson.h"
#include "TokenStore.h"

namespace {

using PinLengthTest = CSimLibraryTest;
using LockoutTest = CSimLibraryTest;
using PinCostTest = CSimLibraryTest;
using nlohmann::json;

const std::string SO_PIN = FACTORY_SO_PIN;

// Rewrites a token's file through its JSON form.
void EditTokenFile(const CTemporaryState& state, CK_SLOT_ID slot,
                   const std::function<void(json&)>& edit) {
    json root = json::parse(state.ReadTokenFile(slot));
    edit(root);
    std::ofstream(state.TokenFile(slot), std::ios::trunc) << root.dump(1);
}

VirtualToken StoredToken(const CTemporaryState& state, CK_SLOT_ID slot) {
    CTokenStore store(CStatePaths(state.Root()));
    const VirtualToken* token = nullptr;
    EXPECT_EQ(store.Load(slot, token), StoreStatus::Ok) << store.LastError();
    return token != nullptr ? *token : VirtualToken{};
}

CK_FLAGS Flags(const ZtFunctionTable& lib, CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(lib.C_GetTokenInfo(slot, &info), CKR_OK);
    return info.flags;
}

// Slot 4 takes PINs of 6 to 16 bytes; every way of setting a PIN keeps to that.
TEST_F(PinLengthTest, EveryPinThatIsSetFitsTheTokensBounds) {
    const std::string tooShort = "Five5";
    const std::string tooLong(17, 'p');
    const std::string empty;
    const std::string huge(std::size_t{100} * 1000 * 1000, 'p');
    lib->C_CloseSession(Personalized(4, "Sixsix"));
    const CK_SESSION_HANDLE session = Open(4);
    ASSERT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
    for (const std::string* pin : {&tooShort, &tooLong, &empty, &huge}) {
        const auto size = pin->size();
        // The SO sets the user PIN, and changes its own.
        EXPECT_EQ(lib->C_SetPIN(session, nullptr, 0, Chars(*pin), Length(*pin)), CKR_PIN_LEN_RANGE)
            << size;
        EXPECT_EQ(lib->C_SetPIN(session, Chars(SO_PIN), Length(SO_PIN), Chars(*pin), Length(*pin)),
                  CKR_PIN_LEN_RANGE)
            << size;
    }
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);
    for (const std::string* pin : {&tooShort, &tooLong, &empty}) {
        // The user changes the user PIN.
        EXPECT_EQ(lib->C_SetPIN(session, Chars("Sixsix"), 6, Chars(*pin), Length(*pin)),
                  CKR_PIN_LEN_RANGE);
    }
    lib->C_CloseSession(session);
    // The SO PIN given at initialisation becomes the token's SO PIN.
    EXPECT_EQ(InitToken(4, "Off"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(InitToken(4, ""), CKR_PIN_LEN_RANGE);
    // Nothing changed: the PINs of before still log in.
    const CK_SESSION_HANDLE again = Open(4);
    EXPECT_EQ(Login(again, CKU_USER, "Sixsix"), CKR_OK);
}

TEST_F(PinLengthTest, InitPinKeepsToTheBoundsAndAPinIsAllItsBytes) {
    const CK_SESSION_HANDLE session = Open(4);
    ASSERT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
    EXPECT_EQ(lib->C_InitPIN(session, Chars("Five5"), 5), CKR_PIN_LEN_RANGE);
    const std::string withZero("Toolpin4\0", 9);
    ASSERT_EQ(lib->C_InitPIN(session, Chars("Toolpin4"), 8), CKR_OK);
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);
    // Trailing zero bytes are part of the PIN, not padding.
    EXPECT_EQ(Login(session, CKU_USER, withZero), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_USER, "Toolpin4"), CKR_OK);
}

// Each of the three logins counts against its PIN: the maker's type 2 against the SO PIN.
TEST_F(LockoutTest, ConsecutiveFailuresLockEachPinAtTheTokensLimit) {
    struct Case {
        CK_USER_TYPE user;
        CK_USER_TYPE sharing;  // the login that uses the same PIN
        std::string pin;
        CK_FLAGS low, finalTry, locked;
    };
    const Case cases[] = {
        {CKU_USER, CKU_USER, "Toolpin44", CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY,
         CKF_USER_PIN_LOCKED},
        {CKU_SO, CKU_ZT_PIN_FILE_USER, SO_PIN, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY,
         CKF_SO_PIN_LOCKED},
        {CKU_ZT_PIN_FILE_USER, CKU_SO, SO_PIN, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY,
         CKF_SO_PIN_LOCKED},
    };
    for (const auto& c : cases) {
        // Slot 4's records give a bad-PIN limit of 3.
        lib->C_CloseSession(Personalized(4, "Toolpin44"));
        CK_SESSION_HANDLE session = Open(4);
        EXPECT_EQ(Login(session, c.user, "Wrongpin"), CKR_PIN_INCORRECT) << c.user;
        EXPECT_EQ(Flags(*lib, 4) & (c.low | c.finalTry | c.locked), c.low) << c.user;
        // A good login clears the count.
        ASSERT_EQ(Login(session, c.user, c.pin), CKR_OK) << c.user;
        ASSERT_EQ(lib->C_Logout(session), CKR_OK);
        EXPECT_EQ(Flags(*lib, 4) & c.low, 0u) << c.user;
        EXPECT_EQ(Login(session, c.user, "Wrongpin"), CKR_PIN_INCORRECT) << c.user;
        EXPECT_EQ(Login(session, c.sharing, "Wrongpin"), CKR_PIN_INCORRECT) << c.user;
        EXPECT_EQ(Flags(*lib, 4) & (c.finalTry | c.locked), c.finalTry) << c.user;
        EXPECT_EQ(Login(session, c.user, "Wrongpin"), CKR_PIN_INCORRECT) << c.user;
        // Locked: even the right PIN is refused, across processes, as the flags say.
        EXPECT_EQ(Login(session, c.user, c.pin), CKR_PIN_LOCKED) << c.user;
        lib->C_CloseSession(session);
        ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(Flags(*lib, 4) & c.locked, c.locked) << c.user;
        session = Open(4);
        EXPECT_EQ(Login(session, c.sharing, c.pin), CKR_PIN_LOCKED) << c.user;
        lib->C_CloseSession(session);
        if (c.user != CKU_USER) {
            EXPECT_EQ(InitToken(4, SO_PIN), CKR_PIN_LOCKED);
        }
        ASSERT_EQ(RunTool({"remove", "4"}).exitCode, 0);
        ASSERT_EQ(RunTool({"insert", "4", "--min-pin", "6", "--max-pin", "16", "--bad-pin", "3",
                           "--test-cost"})
                      .exitCode,
                  0);
    }
}

TEST_F(LockoutTest, TheSoUnlocksTheUserPinBySettingANewOne) {
    const CK_SESSION_HANDLE session = Personalized(4, "Toolpin44");
    for (int attempt = 0; attempt < 3; ++attempt) Login(session, CKU_USER, "Wrongpin");
    ASSERT_EQ(Login(session, CKU_USER, "Toolpin44"), CKR_PIN_LOCKED);
    // A user PIN change with a wrong old PIN counts too, and a locked PIN cannot be changed.
    EXPECT_EQ(lib->C_SetPIN(session, Chars("Toolpin44"), 9, Chars("Newpin55"), 8), CKR_PIN_LOCKED);
    ASSERT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
    ASSERT_EQ(lib->C_SetPIN(session, nullptr, 0, Chars("Newpin55"), 8), CKR_OK);
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);
    EXPECT_EQ(Flags(*lib, 4) & CKF_USER_PIN_LOCKED, 0u);
    EXPECT_EQ(Login(session, CKU_USER, "Newpin55"), CKR_OK);
}

TEST_F(LockoutTest, WrongOldPinsAndInitialisationsCountAndTheDefaultLimitApplies) {
    // Slot 1 says 5; a token whose records give no limit locks at the documented default.
    EditTokenFile(state, 1, [](json& root) { root["badPinLimit"] = 0; });
    for (std::uint32_t attempt = 0; attempt < DEFAULT_BAD_PIN_LIMIT; ++attempt) {
        EXPECT_EQ(InitToken(1, "WrongPin1"), CKR_PIN_INCORRECT) << attempt;
    }
    EXPECT_EQ(InitToken(1, SO_PIN), CKR_PIN_LOCKED);
    EXPECT_EQ(StoredToken(state, 1).soPin.failures, DEFAULT_BAD_PIN_LIMIT);
    // The tool names the way out.
    const auto shown = RunTool({"show", "1"});
    EXPECT_NE(shown.out.find("locked; only ztck201-sim reset"), std::string::npos) << shown.out;
}

// C_SetPIN's old PIN is a try like a login's, for the SO as for the user: counted on the
// token, locked at its limit, and then refused even when right.
TEST_F(LockoutTest, AWrongOldPinInSetPinCountsForTheSoAndTheUser) {
    const struct {
        const char* who;
        std::optional<CK_USER_TYPE> login;  // the session's login while the PIN is changed
        std::string rightPin;
        std::function<std::uint32_t(const VirtualToken&)> failures;
    } cases[] = {
        {"SO", CKU_SO, SO_PIN, [](const VirtualToken& t) { return t.soPin.failures; }},
        {"user", std::nullopt, "Toolpin44",
         [](const VirtualToken& t) { return t.userPin ? t.userPin->failures : 99u; }},
    };
    for (const auto& c : cases) {
        // Slot 4's records give a bad-PIN limit of 3.
        const CK_SESSION_HANDLE session = Personalized(4, "Toolpin44");
        if (c.login) {
            ASSERT_EQ(Login(session, *c.login, SO_PIN), CKR_OK) << c.who;
        }
        const std::string wrong = "Wrongpin";
        const std::string next = "Newpin55";
        for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
            EXPECT_EQ(
                lib->C_SetPIN(session, Chars(wrong), Length(wrong), Chars(next), Length(next)),
                CKR_PIN_INCORRECT)
                << c.who << attempt;
            EXPECT_EQ(c.failures(StoredToken(state, 4)), attempt) << c.who;
        }
        EXPECT_EQ(lib->C_SetPIN(session, Chars(c.rightPin), Length(c.rightPin), Chars(next),
                                Length(next)),
                  CKR_PIN_LOCKED)
            << c.who;
        lib->C_CloseSession(session);
        ASSERT_EQ(RunTool({"remove", "4"}).exitCode, 0);
        ASSERT_EQ(RunTool({"insert", "4", "--min-pin", "6", "--max-pin", "16", "--bad-pin", "3",
                           "--test-cost"})
                      .exitCode,
                  0);
    }
}

// A state file cannot make a login take long: its cost must be near what the library writes.
TEST_F(PinCostTest, ACostFarFromWhatTheLibraryWritesIsADamagedFile) {
    const struct {
        const char* name;
        std::function<void(json&)> edit;
        bool accepted;
    } cases[] = {
        {"test cost", [](json&) {}, true},
        {"default cost", [](json& pin) { pin["passes"] = 2, pin["memoryKib"] = 19456; }, true},
        {"many passes", [](json& pin) { pin["passes"] = 1000000; }, false},
        {"much memory", [](json& pin) { pin["memoryKib"] = 4 * 1024 * 1024; }, false},
        {"no passes", [](json& pin) { pin["passes"] = 0; }, false},
        {"unknown", [](json& pin) { pin["kdf"] = "scrypt"; }, false},
        {"many iterations",
         [](json& pin) {
             pin.erase("kdf");
             pin["iterations"] = 100000000;
         },
         false},
    };
    const std::string good = state.ReadTokenFile(2);
    for (const auto& c : cases) {
        std::ofstream(state.TokenFile(2), std::ios::trunc) << good;
        EditTokenFile(state, 2, [&](json& root) { c.edit(root["soPin"]); });
        CK_TOKEN_INFO info{};
        EXPECT_EQ(lib->C_GetTokenInfo(2, &info), c.accepted ? CKR_OK : CKR_DEVICE_ERROR) << c.name;
    }
}

// The first use writes the default cost; a record of the old PBKDF2 cost still opens and is
// replaced by the default one when its PIN is next set.
TEST_F(PinCostTest, TheDefaultCostIsWrittenAndAnOldRecordIsUpgradedWhenSet) {
    std::filesystem::remove_all(CStatePaths(state.Root()).TokensDir());
    ASSERT_EQ(SlotList(*lib).size(), 5u);
    EXPECT_EQ(StoredToken(state, 1).soPin.cost, DEFAULT_PIN_COST);

    // Slot 1 as an earlier version left it: its SO PIN under PBKDF2 at the old cost.
    VirtualToken old = StoredToken(state, 1);
    const auto key = NewTokenKey();
    auto legacy = key ? MakePinRecord(PinBytes(SO_PIN), *key, LEGACY_PIN_COST) : std::nullopt;
    ASSERT_TRUE(legacy);
    old.soPin = *legacy;
    CTokenStore store(CStatePaths(state.Root()));
    ASSERT_EQ(store.Hold(1), LockOutcome::Acquired);
    ASSERT_TRUE(store.Save(old));
    store.Release(1);
    EXPECT_TRUE(json::parse(state.ReadTokenFile(1))["soPin"].contains("iterations"));

    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(Login(session, CKU_SO, SO_PIN + std::string(1, '\0')), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
    lib->C_CloseSession(session);
    ASSERT_EQ(InitToken(1, SO_PIN), CKR_OK);
    EXPECT_EQ(StoredToken(state, 1).soPin.cost, DEFAULT_PIN_COST);
    EXPECT_EQ(Login(Open(1), CKU_SO, SO_PIN), CKR_OK);
}

}  // namespace

namespace {

// Whether the stack below the caller's frame, where the frames of the calls it made lay, still
// holds secret.
[[gnu::noinline, gnu::no_sanitize_address]] bool StackBelowHolds(const Bytes& secret) {
    constexpr std::size_t SCANNED = 32 * 1024;
    const auto* frame = static_cast<const volatile std::uint8_t*>(__builtin_frame_address(0));
    const volatile std::uint8_t* bottom = frame - SCANNED;
    for (std::size_t at = 0; at + secret.size() <= SCANNED; ++at) {
        std::size_t same = 0;
        while (same < secret.size() && bottom[at + same] == secret[same]) ++same;
        if (same == secret.size()) return true;
    }
    return false;
}

// The derivation's output, of which the verifier is half, is gone from the stack once a PIN
// check returns, so no core of a program using the library holds it.
TEST(PinDerivationTest, NoOutputIsLeftOnTheStack) {
    const auto record = MakePinRecord(PinBytes("Toolpin4"), {}, TEST_PIN_COST);
    ASSERT_TRUE(record);
    SecureBytes key;
    ASSERT_EQ(UnlockPinRecord(*record, PinBytes("Toolpin4"), key), CKR_OK);
    EXPECT_FALSE(StackBelowHolds(record->verifier));
}

}  // namespace
