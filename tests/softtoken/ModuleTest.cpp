// The standard module through its function list, on the token the contract's tests personalize.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ModuleContractSide.h"
#include "OpenSslPtr.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using KeyContext = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DigestContext = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Reports success without handing back a mutex, so it excludes no one. That is enough for the
// initialize test, which looks at which callbacks are given and how the module answers.
CK_RV CreateMutex(void**) {
    return CKR_OK;
}
// Stands in for destroying, locking and unlocking alike, since the three callbacks share one
// signature.
CK_RV MutexCall(void*) {
    return CKR_OK;
}

// Cryptoki takes non-const pointers even for input, so the const is cast away here. The pointer
// goes into the caller's string, which must outlive the call, and the length has to be passed
// beside it.
CK_UTF8CHAR_PTR Chars(const std::string& text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

// Cryptoki text fields have a fixed width, are padded with blanks and carry no terminator, so the
// size must be given. "Zentaro" in 32 bytes has its last non-blank at index 6, and the text is cut
// from 7. In a field of blanks the search gives npos, which plus 1 wraps to 0 and leaves an empty
// string.
std::string FieldText(const unsigned char* field, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(field), size);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The result takes its size from the digest itself: 32 bytes for SHA-256, 48 for SHA-384.
Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
    return out;
}

// The DigestInfo of a SHA-256 digest, as a caller of the raw PKCS #1 mechanism builds it.
Bytes Sha256DigestInfo(const Bytes& data) {
    // A fixed prefix of 19 bytes goes before the 32 of the digest, so the caller gets 51 bytes
    // whatever the length of the data.
    Bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const Bytes digest = Digest(EVP_sha256(), data);
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}

