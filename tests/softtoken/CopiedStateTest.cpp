// What a copy of a personalized token's state gives someone who knows the SO PIN, which every new
// virtual token shares: nothing of the user's. And how tokens of earlier versions, whose SO record
// wrapped the same key as the user PIN, open and are brought to the current form.

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "DefaultTokens.h"
#include "ObjectTemplate.h"
#include "PersonalizedToken.h"
#include "SealedValue.h"
#include "TokenJson.h"
#include "TokenRecords.h"
#include "TokenStore.h"

namespace {

using nlohmann::json;

const std::string SO_PIN = FACTORY_SO_PIN;
std::string DigestHex() {
    std::string hex;
    for (int i = 0; i < 20; ++i) hex += "AB";
    return hex;
}

class CopiedStateTest : public CPersonalizedToken {
protected:
    // A state home holding nothing but slot 1's file, as someone who copied it would have it.
    std::string CopySlotAlone() {
        const auto home = state.Root().parent_path() / "copied";
        const CStatePaths paths(home);
        std::filesystem::create_directories(paths.TokensDir());
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
        std::filesystem::permissions(paths.TokensDir(), std::filesystem::perms::owner_all);
        std::filesystem::copy_file(state.TokenFile(1), paths.TokenFile(1));
        return home.string();
    }

    VirtualToken Stored() const {
        CTokenStore store(CStatePaths(state.Root()));
        const VirtualToken* token = nullptr;
        EXPECT_EQ(store.Load(1, token), StoreStatus::Ok) << store.LastError();
        return token != nullptr ? *token : VirtualToken{};
    }

    void Store(const VirtualToken& token) const {
        CTokenStore store(CStatePaths(state.Root()));
        ASSERT_EQ(store.Hold(1), LockOutcome::Acquired);
        EXPECT_TRUE(store.Save(token));
        store.Release(1);
    }
};

ProcessResult RunToolIn(const std::string& home, const std::vector<std::string>& args,
                        const std::string& input = "") {
    std::vector<std::string> command = {ZTCK201_TOOL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command, input, {std::string(CStatePaths::HOME_VARIABLE) + "=" + home});
}

// Everything the key unwrapped from a PIN record opens: PIN files and sealed attribute values.
std::size_t OpenedWith(const VirtualToken& token, ByteView key) {
    std::size_t opened = 0;
    for (const auto& [which, file] : token.pinFiles) {
        if (OpenPinFile(file, which, key)) ++opened;
    }
    for (const auto& object : token.objects) {
        for (const auto& attribute : object.attributes) {
            if (attribute.sealed && OpenAttribute(object, attribute, key)) ++opened;
        }
    }
    return opened;
}

std::size_t SealedValues(const VirtualToken& token) {
    std::size_t sealed = token.pinFiles.size();
    for (const auto& object : token.objects) {
        for (const auto& attribute : object.attributes) sealed += attribute.sealed ? 1 : 0;
    }
    return sealed;
}

TEST_F(CopiedStateTest, ACopiedStateAndTheFactorySoPinGiveNoDigestAndNoKey) {
    const std::string home = CopySlotAlone();
    const auto out = state.Root().parent_path() / "export";

    // The tool: the SO PIN opens neither the digests nor the key.
    const auto shown = RunToolIn(home, {"show", "1", "--json", "--digests"}, SO_PIN + "\n");
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.err, "ztck201-sim: the user PIN is not right\n");
    const auto exported = RunToolIn(
        home, {"export", "1", "--label", credential.label, "--pin", SO_PIN, "--out", out.string()});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(out));

    // The records: the SO PIN's record wraps no key, and nothing sealed opens with what the SO
    // PIN derives; nor is a digest or a component kept in the clear.
    std::ifstream file(CStatePaths(home).TokenFile(1));
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    VirtualToken copied;
    std::string error;
    ASSERT_TRUE(TokenFromText(text, copied, error)) << error;
    ASSERT_EQ(SealedValues(copied), 1u + 6u);  // the PIN file and the key's six components
    SecureBytes soKey;
    ASSERT_EQ(UnlockPinRecord(copied.soPin, PinBytes(SO_PIN), soKey), CKR_OK);
    EXPECT_TRUE(soKey.empty());
    EXPECT_EQ(OpenedWith(copied, soKey), 0u);
    EXPECT_EQ(text.find("ABABABABABABABAB"), std::string::npos);
    for (const auto& [type, component] : credential.components) {
        if (!IsSecretAttribute(CKO_PRIVATE_KEY, type)) continue;
        std::string hex;
        for (const CK_BYTE byte : std::vector<CK_BYTE>(component.begin(), component.begin() + 8)) {
            hex += "0123456789ABCDEF"[byte >> 4];
            hex += "0123456789ABCDEF"[byte & 0xF];
        }
        EXPECT_EQ(text.find(hex), std::string::npos) << std::hex << type;
    }

    // The calls: the SO keeps its own work, writing PIN files, but no private object is made in
    // an SO login.
    ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
    ::setenv(CStatePaths::HOME_VARIABLE, home.c_str(), 1);
    ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE session = Open(1);
    ASSERT_EQ(Login(session, CKU_ZT_PIN_FILE_USER, SO_PIN), CKR_OK);
    EXPECT_EQ(StorePinFile(session), CKR_OK);
    const auto key = credential.PrivateKeyTemplate();
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(lib->C_CreateObject(session, key.data(), Length(key), &handle),
              CKR_USER_NOT_LOGGED_IN);
    lib->C_CloseAllSessions(1);

    // The user PIN opens all of it.
    const auto opened = RunToolIn(home, {"show", "1", "--json", "--digests"}, USER_PIN + "\n");
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(json::parse(opened.out)["pinFiles"][0]["pinDigest"], DigestHex());
    EXPECT_EQ(RunToolIn(home, {"export", "1", "--label", credential.label, "--pin", USER_PIN,
                               "--out", out.string()})
                  .exitCode,
              0);
}

