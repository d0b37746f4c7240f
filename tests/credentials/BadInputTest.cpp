// Damaged and unusual PKCS#12 files and certificates through the real import path: each ends in
// exactly one warning with the import's own wording and a plain library text, or, for a change
// that leaves the file valid, in a complete load. Leaks and over-reads show in the sanitizer
// build, which runs these tests like every other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "FormatText.h"
#include "GiveUpRoot.h"
#include "P12Credential.h"
#include "ScriptedPrompter.h"
#include "TempDir.h"
#include "TestPki.h"

namespace {

using TestPki::Bytes;

constexpr const char* PASSWORD = "pw";
constexpr const char* CERTIFICATE_MESSAGE =
    "Error parsing cerificate in Identity Key PKCS#12 File (Invalid Encoding)";

std::string ImportMessage(int32_t code) {
    return FormatText("Error Importing Identity Key PKCS#12 File (%s)", DecodeP12ReturnCode(code));
}

struct LoadOutcome {
    bool loaded = false;
    std::string commonName;  // of the key's certificate, after a load that succeeded
    std::vector<std::string> messages;
};

class BadInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca = new TestPki::Credential(TestPki::MakeCa("Test CA"));
        leaf = new TestPki::Credential(TestPki::IssueLeaf(*ca, "Test User"));
    }
    static void TearDownTestSuite() {
        delete leaf;
        delete ca;
    }

    LoadOutcome Load(const std::string& path,
                     const Ztp12Functions& functions = Ztp12Functions::Library()) {
        CScriptedPrompter prompter;
        LoadOutcome outcome;
        {
            CP12Credential credential(prompter, functions);
            outcome.loaded = credential.Load("Identity Key", path.c_str(), PASSWORD);
            if (outcome.loaded) outcome.commonName = credential.certInfo.subjectCommonName;
        }
        for (const auto& box : prompter.boxes) {
            EXPECT_EQ(box.icon, MessageIcon::Warning);
            outcome.messages.push_back(box.text);
        }
        return outcome;
    }
    std::string WriteValid(const std::string& name, TestPki::P12Cipher cipher) {
        std::string path = dir.File(name);
        EXPECT_TRUE(TestPki::WriteP12(path, {leaf->key.get(), leaf->cert.get(), {ca->cert.get()}},
                                      PASSWORD, cipher));
        return path;
    }

    static TestPki::Credential* ca;
    static TestPki::Credential* leaf;
    CTempDir dir;
};

TestPki::Credential* BadInputTest::ca = nullptr;
TestPki::Credential* BadInputTest::leaf = nullptr;

// Every cut of a valid file is "cut short", or "empty" at length 0.
TEST_F(BadInputTest, TruncatedPkcs12FilesAreCutShort) {
    for (const auto cipher : {TestPki::P12Cipher::Aes256, TestPki::P12Cipher::Legacy}) {
        const Bytes valid = ReadBytes(WriteValid("valid.p12", cipher));
        ASSERT_FALSE(valid.empty());
        const std::string path = dir.File("cut.p12");
        for (std::size_t length = 0; length < valid.size(); length += 7) {
            WriteBytes(path, Bytes(valid.begin(), valid.begin() + static_cast<long>(length)));
            const LoadOutcome outcome = Load(path);
            EXPECT_FALSE(outcome.loaded) << length;
            EXPECT_EQ(outcome.messages,
                      (std::vector<std::string>{
                          ImportMessage(length == 0 ? ZTP12_FILE_EMPTY : ZTP12_FILE_TRUNCATED)}))
                << length;
        }
    }
}

// A flipped bit is caught by the outer structure, the MAC or the decoder; which text a flip
// earns depends on where it falls, but it is always one of the import's plain texts.
TEST_F(BadInputTest, BitFlippedPkcs12FilesGiveOneImportMessage) {
    const std::set<int32_t> expectedCodes = {ZTP12_FILE_TRUNCATED, ZTP12_NOT_PKCS12,
                                             ZTP12_WRONG_PASSWORD, ZTP12_UNDECODABLE};
    std::set<std::string> allowed;
    for (const int32_t code : expectedCodes) allowed.insert(ImportMessage(code));
    const Bytes valid = ReadBytes(WriteValid("valid.p12", TestPki::P12Cipher::Aes256));
    const std::string path = dir.File("flipped.p12");
    int failures = 0;
    for (std::size_t at = 0; at < valid.size(); at += 5) {
        Bytes flipped = valid;
        flipped[at] ^= static_cast<unsigned char>(1u << (at % 8));
        WriteBytes(path, flipped);
        const LoadOutcome outcome = Load(path);
        // Only a flip outside what the MAC protects can load, and then the content is intact.
        if (outcome.loaded) {
            EXPECT_TRUE(outcome.messages.empty()) << at;
            EXPECT_EQ(outcome.commonName, "Test User") << at;
            continue;
        }
        ++failures;
        ASSERT_EQ(outcome.messages.size(), 1u) << at;
        EXPECT_TRUE(allowed.count(outcome.messages[0]) == 1) << at << ": " << outcome.messages[0];
    }
    EXPECT_GT(failures, 0);
}

