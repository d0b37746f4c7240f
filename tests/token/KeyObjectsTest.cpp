/*
 * Calls the engine's CreateKeyObjects and MakeGuidText directly and compares the recorded
 * C_CreateObject calls with templates spelled out here. The fixture swaps the engine's GUID
 * generator for a constant one, so whole templates can be compared byte for byte. Write() yields
 * one key's objects in the order private key, public key, certificate, chain certificates. Tests
 * that loop call ClearCalls() before each round, because the fake keeps recording and the object
 * counts would otherwise add up.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "PersonalizeRig.h"

namespace {

const char* const FIXED_GUID_TEXT = "01234567-89ab-cdef-8001-020304050607";

// Matches FIXED_GUID_TEXT digit for digit: the numeric fields print most significant digit first,
// 0x89AB as 89ab, and the eight tail bytes split two and six into 8001-020304050607.
int FixedGuid(Guid& guid) {
    guid.data1 = 0x01234567;
    guid.data2 = 0x89AB;
    guid.data3 = 0xCDEF;
    const std::uint8_t tail[8] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    std::memcpy(guid.data4, tail, sizeof(tail));
    return 0;
}

// Groups of 8, 4, 4, 4 and 12 lower-case hex digits; version 4 and the standard variant.
bool IsRandomGuidText(const std::string& text) {
    if (text.size() != 36) return false;
    // The length check above keeps each index in range; 8 + 4 + 4 + 4 + 12 digits and four hyphens
    // make the 36.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (hyphen ? c != '-' : !hex) return false;
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth group, where
    // the variant bits 10xx allow just 8, 9, a or b.
    return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

// The value is copied in the host's own width and byte order, the form in which a CK_ULONG
// attribute is handed to the library.
RecordedAttribute ULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    std::vector<CK_BYTE> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return {type, bytes};
}

RecordedAttribute Bool(CK_ATTRIBUTE_TYPE type, bool value) {
    return {type, {CK_BYTE(value ? 1 : 0)}};
}

RecordedAttribute Text(CK_ATTRIBUTE_TYPE type, const std::string& text) {
    return {type, Bytes(text)};
}

RecordedAttribute Id() {
    return {0x102 /* CKA_ID */, {0x7B}};
}

// One of the two markers is present and true; the other is left out altogether, not written as
// false.
RecordedAttribute Marker(bool identity) {
    return Bool(
        identity ? 0x80000009 /* CKA_ZT_IDENTITY_KEY */ : 0x8000000A /* CKA_ZT_UTILITY_KEY */,
        true);
}

// The expected templates name each attribute type by its number, so that a wrong constant in the
// shared declarations fails here instead of agreeing with itself.
using Template = std::vector<RecordedAttribute>;

// Attributes are compared as a vector, so their order counts as well as their values. An identity
// key is neither CKA_PRIVATE nor CKA_DECRYPT, a utility key is both. The exponent is fixed at
// 65537, so this fits credentials whose exponent was not replaced.
Template PrivateKey(const CFilledCredential& c, const std::string& label, bool identity) {
    return {ULong(0x000 /* CKA_CLASS */, 3),
            ULong(0x100 /* CKA_KEY_TYPE */, 0),
            Text(0x003 /* CKA_LABEL */, label),
            Bool(0x108 /* CKA_SIGN */, true),
            {0x120 /* CKA_MODULUS */, c.modulus},
            {0x122 /* CKA_PUBLIC_EXPONENT */, {0x01, 0x00, 0x01}},
            {0x123 /* CKA_PRIVATE_EXPONENT */, c.privateExponent},
            {0x124 /* CKA_PRIME_1 */, c.prime1},
            {0x125 /* CKA_PRIME_2 */, c.prime2},
            {0x126 /* CKA_EXPONENT_1 */, c.exponent1},
            {0x127 /* CKA_EXPONENT_2 */, c.exponent2},
            {0x128 /* CKA_COEFFICIENT */, c.coefficient},
            Id(),
            Text(0x80000008 /* CKA_ZT_GUID */, FIXED_GUID_TEXT),
            Bool(0x001 /* CKA_TOKEN */, true),
            Bool(0x002 /* CKA_PRIVATE */, !identity),
            Bool(0x103 /* CKA_SENSITIVE */, true),
            Bool(0x105 /* CKA_DECRYPT */, !identity),
            Marker(identity)};
}

