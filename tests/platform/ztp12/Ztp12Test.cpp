/*
 * Writes PKCS#12 files into a temporary folder, loads them with ParseP12File and compares the
 * filled record with the keys and certificates the files were made from. The credentials are
 * created once for the suite and shared, while each test has its own folder. A ParsedRecord starts
 * zeroed and gives its blocks back through FreeP12Memory, also when an ASSERT ends the test early.
 * Tests that change the user or the environment parse in a child process.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "FileBytes.h"
#include "GiveUpRoot.h"
#include "OpenSslPtr.h"
#include "TempDir.h"
#include "TestPki.h"
#include "ztp12.h"

namespace {

using TestPki::Bytes;
using TestPki::P12Cipher;

// A null pointer gives empty Bytes whatever the length says, so an unused slot can be compared
// with Bytes{}.
Bytes Block(const unsigned char* data, uint32_t length) {
    return data != nullptr ? Bytes(data, data + length) : Bytes{};
}

// Reads the raw bytes, so leftover pointers, lengths and padding all count. A record checked here
// should be cleared with memset, which sets the padding too.
bool IsAllZero(const CertAndKeys_tag& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    return std::all_of(bytes, bytes + sizeof record, [](unsigned char b) { return b == 0; });
}

// The parsed record, released through the library at the end of the test.
struct ParsedRecord {
    ParsedRecord() { std::memset(&record, 0, sizeof record); }
    ~ParsedRecord() { FreeP12Memory(&record); }
    CertAndKeys_tag record;
};

// A root CA, an intermediate CA under it, a leaf under the intermediate, and an unrelated CA.
class Ztp12Test : public ::testing::Test {
protected:
    // The order is fixed: root signs the intermediate, which issues both leaves. Tests share these
    // objects, so none may change them.
    static void SetUpTestSuite() {
        root = new TestPki::Credential(TestPki::MakeCa("Root CA"));
        intermediate = new TestPki::Credential(TestPki::MakeCa("Intermediate CA", root));
        leaf = new TestPki::Credential(TestPki::IssueLeaf(*intermediate, "Test User"));
        unrelated = new TestPki::Credential(TestPki::MakeCa("Other CA"));
        otherLeaf = new TestPki::Credential(TestPki::IssueLeaf(*intermediate, "Other User"));
    }
    static void TearDownTestSuite() {
        for (auto* credential : {root, intermediate, leaf, unrelated, otherLeaf}) delete credential;
    }

    // Uses EXPECT because ASSERT needs a function returning void; after a failed write the path
    // still comes back. Writing a name again must replace the earlier file, as the chain test
    // reuses one name.
    std::string Write(const std::string& name, const TestPki::P12Content& content,
                      P12Cipher cipher = P12Cipher::Aes256, const std::string& password = "pw") {
        std::string path = dir.File(name);
        EXPECT_TRUE(TestPki::WriteP12(path, content, password, cipher)) << name;
        return path;
    }
    // Adds a MAC under macPassword, which may differ from the password of the encrypted bags, and
    // writes the DER encoding. An ASSERT here ends this helper, not the test that called it.
    static void WriteWithMac(const std::string& path, PKCS12* p12, const char* macPassword) {
        ASSERT_NE(p12, nullptr);
        ASSERT_EQ(PKCS12_set_mac(p12, macPassword, -1, nullptr, 0, 2048, EVP_sha256()), 1);
        unsigned char* der = nullptr;
        // With der null, i2d_PKCS12 allocates the buffer, which then has to go back through
        // OPENSSL_free.
        const int length = i2d_PKCS12(p12, &der);
        WriteBytes(path, Bytes(der, der + length));
        OPENSSL_free(der);
    }
    // Contents encrypted under one password and a MAC under another: the MAC check passes and
    // the decryption fails, as with a file damaged by a faulty writer.
    void WriteMismatchedMac(const std::string& path) const {
        // The MAC iteration count of -1 makes PKCS12_create leave the MAC out, so that
        // WriteWithMac can add one under another password.
        OpenSslPtr<PKCS12, PKCS12_free> p12(
            PKCS12_create("pw", nullptr, leaf->key.get(), leaf->cert.get(), nullptr,
                          NID_aes_256_cbc, NID_aes_256_cbc, 2048, -1, 0));
        WriteWithMac(path, p12.get(), "mac");
    }
    // Two keys, each beside its certificate, as an export of a whole key store writes them.
    void WriteTwoKeys(const std::string& path) const {
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        for (const TestPki::Credential* credential : {leaf, otherLeaf}) {
            ASSERT_NE(PKCS12_add_cert(&bags, credential->cert.get()), nullptr);
            ASSERT_NE(PKCS12_add_key(&bags, credential->key.get(), 0, 2048, NID_aes_256_cbc, "pw"),
                      nullptr);
        }
        STACK_OF(PKCS7)* safes = nullptr;
        // The -1 stores the safe unencrypted: the keys are already encrypted bag by bag under
        // "pw", and the certificates stay readable.
        ASSERT_EQ(PKCS12_add_safe(&safes, bags, -1, 0, nullptr), 1);
        // The safe holds an encoding of the bags, not the bags themselves, so they still have to
        // be freed here. The same goes for safes after PKCS12_add_safes.
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        OpenSslPtr<PKCS12, PKCS12_free> p12(PKCS12_add_safes(safes, 0));
        sk_PKCS7_pop_free(safes, PKCS7_free);
        WriteWithMac(path, p12.get(), "pw");
    }
    TestPki::P12Content LeafWith(std::vector<X509*> chain) const {
        return {leaf->key.get(), leaf->cert.get(), std::move(chain)};
    }

    static TestPki::Credential* root;
    static TestPki::Credential* intermediate;
    static TestPki::Credential* leaf;
    static TestPki::Credential* unrelated;
    static TestPki::Credential* otherLeaf;
    CTempDir dir;
};

TestPki::Credential* Ztp12Test::root = nullptr;
TestPki::Credential* Ztp12Test::intermediate = nullptr;
TestPki::Credential* Ztp12Test::leaf = nullptr;
TestPki::Credential* Ztp12Test::unrelated = nullptr;
TestPki::Credential* Ztp12Test::otherLeaf = nullptr;

// The empty password serves twice, for an encrypted file and for one without encryption. The
// single further certificate must land in chainCert2 and leave chainCert1 null with length 0.
TEST_F(Ztp12Test, LoadsFilesOfEveryEraAndWithoutPassword) {
    struct Case {
        const char* name;
        P12Cipher cipher;
        const char* password;
    };
    const Case cases[] = {
        {"aes.p12", P12Cipher::Aes256, "pw"},    {"3des.p12", P12Cipher::TripleDes, "pw"},
        {"legacy.p12", P12Cipher::Legacy, "pw"}, {"aes-empty-password.p12", P12Cipher::Aes256, ""},
        {"plain.p12", P12Cipher::None, ""},
    };
    for (const auto& c : cases) {
        const auto path = Write(c.name, LeafWith({intermediate->cert.get()}), c.cipher, c.password);
        ParsedRecord parsed;
        ASSERT_EQ(ParseP12File(path.c_str(), c.password, &parsed.record), ZTP12_OK) << c.name;
        EXPECT_EQ(Block(parsed.record.cert, parsed.record.certLen), TestPki::Der(leaf->cert.get()))
            << c.name;
        EXPECT_EQ(Block(parsed.record.chainCert2, parsed.record.chainCert2Len),
                  TestPki::Der(intermediate->cert.get()))
            << c.name;
        EXPECT_EQ(parsed.record.chainCert1, nullptr) << c.name;
        EXPECT_EQ(parsed.record.chainCert1Len, 0u) << c.name;
    }
}

// A DER integer puts a zero byte before a number whose top bit is set, so a 1024-bit modulus would
// take 129 bytes there; the record must hold just 128. The expected numbers are read from the
// leaf's key through OpenSSL.
TEST_F(Ztp12Test, RsaComponentsAreUnsignedBigEndianWithoutLeadingZeros) {
    const auto path = Write("key.p12", LeafWith({}));
    ParsedRecord parsed;
    ASSERT_EQ(ParseP12File(path.c_str(), "pw", &parsed.record), ZTP12_OK);
    const CertAndKeys_tag& r = parsed.record;
    const std::pair<const char*, Bytes> components[] = {
        {OSSL_PKEY_PARAM_RSA_N, Block(r.modulus, r.modulusLen)},
        {OSSL_PKEY_PARAM_RSA_E, Block(r.publicExponent, r.publicExponentLen)},
        {OSSL_PKEY_PARAM_RSA_D, Block(r.privateExponent, r.privateExponentLen)},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, Block(r.prime1, r.prime1Len)},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, Block(r.prime2, r.prime2Len)},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, Block(r.exponent1, r.exponent1Len)},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, Block(r.exponent2, r.exponent2Len)},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, Block(r.coefficient, r.coefficientLen)},
    };
    for (const auto& [param, bytes] : components) {
        BIGNUM* expected = nullptr;
        // With expected null, OpenSSL allocates the number and the caller frees it. BN_clear_free
        // also wipes it, as private components pass through here.
        ASSERT_EQ(EVP_PKEY_get_bn_param(leaf->key.get(), param, &expected), 1) << param;
        // BN_num_bytes counts the fewest bytes that hold the number, so BN_bn2bin writes no
        // leading zero: 65537 has 17 bits and gives 3 bytes.
        Bytes expectedBytes(static_cast<size_t>(BN_num_bytes(expected)));
        BN_bn2bin(expected, expectedBytes.data());
        BN_clear_free(expected);
        EXPECT_EQ(bytes, expectedBytes) << param;
        ASSERT_FALSE(bytes.empty()) << param;
        EXPECT_NE(bytes.front(), 0) << param;
    }
    EXPECT_EQ(Block(r.publicExponent, r.publicExponentLen), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(r.modulusLen, 128u);
}

// The order follows the issuers up from the leaf: the intermediate, then the root. Certificates
// outside that path take the slots left over. So other, root, intermediate gives intermediate and
// root, and other is dropped. With other and root alone the leaf's issuer is absent, and both keep
// their file order. The certificate of otherLeaf gets no slot, which moves root up to the first.
TEST_F(Ztp12Test, FurtherSlotsHoldTheIssuerChainNearestFirstThenOthers) {
    X509* const rootCert = root->cert.get();
    X509* const interCert = intermediate->cert.get();
    X509* const otherCert = unrelated->cert.get();
    struct Case {
        const char* name;
        std::vector<X509*> chain;
        X509* first;   // chainCert2, which the load lists first
        X509* second;  // chainCert1
    };
    const Case cases[] = {
        {"none", {}, nullptr, nullptr},
        {"root first in the file", {rootCert, interCert}, interCert, rootCert},
        {"issuer order in the file", {interCert, rootCert}, interCert, rootCert},
        {"unrelated before the issuer", {otherCert, interCert}, interCert, otherCert},
        {"three keep the two nearest", {otherCert, rootCert, interCert}, interCert, rootCert},
        {"no issuer in the file", {otherCert, rootCert}, otherCert, rootCert},
        {"another key's certificate is no chain",
         {otherLeaf->cert.get(), rootCert},
         rootCert,
         nullptr},
    };
    for (const auto& c : cases) {
        const auto path = Write("chain.p12", LeafWith(c.chain));
        ParsedRecord parsed;
        ASSERT_EQ(ParseP12File(path.c_str(), "pw", &parsed.record), ZTP12_OK) << c.name;
        const CertAndKeys_tag& r = parsed.record;
        EXPECT_EQ(Block(r.chainCert2, r.chainCert2Len),
                  c.first != nullptr ? TestPki::Der(c.first) : Bytes{})
            << c.name;
        EXPECT_EQ(Block(r.chainCert1, r.chainCert1Len),
                  c.second != nullptr ? TestPki::Der(c.second) : Bytes{})
            << c.name;
    }
}

// The file order is intermediate, leaf, root, so taking the first certificate would put the
// intermediate in cert. The two CA certificates must still reach the chain slots, and the leaf
// must not turn up there again.
TEST_F(Ztp12Test, KeyCertificateIsTheOneMatchingTheKeyNotTheFirst) {
    // Stored without a key id and behind the CA's certificate.
    const auto path = Write(
        "unmarked.p12",
        {leaf->key.get(), nullptr, {intermediate->cert.get(), leaf->cert.get(), root->cert.get()}});
    ParsedRecord parsed;
    ASSERT_EQ(ParseP12File(path.c_str(), "pw", &parsed.record), ZTP12_OK);
    EXPECT_EQ(Block(parsed.record.cert, parsed.record.certLen), TestPki::Der(leaf->cert.get()));
    EXPECT_EQ(Block(parsed.record.chainCert2, parsed.record.chainCert2Len),
              TestPki::Der(intermediate->cert.get()));
    EXPECT_EQ(Block(parsed.record.chainCert1, parsed.record.chainCert1Len),
              TestPki::Der(root->cert.get()));
}

TEST_F(Ztp12Test, EachFailureHasItsOwnCodeAndLeavesTheRecordEmpty) {
    const auto good = Write("good.p12", LeafWith({root->cert.get()}));
    const Bytes goodBytes = ReadBytes(good);
    WriteBytes(dir.File("empty.p12"), {});
    // Cutting 40 bytes off the end leaves an outer DER header that announces more bytes than
    // follow, which sets this file apart from one that is no PKCS#12 at all.
    WriteBytes(dir.File("truncated.p12"), Bytes(goodBytes.begin(), goodBytes.end() - 40));
    WriteBytes(dir.File("text.p12"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    WriteBytes(dir.File("certificate.p12"), TestPki::Der(leaf->cert.get()));
    // The EC key comes with its own matching certificate, so nothing but the key type can cause
    // the refusal.
    const auto ecKey = TestPki::MakeEcKey();
    TestPki::CertSpec ecSpec;
    ecSpec.subject = {{"CN", "EC User"}};
    const auto ecCert = TestPki::MakeCertificate(ecSpec, ecKey.get());
    Write("ec.p12", {ecKey.get(), ecCert.get(), {}});
    Write("certificates-only.p12", {nullptr, nullptr, {leaf->cert.get(), root->cert.get()}});
    Write("foreign-certificate.p12", {leaf->key.get(), nullptr, {unrelated->cert.get()}});
    WriteMismatchedMac(dir.File("mismatched-mac.p12"));
    // No writer ever opens it: reading it would wait for ever.
    ASSERT_EQ(mkfifo(dir.File("fifo.p12").c_str(), 0600), 0);
    WriteTwoKeys(dir.File("two-keys.p12"));

    struct Case {
        std::string file;
        const char* password;
        int32_t code;
    };
    // The name empty.p12/x.p12 uses a file as a folder, which the system reports differently from
    // a missing name, yet the code is the same. /dev/zero has no end and /dev/null looks empty, so
    // the file type has to be decided before size or content. The mismatched-mac file is opened
    // with "mac", the password its MAC accepts, so that the decryption is what fails.
    const Case cases[] = {
        {"missing.p12", "pw", ZTP12_FILE_NOT_FOUND},
        {"missing-folder/x.p12", "pw", ZTP12_FILE_NOT_FOUND},
        {"", "pw", ZTP12_FILE_NOT_FOUND},
        {"empty.p12/x.p12", "pw", ZTP12_FILE_NOT_FOUND},
        {".", "pw", ZTP12_FILE_IS_DIRECTORY},
        {"/dev/zero", "pw", ZTP12_NOT_REGULAR_FILE},
        {"/dev/null", "pw", ZTP12_NOT_REGULAR_FILE},
        {"fifo.p12", "pw", ZTP12_NOT_REGULAR_FILE},
        {"empty.p12", "pw", ZTP12_FILE_EMPTY},
        {"truncated.p12", "pw", ZTP12_FILE_TRUNCATED},
        {"text.p12", "pw", ZTP12_NOT_PKCS12},
        {"certificate.p12", "pw", ZTP12_NOT_PKCS12},
        {"good.p12", "wrong", ZTP12_WRONG_PASSWORD},
        {"good.p12", "", ZTP12_WRONG_PASSWORD},
        {"ec.p12", "pw", ZTP12_NOT_RSA_KEY},
        {"certificates-only.p12", "pw", ZTP12_NO_PRIVATE_KEY},
        {"foreign-certificate.p12", "pw", ZTP12_NO_KEY_CERTIFICATE},
        {"mismatched-mac.p12", "mac", ZTP12_UNDECODABLE},
        {"two-keys.p12", "pw", ZTP12_MORE_THAN_ONE_KEY},
    };
    for (const auto& c : cases) {
        // A dot stands for the test's folder. An empty name must stay empty instead of becoming a
        // path inside the folder, and device paths are used as they are.
        const std::string path = c.file == "."             ? dir.Path().string()
                                 : c.file.empty()          ? std::string()
                                 : c.file.starts_with("/") ? c.file
                                                           : dir.File(c.file);
        ParsedRecord parsed;
        // Removes errors left by earlier calls in this thread, so that the peek below sees just
        // what this parse left behind.
        ERR_clear_error();
        EXPECT_EQ(ParseP12File(path.c_str(), c.password, &parsed.record), c.code) << c.file;
        EXPECT_TRUE(IsAllZero(parsed.record)) << c.file;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.file;
    }
    CertAndKeys_tag record{};
    EXPECT_EQ(ParseP12File(nullptr, "pw", &record), ZTP12_BAD_ARGUMENT);
    EXPECT_EQ(ParseP12File(good.c_str(), "pw", nullptr), ZTP12_BAD_ARGUMENT);
}

// The child that parses gives up root first; the folder lets it in, the file does not.
TEST_F(Ztp12Test, UnreadableFileHasItsOwnCode) {
    const auto path = Write("locked.p12", LeafWith({}));
    // Root ignores the mode bits, so they count only after GiveUpRoot. 0755 keeps the folder open
    // to the child's new user.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const auto parseWithoutRoot = [&] {
        // Status 2 separates a failure to give up root from a wrong parse result, which is status
        // 1; both fail the test.
        if (!GiveUpRoot()) std::exit(2);
        ParsedRecord parsed;
        const int32_t code = ParseP12File(path.c_str(), "pw", &parsed.record);
        std::exit(code == ZTP12_FILE_UNREADABLE && IsAllZero(parsed.record) ? 0 : 1);
    };
    // The threadsafe style starts the test program again and runs this test in it up to
    // EXPECT_EXIT, so the child writes its own file and the parent keeps its rights.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(parseWithoutRoot(), ::testing::ExitedWithCode(0), "");
}

// OpenSSL looks for its provider modules in OPENSSL_MODULES, so an empty folder there stands
// for a system without the legacy provider. The library loads its providers once per process, so
// the parse runs in a new process: the child exits with the three codes as decimal digits.
TEST_F(Ztp12Test, WithoutTheLegacyProviderOnlyLegacyFilesFail) {
    const auto legacy = Write("legacy.p12", LeafWith({}), P12Cipher::Legacy);
    const auto tripleDes = Write("3des.p12", LeafWith({}), P12Cipher::TripleDes);
    const auto modern = Write("aes.p12", LeafWith({}), P12Cipher::Aes256);
    const CTempDir noModules;
    const auto parseWithoutModules = [&] {
        // Has to come before this process's first ParseP12File. The 1 replaces a value that is
        // already set.
        setenv("OPENSSL_MODULES", noModules.Path().c_str(), 1);
        bool recordsEmpty = true;
        std::string codes;
        for (const auto& path : {legacy, tripleDes, modern}) {
            ParsedRecord parsed;
            const int32_t code = ParseP12File(path.c_str(), "pw", &parsed.record);
            codes += std::to_string(code) + " ";
            recordsEmpty = recordsEmpty && (code == ZTP12_OK || IsAllZero(parsed.record));
        }
        // The codes go back over stderr, which EXPECT_EXIT searches for the expected text; status
        // 0 says just that the child got to the end.
        std::fprintf(stderr, "codes %sempty %d\n", codes.c_str(), recordsEmpty ? 1 : 0);
        std::exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(parseWithoutModules(), ::testing::ExitedWithCode(0),
                "codes " + std::to_string(ZTP12_LEGACY_UNAVAILABLE) + " " +
                    std::to_string(ZTP12_OK) + " " + std::to_string(ZTP12_OK) + " empty 1");
    EXPECT_EQ(std::string(DecodeP12ReturnCode(ZTP12_LEGACY_UNAVAILABLE)),
              "the file uses old encryption that needs OpenSSL's legacy provider, which is not "
              "installed");
}

// Walks the codes from ZTP12_OK to ZTP12_LAST_CODE without gaps, so a new code has to lie in that
// range and bring a text of its own. The second member of insert's result is false for a text
// already seen.
TEST(Ztp12Text, EveryCodeHasItsOwnPlainText) {
    std::set<std::string> texts;
    for (int32_t code = ZTP12_OK; code <= ZTP12_LAST_CODE; ++code) {
        const char* text = DecodeP12ReturnCode(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_TRUE(texts.insert(text).second) << "repeated text for code " << code;
    }
    EXPECT_STREQ(DecodeP12ReturnCode(ZTP12_WRONG_PASSWORD), "wrong password or damaged file");
    EXPECT_STREQ(DecodeP12ReturnCode(ZTP12_NOT_RSA_KEY), "the file holds no RSA private key");
    for (const int32_t unknown : {-1, ZTP12_LAST_CODE + 1, 4711}) {
        EXPECT_STREQ(DecodeP12ReturnCode(unknown), "unknown error of the PKCS#12 library");
    }
}

TEST(Ztp12Free, SafeOnEmptyAndPartlyFilledRecordsAndLeavesThemEmpty) {
    CertAndKeys_tag record;
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(FreeP12Memory(&record), 0);
    EXPECT_TRUE(IsAllZero(record));
    EXPECT_EQ(FreeP12Memory(nullptr), 0);

    // Two of the pointers are set and the others stay null, as in a load that stopped half way.
    record.cert = static_cast<unsigned char*>(OPENSSL_malloc(16));
    std::memset(record.cert, 0xAB, 16);
    record.certLen = 16;
    record.prime2 = static_cast<unsigned char*>(OPENSSL_malloc(8));
    std::memset(record.prime2, 0xCD, 8);
    record.prime2Len = 8;
    EXPECT_EQ(FreeP12Memory(&record), 0);
    EXPECT_TRUE(IsAllZero(record));
    // The first release cleared the pointers as well as the lengths, so this one finds nothing to
    // free a second time.
    EXPECT_EQ(FreeP12Memory(&record), 0);
}

}  // namespace