TEST_F(BadInputTest, NonFilesAndOversizedFilesAreNamedPlainly) {
    const std::string big = dir.File("big.p12");
    const Bytes valid = ReadBytes(WriteValid("valid.p12", TestPki::P12Cipher::Aes256));
    WriteBytes(big, valid);
    // Sparse, so the test writes almost nothing; the library refuses it by its size, unread.
    std::filesystem::resize_file(big, ZTP12_MAX_FILE_SIZE + 1);
    const std::string atLimit = dir.File("at-limit.p12");
    WriteBytes(atLimit, valid);
    std::filesystem::resize_file(atLimit, ZTP12_MAX_FILE_SIZE);
    std::filesystem::create_directory(dir.File("folder.p12"));

    struct Case {
        std::string path;
        int32_t code;
    };
    const Case cases[] = {
        {dir.File("folder.p12"), ZTP12_FILE_IS_DIRECTORY},
        {big, ZTP12_FILE_TOO_LARGE},
        {dir.File("missing.p12"), ZTP12_FILE_NOT_FOUND},
        {"/dev/null", ZTP12_NOT_REGULAR_FILE},
        {"/dev/zero", ZTP12_NOT_REGULAR_FILE},
    };
    for (const auto& c : cases) {
        const LoadOutcome outcome = Load(c.path);
        EXPECT_FALSE(outcome.loaded) << c.path;
        EXPECT_EQ(outcome.messages, (std::vector<std::string>{ImportMessage(c.code)})) << c.path;
    }
    // Within the limit the file is read, and the bytes after the PKCS#12 structure are ignored
    // as OpenSSL ignores them.
    const LoadOutcome padded = Load(atLimit);
    EXPECT_EQ(padded.commonName, "Test User");
    EXPECT_TRUE(padded.messages.empty());
}

// The load runs in a child that gives up root first and exits with 0 when it saw exactly the
// expected message; the folder lets it in, the file does not.
TEST_F(BadInputTest, UnreadableFileIsNamedPlainly) {
    const std::string path = WriteValid("locked.p12", TestPki::P12Cipher::Aes256);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const auto loadWithoutRoot = [&] {
        if (!GiveUpRoot()) std::exit(2);
        const LoadOutcome outcome = Load(path);
        const bool expected =
            !outcome.loaded &&
            outcome.messages == std::vector<std::string>{ImportMessage(ZTP12_FILE_UNREADABLE)};
        std::exit(expected ? 0 : 1);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadWithoutRoot(), ::testing::ExitedWithCode(0), "");
}

// Certificates the parser handed over but the certificate reader cannot take: cut at every
// length, or with a bit flipped anywhere, in the key's certificate or a further one.
class DamagedCertificateTest : public BadInputTest {
protected:
    static int32_t Parse(const char*, const char*, CertAndKeys_tag* record) {
        record->cert = keyCertificate->data();
        record->certLen = static_cast<uint32_t>(keyCertificate->size());
        if (furtherCertificate != nullptr) {
            record->chainCert2 = furtherCertificate->data();
            record->chainCert2Len = static_cast<uint32_t>(furtherCertificate->size());
        }
        return 0;
    }
    static int32_t Free(CertAndKeys_tag*) { return 0; }

    // An exactly sized copy, so the sanitizers see a read past its end.
    LoadOutcome LoadWith(const Bytes& keyCert, const Bytes* further) {
        Bytes key = keyCert;
        Bytes furtherCopy = further != nullptr ? *further : Bytes{};
        keyCertificate = &key;
        furtherCertificate = further != nullptr ? &furtherCopy : nullptr;
        const Ztp12Functions functions{&Parse, &Free, &DecodeP12ReturnCode};
        return Load("scripted.p12", functions);
    }

    static Bytes* keyCertificate;
    static Bytes* furtherCertificate;
};

Bytes* DamagedCertificateTest::keyCertificate = nullptr;
Bytes* DamagedCertificateTest::furtherCertificate = nullptr;

TEST_F(DamagedCertificateTest, CutOrFlippedCertificatesAreInvalidEncoding) {
    const Bytes valid = TestPki::Der(leaf->cert.get());
    const Bytes caValid = TestPki::Der(ca->cert.get());
    const std::vector<std::string> expected{CERTIFICATE_MESSAGE};
    for (std::size_t length = 0; length < valid.size(); ++length) {
        const Bytes cut(valid.begin(), valid.begin() + static_cast<long>(length));
        EXPECT_EQ(LoadWith(cut, nullptr).messages, expected) << "key certificate cut at " << length;
        const Bytes caCut(caValid.begin(),
                          caValid.begin() + static_cast<long>(std::min(length, caValid.size())));
        // A further slot of length 0 counts as empty, not as damaged.
        if (length > 0 && caCut.size() < caValid.size()) {
            EXPECT_EQ(LoadWith(valid, &caCut).messages, expected) << "CA cut at " << length;
        }
    }
    int failures = 0;
    for (std::size_t bit = 0; bit < valid.size() * 8; bit += 3) {
        Bytes flipped = valid;
        flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        const LoadOutcome outcome = LoadWith(flipped, &caValid);
        // A flip inside a value the reader only copies leaves a readable certificate.
        if (outcome.loaded) continue;
        ++failures;
        EXPECT_EQ(outcome.messages, expected) << "bit " << bit;
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
