/*
 * Tests a credential holder that loads a PKCS#12 file through a small table of library functions.
 * In the fixture's tests that table leads to a scripted library: the test points a record at
 * certificate blocks, the scripted parse call hands Load a copy of that record, and the checks
 * look at the listed certificates, the message boxes and the recorded order of calls. The last
 * test writes a real file and loads it through the linked library instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "P12Credential.h"
#include "ScriptedPrompter.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

using TestPki::Bytes;

// Looks at the raw bytes, padding included, so a record with null fields still counts as filled if
// its padding is not zero.
bool IsAllZero(const CertAndKeys_tag& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    return std::all_of(bytes, bytes + sizeof record, [](unsigned char b) { return b == 0; });
}

// Stands in for the parsing library: answers from a script and records every call in order.
class CScriptedZtp12 {
public:
    // The function table holds plain function pointers without a context argument, so the static
    // functions find their object through current. Two of these objects must not live at once: the
    // second would take over the calls, and its end would leave current null.
    CScriptedZtp12() { current = this; }
    ~CScriptedZtp12() { current = nullptr; }
    CScriptedZtp12(const CScriptedZtp12&) = delete;
    CScriptedZtp12& operator=(const CScriptedZtp12&) = delete;

    Ztp12Functions Functions() const { return {&Parse, &Free, &Decode}; }

    // What the next ParseP12File copies into the record (blocks stay owned by the test).
    void Fill(unsigned char* CertAndKeys_tag::*data, uint32_t CertAndKeys_tag::*length,
              const Bytes& bytes, uint32_t statedLength) {
        // The member pointers choose which slot of the record is filled. The bytes are not copied,
        // so they must live as long as the record is used. The stated length is separate, so a
        // test can pair a real block with length 0.
        fill.*data = const_cast<unsigned char*>(bytes.data());
        fill.*length = statedLength;
    }
    void Fill(unsigned char* CertAndKeys_tag::*data, uint32_t CertAndKeys_tag::*length,
              const Bytes& bytes) {
        Fill(data, length, bytes, static_cast<uint32_t>(bytes.size()));
    }

    CertAndKeys_tag fill{};
    int32_t result = 0;
    std::vector<std::string> calls;

private:
    static int32_t Parse(const char* fileName, const char* password, CertAndKeys_tag* record) {
        // The record is filled even when result reports a failure, so a test can check what
        // happens to blocks left by a failed parse.
        current->calls.push_back(std::string("Parse ") + fileName + " " + password);
        *record = current->fill;
        return current->result;
    }
    static int32_t Free(CertAndKeys_tag* record) {
        // Frees nothing and does not clear the record, so a record that is zero afterwards was
        // cleared by the credential.
        current->calls.emplace_back(IsAllZero(*record) ? "Free empty" : "Free filled");
        return 0;
    }
    static const char* Decode(int32_t code) {
        current->calls.push_back("Decode " + std::to_string(code));
        return "scripted reason";
    }

    static CScriptedZtp12* current;
};

CScriptedZtp12* CScriptedZtp12::current = nullptr;

class P12CredentialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto ca = TestPki::MakeCa("Test CA");
        auto leaf = TestPki::IssueLeaf(ca, "Test User");
        auto other = TestPki::MakeCa("Other CA");
        TestPki::CertSpec utf8;
        utf8.subject = {{"CN", "UTF8 User", V_ASN1_UTF8STRING}};
        const auto utf8Cert = TestPki::MakeCertificate(utf8, leaf.key.get(), &ca);
        keyCert = new Bytes(TestPki::Der(leaf.cert.get()));
        caCert = new Bytes(TestPki::Der(ca.cert.get()));
        otherCert = new Bytes(TestPki::Der(other.cert.get()));
        utf8Name = new Bytes(TestPki::Der(utf8Cert.get()));
    }
    static void TearDownTestSuite() {
        for (auto* bytes : {keyCert, caCert, otherCert, utf8Name}) delete bytes;
    }

    void FillKeyCert(const Bytes& cert) {
        library.Fill(&CertAndKeys_tag::cert, &CertAndKeys_tag::certLen, cert);
    }
    static std::string Subject(const CertInfo& info) {
        return info.subjectText != nullptr ? info.subjectText : "(null)";
    }

    static Bytes* keyCert;
    static Bytes* caCert;
    static Bytes* otherCert;
    static Bytes* utf8Name;

    // The order counts: functions is built from library. The credentials are locals of the test
    // body, so they are destroyed while library still lives and can take their last Free call.
    CScriptedZtp12 library;
    Ztp12Functions functions = library.Functions();
    CScriptedPrompter prompter;
};

Bytes* P12CredentialTest::keyCert = nullptr;
Bytes* P12CredentialTest::caCert = nullptr;
Bytes* P12CredentialTest::otherCert = nullptr;
Bytes* P12CredentialTest::utf8Name = nullptr;

// Built over used memory, so the padding between the record's fields is zero only if the
// constructor makes it so.
TEST_F(P12CredentialTest, NewHolderIsEmptyAndClearFreesAnEmptyRecordOnce) {
    alignas(CP12Credential) unsigned char storage[sizeof(CP12Credential)];
    std::memset(storage, 0xA5, sizeof storage);
    // Placement new leaves the 0xA5 bytes in place until the constructor runs; in turn the
    // destructor has to be called by hand below.
    auto* credential = new (storage) CP12Credential(prompter, functions);
    EXPECT_TRUE(IsAllZero(credential->keys));
    EXPECT_EQ(credential->chainCount, 0);
    EXPECT_EQ(credential->certInfo.subjectText, nullptr);
    credential->Clear();
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Free empty"}));
    credential->~CP12Credential();
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Free empty", "Free empty"}));
}

TEST_F(P12CredentialTest, ListsTheSlotAtOffset8BeforeTheSlotAtOffset0) {
    const uint32_t own = 0xFFFFFFFF;  // stands for the block's own length
    struct Case {
        const char* name;
        const Bytes* slot8;
        uint32_t slot8Length;
        const Bytes* slot0;
        uint32_t slot0Length;
        std::vector<const Bytes*> listed;
    };
    const Case cases[] = {
        {"no further certificates", nullptr, 0, nullptr, 0, {}},
        {"only offset 0", nullptr, 0, otherCert, own, {otherCert}},
        {"only offset 8", caCert, own, nullptr, 0, {caCert}},
        {"both", caCert, own, otherCert, own, {caCert, otherCert}},
        {"offset 8 with length 0", caCert, 0, otherCert, own, {otherCert}},
        {"both with length 0", caCert, 0, otherCert, 0, {}},
    };
    const auto fillSlot = [&](auto data, auto length, const Bytes* bytes, uint32_t stated) {
        if (bytes == nullptr) return;
        library.Fill(data, length, *bytes,
                     stated == own ? static_cast<uint32_t>(bytes->size()) : stated);
    };
    for (const auto& c : cases) {
        // The scripted library serves all the rows, so the slots of the row before have to be
        // emptied.
        library.fill = {};
        FillKeyCert(*keyCert);
        // The slot at offset 8 is the field chainCert2, so it is listed ahead of chainCert1. A
        // pointer alone does not make an entry: in the row with caCert at length 0, otherCert
        // moves up to index 0.
        fillSlot(&CertAndKeys_tag::chainCert2, &CertAndKeys_tag::chainCert2Len, c.slot8,
                 c.slot8Length);
        fillSlot(&CertAndKeys_tag::chainCert1, &CertAndKeys_tag::chainCert1Len, c.slot0,
                 c.slot0Length);

        CP12Credential credential(prompter, functions);
        ASSERT_TRUE(credential.Load("Identity Key", "id.p12", "pw")) << c.name;
        ASSERT_EQ(credential.chainCount, static_cast<int32_t>(c.listed.size())) << c.name;
        for (std::size_t i = 0; i < c.listed.size(); ++i) {
            // The list points into the library's blocks; nothing is copied.
            EXPECT_EQ(credential.chainCerts[i].data, c.listed[i]->data()) << c.name;
            EXPECT_EQ(credential.chainCerts[i].length, c.listed[i]->size()) << c.name;
            EXPECT_EQ(Subject(credential.chainInfo[i]), c.listed[i] == caCert
                                                            ? "CN=Test CA,O=Mintrova Test"
                                                            : "CN=Other CA,O=Mintrova Test")
                << c.name;
        }
        EXPECT_EQ(Subject(credential.certInfo), "C=US,O=Mintrova Test,CN=Test User") << c.name;
    }
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(P12CredentialTest, ParserFailureShowsTheLibrarysText) {
    library.result = 8;
    // Which bytes go in does not matter. The slot just makes the record count as filled, so the
    // log can show that the leftovers of a failed parse are handed back.
    library.Fill(&CertAndKeys_tag::prime1, &CertAndKeys_tag::prime1Len, *caCert);
    {
        // The inner block ends the credential's life before the log is compared, so the
        // destructor's Free call is in it.
        CP12Credential credential(prompter, functions);
        EXPECT_FALSE(credential.Load("Utility Key", "util.p12", "secret"));
    }
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Error Importing Utility Key PKCS#12 File (scripted reason)");
    EXPECT_EQ(prompter.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(prompter.boxes[0].buttons, MessageButtons::Ok);
    // What the failed parse left behind goes back to the library at destruction.
    EXPECT_EQ(library.calls, (std::vector<std::string>{"Free empty", "Parse util.p12 secret",
                                                       "Decode 8", "Free filled"}));
}

TEST_F(P12CredentialTest, UnreadableCertificatesAreReportedAsInvalidEncoding) {
    const Bytes empty;
    struct Case {
        const char* name;
        const Bytes* keyCertificate;  // null: no certificate at all
        const Bytes* further;
    };
    // The scripted parse reports success in these rows, so the failure comes from reading the
    // certificates. In the last row the key's certificate is good, yet one unreadable further
    // certificate fails the whole load.
    const Case cases[] = {
        {"UTF8String name in the key's certificate", utf8Name, nullptr},
        {"no key certificate reported as success", nullptr, nullptr},
        {"empty key certificate reported as success", &empty, nullptr},
        {"a further certificate fails", keyCert, utf8Name},
    };
    for (const auto& c : cases) {
        library.fill = {};
        if (c.keyCertificate != nullptr) FillKeyCert(*c.keyCertificate);
        if (c.further != nullptr) {
            library.Fill(&CertAndKeys_tag::chainCert2, &CertAndKeys_tag::chainCert2Len, *c.further);
        }
        prompter.Reset();
        CP12Credential credential(prompter, functions);
        EXPECT_FALSE(credential.Load("Identity Key", "id.p12", "pw")) << c.name;
        EXPECT_EQ(prompter.Texts(),
                  (std::vector<std::string>{
                      "Error parsing cerificate in Identity Key PKCS#12 File (Invalid Encoding)"}))
            << c.name;
    }
}

TEST_F(P12CredentialTest, ReloadingDropsTheOldCredentialEvenWhenTheNewLoadFails) {
    FillKeyCert(*keyCert);
    CP12Credential credential(prompter, functions);
    ASSERT_TRUE(credential.Load("Identity Key", "a.p12", "pw"));
    // The script still fills the record, so the second parse fails with data in it. The log below
    // shows that the first credential goes back before the new parse, while what the failed one
    // left stays until Clear.
    library.result = 3;
    EXPECT_FALSE(credential.Load("Identity Key", "b.p12", "pw"));
    EXPECT_EQ(credential.certInfo.subjectText, nullptr);
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"Free empty", "Parse a.p12 pw", "Free filled",
                                        "Parse b.p12 pw", "Decode 3"}));
    credential.Clear();
    EXPECT_TRUE(IsAllZero(credential.keys));
}

TEST(P12CredentialLibraryTest, LoadsARealFileThroughTheLinkedLibrary) {
    const auto root = TestPki::MakeCa("Root CA");
    const auto intermediate = TestPki::MakeCa("Intermediate CA", &root);
    const auto leaf = TestPki::IssueLeaf(intermediate, "Test User");
    const CTempDir dir;
    const auto path = dir.File("id.p12");
    ASSERT_TRUE(TestPki::WriteP12(
        path, {leaf.key.get(), leaf.cert.get(), {root.cert.get(), intermediate.cert.get()}}, "pw",
        TestPki::P12Cipher::Aes256));
    CScriptedPrompter prompter;
    CP12Credential credential(prompter);

    ASSERT_TRUE(credential.Load("Identity Key", path.c_str(), "pw"));
    EXPECT_STREQ(credential.certInfo.subjectCommonName, "Test User");
    // The file was given the root before the intermediate, but the list must run from the leaf's
    // issuer up to the root.
    ASSERT_EQ(credential.chainCount, 2);
    // Each certificate's issuer text names the next one's subject, byte for byte.
    EXPECT_STREQ(credential.certInfo.issuerText, credential.chainInfo[0].subjectText);
    EXPECT_STREQ(credential.chainInfo[0].issuerText, credential.chainInfo[1].subjectText);
    EXPECT_STREQ(credential.chainInfo[1].subjectText, "CN=Root CA,O=Mintrova Test");
    EXPECT_NE(credential.keys.modulus, nullptr);

    EXPECT_FALSE(credential.Load("Identity Key", path.c_str(), "wrong"));
    // A single entry also proves that the successful load before it showed no message.
    EXPECT_EQ(prompter.Texts(),
              (std::vector<std::string>{"Error Importing Identity Key PKCS#12 "
                                        "File (wrong password or damaged file)"}));
}

}  // namespace
