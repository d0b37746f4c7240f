/*
 * Checks the certificate reader from its smallest steps up to the whole walk. Header reading, tag
 * filter, number reading and identifier lookup run on literal byte tables; ParseCertificate runs
 * on X.509 certificates that are described in a CertSpec, signed, encoded as DER and in some cases
 * changed in one element through DerEdit. Expected values come from literals or from OpenSSL's own
 * view of the same certificate. The certificate tests share one RSA key, and the record's blocks
 * go back through FreeCertInfo, which the Parsed helper calls in its destructor.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "CertificateReader.h"
#include "DerEdit.h"
#include "TestPki.h"

namespace {

using DerEdit::Bytes;
using DerEdit::Tlv;

Bytes Block(const unsigned char* data, std::int64_t length) {
    return data != nullptr ? Bytes(data, data + length) : Bytes{};
}

// The record of one parse, released at the end of the test.
struct Parsed {
    // Members are built in the order they are declared, so info exists before the call in result's
    // initializer writes to it; declaring result first would break that.
    explicit Parsed(const Bytes& der) : result(ParseCertificate(Input(der), info)) {}
    ~Parsed() { FreeCertInfo(info); }
    static DerBlock Input(const Bytes& der) {
        return {der.data(), static_cast<std::uint32_t>(der.size())};
    }

    CertInfo info;
    std::int32_t result;
};

class CertificateReaderTest : public ::testing::Test {
protected:
    // One key serves the whole suite. release() takes it out of its smart pointer, so
    // TearDownTestSuite has to free it.
    static void SetUpTestSuite() { key = TestPki::MakeRsaKey().release(); }
    static void TearDownTestSuite() { EVP_PKEY_free(key); }

    static TestPki::CertSpec Spec(TestPki::Name subject = {{"C", "US"}, {"CN", "Test User"}}) {
        TestPki::CertSpec spec;
        spec.subject = std::move(subject);
        spec.serialHex = "1001";
        return spec;
    }
    static Bytes Der(const TestPki::CertSpec& spec) {
        const auto cert = TestPki::MakeCertificate(spec, key);
        EXPECT_NE(cert, nullptr);
        return cert ? TestPki::Der(cert.get()) : Bytes{};
    }

    static EVP_PKEY* key;
};

EVP_PKEY* CertificateReaderTest::key = nullptr;

// Failures fall in two groups. An invalid tag or encoding leaves the header at zero and the cursor
// where it was, while an indefinite or too long length still reports the tag and moves the cursor
// past the tag and the first length byte, to 2.
TEST(ReadTagLengthTest, ReadsOneHeaderAtTheCursor) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::int32_t start;
        std::int32_t result;
        std::uint32_t tag;
        std::uint32_t length;
        std::int32_t cursorAfter;
    };
    // In the row with 0x81 the low seven bits say that one length byte follows; it is 0x02, so the
    // content has 2 bytes and starts at 3. DER asks for the short form here, but the reader
    // accepts the longer one. With 0x84 the cursor ends at 1 + 1 + 4 = 6.
    const Case cases[] = {
        {"short form", {0x02, 0x01, 0x05}, 0, CERT_OK, 0x02, 1, 2},
        {"at a cursor", {0x00, 0x30, 0x00}, 1, CERT_OK, 0x30, 0, 3},
        {"long form not shortest", {0x02, 0x81, 0x02, 0xAA, 0xBB}, 0, CERT_OK, 0x02, 2, 3},
        {"four length bytes", {0x30, 0x84, 0, 0, 0, 1, 0xFF}, 0, CERT_OK, 0x30, 1, 6},
        {"five length bytes",
         {0x30, 0x85, 0, 0, 0, 0, 1, 0xFF},
         0,
         CERT_LENGTH_TOO_LONG,
         0x30,
         0,
         2},
        {"indefinite", {0x30, 0x80, 0x00, 0x00}, 0, CERT_INDEFINITE_LENGTH, 0x30, 0, 2},
        {"refused tag", {0x0C, 0x01, 'x'}, 0, CERT_INVALID_TAG, 0, 0, 0},
        {"content past the block", {0x02, 0x05, 0x01}, 0, CERT_INVALID_ENCODING, 0, 0, 0},
        {"length bytes past the block", {0x02, 0x82, 0x01}, 0, CERT_INVALID_ENCODING, 0, 0, 0},
        {"no length byte", {0x02}, 0, CERT_INVALID_ENCODING, 0, 0, 0},
        {"cursor at the end", {0x02, 0x00}, 2, CERT_INVALID_ENCODING, 0, 0, 2},
        {"empty block", {}, 0, CERT_INVALID_ENCODING, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const DerBlock block{c.bytes.empty() ? nullptr : c.bytes.data(),
                             static_cast<std::uint32_t>(c.bytes.size())};
        std::int32_t cursor = c.start;
        DerHeader header;
        EXPECT_EQ(ReadTagLength(block, cursor, header), c.result) << c.name;
        EXPECT_EQ(header.tag, c.tag) << c.name;
        EXPECT_EQ(header.length, c.length) << c.name;
        EXPECT_EQ(cursor, c.result == CERT_INVALID_TAG || c.result == CERT_INVALID_ENCODING
                              ? c.start
                              : c.cursorAfter)
            << c.name;
    }
}

// Ten universal tags and the sixteen from 0xA0 to 0xAF pass. Among the refused are 0x0C, 0x18,
// 0x81 and 0x82, the tags behind several rows of RefusesWhatTheWalkDoesNotRead.
TEST(IsValidTagTest, AcceptsTheTwentySixTagsOnly) {
    Bytes accepted;
    for (std::uint32_t tag = 0; tag < 0x100; ++tag) {
        if (IsValidTag(tag)) accepted.push_back(static_cast<unsigned char>(tag));
    }
    const Bytes expected{0x02, 0x03, 0x05, 0x06, 0x13, 0x14, 0x16, 0x17, 0x30,
                         0x31, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    EXPECT_EQ(accepted, expected);
    // The low byte of 0x130 is the accepted 0x30, so a check that cut the tag to one byte would
    // let it through.
    EXPECT_FALSE(IsValidTag(0x130));
}

TEST(ReadBigEndianTest, ReadsUpToFourSignificantBytesInsideTheBlock) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const DerBlock block{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    struct Case {
        std::int32_t start;
        std::int32_t n;
        std::uint32_t value;
        std::int32_t cursorAfter;
    };
    // A count of zero or below reads nothing and leaves the cursor alone. Six bytes from 0 move
    // the cursor to 6, but the value keeps the last four, 0x03040506, as the earlier ones do not
    // fit in 32 bits. Five bytes from 4 stop at the end of the block after two, giving 0x0506.
    const Case cases[] = {
        {0, 0, 0, 0},          {0, -3, 0, 0},         {0, 2, 0x0102, 2},
        {1, 4, 0x02030405, 5}, {0, 6, 0x03040506, 6}, {4, 5, 0x0506, 6},
    };
    for (const auto& c : cases) {
        std::int32_t cursor = c.start;
        EXPECT_EQ(ReadBigEndian(block, cursor, c.n), c.value) << c.start << "/" << c.n;
        EXPECT_EQ(cursor, c.cursorAfter) << c.start << "/" << c.n;
    }
}

TEST(LookupOidTest, KnowsTheThirtySevenRowsByTheirEncoding) {
    const std::pair<const char*, std::int32_t> rows[] = {
        {"1.2.840.113549.1.1", 1},
        {"1.2.840.113549.1.1.1", 4},
        {"1.2.840.113549.1.1.2", 20},
        {"1.2.840.113549.1.1.4", 21},
        {"1.2.840.113549.1.1.5", 53},
        {"1.2.840.113549.1.3.0", 2},
        {"1.2.840.113549.1.3.1", 1006},
        {"1.2.840.113549.1.5.0", 3},
        {"1.2.840.113549.1.5.1", 5},
        {"1.2.840.113549.3.4", 1007},
        {"1.3.14.3.2.12", 1008},
        {"1.3.14.3.2.13", 1009},
        {"2.5.4.1", 10018},
        {"2.5.4.2", 6},
        {"2.5.4.3", 10010},
        {"2.5.4.4", 10019},
        {"2.5.4.5", 7},
        {"2.5.4.6", 10011},
        {"2.5.4.7", 10012},
        {"2.5.4.8", 10013},
        {"2.5.4.9", 10020},
        {"2.5.4.10", 10014},
        {"2.5.4.11", 10015},
        {"2.5.4.12", 8},
        {"2.5.4.13", 9},
        {"2.5.4.14", 10},
        {"2.5.4.15", 11},
        {"2.5.4.16", 12},
        {"2.5.4.17", 13},
        {"2.5.4.18", 14},
        {"2.5.4.19", 15},
        {"2.5.4.20", 16},
        {"2.5.4.21", 17},
        {"2.5.4.22", 18},
        {"2.5.4.23", 19},
        {"1.2.840.113549.1.9.1", 10016},
        {"0.9.2342.19200300.100.1.1", 10017},
        // Not in the table, among them identifiers that start like a row.
        {"2.5.4.42", 0},
        {"1.2.840.113549.1.1.11", 0},
        {"1.2.840.113549.1.1.1.1", 0},
        {"1.2.840.113549", 0},
    };
    for (const auto& [dotted, code] : rows) {
        const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj(dotted, 1),
                                                                            &ASN1_OBJECT_free);
        ASSERT_NE(oid, nullptr) << dotted;
        EXPECT_EQ(
            LookupOid(OBJ_get0_data(oid.get()), static_cast<std::uint32_t>(OBJ_length(oid.get()))),
            code)
            << dotted;
    }
    EXPECT_EQ(LookupOid(nullptr, 0), 0);
}

TEST_F(CertificateReaderTest, ReadsEveryFieldOfAVersion3Certificate) {
    const auto cert = TestPki::MakeCertificate(Spec(), key);
    const Bytes der = TestPki::Der(cert.get());
    const Parsed parsed(der);
    ASSERT_EQ(parsed.result, CERT_OK);
    const CertInfo& info = parsed.info;

    EXPECT_EQ(info.version, 3);
    EXPECT_EQ(Block(info.serialNumber, info.serialNumberLen), (Bytes{0x10, 0x01}));
    EXPECT_STREQ(info.notBefore, "240101000000Z");
    EXPECT_STREQ(info.notAfter, "340101000000Z");
    // sha256WithRSAEncryption is not in the table; the key's rsaEncryption is the last known.
    EXPECT_EQ(info.algorithmCode, 4);

    unsigned char* issuer = nullptr;
    // With a null output pointer i2d allocates the buffer itself, hence the OPENSSL_free below. It
    // writes the complete Name element, so issuerDer has to include the SEQUENCE header and not
    // just the content.
    const int issuerLength = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &issuer);
    EXPECT_EQ(Block(info.issuerDer, info.issuerDerLen), Block(issuer, issuerLength));
    OPENSSL_free(issuer);

    BIGNUM* modulus = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus), 1);
    // BN_num_bytes counts no leading zero, so this equals the record's modulus only if the reader
    // dropped the sign byte of the DER INTEGER.
    Bytes modulusBytes(static_cast<std::size_t>(BN_num_bytes(modulus)));
    BN_bn2bin(modulus, modulusBytes.data());
    BN_free(modulus);
    EXPECT_EQ(Block(info.pubModulus, info.pubModulusLen), modulusBytes);
    EXPECT_EQ(info.pubModulusLen, 128);
    EXPECT_EQ(Block(info.pubExponent, info.pubExponentLen), (Bytes{0x01, 0x00, 0x01}));

    const ASN1_BIT_STRING* signature = nullptr;
    // The signature pointer belongs to the certificate and is not freed. OpenSSL's string data
    // leaves out the BIT STRING's leading count of unused bits, so the record's signature must
    // leave it out too.
    X509_get0_signature(&signature, nullptr, cert.get());
    EXPECT_EQ(Block(info.signature, info.signatureLen),
              Block(ASN1_STRING_get0_data(signature), ASN1_STRING_length(signature)));

    unsigned char* keyInfo = nullptr;
    const int keyInfoLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &keyInfo);
    EXPECT_EQ(Block(info.publicKeyInfoDer, info.publicKeyInfoDerLen),
              Block(keyInfo, keyInfoLength));
    OPENSSL_free(keyInfo);
    EXPECT_EQ(Block(info.certDer, info.certDerLen), der);
}

// A type with a prefix gives that prefix, others give a question mark, and the value is copied up
// to its first zero byte. Being in the lookup table is not enough for a prefix: LookupOid knows
// title as 8 and serialNumber as 7, yet both come out with a question mark.
TEST_F(CertificateReaderTest, BuildsNameTextsByOneRule) {
    constexpr int T61 = V_ASN1_T61STRING;
    constexpr int IA5 = V_ASN1_IA5STRING;
    struct Case {
        const char* name;
        TestPki::Name subject;
        std::string text;
        std::string commonName;
    };
    // In the row with Bank and User in one RDN both entries have the same lengths, so the first
    // bytes to differ are the ends of the type identifiers, 0x03 for CN against 0x0A for O, and CN
    // sorts first. The 255-byte value marks the limit; 256 bytes are refused in
    // RefusesWhatTheWalkDoesNotRead.
    const Case cases[] = {
        {"in certificate order with single commas",
         {{"C", "US"}, {"O", "Test Bank"}, {"CN", "Test User"}},
         "C=US,O=Test Bank,CN=Test User",
         "Test User"},
        {"every prefix",
         {{"2.5.4.1", "a"},
          {"CN", "b"},
          {"SN", "c"},
          {"C", "DE"},
          {"L", "e"},
          {"ST", "f"},
          {"street", "g"},
          {"O", "h"},
          {"OU", "i"},
          {"emailAddress", "j@k", IA5},
          {"UID", "l"}},
         "ALIAS=a,CN=b,SN=c,C=DE,L=e,S=f,ADDRESS=g,O=h,OU=i,EA=j@k,UID=l",
         "b"},
        {"no common name", {{"O", "Test Bank"}}, "O=Test Bank", ""},
        {"the second common name wins",
         {{"CN", "First"}, {"O", "Bank"}, {"CN", "Second"}},
         "CN=First,O=Bank,CN=Second",
         "Second"},
        {"types not in the table",
         {{"CN", "A"}, {"GN", "Given"}, {"dnQualifier", "Q"}},
         "CN=A,?=Given,?=Q",
         "A"},
        {"an unknown type first", {{"GN", "Given"}, {"CN", "A"}}, "?=Given,CN=A", "A"},
        {"table codes without a prefix",
         {{"CN", "A"}, {"title", "Boss"}, {"serialNumber", "1234"}},
         "CN=A,?=Boss,?=1234",
         "A"},
        {"a zero byte ends the value",
         {{"CN", std::string("Ab\0cd", 5)}, {"O", "B"}},
         "CN=Ab,O=B",
         "Ab"},
        {"commas and equals signs copied", {{"O", "Bank, Inc=1"}}, "O=Bank, Inc=1", ""},
        {"T61String and IA5String values",
         {{"CN", "T61 Name", T61}, {"L", "Town", IA5}},
         "CN=T61 Name,L=Town",
         "T61 Name"},
        {"a multi-valued RDN",
         {{"C", "US"}, {"O", "Bank"}, {"OU", "Unit", V_ASN1_PRINTABLESTRING, true}, {"CN", "U"}},
         "C=US,O=Bank,OU=Unit,CN=U",
         "U"},
        // DER sorts a SET by encoding, so the commonName stands first in the certificate.
        {"a common name inside a multi-valued RDN",
         {{"O", "Bank"}, {"CN", "User", V_ASN1_PRINTABLESTRING, true}},
         "CN=User,O=Bank",
         "User"},
        {"an empty name", {}, "", ""},
        {"a value of 255 bytes",
         {{"CN", std::string(255, 'x')}},
         "CN=" + std::string(255, 'x'),
         std::string(255, 'x')},
    };
    for (const auto& c : cases) {
        const Parsed parsed(Der(Spec(c.subject)));
        ASSERT_EQ(parsed.result, CERT_OK) << c.name;
        EXPECT_EQ(std::string(parsed.info.subjectText), c.text) << c.name;
        EXPECT_EQ(std::string(parsed.info.subjectCommonName), c.commonName) << c.name;
        // Self-signed: the issuer text must come out byte for byte the same.
        EXPECT_EQ(std::string(parsed.info.issuerText), c.text) << c.name;
    }
}

// DER leaves out a version that has its default value, so the first element of a version 1
// certificate is the serial number. The reader has to supply the 1 itself and must not consume the
// serial while looking for a version, which the serial check below would show.
TEST_F(CertificateReaderTest, Version1HasNoVersionElement) {
    auto spec = Spec();
    spec.version = 1;
    const Parsed parsed(Der(spec));
    ASSERT_EQ(parsed.result, CERT_OK);
    EXPECT_EQ(parsed.info.version, 1);
    EXPECT_EQ(Block(parsed.info.serialNumber, parsed.info.serialNumberLen), (Bytes{0x10, 0x01}));
    EXPECT_STREQ(parsed.info.subjectText, "C=US,CN=Test User");
}

// The signature algorithm stands before the key and again after it. With SHA1 the walk meets 53,
// then the key's 4, then 53 again, and ends with 53. With SHA256 both signature identifiers are
// unknown and do not replace a code already found, so the key's 4 remains.
TEST_F(CertificateReaderTest, AlgorithmCodeIsTheLastKnownIdentifier) {
    const std::pair<const char*, std::int32_t> cases[] = {{"SHA1", 53}, {"MD5", 21}, {"SHA256", 4}};
    for (const auto& [digest, code] : cases) {
        auto spec = Spec();
        spec.digest = digest;
        const Parsed parsed(Der(spec));
        ASSERT_EQ(parsed.result, CERT_OK) << digest;
        EXPECT_EQ(parsed.info.algorithmCode, code) << digest;
    }
}

TEST_F(CertificateReaderTest, SerialKeepsItsLeadingZeroAndModulusLosesIt) {
    auto spec = Spec();
    spec.serialHex = "80FF";
    const Bytes der = Der(spec);
    const Parsed parsed(der);
    ASSERT_EQ(parsed.result, CERT_OK);
    EXPECT_EQ(Block(parsed.info.serialNumber, parsed.info.serialNumberLen),
              (Bytes{0x00, 0x80, 0xFF}));
    // The modulus INTEGER of a 1024-bit key has 129 content bytes, the first a 0x00.
    ASSERT_EQ(parsed.info.pubModulusLen, 128);
    EXPECT_GE(parsed.info.pubModulus[0], 0x80);
}

// Certificates that differ from a good one in one place and are read all the same.
TEST_F(CertificateReaderTest, ReadsVariantsOutsideTheCommonShape) {
    const Bytes base = Der(Spec());
    const std::size_t contentLength = DerEdit::Content(base).size();
    Bytes trailing = base;
    trailing.insert(trailing.end(), {0xDE, 0xAD, 0x00});

    TestPki::Credential ecCa{TestPki::MakeEcKey(), {}};
    // A self-signed EC certificate acts as issuer, while the certificate under test still holds
    // the RSA key. Its signature algorithm is then ECDSA, which has no parameters, and the key's
    // identifier stays the one with code 4.
    ecCa.cert = TestPki::MakeCertificate(Spec({{"CN", "EC CA"}}), ecCa.key.get());
    auto pss = Spec();
    pss.rsaPss = true;

    struct Case {
        const char* name;
        Bytes der;
    };
    // Changing the issuer leaves the old signature in place, which no longer fits the content; the
    // row still expects CERT_OK because parsing does not verify signatures.
    const Case cases[] = {
        {"four length bytes",
         DerEdit::WithOuterLength(base, {0x84, 0, 0, static_cast<unsigned char>(contentLength >> 8),
                                         static_cast<unsigned char>(contentLength & 0xFF)})},
        {"trailing bytes", trailing},
        {"parameters absent (ECDSA)",
         TestPki::Der(TestPki::MakeCertificate(Spec(), key, &ecCa).get())},
        {"parameters a SEQUENCE (RSASSA-PSS)", Der(pss)},
        {"empty issuer",
         DerEdit::EditTbs(base, [](std::vector<Bytes>& tbs) { tbs[3] = Tlv(0x30, {}); })},
    };
    const Parsed reference(base);
    for (const auto& c : cases) {
        const Parsed parsed(c.der);
        ASSERT_EQ(parsed.result, CERT_OK) << c.name;
        // certDer is the input as given: it must contain the three trailing bytes and the
        // four-byte length form, not a trimmed or re-encoded certificate.
        EXPECT_EQ(Block(parsed.info.certDer, parsed.info.certDerLen), c.der) << c.name;
        EXPECT_STREQ(parsed.info.subjectText, "C=US,CN=Test User") << c.name;
        EXPECT_EQ(parsed.info.algorithmCode, 4) << c.name;
        EXPECT_EQ(Block(parsed.info.pubModulus, parsed.info.pubModulusLen),
                  Block(reference.info.pubModulus, reference.info.pubModulusLen))
            << c.name;
        EXPECT_GT(parsed.info.signatureLen, 0) << c.name;
    }
    // The index picks the empty-issuer row, the last in the table; a row added before it moves the
    // index.
    const Parsed emptyIssuer(cases[4].der);
    EXPECT_STREQ(emptyIssuer.info.issuerText, "");
    EXPECT_EQ(Block(emptyIssuer.info.issuerDer, emptyIssuer.info.issuerDerLen),
              (Bytes{0x30, 0x00}));
}

// Some of these certificates are valid X.509, such as those with a UTF8String name or a
// GeneralizedTime. The test fixes that they are refused, so a reader extended to accept them needs
// a change here.
TEST_F(CertificateReaderTest, RefusesWhatTheWalkDoesNotRead) {
    const Bytes base = Der(Spec());
    auto generalizedAfter = Spec();
    // X.509 writes years from 2050 on as GeneralizedTime, tag 0x18, and earlier ones as UTCTime,
    // so moving the date is enough to change the tag.
    generalizedAfter.notAfter = "20600101000000Z";
    auto generalizedBefore = Spec();
    generalizedBefore.notBefore = "20500101000000Z";
    const Bytes oid = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05});
    // The SEQUENCE claims 0 bytes, and its identifier and NULL follow outside it. EditTbs makes
    // the enclosing lengths fit again, so the mismatch shows when the identifier is checked
    // against the length of its own SEQUENCE.
    Bytes shortAlgorithm{0x30, 0x00};
    shortAlgorithm.insert(shortAlgorithm.end(), oid.begin(), oid.end());
    shortAlgorithm.insert(shortAlgorithm.end(), {0x05, 0x00});
    const std::string time24(24, '1');
    const auto tagged = [&](std::size_t index, unsigned char tag) {
        return DerEdit::EditTbs(base, [=](std::vector<Bytes>& tbs) { tbs[index][0] = tag; });
    };

    struct Case {
        const char* name;
        Bytes der;
    };
    const Case cases[] = {
        {"UTF8String name", Der(Spec({{"CN", "User", V_ASN1_UTF8STRING}}))},
        {"BMPString name", Der(Spec({{"CN", std::string("\0U", 2), V_ASN1_BMPSTRING}}))},
        {"GeneralizedTime notAfter", Der(generalizedAfter)},
        {"GeneralizedTime notBefore", Der(generalizedBefore)},
        {"issuerUniqueID",
         DerEdit::EditTbs(base,
                          [](std::vector<Bytes>& tbs) {
                              // Position 7 is directly behind subjectPublicKeyInfo, where X.509
                              // places the unique identifiers. 0x81 is context tag 1 in primitive
                              // form, which IsValidTag refuses.
                              tbs.insert(tbs.begin() + 7, Tlv(0x81, {0x00, 0x01}));
                          })},
        {"subjectUniqueID",
         DerEdit::EditTbs(base,
                          [](std::vector<Bytes>& tbs) {
                              tbs.insert(tbs.begin() + 7, Tlv(0x82, {0x00, 0x01}));
                          })},
        {"five length bytes", DerEdit::WithOuterLength(base, {0x85, 0, 0, 0, 0x01, 0x00})},
        {"indefinite length", DerEdit::WithOuterLength(base, {0x80})},
        {"a name value of 256 bytes", Der(Spec({{"CN", std::string(256, 'x')}}))},
        {"a time of 24 characters",
         DerEdit::EditTbs(base,
                          [&](std::vector<Bytes>& tbs) {
                              tbs[4] = DerEdit::Join(
                                  0x30, {Tlv(0x17, Bytes(time24.begin(), time24.end())),
                                         Tlv(0x17, {'3', '4', '0', '1', '0', '1', '0', '0', '0',
                                                    '0', '0', '0', 'Z'})});
                          })},
        {"certificate as a SET", [&] {
             Bytes der = base;
             der[0] = 0x31;
             return der;
         }()},
        {"validity as a SET", tagged(4, 0x31)},
        {"subject as a SET", tagged(5, 0x31)},
        {"algorithm identifier shorter than its OID",
         DerEdit::EditTbs(base, [&](std::vector<Bytes>& tbs) { tbs[2] = shortAlgorithm; })},
        {"modulus without content",
         DerEdit::EditTbs(base,
                          [](std::vector<Bytes>& tbs) {
                              // The key info's second child is the BIT STRING, whose content is a
                              // zero count of unused bits followed by the RSA key. The new key
                              // holds an INTEGER of length 0 (02 00) and the exponent 65537; Tlv
                              // and Join give the enclosing layers fitting lengths.
                              auto keyInfo = DerEdit::Children(tbs[6]);
                              Bytes bits{0x00};
                              const Bytes publicKey = DerEdit::Join(
                                  0x30, {Tlv(0x02, {}), Tlv(0x02, {0x01, 0x00, 0x01})});
                              bits.insert(bits.end(), publicKey.begin(), publicKey.end());
                              keyInfo[1] = Tlv(0x03, bits);
                              tbs[6] = DerEdit::Join(0x30, keyInfo);
                          })},
        {"empty signature",
         DerEdit::EditOuter(base, [](std::vector<Bytes>& parts) { parts[2] = Tlv(0x03, {}); })},
        {"missing signature",
         DerEdit::EditOuter(base, [](std::vector<Bytes>& parts) { parts.pop_back(); })},
    };
    for (const auto& c : cases) {
        const Parsed parsed(c.der);
        // ReadTagLength tells an indefinite and a too long length apart, but ParseCertificate
        // gives the same code for these rows as for the others.
        EXPECT_EQ(parsed.result, CERT_INVALID_ENCODING) << c.name;
    }
}

// Cut short anywhere, a certificate fails without reading past its end (the sanitizer build
// checks the reads); every cut is its own exactly sized block.
TEST_F(CertificateReaderTest, EveryTruncationFails) {
    const Bytes der = Der(Spec());
    for (std::size_t length = 0; length < der.size(); ++length) {
        const auto cut = std::make_unique<unsigned char[]>(length);
        std::memcpy(cut.get(), der.data(), length);
        CertInfo info;
        EXPECT_EQ(ParseCertificate({cut.get(), static_cast<std::uint32_t>(length)}, info),
                  CERT_INVALID_ENCODING)
            << length;
        FreeCertInfo(info);
    }
    CertInfo info;
    EXPECT_EQ(ParseCertificate({nullptr, 100}, info), CERT_INVALID_ENCODING);
}

TEST_F(CertificateReaderTest, FreeReleasesBlocksAndKeepsTheNumbers) {
    const Bytes der = Der(Spec());
    CertInfo info;
    ASSERT_EQ(ParseCertificate(Parsed::Input(der), info), CERT_OK);
    FreeCertInfo(info);
    EXPECT_EQ(info.issuerDer, nullptr);
    EXPECT_EQ(info.serialNumber, nullptr);
    EXPECT_EQ(info.subjectText, nullptr);
    EXPECT_EQ(info.subjectCommonName, nullptr);
    EXPECT_EQ(info.issuerText, nullptr);
    EXPECT_EQ(info.pubModulus, nullptr);
    EXPECT_EQ(info.pubExponent, nullptr);
    EXPECT_EQ(info.signature, nullptr);
    EXPECT_EQ(info.publicKeyInfoDer, nullptr);
    EXPECT_EQ(info.certDer, nullptr);
    EXPECT_EQ(info.issuerDerLen + info.serialNumberLen + info.publicKeyInfoDerLen + info.certDerLen,
              0u);
    EXPECT_EQ(info.pubModulusLen + info.pubExponentLen + info.signatureLen, 0);
    EXPECT_EQ(info.version, 3);
    EXPECT_EQ(info.algorithmCode, 4);
    EXPECT_STREQ(info.notAfter, "340101000000Z");
    FreeCertInfo(info);

    // A record that a failed walk left half filled is released the same way.
    CertInfo failed;
    const Bytes utf8Subject = Der(Spec({{"CN", "User", V_ASN1_UTF8STRING}}));
    ASSERT_EQ(ParseCertificate(Parsed::Input(utf8Subject), failed), CERT_INVALID_ENCODING);
    // The certificate is self-signed, so its issuer holds the UTF8String as well, and the issuer
    // comes before the subject. The walk therefore stops there: the serial number has been read,
    // and the issuer text has been set up but holds no entry yet.
    EXPECT_STREQ(failed.issuerText, "");
    EXPECT_NE(failed.serialNumber, nullptr);
    FreeCertInfo(failed);
    EXPECT_EQ(failed.issuerText, nullptr);
    EXPECT_EQ(failed.serialNumber, nullptr);
}

}  // namespace
