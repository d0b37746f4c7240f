/*
 * Makes the key files for a personalization test and later compares a token's stored contents with
 * them. Check first tries the logins through the library, then loads the token from the store and
 * unlocks its user PIN record, which yields the token key. The PIN files, sealed attributes and
 * private keys are all opened with that key, so the unlocking has to come before the other
 * comparisons. Objects are grouped by GUID, and each group is checked against the key file that
 * its marker selects. Mismatches are reported as test failures, and a fatal one ends only the
 * function it occurs in.
 */
#include "SoftwareTokenCheck.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

#include "ObjectTemplate.h"
#include "OpenSslPtr.h"
#include "PinRecord.h"
#include "RsaComponents.h"
#include "RsaKey.h"
#include "TokenStore.h"

namespace {

using BignumPtr = OpenSslPtr<BIGNUM, BN_clear_free>;
using KeyContextPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// Answers an empty pointer when any step fails, because key is then still null; MakeFile looks for
// that. The context takes its own copy of the exponent, so e may be freed here.
TestPki::KeyPtr MakeRsaKeyWithExponent(unsigned long exponent) {
    EVP_PKEY* key = nullptr;
    KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BignumPtr e(BN_new());
    if (context && e && BN_set_word(e.get(), exponent) == 1 &&
        EVP_PKEY_keygen_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 1024) == 1 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), e.get()) == 1) {
        EVP_PKEY_generate(context.get(), &key);
    }
    return TestPki::KeyPtr(key);
}

// Blanks fill the PIN up to 20 characters before hashing, so "1234" is hashed with 16 blanks
// behind it. The digest has 20 bytes too, which is the width of one entry in a PIN file.
TestPki::Bytes Sha1OfPaddedPin(const std::string& pin) {
    TestPki::Bytes padded(pin.begin(), pin.end());
    padded.resize(20, ' ');
    TestPki::Bytes digest(20);
    unsigned int length = 0;
    EVP_Digest(padded.data(), padded.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

std::string TrimmedRight(std::string text) {
    // For text of nothing but blanks, or none at all, the search answers npos; adding 1 wraps it
    // to 0 and the whole string is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool MakeFile(KeyFile& file, const TestPki::Credential& issuer, const std::string& serial,
              std::vector<X509*> chain) {
    TestPki::CertSpec spec;
    spec.subject = {{"CN", file.commonName}, {"O", "Mintrova Test"}};
    spec.serialHex = serial;
    file.cert = TestPki::MakeCertificate(spec, file.key.get(), &issuer);
    if (!file.key || !file.cert) return false;
    // The content only borrows the key and certificates, so the caller's CA certificates have to
    // live until WriteP12 returns.
    const TestPki::P12Content content{file.key.get(), file.cert.get(), std::move(chain)};
    return TestPki::WriteP12(file.path, content, file.password, TestPki::P12Cipher::Aes256);
}

void CheckPinFile(const Bytes& record, const std::string& pin,
                  const std::array<std::string, 6>& unblockPins, CK_BYTE identityFlag) {
    // The record is 150 bytes long: 10 leading bytes, the PIN's digest at 10 to 29, then six
    // unblocking digests of 20 bytes. A wrong size has to stop the function here, as the lines
    // below index without a check.
    ASSERT_EQ(record.size(), 30u + 20u * 6);
    EXPECT_EQ(record[4], 6);
    EXPECT_EQ(record[5], record[6]);
    EXPECT_EQ(record[5], record[7]);
    EXPECT_EQ(record[8], identityFlag);
    EXPECT_EQ(Bytes(record.begin() + 10, record.begin() + 30), Sha1OfPaddedPin(pin));
    for (std::size_t i = 0; i < unblockPins.size(); ++i) {
        // The entry for i = 2 starts at 30 + 40 = 70 and ends before 90.
        const auto at = record.begin() + 30 + static_cast<std::ptrdiff_t>(20 * i);
        EXPECT_EQ(Bytes(at, at + 20), Sha1OfPaddedPin(unblockPins[i])) << "unblocking PIN " << i;
    }
}

bool SameParameter(const EVP_PKEY* a, const EVP_PKEY* b, const char* parameter) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool read = EVP_PKEY_get_bn_param(a, parameter, &x) == 1 &&
                      EVP_PKEY_get_bn_param(b, parameter, &y) == 1;
    // Both numbers get an owner whether or not they were read, so the first is freed even when
    // reading the second fails. They are compared only if both are there.
    BignumPtr ownedX(x);
    BignumPtr ownedY(y);
    return read && BN_cmp(x, y) == 0;
}

}  // namespace

// The key's objects on a token, found by its marker; they share one GUID.
struct CSoftwareTokenCheck::KeyObjects {
    // These pointers refer to objects inside the VirtualToken and are good only as long as it is.
    const StoredObject* privateKey = nullptr;
    const StoredObject* publicKey = nullptr;
    const StoredObject* certificate = nullptr;
    std::vector<const StoredObject*> chain;
};