// Gives each test a new token and a module loaded and initialized on it, with helpers that record
// a failure and go on. Helpers that return a CK_RV leave the judging to the test, because some
// tests expect a refusal.
class CModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The token is made before the module is loaded, so the environment already points to its
        // state folder whenever the module looks there.
        token = std::make_unique<CContractToken>();
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the module's names out of the global scope, where they could meet the
        // contract library's.
        handle = ::dlopen(ZTCK201_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        auto* getList =
            reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
        ASSERT_NE(getList, nullptr);
        ASSERT_EQ(getList(&p11), CKR_OK);
        CK_C_INITIALIZE_ARGS args{};
        // Without callbacks, this flag tells the module that several threads may call it and that
        // it may use the system's locks. The threaded test depends on it.
        args.flags = CKF_OS_LOCKING_OK;
        ASSERT_EQ(p11->C_Initialize(&args), CKR_OK);
    }

    void TearDown() override {
        // GoogleTest runs this even when SetUp stopped at a failed assertion, hence the null
        // checks. The list lies inside the module, so finalizing must come before dlclose, and the
        // token goes last, when the module no longer uses its state.
        if (p11 != nullptr) p11->C_Finalize(nullptr);
        if (handle != nullptr) ::dlclose(handle);
        token.reset();
    }

    // Opens a read-only session unless told otherwise. Cryptoki wants CKF_SERIAL_SESSION in every
    // call, so a caller passing its own flags must include it. On failure the test goes on with
    // handle 0, which is no valid session.
    CK_SESSION_HANDLE Open(CK_FLAGS flags = CKF_SERIAL_SESSION) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(p11->C_OpenSession(CContractToken::SLOT, flags, nullptr, nullptr, &session),
                  CKR_OK);
        return session;
    }

    CK_RV Login(CK_SESSION_HANDLE session, const std::string& pin) {
        return p11->C_Login(session, CKU_USER, Chars(pin), pin.size());
    }

    // A login holds for the application's other sessions on the token too, not just for the one
    // returned. A second call without a logout between would therefore fail its expectation.
    CK_SESSION_HANDLE LoggedIn() {
        const CK_SESSION_HANDLE session = Open();
        EXPECT_EQ(Login(session, CContractToken::UserPin()), CKR_OK);
        return session;
    }

    // The pattern is taken by value because the call wants a mutable array. The values it points
    // to stay the caller's and must live until this returns. An empty pattern matches every object
    // the session may see.
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session,
                                       std::vector<CK_ATTRIBUTE> pattern) {
        EXPECT_EQ(p11->C_FindObjectsInit(session, pattern.data(), pattern.size()), CKR_OK);
        // One call fetches at most 16 handles and there is no loop for more, which is plenty for a
        // token with three objects. A test with more objects than that would need a larger number
        // here.
        std::vector<CK_OBJECT_HANDLE> found(16);
        CK_ULONG count = 0;
        EXPECT_EQ(p11->C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
        // A session has one search at a time, so without this the next Find on it would be
        // refused.
        EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
        found.resize(count);
        return found;
    }

    std::vector<CK_OBJECT_HANDLE> FindClass(CK_SESSION_HANDLE session,
                                            CK_OBJECT_CLASS objectClass) {
        // The address is that of the parameter, which lives until Find has returned.
        return Find(session, {{CKA_CLASS, &objectClass, sizeof objectClass}});
    }

    CK_OBJECT_HANDLE KeyLabelled(CK_SESSION_HANDLE session, const std::string& label) {
        CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
        const auto found = Find(session, {{CKA_CLASS, &objectClass, sizeof objectClass},
                                          {CKA_LABEL, Chars(label), label.size()}});
        EXPECT_EQ(found.size(), 1U);
        // An empty result gives the invalid handle, so later calls fail with an error code instead
        // of reading the front of an empty vector.
        return found.empty() ? CK_INVALID_HANDLE : found.front();
    }

    // Asks for the length with a null pointer first, then for the value. A refusal comes back from
    // the first call and leaves the value as it was, so callers see the module's own code for a
    // dead handle or a sensitive attribute.
    CK_RV Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                    Bytes& value) {
        CK_ATTRIBUTE attribute{type, nullptr, 0};
        if (const CK_RV rv = p11->C_GetAttributeValue(session, object, &attribute, 1);
            rv != CKR_OK) {
            return rv;
        }
        value.resize(attribute.ulValueLen);
        attribute.pValue = value.data();
        return p11->C_GetAttributeValue(session, object, &attribute, 1);
    }

    // The flags as the module gives them. The token object's method of the same name asks the
    // contract library instead, and the PIN test compares the two views.
    CK_FLAGS TokenFlags() {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(p11->C_GetTokenInfo(CContractToken::SLOT, &info), CKR_OK);
        return info.flags;
    }

    // The mechanism is a copy because C_SignInit takes a mutable pointer, but a parameter it
    // points to belongs to the caller.
    Bytes Sign(CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
               Bytes data) {
        EXPECT_EQ(p11->C_SignInit(session, &mechanism, key), CKR_OK);
        CK_ULONG length = 0;
        // A null buffer asks for the length and leaves the operation active, so the call below
        // needs no new C_SignInit.
        EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), nullptr, &length), CKR_OK);
        Bytes signature(length);
        // The length goes in as the room in the buffer and comes out as the bytes written.
        EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), signature.data(), &length),
                  CKR_OK);
        signature.resize(length);
        return signature;
    }

    // The expected code is that of the first call, which only asks for the length: a bad
    // cryptogram has to be refused there already. The refusal must also end the operation, since
    // tests start another decryption on the same session straight after.
    Bytes Decrypt(CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                  Bytes cryptogram, CK_RV expected = CKR_OK) {
        EXPECT_EQ(p11->C_DecryptInit(session, &mechanism, key), CKR_OK);
        CK_ULONG length = 0;
        const CK_RV asked =
            p11->C_Decrypt(session, cryptogram.data(), cryptogram.size(), nullptr, &length);
        EXPECT_EQ(asked, expected);
        // Nothing is decrypted after a refusal, expected or not, and the caller gets an empty
        // result.
        if (asked != CKR_OK) return {};
        Bytes plain(length);
        EXPECT_EQ(
            p11->C_Decrypt(session, cryptogram.data(), cryptogram.size(), plain.data(), &length),
            CKR_OK);
        // The length asked for may be larger than the plain text, so the buffer is cut to what was
        // written.
        plain.resize(length);
        return plain;
    }

    // The public key's verdict on a signature, padding and digest set by prepare.
    template <typename Prepare>
    bool Verifies(const Bytes& signature, const Bytes& signed_, Prepare prepare) {
        KeyContext context(EVP_PKEY_CTX_new(token->Key(), nullptr));
        if (!context || EVP_PKEY_verify_init(context.get()) != 1) return false;
        // Padding and digest can be set only once the context has been initialized for verifying,
        // so this cannot move up. The signed bytes passed in are the digest, not the message.
        prepare(context.get());
        // A mismatch gives 0 and an error a negative number, and both count as not verified.
        return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), signed_.data(),
                               signed_.size()) == 1;
    }

    // Encrypts with the public half of the token's key pair, so the module can be tested on
    // cryptograms it did not make itself. As in Verifies, prepare has to run after the init call.
    template <typename Prepare>
    Bytes Encrypt(const Bytes& plain, Prepare prepare) {
        KeyContext context(EVP_PKEY_CTX_new(token->Key(), nullptr));
        EXPECT_EQ(EVP_PKEY_encrypt_init(context.get()), 1);
        prepare(context.get());
        std::size_t length = 0;
        EXPECT_EQ(EVP_PKEY_encrypt(context.get(), nullptr, &length, plain.data(), plain.size()), 1);
        Bytes out(length);
        EXPECT_EQ(EVP_PKEY_encrypt(context.get(), out.data(), &length, plain.data(), plain.size()),
                  1);
        out.resize(length);
        return out;
    }

    // Also holds the key pair and certificate that the module's answers are checked against.
    std::unique_ptr<CContractToken> token;
    void* handle = nullptr;
    // Points into the loaded module and is not freed here; it is dangling once the handle is
    // closed.
    CK_FUNCTION_LIST_PTR p11 = nullptr;
};