// Both kinds may wrap, but CKA_ENCRYPT is true for the utility key alone, the counterpart of
// CKA_DECRYPT in its private key.
Template PublicKey(const CFilledCredential& c, const std::string& label, bool identity) {
    return {ULong(0x000 /* CKA_CLASS */, 2),
            ULong(0x100 /* CKA_KEY_TYPE */, 0),
            Text(0x003 /* CKA_LABEL */, label),
            Bool(0x106 /* CKA_WRAP */, true),
            {0x120 /* CKA_MODULUS */, c.modulus},
            {0x122 /* CKA_PUBLIC_EXPONENT */, {0x01, 0x00, 0x01}},
            Id(),
            Text(0x80000008 /* CKA_ZT_GUID */, FIXED_GUID_TEXT),
            Bool(0x001 /* CKA_TOKEN */, true),
            Bool(0x002 /* CKA_PRIVATE */, false),
            Bool(0x104 /* CKA_ENCRYPT */, !identity),
            Marker(identity)};
}

// Gives the ten attributes of a chain certificate. The key's own certificate carries a Marker() as
// an eleventh, which the caller appends. CKA_SUBJECT is expected to be the literal text "Subject",
// whatever subject the credential holds.
Template Certificate(const std::string& label, const std::vector<CK_BYTE>& serial,
                     const std::vector<CK_BYTE>& der) {
    return {ULong(0x000 /* CKA_CLASS */, 1),
            ULong(0x080 /* CKA_CERTIFICATE_TYPE */, 0),
            Bool(0x001 /* CKA_TOKEN */, true),
            Text(0x003 /* CKA_LABEL */, label),
            {0x082 /* CKA_SERIAL_NUMBER */, serial},
            Text(0x101 /* CKA_SUBJECT */, "Subject"),
            Id(),
            {0x011 /* CKA_VALUE */, der},
            Text(0x80000008 /* CKA_ZT_GUID */, FIXED_GUID_TEXT),
            Bool(0x002 /* CKA_PRIVATE */, false)};
}

class KeyObjectsTest : public ::testing::Test {
protected:
    KeyObjectsTest() { rig.engine.SetGuidGenerator(FixedGuid); }

    // Returns the C_CreateObject calls recorded since the last ClearCalls(), a failing one
    // included. Each use also checks that the error text is empty exactly when the engine reports
    // success.
    std::vector<RecordedCall> Write(const CFilledCredential& credential, bool identity,
                                    std::string* message = nullptr) {
        std::string text;
        const bool ok = rig.engine.CreateKeyObjects(text, session, credential.Get(), identity);
        EXPECT_EQ(ok, text.empty());
        if (message != nullptr) *message = text;
        return rig.fake.CallsNamed("C_CreateObject");
    }

    // rig must be declared before session, whose initialiser opens the session through it.
    PersonalizeRig rig;
    CK_SESSION_HANDLE session = rig.OpenSession();
};