// The SO never held the user key: setting a new user PIN starts a new key, and what the old one
// sealed, the private key and the PIN files, goes; the certificate stays.
TEST_F(CopiedStateTest, AnSoResetOfTheUserPinDropsWhatTheOldUserKeySealed) {
    const CK_SESSION_HANDLE session = Open(1);
    ASSERT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
    ASSERT_EQ(lib->C_SetPIN(session, nullptr, 0, Chars("Newpin55"), 8), CKR_OK);
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);
    const VirtualToken token = Stored();
    ASSERT_EQ(token.objects.size(), 1u);
    EXPECT_EQ(UlongValue(token.objects[0].Find(CKA_CLASS)->value), CKO_CERTIFICATE);
    EXPECT_TRUE(token.pinFiles.empty());
    EXPECT_EQ(Login(session, CKU_USER, USER_PIN), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_USER, "Newpin55"), CKR_OK);
    lib->C_CloseAllSessions(1);
    const auto exported = RunTool({"export", "1", "--label", credential.label, "--pin", "Newpin55",
                                   "--out", (state.Root().parent_path() / "export").string()});
    EXPECT_EQ(exported.err, "ztck201-sim: slot 1 has no private key labelled \"Test Holder\"\n");
}

// Slot 1 as an earlier version kept it: one token key, wrapped by the SO PIN as well as the user
// PIN, sealing the key's components and the PIN file.
VirtualToken AsEarlierVersion(VirtualToken token, const std::string& userPin) {
    SecureBytes key;
    EXPECT_EQ(UnlockPinRecord(*token.userPin, PinBytes(userPin), key), CKR_OK);
    auto soRecord = MakePinRecord(PinBytes(SO_PIN), key, TEST_PIN_COST);
    EXPECT_TRUE(soRecord);
    if (soRecord) token.soPin = *soRecord;
    token.pinFileKey.clear();
    for (auto& [which, file] : token.pinFiles) {
        const auto record = OpenPinFile(file, which, key);
        EXPECT_TRUE(record);
        if (!record) continue;
        constexpr std::string_view context = "ztck201 PIN file";
        Bytes associated(context.begin(), context.end());
        associated.push_back(static_cast<std::uint8_t>(which));
        associated.insert(associated.end(), file.header.begin(), file.header.end());
        const auto digests = ByteView(*record).subspan(PIN_FILE_HEADER_SIZE);
        file.digests = SealValue(key, digests, associated).value_or(Bytes{});
        file.seal = PinFileSeal::TokenKey;
    }
    return token;
}

