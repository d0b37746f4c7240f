/*
 * Drives the settings reader, the page rules and the token policy with small inputs and checks the
 * resulting values or the wording of the complaints. Read turns a text into settings with a
 * scripted source of secrets, and ErrorOf does the same for a text that must be refused.
 * ProblemFields reduces the rule verdicts to labels for comparison with a shared table. The last
 * test goes through LoadSettingsFile with real files instead of text in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ScriptedSecrets.h"
#include "SettingsCases.h"
#include "SettingsFile.h"
#include "SettingsRules.h"
#include "TempDir.h"

namespace {

// Flattens the verdicts to "page: field" in the order the pages and problems come back. A
// comparison therefore depends on that order, but not on the wording of a problem.
std::vector<std::string> ProblemFields(const CPersonalizeSettings& settings, TokenKind kind) {
    std::vector<std::string> fields;
    for (const PageVerdict& page : CheckSettingsPages(settings, kind, CASE_TOKEN_PINS)) {
        for (const SettingsProblem& problem : page.problems) {
            fields.push_back(std::string(PageName(page.page)) + ": " + FieldLabel(problem.field));
        }
    }
    return fields;
}

class SettingsModelTest : public ::testing::Test {
protected:
    // One letter is enough, since the rules check that a key file can be read and do not look
    // inside. Each temporary stream closes at the end of its statement, so the files are complete
    // before the test runs.
    void SetUp() override {
        identityFile = (folder.Path() / "identity.p12").string();
        utilityFile = (folder.Path() / "utility.p12").string();
        std::ofstream(identityFile) << "x";
        std::ofstream(utilityFile) << "x";
    }

    // Clears the facts so that they describe this document alone; the scripted answers are not
    // reset. The test folder is the one that relative key file names start from.
    bool Read(const std::string& text, CPersonalizeSettings& settings, std::string& error) {
        facts = {};
        return SettingsFromText(text, folder.Path().string(), settings, secrets, facts, error);
    }
    // Starts from new settings, so one document cannot influence the next. A text accepted by
    // mistake fails the test here and is shown in the message.
    std::string ErrorOf(const std::string& text) {
        CPersonalizeSettings settings;
        std::string error;
        EXPECT_FALSE(Read(text, settings, error)) << text;
        return error;
    }

    CTempDir folder;
    std::string identityFile;
    std::string utilityFile;
    CScriptedSecrets secrets;
    SettingsFileFacts facts;
};

TEST_F(SettingsModelTest, TheSharedTableOnTheRulesAlone) {
    for (const SettingsCase& settingsCase : SettingsCases()) {
        SCOPED_TRACE(settingsCase.name);
        CPersonalizeSettings settings = CPersonalizeSettings::WithDefaultPins();
        std::string error;
        // Reading must succeed for each case, as the problems in the table are for the rules to
        // find, not the reader.
        ASSERT_TRUE(Read(SettingsCaseDocument(settingsCase, identityFile, "pw", utilityFile, "pw"),
                         settings, error))
            << error;
        // The kind is a set of bits. The policy goes in after reading, so its lengths and limits
        // replace those from the document, and before the check, which has to see them.
        if (settingsCase.kind & TOKEN_KIND_TOKEN_POLICY) {
            ApplyTokenPolicy(settings, CASE_POLICY_MIN, CASE_POLICY_MAX, CASE_POLICY_BAD_PIN_LIMIT);
        }
        EXPECT_EQ(ProblemFields(settings, settingsCase.kind), settingsCase.problems);
    }
}

TEST_F(SettingsModelTest, EachProblemSaysWhatIsWrong) {
    CPersonalizeSettings settings = CPersonalizeSettings::WithDefaultPins();
    settings.identityFileName = identityFile;
    settings.identityFilePassword = "pw";
    settings.includeUtilityKey = true;
    settings.utilityFileName = (folder.Path() / "missing.p12").string();
    // Four characters with a blank among them break two rules at once; both reasons must appear in
    // one line, joined by a semicolon.
    settings.identityPin = "Ab 1";
    settings.identityMinPinLen = 7;
    settings.identityMaxPinLen = 9;
    // With MIN above MAX no length can fit, so the reversed range is reported by itself, without a
    // second complaint about the length of the user PIN.
    settings.userMinPinLen = 12;
    settings.userMaxPinLen = 5;
    settings.allowUserUnblocking = true;
    std::vector<std::string> lines;
    for (const PageVerdict& page :
         CheckSettingsPages(settings, TOKEN_KIND_IDENTITY, TokenPinLengths{})) {
        for (const SettingsProblem& problem : page.problems) {
            lines.push_back(ProblemLine(page.page, problem));
        }
    }
    std::vector<std::string> expected = {
        "Utility Key: File Name: cannot read " + settings.utilityFileName,
        "Utility Key: Password: no password given",
        "Identity PIN: Initial Identity Key PIN: contains a blank; has 4 characters, needs 7 to 9",
    };
    // The default unblocking PINs have ten characters.
    for (int i = 1; i <= 6; ++i) {
        expected.push_back("Identity PIN: Identity Key Unblocking PIN " + std::to_string(i) +
                           ": has 10 characters, needs 7 to 9");
    }
    expected.emplace_back("User PIN: PIN Length: MIN 12 is greater than MAX 5");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(ProblemLine(SettingsPage::Token, CheckTokenPage(false).problems.front()),
              "Token: No R88i or R88u token detected: no token read");
}

// Lengths are brought into 6 to 20 for the identity PIN and 4 to 20 for the user PIN, the bad PIN
// limit into 1 to 15, and a maximum below the minimum is raised to it. For 5, 3, 20 the identity
// page gets 6, 6, 15. On the user page the minimum 5 stands and the maximum 3 becomes 5, not 4,
// which shows that raise apart from the range.
TEST_F(SettingsModelTest, ATokenPolicyIsClampedIntoEachPagesRanges) {
    const struct {
        std::int32_t min, max, bad;
        PinPolicy identity, user;
    } cases[] = {
        {2, 16, 5, {6, 16, 5}, {4, 16, 5}},
        {30, 25, 0, {20, 20, 1}, {20, 20, 1}},
        {5, 3, 20, {6, 6, 15}, {5, 5, 15}},
    };
    for (const auto& c : cases) {
        CPersonalizeSettings settings;
        ApplyTokenPolicy(settings, c.min, c.max, c.bad);
        EXPECT_EQ(settings.identityMinPinLen, static_cast<std::uint32_t>(c.identity.minLength));
        EXPECT_EQ(settings.identityMaxPinLen, static_cast<std::uint32_t>(c.identity.maxLength));
        EXPECT_EQ(settings.identityBadPinLimit, static_cast<std::uint32_t>(c.identity.badPinLimit));
        EXPECT_EQ(settings.userMinPinLen, static_cast<std::uint32_t>(c.user.minLength));
        EXPECT_EQ(settings.userMaxPinLen, static_cast<std::uint32_t>(c.user.maxLength));
        EXPECT_EQ(settings.userBadPinLimit, static_cast<std::uint32_t>(c.user.badPinLimit));
    }
}

// Format and version are all a document must have. What it does not name keeps the value the
// settings object came in with, so the object is compared with a second one built the same way.
TEST_F(SettingsModelTest, AnEmptyDocumentKeepsTheDialogsDefaults) {
    CPersonalizeSettings settings = CPersonalizeSettings::WithDefaultPins();
    const CPersonalizeSettings fresh = CPersonalizeSettings::WithDefaultPins();
    std::string error;
    ASSERT_TRUE(Read(R"({"format": "mintrova-settings", "version": 1})", settings, error)) << error;
    EXPECT_EQ(settings.identityPin, fresh.identityPin);
    EXPECT_EQ(settings.userUnblockPins, fresh.userUnblockPins);
    EXPECT_TRUE(settings.includeUtilityKey);
    EXPECT_FALSE(settings.allowUserUnblocking);
    EXPECT_EQ(settings.identityUnblockCount, 6);
    EXPECT_EQ(settings.identityMinPinLen, 6u);
    EXPECT_EQ(settings.userMinPinLen, 4u);
    EXPECT_EQ(settings.userBadPinLimit, 5u);
    // Default PINs do not count as secrets held by the file.
    EXPECT_FALSE(facts.holdsSecrets);
}

TEST_F(SettingsModelTest, SecretsInTheFileByNameOrAskedFor) {
    secrets.variables["LAB_PASSWORD"] = "from-env";
    // Asked in the pages' order, whatever the order in the file.
    secrets.answers = {"asked-pw", "asked-pin1"};
    CPersonalizeSettings settings;
    std::string error;
    ASSERT_TRUE(Read(R"({"format": "mintrova-settings", "version": 1,
        "identityPin": {"pin": {"prompt": true}, "unblockPins": ["Recover01"]},
        "identityKey": {"file": "keys/id.p12", "password": {"env": "LAB_PASSWORD"}},
        "utilityKey": {"file": "/abs/u.p12", "password": {"prompt": true}}})",
                     settings, error))
        << error;
    EXPECT_EQ(settings.identityFilePassword, "from-env");
    EXPECT_EQ(settings.identityPin, "asked-pin1");
    // The PIN stands before this password in the text, yet the password must get the first answer.
    EXPECT_EQ(settings.utilityFilePassword, "asked-pw");
    EXPECT_EQ(secrets.asked,
              (std::vector<std::string>{"Utility Key password", "Initial Identity Key PIN"}));
    EXPECT_EQ(settings.identityUnblockPins[0], "Recover01");
    EXPECT_TRUE(facts.holdsSecrets);  // the unblocking PIN is written in the file
    // Key file names are the settings file's folder's, unless absolute.
    EXPECT_EQ(settings.identityFileName, (folder.Path() / "keys/id.p12").string());
    EXPECT_EQ(settings.utilityFileName, "/abs/u.p12");
}

TEST_F(SettingsModelTest, MistakesAreRefusedWithTheSettingNamed) {
    // Ends in a comma, so each use adds one more setting and the closing brace.
    const std::string head = R"({"format": "mintrova-settings", "version": 1, )";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{", "not a JSON document"},
        {"[]", "the document must be an object"},
        {R"({"version": 1})", "format must be \"mintrova-settings\""},
        {R"({"format": "mintrova-settings", "version": 2})", "version must be 1"},
        {R"({"format": "mintrova-settings"})", "version must be 1"},
        {head + R"("userPIN": {}})", "unknown setting userPIN"},
        {head + R"("userPin": {"pinn": "x"}})", "unknown setting userPin.pinn"},
        {head + R"("userPin": {"minLength": 3}})", "userPin.minLength must be from 4 to 20"},
        {head + R"("identityPin": {"minLength": 5}})",
         "identityPin.minLength must be from 6 to 20"},
        {head + R"("identityPin": {"badPinLimit": 16}})",
         "identityPin.badPinLimit must be from 1 to 15"},
        {head + R"("userPin": {"unblockCount": -1}})", "userPin.unblockCount must be from 0 to 6"},
        {head + R"("userPin": {"unblockCount": 18446744073709551615}})",
         "userPin.unblockCount must be from 0 to 6"},
        {head + R"("userPin": {"maxLength": 7.5}})", "userPin.maxLength must be a whole number"},
        {head + R"("userPin": {"allowUnblocking": 1}})",
         "userPin.allowUnblocking must be true or false"},
        {head + R"("userPin": {"pin": "123456789012345678901"}})",
         "userPin.pin is longer than the 20 characters a PIN field holds"},
        {head + R"("userPin": {"pin": 1234}})", "userPin.pin must be a text"},
        {head + R"("userPin": {"pin": "Labpin12", "pin": "Labpin13"}})",
         "userPin.pin is given more than once"},
        {head + R"("version": 1})", "version is given more than once"},
        {head + R"("identityPin": {}, "identityPin": {}})", "identityPin is given more than once"},
        {head + R"("identityPin": {"unblockPins": [{"env": "A", "env": "B"}]}})",
         "identityPin.unblockPins[].env is given more than once"},
        {head + R"("userPin": {"unblockPins": ["a","b","c","d","e","f","g"]}})",
         "userPin.unblockPins must be a list of at most 6 PINs"},
        {head + R"("identityKey": {"password": {"env": "NOT_SET_ANYWHERE"}}})",
         "identityKey.password: the environment variable NOT_SET_ANYWHERE is not set"},
        {head + R"("identityKey": {"password": {"prompt": true}}})",
         "identityKey.password: cannot ask for Identity Key password"},
        {head + R"("identityKey": {"password": {"prompt": false}}})",
         "identityKey.password must be a text"},
        {head + R"("identityKey": {"file": "a\u0000b"}})", "identityKey.file holds a zero byte"},
        {head + R"("userPin": {"pin": "ab\u0000cd"}})", "userPin.pin holds a zero byte"},
        {std::string(20, '[') + std::string(20, ']'), "nested too deeply"},
        {std::string(MAX_SETTINGS_FILE_SIZE + 1, ' '), "larger than a settings file"},
    };
    for (const auto& c : cases) {
        // The text after << is built on failure alone. The cut to 80 characters keeps the
        // oversized document out of the log.
        EXPECT_NE(ErrorOf(c.text).find(c.error), std::string::npos)
            << c.text.substr(0, 80) << " gave " << ErrorOf(c.text);
    }
}

// This is the accepted side of the border: 20 characters pass, both as a single PIN and as a list
// entry, while the test above has 21 refused.
TEST_F(SettingsModelTest, APinFieldHoldsTwentyCharactersAndNoMore) {
    CPersonalizeSettings settings;
    std::string error;
    ASSERT_TRUE(Read(R"({"format": "mintrova-settings", "version": 1,
        "userPin": {"pin": "12345678901234567890", "unblockPins": ["abcdefghijabcdefghij"]}})",
                     settings, error))
        << error;
    EXPECT_EQ(settings.userPin, "12345678901234567890");
    EXPECT_EQ(settings.userUnblockPins[0], "abcdefghijabcdefghij");
}

// A document broken inside a secret is reported by where it breaks, never by what it holds.
TEST_F(SettingsModelTest, BrokenJsonIsPlacedWithoutQuotingTheSecret) {
    const std::string head = "{\"format\": \"mintrova-settings\", \"version\": 1,\n";
    // The literal with \xff is split in two below, because the hex escape would otherwise take the
    // following 77 as more digits.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {head + R"("userPin": {"pin": "MySecret\q77"}})", "line 2, column 30: invalid string"},
        {head + "\"userPin\": {\"pin\": \"MySecret\t77\"}}", "line 2, column 29: invalid string"},
        {head + "\"userPin\": {\"pin\": \"MySecret\n77\"}}", "line 2, column 29: invalid string"},
        {head + R"("identityKey": {"password": "MySecret77)", "line 2, column 40: invalid string"},
        {head + "\"userPin\": {\"pin\": \"MySecret\xff"
                "77\"}}",
         "line 2, column 29: invalid string"},
        {head + R"("userPin": {"pin": "MySecret77" "x"}})",
         "line 2, column 35: unexpected string literal"},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf(c.text);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find("MySecret"), std::string::npos) << error;
        // These words must not appear either, since a quote of the input after them could carry a
        // part of the secret too short for the search above.
        EXPECT_EQ(error.find("last read"), std::string::npos) << error;
    }
}

TEST_F(SettingsModelTest, OnlyARegularFileOfSettingsSizeIsRead) {
    const auto path = [this](const char* name) { return (folder.Path() / name).string(); };
    const std::string good = R"({"format": "mintrova-settings", "version": 1,
        "userPin": {"pin": "Labpin12"}})";
    std::ofstream(path("good.json")) << good;
    ::chmod(path("good.json").c_str(), 0600);
    // Nobody writes to this pipe, so a plain blocking open would hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder.json"));
    std::ofstream(path("big.json")) << std::string(MAX_SETTINGS_FILE_SIZE + 1, ' ');
    std::filesystem::create_symlink(path("good.json"), path("link.json"));

    CPersonalizeSettings settings;
    std::string error;
    ASSERT_TRUE(LoadSettingsFile(path("link.json"), settings, secrets, facts, error)) << error;
    EXPECT_EQ(settings.userPin, "Labpin12");
    EXPECT_TRUE(facts.holdsSecrets);
    // The mode that counts is that of the file behind the link, 0600; a symbolic link itself shows
    // all permission bits on Linux.
    EXPECT_FALSE(facts.readableByOthers);
    ::chmod(path("good.json").c_str(), 0640);
    ASSERT_TRUE(LoadSettingsFile(path("good.json"), settings, secrets, facts, error)) << error;
    // 0640 lets the group read, which is enough to count as others.
    EXPECT_TRUE(facts.readableByOthers);

    const std::pair<const char*, const char*> refused[] = {
        {"fifo.json", "is not a regular file"},
        {"folder.json", "is not a regular file"},
        {"big.json", "is larger than 1048576 bytes"},
        {"none.json", "cannot open"},
    };
    for (const auto& [name, why] : refused) {
        // Without this, a message from the case before could satisfy the search below.
        error.clear();
        EXPECT_FALSE(LoadSettingsFile(path(name), settings, secrets, facts, error)) << name;
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
    EXPECT_EQ(settings.userPin, "Labpin12");  // a refused file changes nothing
}

}  // namespace