TEST_F(KeyObjectsTest, TemplatesAreExactForBothKeys) {
    for (const bool identity : {true, false}) {
        SCOPED_TRACE(identity ? "identity" : "utility");
        rig.fake.ClearCalls();
        CFilledCredential credential(0x31, "Grace Hopper", "CN=Issuer",
                                     {{"CN=Issuer", "CN=Root"}, {"CN=Root", "CN=Root"}});
        const auto objects = Write(credential, identity);
        // The walk goes from CN=Issuer to CN=Root, which is self-signed and not written, so three
        // key objects and one chain certificate remain.
        ASSERT_EQ(objects.size(), 4u);
        EXPECT_EQ(objects[0].attributes, PrivateKey(credential, "Grace Hopper", identity));
        EXPECT_EQ(objects[1].attributes, PublicKey(credential, "Grace Hopper", identity));
        Template certificate = Certificate("Grace Hopper", credential.serial, credential.cert);
        certificate.push_back(Marker(identity));
        EXPECT_EQ(objects[2].attributes, certificate);
        const std::string chainLabel =
            std::string("Identrus ") + (identity ? "Identity" : "Utility") + " Chain 1";
        EXPECT_EQ(objects[3].attributes,
                  Certificate(chainLabel, credential.chainSerial[0], credential.chainDer[0]));
        for (const auto& object : objects) EXPECT_EQ(object.args[0], session);
    }
}