TEST_F(CopiedStateTest, AnEarlierVersionsTokenOpensAndLosesItsSoCopyWhenAPinIsNextSet) {
    const VirtualToken personalized = Stored();
    const struct {
        const char* name;
        std::function<void(CK_SESSION_HANDLE)> step;
    } cases[] = {
        {"the user changes the user PIN",
         [&](CK_SESSION_HANDLE session) {
             EXPECT_EQ(
                 lib->C_SetPIN(session, Chars(USER_PIN), Length(USER_PIN), Chars("Newpin55"), 8),
                 CKR_OK);
             EXPECT_EQ(
                 lib->C_SetPIN(session, Chars("Newpin55"), 8, Chars(USER_PIN), Length(USER_PIN)),
                 CKR_OK);
         }},
        {"the maker writes a PIN file",
         [&](CK_SESSION_HANDLE session) {
             EXPECT_EQ(Login(session, CKU_ZT_PIN_FILE_USER, SO_PIN), CKR_OK);
             EXPECT_EQ(StorePinFile(session), CKR_OK);
         }},
        {"the SO changes the SO PIN",
         [&](CK_SESSION_HANDLE session) {
             EXPECT_EQ(Login(session, CKU_SO, SO_PIN), CKR_OK);
             EXPECT_EQ(lib->C_SetPIN(session, Chars(SO_PIN), Length(SO_PIN), Chars(SO_PIN),
                                     Length(SO_PIN)),
                       CKR_OK);
         }},
    };
    const auto out = (state.Root().parent_path() / "export").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store(AsEarlierVersion(personalized, USER_PIN));
        // It opens as it did: the user PIN gives the key and the digests.
        ASSERT_EQ(
            RunTool({"export", "1", "--label", credential.label, "--pin", USER_PIN, "--out", out})
                .exitCode,
            0);
        std::filesystem::remove_all(out);
        const auto before = RunTool({"show", "1", "--json", "--digests"}, USER_PIN + "\n");
        ASSERT_EQ(before.exitCode, 0) << before.err;
        EXPECT_EQ(json::parse(before.out)["pinFiles"][0]["pinDigest"], DigestHex());

        const CK_SESSION_HANDLE session = Open(1);
        c.step(session);
        lib->C_CloseAllSessions(1);

        const VirtualToken upgraded = Stored();
        SecureBytes soKey;
        ASSERT_EQ(UnlockPinRecord(upgraded.soPin, PinBytes(SO_PIN), soKey), CKR_OK);
        EXPECT_TRUE(soKey.empty());
        EXPECT_EQ(upgraded.pinFiles.at(PIN_FILE_USER_UNBLOCKING).seal, PinFileSeal::PinFileKey);
        SecureBytes userKey;
        ASSERT_EQ(UnlockPinRecord(*upgraded.userPin, PinBytes(USER_PIN), userKey), CKR_OK);
        EXPECT_EQ(OpenedWith(upgraded, userKey), SealedValues(upgraded));
        const auto after = RunTool({"show", "1", "--json", "--digests"}, USER_PIN + "\n");
        EXPECT_EQ(json::parse(after.out)["pinFiles"][0]["pinDigest"], DigestHex());
    }
}

// A PIN proven once is not derived again, but only for the very record it was proven against: a
// record another process set since is checked in full.
TEST_F(CopiedStateTest, AProvenPinCountsOnlyForTheRecordItWasProvenAgainst) {
    ASSERT_EQ(InitToken(1, SO_PIN, "Again"), CKR_OK);
    VirtualToken changed = Stored();
    auto record = MakePinRecord(PinBytes("Officer22"), {}, TEST_PIN_COST);
    ASSERT_TRUE(record);
    changed.soPin = *record;
    Store(changed);

    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(Login(session, CKU_SO, SO_PIN), CKR_PIN_INCORRECT);
    EXPECT_EQ(Stored().soPin.failures, 1u);
    ASSERT_EQ(Login(session, CKU_SO, "Officer22"), CKR_OK);
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);
    // Once proven, a wrong PIN still counts.
    EXPECT_EQ(Login(session, CKU_SO, "Officer23"), CKR_PIN_INCORRECT);
    EXPECT_EQ(Stored().soPin.failures, 1u);
}

}  // namespace
