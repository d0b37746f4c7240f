// Personalizes virtual tokens of the software token library with PKCS#12 files made here, then
// reads each token back through the library's own store, independently of the engine.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "EngineSettings.h"
#include "P12Credential.h"
#include "ScriptedPrompter.h"
#include "SimTestSupport.h"
#include "SoftwareTokenCheck.h"
#include "StatePaths.h"
#include "TempDir.h"
#include "TokenEngine.h"
#include "TokenLibrary.h"

namespace {

class PersonalizeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        home = temp.Path().string();
        ::setenv(CStatePaths::HOME_VARIABLE, home.c_str(), 1);
        ASSERT_TRUE(WriteTestTokens(home));
        ASSERT_TRUE(library.Load(ZTCK201_LIBRARY_PATH, {}));
        engine = std::make_unique<CTokenEngine>(library.Table(), prompter);
        ASSERT_TRUE(engine->Initialize());
        ASSERT_TRUE(files.Make(home));
        check = std::make_unique<CSoftwareTokenCheck>(*library.Table(), home, files);
    }

    // Reads the token as the reader selection does and hands over the settings for its kind.
    void SelectToken(CK_SLOT_ID slot, TokenKind expectedKind) {
        ZtisRecord ztis{};
        SpifRecord spif{};
        UisRecord uis{};
        TokenKind kind = 0;
        std::string itemText;
        ASSERT_TRUE(engine->ReadToken(slot, itemText, &ztis, &spif, &uis, &kind));
        ASSERT_EQ(kind, expectedKind);
        engine->tokenLabel = uis.LabelText();
        if (kind & TOKEN_KIND_TOKEN_POLICY) {
            // The kind setup gives such a token's own PIN policy to both PIN pages.
            settings.TakePolicy(spif.MinPinLen(), ztis.MaxPinLen(), spif.BadPinLimit());
        }
        settings.HandTo(*engine, kind);
    }

    bool Personalize(CK_SLOT_ID slot, TokenKind kind) {
        CP12Credential identity(prompter);
        CP12Credential utility(prompter);
        if (kind & TOKEN_KIND_IDENTITY) {
            EXPECT_TRUE(identity.Load("Identity Key", files.identity.path.c_str(),
                                      files.identity.password.c_str()));
            EXPECT_TRUE(utility.Load("Utility Key", files.utility.path.c_str(),
                                     files.utility.password.c_str()));
        }
        return engine->Personalize(slot, identity, utility, kind & TOKEN_KIND_TOKEN_POLICY);
    }

    void CheckToken(CK_SLOT_ID slot, TokenKind kind) {
        ExpectedContents expected;
        expected.label = engine->tokenLabel;
        expected.soPin = std::string(engine->soPin.View());
        expected.userPin = Plain(settings.userPin);
        expected.identityPin = Plain(settings.identityPin);
        expected.identityUnblockPins = Plain(settings.identityUnblockPins);
        expected.userUnblockPins = Plain(settings.userUnblockPins);
        expected.userPinFile = engine->userUnblockCount >= 0;
        expected.identityPinFile = expected.identityKey = expected.utilityKey =
            (kind & TOKEN_KIND_IDENTITY) != 0;
        check->Check(slot, expected);
    }

    CTempDir temp;  // the virtual tokens' state and the PKCS#12 files
    std::string home;
    CScriptedPrompter prompter;
    CTokenLibrary library;
    std::unique_ptr<CTokenEngine> engine;
    EngineSettings settings;
    KeyFiles files;
    std::unique_ptr<CSoftwareTokenCheck> check;
};

struct DefaultToken {
    CK_SLOT_ID slot;
    TokenKind kind;
};

// The software token's default set: one token of each kind the program accepts.
const DefaultToken DEFAULT_TOKENS[] = {{1, 0x02}, {2, 0x06}, {3, 0x01}, {4, 0x11}};

TEST_F(PersonalizeEndToEndTest, EachDefaultKindIsPersonalizedTwiceAndReadsBack) {
    for (const DefaultToken& t : DEFAULT_TOKENS) {
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(testing::Message() << "slot " << t.slot << " run " << run);
            SelectToken(t.slot, t.kind);
            ASSERT_TRUE(Personalize(t.slot, t.kind)) << testing::PrintToString(prompter.Texts());
            EXPECT_TRUE(prompter.boxes.empty());
            CheckToken(t.slot, t.kind);
        }
    }
}

TEST_F(PersonalizeEndToEndTest, KeyExponentsAreStoredAsTheirKeysHaveThem) {
    SelectToken(1, 0x02);
    ASSERT_TRUE(Personalize(1, 0x02));
    auto exponents = check->PublicExponents(1);
    EXPECT_EQ(exponents[true], (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(exponents[false], (Bytes{0x03}));
}

TEST_F(PersonalizeEndToEndTest, WrongSoPinFailsAtTokenInitialisation) {
    SelectToken(1, 0x02);
    settings.userSoPin = "NotTheSoPin";
    settings.HandTo(*engine, 0x02);
    EXPECT_FALSE(Personalize(1, 0x02));
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"Unable to initialize token (CKR_PIN_INCORRECT)"});
    // The token still answers to its factory SO PIN.
    EXPECT_EQ(check->LoginResult(1, CKU_SO, "OfficerPw"), CKR_OK);
}

}  // namespace