TEST_F(CModuleTest, EveryCallIsInTheListAndTheOthersAreRefused) {
    // The list after its version is nothing but function pointers.
    const auto* first = reinterpret_cast<const unsigned char*>(&p11->C_Initialize);
    // The walk starts at C_Initialize, past the version and any alignment padding after it, and
    // stops at the end of the structure.
    const auto* end = reinterpret_cast<const unsigned char*>(p11) + sizeof(CK_FUNCTION_LIST);
    for (const unsigned char* entry = first; entry < end; entry += sizeof(void*)) {
        void* pointer = nullptr;
        // Copying the bytes avoids reading a function pointer through another pointer type. The
        // index in the message counts from C_Initialize as 0.
        std::memcpy(&pointer, entry, sizeof pointer);
        EXPECT_NE(pointer, nullptr)
            << "entry " << (entry - first) / static_cast<std::ptrdiff_t>(sizeof(void*));
    }
    EXPECT_EQ(p11->version.major, 2);
    // A read-write session, so that the refusals below are not owed to the session being
    // read-only.
    const CK_SESSION_HANDLE session = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_BYTE buffer[16] = {};
    EXPECT_EQ(p11->C_InitToken(CContractToken::SLOT, buffer, 4, buffer),
              CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_InitPIN(session, buffer, 4), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_CreateObject(session, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_DestroyObject(session, 1), CKR_FUNCTION_NOT_SUPPORTED);
    // This one has a code of its own, which says the token has no random generator, in line with
    // the missing CKF_RNG in the flags the token test expects.
    EXPECT_EQ(p11->C_GenerateRandom(session, buffer, sizeof buffer), CKR_RANDOM_NO_RNG);
    EXPECT_EQ(p11->C_EncryptInit(session, nullptr, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_VerifyInit(session, nullptr, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(CModuleTest, InitializeRefusesWhatItCannotHonour) {
    // SetUp has already initialized the module, and each case below has to start from an
    // uninitialized one.
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    struct Case {
        const char* what;
        bool mutexes;
        // How many of the four callbacks are set, four or two; it matters only where mutexes is
        // true.
        int given;
        CK_FLAGS flags;
        CK_RV expected;
    };
    // Callbacks without the system flag force the application's locks, which the module declines.
    // With the flag as well it may choose the system's. Half a set of callbacks is wrong whatever
    // the flags say, and neither callbacks nor flag promises a single thread.
    const Case cases[] = {
        {"only the application's locks", true, 4, 0, CKR_CANT_LOCK},
        {"some locking functions", true, 2, CKF_OS_LOCKING_OK, CKR_ARGUMENTS_BAD},
        {"the application's or the system's", true, 4, CKF_OS_LOCKING_OK, CKR_OK},
        {"the system's", false, 0, CKF_OS_LOCKING_OK, CKR_OK},
        {"no threads", false, 0, 0, CKR_OK},
    };
    for (const Case& c : cases) {
        CK_C_INITIALIZE_ARGS args{};
        args.flags = c.flags;
        if (c.mutexes) {
            args.CreateMutex = CreateMutex;
            args.DestroyMutex = MutexCall;
            args.LockMutex = c.given == 4 ? MutexCall : nullptr;
            args.UnlockMutex = c.given == 4 ? MutexCall : nullptr;
        }
        EXPECT_EQ(p11->C_Initialize(&args), c.expected) << c.what;
        if (c.expected == CKR_OK) {
            // Finalizing restores the uninitialized state for the next case. A refused case must
            // leave that state too, or the case after it would be told the module is already
            // initialized.
            EXPECT_EQ(p11->C_Initialize(&args), CKR_CRYPTOKI_ALREADY_INITIALIZED) << c.what;
            EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK) << c.what;
        }
    }
    CK_C_INITIALIZE_ARGS reserved{};
    // Cryptoki wants this field null, so any other pointer will do; its own address is at hand.
    reserved.pReserved = &reserved;
    EXPECT_EQ(p11->C_Initialize(&reserved), CKR_ARGUMENTS_BAD);
    // Null arguments mean use by one thread. The module stays initialized for TearDown to
    // finalize.
    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
}

// The slot number at the end is 1 with bit 32 set, 4294967297. Cut to 32 bits it would be 1 again
// and find the token, so it shows that the module checks the range before narrowing.
TEST_F(CModuleTest, TokenTellsTheMakersFactsAndItsPinState) {
    CK_INFO info{};
    ASSERT_EQ(p11->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(FieldText(info.manufacturerID, 32), "Zentaro");
    CK_TOKEN_INFO tokenInfo{};
    ASSERT_EQ(p11->C_GetTokenInfo(CContractToken::SLOT, &tokenInfo), CKR_OK);
    EXPECT_EQ(FieldText(tokenInfo.label, 32), "Personalized");
    EXPECT_EQ(FieldText(tokenInfo.manufacturerID, 32), "Zentaro");
    EXPECT_FALSE(FieldText(tokenInfo.model, 16).empty());
    EXPECT_FALSE(FieldText(tokenInfo.serialNumber, 16).empty());
    const CK_FLAGS expected = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    // The flags are compared whole, so an extra one, such as a low PIN count on a new token, fails
    // as well as a missing one.
    EXPECT_EQ(tokenInfo.flags, expected);
    EXPECT_EQ(tokenInfo.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    CK_ULONG count = 0;
    ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    EXPECT_NE(std::find(slots.begin(), slots.end(), CContractToken::SLOT), slots.end());
    // A slot number the contract's 32 bits cannot hold names no slot.
    EXPECT_EQ(p11->C_GetTokenInfo(CK_SLOT_ID{1} << 32 | CContractToken::SLOT, &tokenInfo),
              CKR_SLOT_ID_INVALID);
}

TEST_F(CModuleTest, PrivateObjectsOnlyAfterTheUsersLogin) {
    const CK_SESSION_HANDLE session = Open();
    // Before the login a search for private keys succeeds and finds nothing; hiding them is not an
    // error.
    EXPECT_TRUE(FindClass(session, CKO_PRIVATE_KEY).empty());
    EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 1U);
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
    ASSERT_EQ(Login(session, CContractToken::UserPin()), CKR_OK);
    ASSERT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(FindClass(session, CKO_PRIVATE_KEY).size(), 2U);
    // Two private keys and one certificate; the token shows no public key objects.
    EXPECT_EQ(Find(session, {}).size(), 3U);
    // Taken while logged in so that it can be tried after the logout, when the old handle must no
    // longer reach the object.
    const CK_OBJECT_HANDLE key = KeyLabelled(session, CContractToken::SigningLabel());
    ASSERT_EQ(p11->C_Logout(session), CKR_OK);
    EXPECT_TRUE(FindClass(session, CKO_PRIVATE_KEY).empty());
    Bytes value;
    EXPECT_EQ(Attribute(session, key, CKA_LABEL, value), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(CModuleTest, SecretComponentsAreSensitiveAndTheRestReadable) {
    const CK_SESSION_HANDLE session = LoggedIn();
    const CK_OBJECT_HANDLE key = KeyLabelled(session, CContractToken::SigningLabel());
    for (const CK_ATTRIBUTE_TYPE type : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                         CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        // The zeroed buffer has room for a value of 4096 bits, so the refusal is not about size,
        // and a single leaked non-zero byte would show in the comparison below.
        std::array<CK_BYTE, 512> buffer{};
        CK_ATTRIBUTE attribute{type, buffer.data(), buffer.size()};
        EXPECT_EQ(p11->C_GetAttributeValue(session, key, &attribute, 1), CKR_ATTRIBUTE_SENSITIVE)
            << type;
        EXPECT_EQ(attribute.ulValueLen, CK_UNAVAILABLE_INFORMATION) << type;
        EXPECT_EQ(buffer, (std::array<CK_BYTE, 512>{})) << type;
    }
    // One sensitive attribute among others leaves the others answered.
    CK_OBJECT_CLASS objectClass = 0;
    // These start as the opposite of the answer expected, so a value the module failed to write is
    // noticed.
    CK_BBOOL sensitive = CK_FALSE;
    CK_BBOOL extractable = CK_TRUE;
    CK_BBOOL sign = CK_FALSE;
    CK_ULONG bits = 0;
    std::array<CK_BYTE, 512> exponent{};
    // The sensitive attribute stands second, so the four after it prove that the module goes on
    // past it.
    std::vector<CK_ATTRIBUTE> mixed = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                       {CKA_PRIVATE_EXPONENT, exponent.data(), exponent.size()},
                                       {CKA_SENSITIVE, &sensitive, 1},
                                       {CKA_EXTRACTABLE, &extractable, 1},
                                       {CKA_SIGN, &sign, 1},
                                       {CKA_MODULUS_BITS, &bits, sizeof bits}};
    EXPECT_EQ(p11->C_GetAttributeValue(session, key, mixed.data(), mixed.size()),
              CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(objectClass, CKO_PRIVATE_KEY);
    EXPECT_EQ(mixed[0].ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(sensitive, CK_TRUE);
    EXPECT_EQ(extractable, CK_FALSE);
    EXPECT_EQ(sign, CK_TRUE);
    EXPECT_EQ(bits, static_cast<CK_ULONG>(EVP_PKEY_get_bits(token->Key())));
    Bytes modulus;
    ASSERT_EQ(Attribute(session, key, CKA_MODULUS, modulus), CKR_OK);
    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(token->Key(), "n", &n), 1);
    // Cryptoki gives big integers with the high byte first and no leading zeros, which is the form
    // BN_bn2bin writes into a buffer of BN_num_bytes.
    Bytes expected(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, expected.data());
    BN_free(n);
    EXPECT_EQ(modulus, expected);
}

TEST_F(CModuleTest, CertificateAnswersWithItsOwnNames) {
    const CK_SESSION_HANDLE session = Open();
    const auto certificates = FindClass(session, CKO_CERTIFICATE);
    ASSERT_EQ(certificates.size(), 1U);
    Bytes value;
    ASSERT_EQ(Attribute(session, certificates[0], CKA_VALUE, value), CKR_OK);
    EXPECT_EQ(value, token->Certificate());
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char* cursor = value.data();
    OpenSslPtr<X509, X509_free> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(value.size())));
    ASSERT_TRUE(certificate);
    // Starting from null makes OpenSSL allocate the buffer, which is copied and then released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(X509_get_subject_name(certificate.get()), &der);
    const Bytes subject(der, der + length);
    OPENSSL_free(der);
    Bytes answered;
    ASSERT_EQ(Attribute(session, certificates[0], CKA_SUBJECT, answered), CKR_OK);
    EXPECT_EQ(answered, subject);
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    ASSERT_EQ(Find(session, {{CKA_CERTIFICATE_TYPE, &type, sizeof type}}).size(), 1U);
    // A key pair's objects share an id of their own, the SHA-1 of the modulus, by which clients
    // pair a certificate with its key.
    Bytes id;
    ASSERT_EQ(Attribute(session, certificates[0], CKA_ID, id), CKR_OK);
    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(token->Key(), "n", &n), 1);
    Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    Bytes expected(SHA_DIGEST_LENGTH);
    SHA1(modulus.data(), modulus.size(), expected.data());
    EXPECT_EQ(id, expected);
    // A second session is opened for the login, because the first was public until now and private
    // keys would not be found.
    const CK_SESSION_HANDLE user = LoggedIn();
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // Both private keys come from the same pair, so they share the modulus and with it the id.
    EXPECT_EQ(Find(user, {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id.data(), id.size()}})
                  .size(),
              2U);
}

// One row of the signature test. In a raw case the caller hashes and the token only pads and
// signs; otherwise the token gets the whole message.
struct SignCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    const EVP_MD* hash;  // hashed by the token, or the digest a raw mechanism is given
    bool pss;
    bool raw;
};

TEST_F(CModuleTest, SignaturesVerifyWithOpenSsl) {
    const CK_SESSION_HANDLE session = LoggedIn();
    const CK_OBJECT_HANDLE key = KeyLabelled(session, CContractToken::SigningLabel());
    // 300 bytes are more than one block of either hash, so hashing has to run over several blocks.
    const Bytes data(300, 0x5A);
    const SignCase cases[] = {
        {"RSA_PKCS", CKM_RSA_PKCS, EVP_sha256(), false, true},
        {"SHA256_RSA_PKCS", CKM_SHA256_RSA_PKCS, EVP_sha256(), false, false},
        {"SHA384_RSA_PKCS", CKM_SHA384_RSA_PKCS, EVP_sha384(), false, false},
        {"RSA_PKCS_PSS", CKM_RSA_PKCS_PSS, EVP_sha256(), true, true},
        {"SHA256_RSA_PKCS_PSS", CKM_SHA256_RSA_PKCS_PSS, EVP_sha256(), true, false},
    };
    for (const SignCase& c : cases) {
        // The salt is as long as a SHA-256 digest, and both PSS rows use that hash. The verifying
        // side below must name the same 32.
        CK_RSA_PKCS_PSS_PARAMS pss{CKM_SHA256, CKG_MGF1_SHA256, 32};
        CK_MECHANISM mechanism{c.mechanism, c.pss ? &pss : nullptr, c.pss ? sizeof pss : 0};
        Bytes given = data;
        // The two raw mechanisms want different input: PSS the bare 32-byte digest, PKCS #1 the 51
        // bytes of the DigestInfo.
        if (c.raw) given = c.pss ? Digest(c.hash, data) : Sha256DigestInfo(data);
        const Bytes signature = Sign(session, mechanism, key, given);
        EXPECT_EQ(signature.size(), static_cast<std::size_t>(EVP_PKEY_get_size(token->Key())))
            << c.name;
        const Bytes digest = Digest(c.hash, data);
        EXPECT_TRUE(Verifies(signature, digest, [&](EVP_PKEY_CTX* context) {
            EVP_PKEY_CTX_set_signature_md(context, c.hash);
            EVP_PKEY_CTX_set_rsa_padding(context,
                                         c.pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
            if (c.pss) EVP_PKEY_CTX_set_rsa_pss_saltlen(context, 32);
        })) << c.name;
        // The same signature in parts, where the token hashes.
        if (c.raw || c.pss) continue;
        // PSS is left out of this part because its random salt makes two signatures of the same
        // data differ. The first piece of 100 bytes ends inside a hash block, so the rest must be
        // carried over to the next call.
        ASSERT_EQ(p11->C_SignInit(session, &mechanism, key), CKR_OK);
        ASSERT_EQ(p11->C_SignUpdate(session, given.data(), 100), CKR_OK);
        ASSERT_EQ(p11->C_SignUpdate(session, given.data() + 100, given.size() - 100), CKR_OK);
        Bytes parts(signature.size());
        // One byte is too little, so the call returns the length needed and keeps the operation
        // active. The next call then succeeds with that length, and its success ends the
        // operation.
        CK_ULONG length = 1;
        EXPECT_EQ(p11->C_SignFinal(session, parts.data(), &length), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, signature.size());
        ASSERT_EQ(p11->C_SignFinal(session, parts.data(), &length), CKR_OK);
        EXPECT_EQ(parts, signature) << c.name;  // PKCS #1 v1.5 is deterministic
        EXPECT_EQ(p11->C_SignFinal(session, parts.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    }
}

TEST_F(CModuleTest, KeysServeOnlyTheirUserAndTheirPurpose) {
    const CK_SESSION_HANDLE session = LoggedIn();
    const CK_OBJECT_HANDLE signing = KeyLabelled(session, CContractToken::SigningLabel());
    const CK_OBJECT_HANDLE decrypting = KeyLabelled(session, CContractToken::DecryptingLabel());
    // Each refused init below must leave no operation behind, or the next would answer that one is
    // active and not with its own reason.
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(p11->C_DecryptInit(session, &pkcs, signing), CKR_KEY_FUNCTION_NOT_PERMITTED);
    CK_MECHANISM digest{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(p11->C_SignInit(session, &digest, signing), CKR_MECHANISM_INVALID);
    CK_MECHANISM oaep{CKM_RSA_PKCS_OAEP, nullptr, 0};
    EXPECT_EQ(p11->C_DecryptInit(session, &oaep, decrypting), CKR_MECHANISM_PARAM_INVALID);
    // These parameters agree with each other but not with the SHA-256 in the mechanism's name.
    CK_RSA_PKCS_PSS_PARAMS sha1{CKM_SHA_1, CKG_MGF1_SHA1, 20};
    CK_MECHANISM mismatched{CKM_SHA256_RSA_PKCS_PSS, &sha1, sizeof sha1};
    EXPECT_EQ(p11->C_SignInit(session, &mismatched, signing), CKR_MECHANISM_PARAM_INVALID);
    // The salt has to fit into the encoded block beside the digest and two more bytes. With a
    // 2048-bit key that leaves 256 - 32 - 2 = 222, far below 1000.
    CK_RSA_PKCS_PSS_PARAMS salty{CKM_SHA256, CKG_MGF1_SHA256, 1000};
    CK_MECHANISM tooSalty{CKM_RSA_PKCS_PSS, &salty, sizeof salty};
    EXPECT_EQ(p11->C_SignInit(session, &tooSalty, signing), CKR_MECHANISM_PARAM_INVALID);
    // A raw signature of more than the padding leaves room for ends the operation.
    ASSERT_EQ(p11->C_SignInit(session, &pkcs, signing), CKR_OK);
    EXPECT_EQ(p11->C_SignInit(session, &pkcs, signing), CKR_OPERATION_ACTIVE);
    // PKCS #1 v1.5 padding takes at least 11 bytes, so the key size less 10 is one byte too many:
    // 246 where a 2048-bit key allows 245.
    Bytes tooLong(static_cast<std::size_t>(EVP_PKEY_get_size(token->Key())) - 10, 1);
    Bytes signature(512);
    CK_ULONG length = signature.size();
    EXPECT_EQ(p11->C_Sign(session, tooLong.data(), tooLong.size(), signature.data(), &length),
              CKR_DATA_LEN_RANGE);
    // Ten bytes would fit, so this refusal shows that the failed call ended the operation.
    EXPECT_EQ(p11->C_Sign(session, tooLong.data(), 10, signature.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(p11->C_Logout(session), CKR_OK);
    // The key handle is the one from before the logout, yet the answer here names the missing
    // login, while reading an attribute through such a handle answers that the handle is invalid.
    EXPECT_EQ(p11->C_SignInit(session, &pkcs, signing), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(CModuleTest, DecryptsWhatOpenSslEncrypted) {
    const CK_SESSION_HANDLE session = LoggedIn();
    const CK_OBJECT_HANDLE key = KeyLabelled(session, CContractToken::DecryptingLabel());
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'k', 'e', 'y'};
    const Bytes pkcsCryptogram = Encrypt(secret, [](EVP_PKEY_CTX* context) {
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    });
    EXPECT_EQ(Decrypt(session, {CKM_RSA_PKCS, nullptr, 0}, key, pkcsCryptogram), secret);

    std::string label = "context";
    const Bytes oaepCryptogram = Encrypt(secret, [&](EVP_PKEY_CTX* context) {
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha256());
        EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256());
        // The context takes ownership of the label and frees it, so it gets an OpenSSL-allocated
        // copy and not the string's own buffer.
        EVP_PKEY_CTX_set0_rsa_oaep_label(context, OPENSSL_strdup(label.c_str()),
                                         static_cast<int>(label.size()));
    });
    // The parameters point into the string instead of copying it, so a later change of its text
    // changes what the module is given.
    CK_RSA_PKCS_OAEP_PARAMS oaep{CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, label.data(),
                                 label.size()};
    CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &oaep, sizeof oaep};
    EXPECT_EQ(Decrypt(session, mechanism, key, oaepCryptogram), secret);
    // Another label, or a changed cryptogram, opens nothing.
    label = "another";
    // Both labels have seven characters, so the string keeps its buffer, and the pointer and
    // length in the parameters now describe the new label.
    Decrypt(session, mechanism, key, oaepCryptogram, CKR_ENCRYPTED_DATA_INVALID);
    Bytes changed = pkcsCryptogram;
    // The length stays right, so the refusal has to come from the content. The shortened
    // cryptogram below is the opposite case and gets the length's own code.
    changed[5] ^= 1;
    Decrypt(session, {CKM_RSA_PKCS, nullptr, 0}, key, changed, CKR_ENCRYPTED_DATA_INVALID);
    const Bytes shortened(pkcsCryptogram.begin(), pkcsCryptogram.end() - 1);
    Decrypt(session, {CKM_RSA_PKCS, nullptr, 0}, key, shortened, CKR_ENCRYPTED_DATA_LEN_RANGE);
}

// Five bad PINs in a row lock the token, no matter which library they went through. The test
// counts two and clears them, then counts four through the module and the fifth through the
// contract.
TEST_F(CModuleTest, BadPinsCountWithTheContractsAndLockTogether) {
    const CK_SESSION_HANDLE session = Open();
    const std::string wrong = "Wrongpin9";
    ASSERT_EQ(Login(session, wrong), CKR_PIN_INCORRECT);
    // An open session of the module would make the contract's login answer that a session exists,
    // not judge the PIN.
    ASSERT_EQ(p11->C_CloseSession(session), CKR_OK);
    // While the module holds no session, the contract's calls have the token.
    EXPECT_EQ(token->Login(wrong), CKR_PIN_INCORRECT);
    EXPECT_EQ(TokenFlags() & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY),
              CKF_USER_PIN_COUNT_LOW);
    // A right PIN through the contract clears what both counted.
    EXPECT_EQ(token->Login(CContractToken::UserPin()), CKR_OK);
    EXPECT_EQ(TokenFlags() & CKF_USER_PIN_COUNT_LOW, 0U);

    CK_SESSION_HANDLE again = Open();
    // Four of the five tries are used up, which leaves one and so sets the final-try flag beside
    // the low count.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Login(again, wrong), CKR_PIN_INCORRECT);
    EXPECT_EQ(
        TokenFlags() & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED),
        CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
    ASSERT_EQ(p11->C_CloseSession(again), CKR_OK);
    EXPECT_NE(token->TokenFlags() & CKF_USER_PIN_FINAL_TRY, 0U);
    // The try that locks the token is still answered as a wrong PIN; the lock shows from the next
    // login on, even with the right PIN.
    EXPECT_EQ(token->Login(wrong), CKR_PIN_INCORRECT);
    EXPECT_EQ(token->Login(CContractToken::UserPin()), CKR_PIN_LOCKED);
    again = Open();
    EXPECT_EQ(Login(again, CContractToken::UserPin()), CKR_PIN_LOCKED);
    EXPECT_NE(TokenFlags() & CKF_USER_PIN_LOCKED, 0U);
}

TEST_F(CModuleTest, TokenHeldByTheModuleIsBusyForTheContract) {
    // Merely opening a session takes the token, without a login, and closing the last one gives it
    // back.
    const CK_SESSION_HANDLE session = Open();
    EXPECT_EQ(token->Login(CContractToken::UserPin()), CKR_SESSION_EXISTS);
    ASSERT_EQ(p11->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(token->Login(CContractToken::UserPin()), CKR_OK);
}

TEST_F(CModuleTest, AnotherProcessesSessionIsWaitedOutForAWhile) {
    ASSERT_TRUE(token->HoldElsewhere());
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        token->ReleaseElsewhere();
    });
    // The clock starts after the thread does, so part of its 500 ms may have gone by; asking for
    // 400 leaves room for that.
    const auto start = std::chrono::steady_clock::now();
    CK_SESSION_HANDLE session = 0;
    // An EXPECT and not an ASSERT, because returning from the test before the join would destroy a
    // running thread object and end the program.
    EXPECT_EQ(
        p11->C_OpenSession(CContractToken::SLOT, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
        CKR_OK);
    release.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    // The module must let go of the token before another process can hold it again.
    ASSERT_EQ(p11->C_CloseSession(session), CKR_OK);
    // A program that keeps its session is not waited for without end.
    ASSERT_TRUE(token->HoldElsewhere());
    // No thread releases the token this time, so the call has to give up by itself. The hold lasts
    // until the token object goes in TearDown.
    EXPECT_EQ(
        p11->C_OpenSession(CContractToken::SLOT, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
        CKR_SESSION_COUNT);
    // The token's facts need no session, and so no hold.
    EXPECT_NE(TokenFlags() & CKF_TOKEN_INITIALIZED, 0U);
}

TEST_F(CModuleTest, AForkedChildInitialisesForItself) {
    const CK_SESSION_HANDLE session = LoggedIn();
    // The child gets a copy of the module's memory, in which it looks initialized and logged in.
    // The module has to notice that the process is another one.
    const pid_t child = ::fork();
    if (child == 0) {
        // The parent's sessions and login are not the child's.
        CK_SESSION_INFO info{};
        CK_TOKEN_INFO tokenInfo{};
        // GoogleTest failures recorded in the child would be lost with it, so the number of the
        // first failed step travels back as the exit status. Leaving by _exit keeps the child from
        // running the fixture's TearDown and the remaining tests.
        int code = 0;
        if (p11->C_GetSessionInfo(session, &info) != CKR_CRYPTOKI_NOT_INITIALIZED) code = 1;
        if (code == 0 && p11->C_Initialize(nullptr) != CKR_OK) code = 2;
        if (code == 0 && p11->C_GetSessionInfo(session, &info) != CKR_SESSION_HANDLE_INVALID) {
            code = 3;
        }
        if (code == 0 && p11->C_GetTokenInfo(CContractToken::SLOT, &tokenInfo) != CKR_OK) code = 4;
        ::_exit(code);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // What the child did must not have touched the parent, whose session is still open and logged
    // in.
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
}

TEST_F(CModuleTest, UserChangesThePinTheContractThenTakes) {
    const std::string next = "Newpin77";
    const CK_SESSION_HANDLE readOnly = Open();
    const std::string pin = CContractToken::UserPin();
    EXPECT_EQ(p11->C_SetPIN(readOnly, Chars(pin), pin.size(), Chars(next), next.size()),
              CKR_SESSION_READ_ONLY);
    const CK_SESSION_HANDLE session = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    // A wrong old PIN here counts as a bad try just as in a login, which the flag below confirms.
    EXPECT_EQ(p11->C_SetPIN(session, Chars(next), next.size(), Chars(next), next.size()),
              CKR_PIN_INCORRECT);
    EXPECT_NE(TokenFlags() & CKF_USER_PIN_COUNT_LOW, 0U);
    // The session has not logged in; the old PIN alone permits the change.
    ASSERT_EQ(p11->C_SetPIN(session, Chars(pin), pin.size(), Chars(next), next.size()), CKR_OK);
    ASSERT_EQ(Login(session, next), CKR_OK);
    // The keys the old PIN opened open with the new one.
    const CK_OBJECT_HANDLE key = KeyLabelled(session, CContractToken::SigningLabel());
    EXPECT_EQ(Sign(session, {CKM_SHA256_RSA_PKCS, nullptr, 0}, key, Bytes(10, 1)).size(),
              static_cast<std::size_t>(EVP_PKEY_get_size(token->Key())));
    // Closes the read-only session as well, since either one would keep the contract's logins
    // below from the token.
    p11->C_CloseAllSessions(CContractToken::SLOT);
    EXPECT_EQ(token->Login(pin), CKR_PIN_INCORRECT);
    EXPECT_EQ(token->Login(next), CKR_OK);
}

TEST_F(CModuleTest, ThreadsSignAtOnceWithTheSystemsLocks) {
    // This session stays open while the threads work. Their sessions share its login, and closing
    // the last session would log the user out.
    const CK_SESSION_HANDLE first = LoggedIn();
    const CK_OBJECT_HANDLE key = KeyLabelled(first, CContractToken::SigningLabel());
    constexpr int THREADS = 4;
    constexpr int SIGNATURES = 15;
    std::atomic<int> verified = 0;
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        // The loop variable is captured by value because it changes while the threads run. The
        // rest goes by reference, which holds because the threads are joined before the test
        // returns.
        threads.emplace_back([&, t] {
            CK_SESSION_HANDLE session = 0;
            if (p11->C_OpenSession(CContractToken::SLOT, CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &session) != CKR_OK) {
                return;
            }
            for (int i = 0; i < SIGNATURES; ++i) {
                // Lengths run from 0 to 14 in the first thread, 100 to 114 in the second and so
                // on, with another fill byte for each. Data mixed up between sessions would then
                // give a signature that does not verify, and the first message of all is an empty
                // one.
                const Bytes data(static_cast<std::size_t>(t * 100 + i), static_cast<CK_BYTE>(t));
                CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
                // A failed step skips its count instead of stopping the thread, so it shows in the
                // total.
                if (p11->C_SignInit(session, &mechanism, key) != CKR_OK) continue;
                Bytes signature(512);
                CK_ULONG length = signature.size();
                if (p11->C_Sign(session, const_cast<CK_BYTE*>(data.data()), data.size(),
                                signature.data(), &length) != CKR_OK) {
                    continue;
                }
                signature.resize(length);
                // Each call makes a context of its own, so the threads share nothing but the
                // public key.
                if (Verifies(signature, Digest(EVP_sha256(), data), [](EVP_PKEY_CTX* context) {
                        EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
                        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
                    })) {
                    ++verified;
                }
            }
            p11->C_CloseSession(session);
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads with fifteen signatures each make 60; one refused or wrong signature, or a
    // session that did not open, leaves the sum short.
    EXPECT_EQ(verified, THREADS * SIGNATURES);
}

}  // namespace
