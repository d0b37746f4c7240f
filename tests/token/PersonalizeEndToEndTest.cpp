// Personalizes virtual tokens of the software token library with PKCS#12 files made here, then
// reads each token back through the library's own store, independently of the engine.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "credentials/P12Credential.h"
#include "platform/ztck201/ObjectTemplate.h"
#include "platform/ztck201/PinRecord.h"
#include "platform/ztck201/TokenStore.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "token/TokenEngine.h"
#include "token/TokenLibrary.h"

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using ParamBuilderPtr = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The dialog's settings as a fresh dialog holds them, with "Allow User PIN Unblocking" on.
struct DialogSettings {
    std::string identityPin = "Ownerpin7";
    std::string identitySoPin = "OfficerPw";
    std::string userSoPin = "OfficerPw";
    std::string userPin = "Toolpin4";
    std::array<std::string, 6> identityUnblockPins{"RecoverId1", "RecoverId2", "RecoverId3",
                                                   "RecoverId4", "RecoverId5", "RecoverId6"};
    std::array<std::string, 6> userUnblockPins{"ResetPn1", "ResetPn2", "ResetPn3",
                                               "ResetPn4", "ResetPn5", "ResetPn6"};
    std::int32_t identityUnblockCount = 6;
    std::int32_t userUnblockCount = 6;
    bool allowUserUnblocking = true;
    std::int32_t identityBadPinLimit = 5, identityMaxPinLen = 20, identityMinPinLen = 6;
    std::int32_t userBadPinLimit = 5, userMaxPinLen = 20, userMinPinLen = 4;
};

// What the personalize command hands the engine for a token of this kind.
void HandOver(CTokenEngine& engine, const DialogSettings& s, TokenKind kind) {
    engine.soPin =
        (kind & TOKEN_KIND_IDENTITY_ONLY) ? s.identitySoPin.c_str() : s.userSoPin.c_str();
    engine.userPin = s.userPin.c_str();
    engine.identityPin = s.identityPin.c_str();
    for (int i = 0; i < 6; ++i) {
        engine.identityUnblockPins[i] = s.identityUnblockPins[i].c_str();
        engine.userUnblockPins[i] = s.userUnblockPins[i].c_str();
    }
    const bool userFile = !(kind & TOKEN_KIND_IDENTITY_ONLY) && s.allowUserUnblocking;
    engine.userUnblockCount = userFile ? s.userUnblockCount : -1;
    engine.identityUnblockCount = (kind & TOKEN_KIND_IDENTITY) ? s.identityUnblockCount : -1;
    engine.identityBadPinLimit = s.identityBadPinLimit;
    engine.identityMaxPinLen = s.identityMaxPinLen;
    engine.identityMinPinLen = s.identityMinPinLen;
    engine.userBadPinLimit = s.userBadPinLimit;
    engine.userMaxPinLen = s.userMaxPinLen;
    engine.userMinPinLen = s.userMinPinLen;
}

TestPki::KeyPtr MakeRsaKeyWithExponent(unsigned long exponent) {
    EVP_PKEY* key = nullptr;
    KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    BignumPtr e(BN_new(), BN_clear_free);
    if (context && e && BN_set_word(e.get(), exponent) == 1 &&
        EVP_PKEY_keygen_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 1024) == 1 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), e.get()) == 1) {
        EVP_PKEY_generate(context.get(), &key);
    }
    return TestPki::KeyPtr(key, EVP_PKEY_free);
}

