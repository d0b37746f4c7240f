/*
 * Checks SHA-1 digesting and object creation through the library's C_ calls. The digest tests take
 * a session's operation through init, update and final, comparing the results with OpenSSL's and
 * the return codes with the state the operation should be in. The object tests create objects from
 * a template and then read the saved token through a store of their own, or as raw text, so they
 * judge what reached the disk and not what the library remembers. A private key needs a
 * personalized token and a user login, in that order, before it can be created.
 */
#include <openssl/sha.h>

#include "DefaultTokens.h"
#include "HexText.h"
#include "SimCredential.h"
#include "SimTestSupport.h"
#include "TokenStore.h"

namespace {

using DigestTest = CSimLibraryTest;
using ObjectTest = CSimLibraryTest;

const CK_MECHANISM SHA1_MECHANISM = {CKM_SHA_1, nullptr, 0};

std::vector<CK_BYTE> OpenSslSha1(const std::string& data) {
    std::vector<CK_BYTE> digest(SHA_DIGEST_LENGTH);
    SHA1(Chars(data), data.size(), digest.data());
    return digest;
}

TEST_F(DigestTest, DigestsEqualOpenSslSha1) {
    const CK_SESSION_HANDLE session = Open(1);
    // Each inner list is one message, fed with one update per part. The empty list goes from init
    // straight to final, and the last message has an empty part in the middle, which must be
    // accepted and change nothing.
    const std::vector<std::vector<std::string>> inputs = {
        {},
        {std::string(20, ' ')},
        {"Toolpin4" + std::string(12, ' ')},
        {"Resetting", "", " in three parts"},
    };
    for (const auto& parts : inputs) {
        std::string whole;
        ASSERT_EQ(lib->C_DigestInit(session, &SHA1_MECHANISM), CKR_OK);
        for (const auto& part : parts) {
            whole += part;
            ASSERT_EQ(lib->C_DigestUpdate(session, Chars(part), Length(part)), CKR_OK);
        }
        std::vector<CK_BYTE> digest(20);
        // The length goes both ways: it tells the call how much room there is and comes back as
        // the number of bytes written.
        CK_ULONG length = 20;
        ASSERT_EQ(lib->C_DigestFinal(session, digest.data(), &length), CKR_OK);
        EXPECT_EQ(length, 20u);
        EXPECT_EQ(digest, OpenSslSha1(whole)) << whole;
    }
}

TEST_F(DigestTest, OneOperationAtATimeAndTheStandardsBufferRules) {
    const CK_SESSION_HANDLE session = Open(1);
    std::vector<CK_BYTE> digest(20);
    CK_ULONG length = 20;
    EXPECT_EQ(lib->C_DigestUpdate(session, Chars("x"), 1), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(lib->C_DigestFinal(session, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    // A refused mechanism must not leave an operation behind: the SHA-1 init that follows expects
    // CKR_OK, which it would not get if one were active.
    const CK_MECHANISM md5 = {0x210, nullptr, 0};
    EXPECT_EQ(lib->C_DigestInit(session, &md5), CKR_MECHANISM_INVALID);

    ASSERT_EQ(lib->C_DigestInit(session, &SHA1_MECHANISM), CKR_OK);
    EXPECT_EQ(lib->C_DigestInit(session, &SHA1_MECHANISM), CKR_OPERATION_ACTIVE);
    // Too little room, or a length query, leaves the operation running.
    length = 4;
    EXPECT_EQ(lib->C_DigestFinal(session, digest.data(), &length), CKR_BUFFER_TOO_SMALL);
    // The size needed comes back even with the error: 4 goes in and 20 comes out.
    EXPECT_EQ(length, 20u);
    length = 0;
    EXPECT_EQ(lib->C_DigestFinal(session, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(lib->C_DigestInit(session, &SHA1_MECHANISM), CKR_OPERATION_ACTIVE);
    // The length still holds the 20 set by the query, so it now serves as the room for the real
    // call. The digest of no data shows that the two earlier finals added nothing.
    ASSERT_EQ(lib->C_DigestFinal(session, digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, OpenSslSha1(""));
    // Success here shows that the completed final ended the operation, and it also starts the one
    // that the failing update is to end.
    EXPECT_EQ(lib->C_DigestInit(session, &SHA1_MECHANISM), CKR_OK);

    // A failing update ends the operation.
    EXPECT_EQ(lib->C_DigestUpdate(session, nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(lib->C_DigestFinal(session, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

// If the operation belonged to the token or the library, the second init would find it active and
// return CKR_OPERATION_ACTIVE.
TEST_F(DigestTest, EachSessionHasItsOwnOperation) {
    const CK_SESSION_HANDLE first = Open(1);
    const CK_SESSION_HANDLE second = Open(1);
    ASSERT_EQ(lib->C_DigestInit(first, &SHA1_MECHANISM), CKR_OK);
    EXPECT_EQ(lib->C_DigestInit(second, &SHA1_MECHANISM), CKR_OK);
}

class ObjectStorageTest : public CSimLibraryTest {
protected:
    // The token as the library saved it.
    VirtualToken Stored(CK_SLOT_ID slotId) {
        // This store is separate from the library's and reads the same state folder. The token is
        // returned by value, so the caller holds no pointer that came from a store which ends with
        // this method.
        CTokenStore store(CStatePaths(state.Root()));
        const VirtualToken* token = nullptr;
        EXPECT_EQ(store.Load(slotId, token), StoreStatus::Ok);
        return token ? *token : VirtualToken{};
    }

    // The one object that attributes make on a personalized token, as the user.
    StoredObject CreatedAsUser(const std::vector<CK_ATTRIBUTE>& attributes) {
        // Personalized hands back a session without a login, so the user has to log in before a
        // private key can be created.
        const CK_SESSION_HANDLE session = Personalized(1, "Toolpin4");
        EXPECT_EQ(Login(session, CKU_USER, "Toolpin4"), CKR_OK);
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(lib->C_CreateObject(session, attributes.data(), Length(attributes), &handle),
                  CKR_OK);
        const VirtualToken token = Stored(1);
        EXPECT_EQ(token.objects.size(), 1u);
        // The EXPECT before this does not stop the method, so an empty list is caught here before
        // its first element is read.
        if (token.objects.empty()) return {};
        EXPECT_EQ(token.objects[0].handle, handle);
        return token.objects[0];
    }

    SimCredential credential = MakeSimCredential();
};

TEST_F(ObjectStorageTest, EveryAttributeIsKeptByteForByteInItsOrder) {
    // Vendor attributes included.
    const auto certTemplate = credential.CertificateTemplate();
    const auto stored = CreatedAsUser(certTemplate).attributes;
    ASSERT_EQ(stored.size(), certTemplate.size());
    // Both lists are walked with one index, which makes the order part of the check. The ASSERT on
    // the sizes has to come first, or a shorter template would be read past its end.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto* value = static_cast<const CK_BYTE*>(certTemplate[i].pValue);
        EXPECT_EQ(stored[i].type, certTemplate[i].type);
        EXPECT_FALSE(stored[i].sealed);
        EXPECT_EQ(stored[i].value, Bytes(value, value + certTemplate[i].ulValueLen));
    }
}

TEST_F(ObjectStorageTest, KeyComponentsAreKeptOnlyEncrypted) {
    const StoredObject key = CreatedAsUser(credential.PrivateKeyTemplate());
    for (const auto& attribute : key.attributes) {
        // The standard numbers these attribute types one after another, from the private exponent
        // to the coefficient, so a range picks out the six secret components and leaves the
        // modulus and public exponent in the clear.
        const bool secret =
            attribute.type >= CKA_PRIVATE_EXPONENT && attribute.type <= CKA_COEFFICIENT;
        EXPECT_EQ(attribute.sealed, secret) << std::hex << attribute.type;
        if (secret) {
            // For a sealed attribute, size is the length of the plain component while value holds
            // the encrypted bytes, so the two are checked separately.
            EXPECT_EQ(attribute.size, credential.components.at(attribute.type).size());
            EXPECT_NE(attribute.value, credential.components.at(attribute.type));
        }
    }
    // Not a trace of a prime in the file, in any spelling.
    const std::string file = state.ReadTokenFile(1);
    const auto& prime = credential.components.at(CKA_PRIME_1);
    EXPECT_EQ(file.find(HexText(prime)), std::string::npos);
    EXPECT_EQ(file.find(std::string(prime.begin(), prime.end())), std::string::npos);
}

TEST_F(ObjectStorageTest, KeysAndPrivateObjectsNeedTheUserLoggedIn) {
    const CK_SESSION_HANDLE session = Personalized(1, "Toolpin4");
    const auto keyTemplate = credential.PrivateKeyTemplate();
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(lib->C_CreateObject(session, keyTemplate.data(), Length(keyTemplate), &handle),
              CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(session, CKU_SO, FACTORY_SO_PIN), CKR_OK);
    // An SO login does not stand in for the user's: the same template gets the same refusal as
    // with no login.
    EXPECT_EQ(lib->C_CreateObject(session, keyTemplate.data(), Length(keyTemplate), &handle),
              CKR_USER_NOT_LOGGED_IN);
    // A public certificate needs no login at all.
    ASSERT_EQ(lib->C_Logout(session), CKR_OK);
    const auto certTemplate = credential.CertificateTemplate();
    EXPECT_EQ(lib->C_CreateObject(session, certTemplate.data(), Length(certTemplate), &handle),
              CKR_OK);
}

TEST_F(ObjectStorageTest, TemplatesAndSessionsThatCannotCreate) {
    const CK_SESSION_HANDLE readOnly = Open(1, CKF_SERIAL_SESSION);
    const CK_SESSION_HANDLE session = Open(1);
    const CK_OBJECT_CLASS dataClass = CKO_DATA;
    const CK_BBOOL yes = CK_TRUE;
    // pValue is not a pointer to const, hence the casts. This attribute and shortClass point to
    // the same constant and differ only in length: 4 bytes are taken as a class, 2 are not.
    const CK_ATTRIBUTE classOnly = {CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&dataClass), 4};
    const CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char*>("x"), 1};
    const CK_ATTRIBUTE shortClass = {CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&dataClass), 2};
    const CK_ATTRIBUTE nullValue = {CKA_LABEL, nullptr, 3};
    const CK_ATTRIBUTE privateFlag = {CKA_PRIVATE, const_cast<CK_BBOOL*>(&yes), 1};
    struct Case {
        CK_SESSION_HANDLE session;
        std::vector<CK_ATTRIBUTE> attributes;
        CK_RV expected;
    };
    // Each refused case has one thing wrong, so its code can come only from that. A missing class
    // is incomplete, a label given twice is inconsistent, and the private flag alone is enough to
    // require the user.
    const Case cases[] = {
        {readOnly, {classOnly}, CKR_SESSION_READ_ONLY},
        {session, {label}, CKR_TEMPLATE_INCOMPLETE},
        {session, {classOnly, label, label}, CKR_TEMPLATE_INCONSISTENT},
        {session, {shortClass}, CKR_ATTRIBUTE_VALUE_INVALID},
        {session, {classOnly, nullValue}, CKR_ATTRIBUTE_VALUE_INVALID},
        {session, {classOnly, privateFlag}, CKR_USER_NOT_LOGGED_IN},
        {session, {classOnly, label}, CKR_OK},  // a session object, never saved
    };
    for (const auto& c : cases) {
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(
            lib->C_CreateObject(c.session, c.attributes.data(), Length(c.attributes), &handle),
            c.expected);
    }
    // The last case did create an object, so an empty token shows that a session object stays out
    // of the file, besides showing that the refused ones left nothing.
    EXPECT_TRUE(Stored(1).objects.empty());
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(lib->C_CreateObject(session, nullptr, 1, &handle), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(lib->C_CreateObject(session, &classOnly, 1, nullptr), CKR_ARGUMENTS_BAD);
}

}  // namespace