TEST_F(KeyObjectsTest, PublicExponentIsTheCredentialsOwnOr65537) {
    struct Case {
        std::vector<CK_BYTE> stored;
        std::vector<CK_BYTE> written;
    };
    // The bytes are big-endian: 01 00 01 is 65536 + 1 = 65537. The last case stores nothing, which
    // reaches the engine as a null pointer with length 0, and 65537 is expected in its place in
    // both keys.
    const Case cases[] = {
        {{0x01, 0x00, 0x01}, {0x01, 0x00, 0x01}},
        {{0x03}, {0x03}},
        {{}, {0x01, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        rig.fake.ClearCalls();
        CFilledCredential credential(0x41, "Key", "CN=Nobody", {});
        credential.SetPublicExponent(c.stored);
        const auto objects = Write(credential, false);
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_EQ(AttributeValue(objects[0], CKA_PUBLIC_EXPONENT), c.written);
        EXPECT_EQ(AttributeValue(objects[1], CKA_PUBLIC_EXPONENT), c.written);
    }
}

TEST_F(KeyObjectsTest, LabelIsTheCommonNameCutTo79BytesOrTheGuid) {
    const std::string long79(79, 'n');
    // An empty name falls back to the GUID text, 79 bytes pass unchanged, and 79 + 8 = 87 bytes
    // lose the last eight.
    const std::pair<std::string, std::string> cases[] = {
        {"", FIXED_GUID_TEXT},
        {long79, long79},
        {long79 + "overflow", long79},
    };
    for (const auto& [commonName, label] : cases) {
        rig.fake.ClearCalls();
        CFilledCredential credential(0x51, "", "CN=Nobody", {{"CN=Only", "CN=Elsewhere"}});
        credential.SetCommonName(commonName);
        const auto objects = Write(credential, true);
        ASSERT_EQ(objects.size(), 4u);
        // The name labels the two keys and the certificate; the chain certificate has a numbered
        // label that does not depend on it.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(AttributeValue(objects[i], CKA_LABEL), Bytes(label));
        }
        EXPECT_EQ(AttributeValue(objects[3], CKA_LABEL), Bytes("Identrus Identity Chain 1"));
    }
}

TEST_F(KeyObjectsTest, ChainIsWrittenInIssuerOrderUpToTheWalksSelfSignedCertificate) {
    struct Case {
        const char* name;
        const char* keyIssuer;
        std::vector<CFilledCredential::ChainEntry> chain;
        std::vector<int> written;  // chain entries in the order written
    };
    // The expected order starts at the entry whose subject equals the key's issuer and goes on
    // from that entry's own issuer. Reaching a self-signed entry ends the writing and leaves that
    // entry out: for "longer walk", A (2) and B (1) are written, C is not. If the walk runs out
    // first, the remaining entries follow in stored order, self-signed or not: for "walk then the
    // rest", A (1) leads to a B that is absent, so Z (0) follows.
    const Case cases[] = {
        {"A then self-signed B", "A", {{"B", "B"}, {"A", "B"}}, {1}},
        {"issuer self-signed", "R", {{"X", "Y"}, {"R", "R"}}, {}},
        {"no matching issuer", "Q", {{"B", "B"}, {"A", "B"}}, {0, 1}},
        {"entry 1 before entry 0", "A", {{"B", "C"}, {"A", "B"}}, {1, 0}},
        {"walk then the rest", "A", {{"Z", "Z"}, {"A", "B"}}, {1, 0}},
        {"longer walk", "A", {{"C", "C"}, {"B", "C"}, {"A", "B"}}, {2, 1}},
        {"case matters", "a", {{"A", "A"}}, {0}},
        {"no chain", "A", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.fake.ClearCalls();
        CFilledCredential credential(0x61, "Key", c.keyIssuer, c.chain);
        const auto objects = Write(credential, false);
        ASSERT_EQ(objects.size(), 3 + c.written.size());
        for (std::size_t k = 0; k < c.written.size(); ++k) {
            const auto entry = static_cast<std::size_t>(c.written[k]);
            // Labels count from 1 in the order written, not by chain index: in "longer walk",
            // entry 2 becomes Chain 1.
            EXPECT_EQ(objects[3 + k].attributes,
                      Certificate("Identrus Utility Chain " + std::to_string(k + 1),
                                  credential.chainSerial[entry], credential.chainDer[entry]));
        }
    }
}

TEST_F(KeyObjectsTest, FailedObjectStopsTheRestAndLeavesEarlierOnes) {
    CFilledCredential credential(0x71, "Key", "A", {{"A", "B"}, {"B", "C"}});
    // Calls 1 to 3 are the two keys and the certificate, call 4 the entry for A and call 5 the
    // entry for B. The fake records the failing call too, hence five objects below.
    rig.fake.SetResult("C_CreateObject", 0xB3, 5);  // the second chain certificate
    std::string message;
    const auto objects = Write(credential, true, &message);
    EXPECT_EQ(objects.size(), 5u);
    EXPECT_EQ(message, "Unable to create certificate object (CKR_SESSION_HANDLE_INVALID)");
}

TEST_F(KeyObjectsTest, GuidTextIsThirtySixLowerCaseCharacters) {
    std::string text;
    ASSERT_TRUE(rig.engine.MakeGuidText(text));
    EXPECT_EQ(text, FIXED_GUID_TEXT);
    // Index 14 of the fixed text is 'c', so the checker is seen to reject a well-formed text of
    // another version before it is used on generated ones.
    EXPECT_FALSE(IsRandomGuidText(text));  // version nibble c

    // The platform generator: random, version 4, standard variant.
    CTokenEngine engine(rig.fake.Table(), rig.prompter);
    std::string first, second;
    ASSERT_TRUE(engine.MakeGuidText(first));
    ASSERT_TRUE(engine.MakeGuidText(second));
    EXPECT_TRUE(IsRandomGuidText(first)) << first;
    EXPECT_TRUE(IsRandomGuidText(second)) << second;
    EXPECT_NE(first, second);
}

TEST_F(KeyObjectsTest, NilGuidFailsWithoutWritingAnything) {
    // The generator returns 0 like FixedGuid but leaves the Guid as it received it, so the refusal
    // has to come from the value, not from the return code.
    rig.engine.SetGuidGenerator([](Guid&) { return 0; });
    std::string text = "untouched";
    EXPECT_FALSE(rig.engine.MakeGuidText(text));
    // On failure the output text keeps its former content, so callers must go by the return value.
    EXPECT_EQ(text, "untouched");

    CFilledCredential credential(0x81, "Key", "A", {});
    std::string message;
    EXPECT_TRUE(Write(credential, true, &message).empty());
    EXPECT_EQ(message, "Failed to create a new GUID");
}

}  // namespace