TestPki::Bytes Sha1OfPaddedPin(const std::string& pin) {
    TestPki::Bytes padded(pin.begin(), pin.end());
    padded.resize(20, ' ');
    TestPki::Bytes digest(20);
    unsigned int length = 0;
    EVP_Digest(padded.data(), padded.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

std::string TrimmedRight(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

const char* const RSA_PARAMETERS[] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
const CK_ATTRIBUTE_TYPE RSA_ATTRIBUTES[] = {
    CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
    CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};

// One key of a test: its PKCS#12 file and what the token must hold for it afterwards.
struct KeyFile {
    TestPki::KeyPtr key{nullptr, EVP_PKEY_free};
    TestPki::CertPtr cert{nullptr, X509_free};
    std::string commonName;
    std::string path;
    std::string password;
    std::vector<TestPki::Bytes> chainWritten;  // chain objects expected, in label order
};

// The key's objects on a token, found by its marker; they share one GUID.
struct KeyObjects {
    const StoredObject* privateKey = nullptr;
    const StoredObject* publicKey = nullptr;
    const StoredObject* certificate = nullptr;
    std::vector<const StoredObject*> chain;
};

class PersonalizeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        home = temp.Path().string();
        ::setenv(CStatePaths::HOME_VARIABLE, home.c_str(), 1);
        ASSERT_TRUE(library.Load(ZTCK201_LIBRARY_PATH, {}));
        engine = std::make_unique<CTokenEngine>(library.Table(), prompter);
        ASSERT_TRUE(engine->Initialize());
        MakeKeyFiles();
    }

    // Identity: leaf of Issuing CA, the file carrying Issuing CA and the root, so the walk
    // writes Issuing CA and stops at the root. Utility: exponent 3, leaf of Utility CA, whose
    // root is not in the file, so Utility CA is written.
    void MakeKeyFiles() {
        const auto root = TestPki::MakeCa("Mintrova Root CA");
        const auto issuing = TestPki::MakeCa("Mintrova Issuing CA", &root);
        const auto utilityCa = TestPki::MakeCa("Mintrova Utility CA", &root);

        identityFile.key = TestPki::MakeRsaKey(1024);
        identityFile.commonName = "Ada Lovelace Identity";
        identityFile.cert = MakeLeaf(identityFile, issuing, "1001");
        identityFile.path = home + "/identity.p12";
        identityFile.password = "identity-pass";
        identityFile.chainWritten = {TestPki::Der(issuing.cert.get())};
        WriteFile(identityFile, {issuing.cert.get(), root.cert.get()});

        utilityFile.key = MakeRsaKeyWithExponent(3);
        utilityFile.commonName = "Ada Lovelace Utility";
        utilityFile.cert = MakeLeaf(utilityFile, utilityCa, "2002");
        utilityFile.path = home + "/utility.p12";
        utilityFile.password = "utility-pass";
        utilityFile.chainWritten = {TestPki::Der(utilityCa.cert.get())};
        WriteFile(utilityFile, {utilityCa.cert.get()});
    }

    static TestPki::CertPtr MakeLeaf(const KeyFile& file, const TestPki::Credential& issuer,
                                     const std::string& serial) {
        TestPki::CertSpec spec;
        spec.subject = {{"CN", file.commonName}, {"O", "Mintrova Test"}};
        spec.serialHex = serial;
        return TestPki::MakeCertificate(spec, file.key.get(), &issuer);
    }

    static void WriteFile(const KeyFile& file, std::vector<X509*> chain) {
        ASSERT_TRUE(file.key && file.cert);
        const TestPki::P12Content content{file.key.get(), file.cert.get(), std::move(chain)};
        ASSERT_TRUE(
            TestPki::WriteP12(file.path, content, file.password, TestPki::P12Cipher::Aes256));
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
        const auto* label = reinterpret_cast<const char*>(uis.bytes);
        engine->tokenLabel.assign(label, strnlen(label, 32));
        if (kind & TOKEN_KIND_TOKEN_POLICY) {
            // The kind setup gives such a token's own PIN policy to both PIN pages.
            settings.userMinPinLen = settings.identityMinPinLen = spif.MinPinLen();
            settings.userMaxPinLen = settings.identityMaxPinLen = ztis.MaxPinLen();
            settings.userBadPinLimit = settings.identityBadPinLimit = spif.BadPinLimit();
        }
        HandOver(*engine, settings, kind);
    }

    bool Personalize(CK_SLOT_ID slot, TokenKind kind) {
        CP12Credential identity(prompter);
        CP12Credential utility(prompter);
        if (kind & TOKEN_KIND_IDENTITY) {
            EXPECT_TRUE(identity.Load("Identity Key", identityFile.path.c_str(),
                                      identityFile.password.c_str()));
            EXPECT_TRUE(utility.Load("Utility Key", utilityFile.path.c_str(),
                                     utilityFile.password.c_str()));
        }
        return engine->Personalize(slot, identity, utility, kind & TOKEN_KIND_TOKEN_POLICY);
    }

    CK_RV LoginResult(CK_SLOT_ID slot, CK_USER_TYPE type, const std::string& pin) {
        const ZtFunctionTable& lib = *library.Table();
        CK_SESSION_HANDLE session = 0;
        CK_RV rv = lib.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                     &session);
        if (rv != CKR_OK) return rv;
        rv = lib.C_Login(session, type, reinterpret_cast<const CK_CHAR*>(pin.data()),
                         static_cast<CK_ULONG>(pin.size()));
        if (rv == CKR_OK) lib.C_Logout(session);
        lib.C_CloseSession(session);
        return rv;
    }

    void CheckToken(CK_SLOT_ID slot, TokenKind kind) {
        EXPECT_EQ(LoginResult(slot, CKU_SO, engine->soPin), CKR_OK);
        EXPECT_EQ(LoginResult(slot, CKU_USER, settings.userPin), CKR_OK);

        CTokenStore store{CStatePaths(home)};
        const VirtualToken* token = nullptr;
        ASSERT_EQ(store.Load(slot, token), StoreStatus::Ok);
        EXPECT_EQ(token->label, TrimmedRight(engine->tokenLabel));  // the token kept its label
        ASSERT_TRUE(token->userPin.has_value());
        const std::string& userPin = settings.userPin;
        ASSERT_EQ(UnlockPinRecord(*token->userPin,
                                  ByteView(reinterpret_cast<const std::uint8_t*>(userPin.data()),
                                           userPin.size()),
                                  tokenKey),
                  CKR_OK);

        CheckPinFiles(*token, kind);
        if (kind & TOKEN_KIND_IDENTITY) {
            CheckObjects(*token);
        } else {
            EXPECT_TRUE(token->objects.empty());
        }
    }

    void CheckPinFiles(const VirtualToken& token, TokenKind kind) {
        const bool userFile = engine->userUnblockCount >= 0;
        const bool identityFile = (kind & TOKEN_KIND_IDENTITY) != 0;
        EXPECT_EQ(token.pinFiles.count(PIN_FILE_USER_UNBLOCKING), userFile ? 1u : 0u);
        EXPECT_EQ(token.pinFiles.count(PIN_FILE_IDENTITY), identityFile ? 1u : 0u);
        if (userFile) {
            CheckPinFile(token.pinFiles.at(PIN_FILE_USER_UNBLOCKING), settings.userPin,
                         settings.userUnblockPins, 0);
        }
        if (identityFile) {
            CheckPinFile(token.pinFiles.at(PIN_FILE_IDENTITY), settings.identityPin,
                         settings.identityUnblockPins, 1);
        }
    }

    static void CheckPinFile(const Bytes& record, const std::string& pin,
                             const std::array<std::string, 6>& unblockPins, CK_BYTE identityFlag) {
        ASSERT_EQ(record.size(), 30u + 20u * 6);
        EXPECT_EQ(record[4], 6);
        EXPECT_EQ(record[5], record[6]);
        EXPECT_EQ(record[5], record[7]);
        EXPECT_EQ(record[8], identityFlag);
        EXPECT_EQ(Bytes(record.begin() + 10, record.begin() + 30), Sha1OfPaddedPin(pin));
        for (int i = 0; i < 6; ++i) {
            const auto at = record.begin() + 30 + 20 * i;
            EXPECT_EQ(Bytes(at, at + 20), Sha1OfPaddedPin(unblockPins[i]))
                << "unblocking PIN " << i;
        }
    }

    Bytes Value(const StoredObject& object, CK_ATTRIBUTE_TYPE type) {
        const StoredAttribute* attribute = object.Find(type);
        if (attribute == nullptr) return {};
        if (!attribute->sealed) return attribute->value;
        const auto opened = OpenAttribute(object, *attribute, tokenKey);
        return opened ? Bytes(opened->begin(), opened->end()) : Bytes{};
    }

    std::map<std::string, std::vector<const StoredObject*>> ByGuid(const VirtualToken& token) {
        std::map<std::string, std::vector<const StoredObject*>> groups;
        for (const auto& object : token.objects) {
            groups[Text(Value(object, CKA_ZT_GUID))].push_back(&object);
        }
        return groups;
    }

    KeyObjects Sort(const std::vector<const StoredObject*>& objects) {
        KeyObjects sorted;
        for (const StoredObject* object : objects) {
            const auto objectClass = UlongValue(Value(*object, CKA_CLASS));
            const bool marked =
                object->Find(CKA_ZT_IDENTITY_KEY) || object->Find(CKA_ZT_UTILITY_KEY);
            if (objectClass == CKO_PRIVATE_KEY) sorted.privateKey = object;
            if (objectClass == CKO_PUBLIC_KEY) sorted.publicKey = object;
            if (objectClass == CKO_CERTIFICATE && marked) sorted.certificate = object;
            if (objectClass == CKO_CERTIFICATE && !marked) sorted.chain.push_back(object);
        }
        return sorted;
    }

    void CheckObjects(const VirtualToken& token) {
        const auto groups = ByGuid(token);
        ASSERT_EQ(groups.size(), 2u);  // one GUID per key, and the two keys' differ
        for (const auto& [guid, objects] : groups) {
            EXPECT_EQ(guid.size(), 36u);
            const KeyObjects found = Sort(objects);
            ASSERT_TRUE(found.privateKey && found.publicKey && found.certificate) << guid;
            const bool identity = found.privateKey->Find(CKA_ZT_IDENTITY_KEY) != nullptr;
            CheckKey(found, identity ? identityFile : utilityFile,
                     identity ? "Identity" : "Utility");
        }
    }

    void CheckKey(const KeyObjects& found, const KeyFile& file, const std::string& keyName) {
        SCOPED_TRACE(keyName);
        for (const StoredObject* object : {found.privateKey, found.publicKey, found.certificate}) {
            EXPECT_EQ(Text(Value(*object, CKA_LABEL)), file.commonName);
        }
        EXPECT_EQ(Value(*found.certificate, CKA_VALUE), TestPki::Der(file.cert.get()));
        const auto rebuilt = RebuildPrivateKey(*found.privateKey);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(EVP_PKEY_eq(rebuilt.get(), file.key.get()), 1);
        for (const char* parameter : RSA_PARAMETERS) {
            EXPECT_TRUE(SameParameter(rebuilt.get(), file.key.get(), parameter)) << parameter;
        }
        EXPECT_EQ(Value(*found.publicKey, CKA_MODULUS), Value(*found.privateKey, CKA_MODULUS));
        EXPECT_EQ(Value(*found.publicKey, CKA_PUBLIC_EXPONENT),
                  Value(*found.privateKey, CKA_PUBLIC_EXPONENT));

        ASSERT_EQ(found.chain.size(), file.chainWritten.size());
        for (std::size_t k = 0; k < found.chain.size(); ++k) {
            EXPECT_EQ(Text(Value(*found.chain[k], CKA_LABEL)),
                      "Identrus " + keyName + " Chain " + std::to_string(k + 1));
            EXPECT_EQ(Value(*found.chain[k], CKA_VALUE), file.chainWritten[k]);
        }
    }

    TestPki::KeyPtr RebuildPrivateKey(const StoredObject& privateKey) {
        TestPki::KeyPtr none(nullptr, EVP_PKEY_free);
        ParamBuilderPtr builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
        std::vector<BignumPtr> numbers;  // the builder refers to them until the params are made
        for (std::size_t i = 0; i < std::size(RSA_ATTRIBUTES); ++i) {
            const Bytes value = Value(privateKey, RSA_ATTRIBUTES[i]);
            numbers.emplace_back(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr),
                                 BN_clear_free);
            if (value.empty() || !builder || !numbers.back() ||
                OSSL_PARAM_BLD_push_BN(builder.get(), RSA_PARAMETERS[i], numbers.back().get()) !=
                    1) {
                return none;
            }
        }
        ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()), OSSL_PARAM_free);
        KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                              EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
            EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
            return none;
        }
        return TestPki::KeyPtr(key, EVP_PKEY_free);
    }

    static bool SameParameter(const EVP_PKEY* a, const EVP_PKEY* b, const char* parameter) {
        BIGNUM* x = nullptr;
        BIGNUM* y = nullptr;
        const bool read = EVP_PKEY_get_bn_param(a, parameter, &x) == 1 &&
                          EVP_PKEY_get_bn_param(b, parameter, &y) == 1;
        BignumPtr ownedX(x, BN_clear_free);
        BignumPtr ownedY(y, BN_clear_free);
        return read && BN_cmp(x, y) == 0;
    }

    CTempDir temp;  // the virtual tokens' state and the PKCS#12 files
    std::string home;
    CScriptedPrompter prompter;
    CTokenLibrary library;
    std::unique_ptr<CTokenEngine> engine;
    DialogSettings settings;
    KeyFile identityFile;
    KeyFile utilityFile;
    SecureBytes tokenKey;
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
    CTokenStore store{CStatePaths(home)};
    const VirtualToken* token = nullptr;
    ASSERT_EQ(store.Load(1, token), StoreStatus::Ok);
    std::map<bool, Bytes> exponents;
    for (const auto& object : token->objects) {
        if (UlongValue(Value(object, CKA_CLASS)) != CKO_PUBLIC_KEY) continue;
        exponents[object.Find(CKA_ZT_IDENTITY_KEY) != nullptr] = Value(object, CKA_PUBLIC_EXPONENT);
    }
    EXPECT_EQ(exponents[true], (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(exponents[false], (Bytes{0x03}));
}

TEST_F(PersonalizeEndToEndTest, WrongSoPinFailsAtTokenInitialisation) {
    SelectToken(1, 0x02);
    settings.userSoPin = "NotTheSoPin";
    HandOver(*engine, settings, 0x02);
    EXPECT_FALSE(Personalize(1, 0x02));
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"Unable to initialize token (CKR_PIN_INCORRECT)"});
    // The token still answers to its factory SO PIN.
    EXPECT_EQ(LoginResult(1, CKU_SO, "OfficerPw"), CKR_OK);
}

}  // namespace