// The CAs exist only during this call, so the expected chain is kept as DER bytes and not as
// certificate pointers. If the identity file fails, the utility file is not attempted.
bool KeyFiles::Make(const std::string& directory) {
    const auto root = TestPki::MakeCa("Mintrova Root CA");
    const auto issuing = TestPki::MakeCa("Mintrova Issuing CA", &root);
    const auto utilityCa = TestPki::MakeCa("Mintrova Utility CA", &root);

    identity.key = TestPki::MakeRsaKey(1024);
    identity.commonName = "Ada Lovelace Identity";
    identity.path = directory + "/identity.p12";
    identity.password = "identity-pass";
    identity.chainWritten = {TestPki::Der(issuing.cert.get())};

    utility.key = MakeRsaKeyWithExponent(3);
    utility.commonName = "Ada Lovelace Utility";
    utility.path = directory + "/utility.p12";
    utility.password = "utility-pass";
    utility.chainWritten = {TestPki::Der(utilityCa.cert.get())};

    return MakeFile(identity, issuing, "1001", {issuing.cert.get(), root.cert.get()}) &&
           MakeFile(utility, utilityCa, "2002", {utilityCa.cert.get()});
}

// A failed open is answered in place of a login result. Login state belongs to the application and
// not to one session, so a successful login is undone at once; otherwise the SO login in Check
// would make the user login after it fail.
CK_RV CSoftwareTokenCheck::LoginResult(CK_SLOT_ID slot, CK_USER_TYPE type,
                                       const std::string& pin) const {
    CK_SESSION_HANDLE session = 0;
    CK_RV rv =
        lib.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return rv;
    rv = lib.C_Login(session, type, reinterpret_cast<const CK_CHAR*>(pin.data()),
                     static_cast<CK_ULONG>(pin.size()));
    if (rv == CKR_OK) lib.C_Logout(session);
    lib.C_CloseSession(session);
    return rv;
}

void CSoftwareTokenCheck::Check(CK_SLOT_ID slot, const ExpectedContents& expected) {
    EXPECT_EQ(LoginResult(slot, CKU_SO, expected.soPin), CKR_OK);
    EXPECT_EQ(LoginResult(slot, CKU_USER, expected.userPin), CKR_OK);

    // The store stays in scope until the end, because token is a plain pointer obtained from it.
    CTokenStore store{CStatePaths(home)};
    const VirtualToken* token = nullptr;
    ASSERT_EQ(store.Load(slot, token), StoreStatus::Ok);
    EXPECT_EQ(token->label, TrimmedRight(expected.label));  // the token kept its label
    ASSERT_TRUE(token->userPin.has_value());
    const std::string& userPin = expected.userPin;
    // Fills tokenKey, on which every comparison below depends, so a PIN that does not unlock the
    // record ends the check here.
    ASSERT_EQ(UnlockPinRecord(
                  *token->userPin,
                  ByteView(reinterpret_cast<const std::uint8_t*>(userPin.data()), userPin.size()),
                  tokenKey),
              CKR_OK);
    CheckPinFiles(*token, expected);
    CheckObjects(*token, expected);
}

// Unlocks nothing itself: a sealed value opens only with the key that an earlier Check left in
// tokenKey. A token that cannot be loaded gives an empty map, and a key without the identity
// marker goes under false.
std::map<bool, Bytes> CSoftwareTokenCheck::PublicExponents(CK_SLOT_ID slot) {
    CTokenStore store{CStatePaths(home)};
    const VirtualToken* token = nullptr;
    std::map<bool, Bytes> exponents;
    if (store.Load(slot, token) != StoreStatus::Ok) return exponents;
    for (const auto& object : token->objects) {
        if (UlongValue(Value(object, CKA_CLASS)) != CKO_PUBLIC_KEY) continue;
        exponents[object.Find(CKA_ZT_IDENTITY_KEY) != nullptr] = Value(object, CKA_PUBLIC_EXPONENT);
    }
    return exponents;
}

void CSoftwareTokenCheck::CheckPinFiles(const VirtualToken& token,
                                        const ExpectedContents& expected) {
    // Tests both directions, so a PIN file that should not be there fails as well as a missing
    // one.
    EXPECT_EQ(token.pinFiles.count(PIN_FILE_USER_UNBLOCKING), expected.userPinFile ? 1u : 0u);
    EXPECT_EQ(token.pinFiles.count(PIN_FILE_IDENTITY), expected.identityPinFile ? 1u : 0u);
    // The files open only with the token key, which the user PIN unwrapped.
    const auto opened = [&](CK_ULONG which) {
        // A file that does not open becomes an empty record, which CheckPinFile reports as a wrong
        // size.
        return OpenPinFile(token.pinFiles.at(which), which, tokenKey).value_or(Bytes{});
    };
    // A missing file has been reported above; asking again here keeps at() from throwing.
    if (expected.userPinFile && token.pinFiles.count(PIN_FILE_USER_UNBLOCKING)) {
        CheckPinFile(opened(PIN_FILE_USER_UNBLOCKING), expected.userPin, expected.userUnblockPins,
                     0);
    }
    if (expected.identityPinFile && token.pinFiles.count(PIN_FILE_IDENTITY)) {
        CheckPinFile(opened(PIN_FILE_IDENTITY), expected.identityPin, expected.identityUnblockPins,
                     1);
    }
}

// An absent attribute and a sealed one that does not open both come back empty, so a comparison
// with an expected value that is not empty fails instead of crashing.
Bytes CSoftwareTokenCheck::Value(const StoredObject& object, CK_ATTRIBUTE_TYPE type) const {
    const StoredAttribute* attribute = object.Find(type);
    if (attribute == nullptr) return {};
    if (!attribute->sealed) return attribute->value;
    const auto opened = OpenAttribute(object, *attribute, tokenKey);
    return opened ? Bytes(opened->begin(), opened->end()) : Bytes{};
}

CSoftwareTokenCheck::KeyObjects CSoftwareTokenCheck::Sort(
    const std::vector<const StoredObject*>& objects) const {
    KeyObjects sorted;
    for (const StoredObject* object : objects) {
        const auto objectClass = UlongValue(Value(*object, CKA_CLASS));
        // The marker tells the key's own certificate from those of its chain, which carry neither.
        // Chain certificates keep the order in which the token stores them, and CheckKey relies on
        // that for their numbers.
        const bool marked = object->Find(CKA_ZT_IDENTITY_KEY) || object->Find(CKA_ZT_UTILITY_KEY);
        if (objectClass == CKO_PRIVATE_KEY) sorted.privateKey = object;
        if (objectClass == CKO_PUBLIC_KEY) sorted.publicKey = object;
        if (objectClass == CKO_CERTIFICATE && marked) sorted.certificate = object;
        if (objectClass == CKO_CERTIFICATE && !marked) sorted.chain.push_back(object);
    }
    return sorted;
}

void CSoftwareTokenCheck::CheckObjects(const VirtualToken& token,
                                       const ExpectedContents& expected) {
    std::map<std::string, std::vector<const StoredObject*>> byGuid;
    for (const auto& object : token.objects) {
        // An object without a GUID falls into the group named by the empty string, so it either
        // upsets the number of groups or fails the length test of 36.
        byGuid[Text(Value(object, CKA_ZT_GUID))].push_back(&object);
    }
    // One GUID per key, and the two keys' differ.
    const std::size_t keys = (expected.identityKey ? 1u : 0u) + (expected.utilityKey ? 1u : 0u);
    // With both keys expected there have to be two groups; a stray GUID makes three and ends the
    // check.
    ASSERT_EQ(byGuid.size(), keys);
    for (const auto& [guid, objects] : byGuid) {
        EXPECT_EQ(guid.size(), 36u);
        const KeyObjects found = Sort(objects);
        // Sort leaves a pointer null when it finds no such object, and CheckKey dereferences all
        // three.
        ASSERT_TRUE(found.privateKey && found.publicKey && found.certificate) << guid;
        const bool identity = found.privateKey->Find(CKA_ZT_IDENTITY_KEY) != nullptr;
        EXPECT_TRUE(identity ? expected.identityKey : expected.utilityKey);
        CheckKey(found, identity ? files.identity : files.utility,
                 identity ? "Identity" : "Utility");
    }
}

void CSoftwareTokenCheck::CheckKey(const KeyObjects& found, const KeyFile& file,
                                   const std::string& keyName) {
    SCOPED_TRACE(keyName);
    for (const StoredObject* object : {found.privateKey, found.publicKey, found.certificate}) {
        EXPECT_EQ(Text(Value(*object, CKA_LABEL)), file.commonName);
    }
    EXPECT_EQ(Value(*found.certificate, CKA_VALUE), TestPki::Der(file.cert.get()));
    std::string problem;
    const auto rebuilt = RsaKeyFromObject(*found.privateKey, tokenKey, problem);
    ASSERT_TRUE(rebuilt) << problem;
    // This compares just the public halves of the two keys, so the loop below goes through the RSA
    // components one by one.
    EXPECT_EQ(EVP_PKEY_eq(rebuilt.get(), file.key.get()), 1);
    for (const auto& component : RSA_COMPONENTS) {
        EXPECT_TRUE(SameParameter(rebuilt.get(), file.key.get(), component.parameter))
            << component.parameter;
    }
    EXPECT_EQ(Value(*found.publicKey, CKA_MODULUS), Value(*found.privateKey, CKA_MODULUS));
    EXPECT_EQ(Value(*found.publicKey, CKA_PUBLIC_EXPONENT),
              Value(*found.privateKey, CKA_PUBLIC_EXPONENT));

    // A differing count has to stop here, since the loop uses the same k for both lists. For the
    // identity key one certificate is expected, and a stored root would make two.
    ASSERT_EQ(found.chain.size(), file.chainWritten.size());
    for (std::size_t k = 0; k < found.chain.size(); ++k) {
        // Labels count from 1, so the entry at k = 0 ends in "Chain 1".
        EXPECT_EQ(Text(Value(*found.chain[k], CKA_LABEL)),
                  "Identrus " + keyName + " Chain " + std::to_string(k + 1));
        EXPECT_EQ(Value(*found.chain[k], CKA_VALUE), file.chainWritten[k]);
    }
}
