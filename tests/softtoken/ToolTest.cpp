/*
 * Runs the ztck201-sim commands and checks their exit codes, standard output and error text, often
 * against what the library loaded in the test sees of the same tokens. RunTool serves commands
 * that run to their end. Two helpers cover tools that must still be running while the test acts:
 * CBusyTool reads the first line from a pipe, and ExportAtItsPrompt stops at the PIN question on a
 * pseudo-terminal. The tool and the library meet in the state folder under state.Root(), so a
 * change made by one shows in the other. Tests that damage a token write its file there directly.
 */
#include <openssl/pem.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DefaultTokens.h"
#include "OpenSslPtr.h"
#include "PersonalizedToken.h"
#include "SimTestSupport.h"

// POSIX leaves this declaration to the program. CBusyTool hands it to posix_spawn, so the child
// runs with this process's environment.
extern char** environ;

namespace {

using ToolTest = CSimLibraryTest;
using nlohmann::json;

// getline drops the newline, and a newline at the very end adds no empty last line. So "a\nb\n"
// gives two lines and empty text gives none, which the line counts below rely on.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using PersonalizedToolTest = CPersonalizedToken;

TEST_F(ToolTest, ListShowsALinePerSlot) {
    const auto result = RunTool({"list"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 6u);  // a heading and five tokens
    for (const char* part : {"Zentaro Virtual Reader 4", "R88u JZtccos", "0xA0", "0x0300",
                             "VT000004", "Virtual Token-Policy Token", "not initialised"}) {
        EXPECT_NE(lines[4].find(part), std::string::npos) << part;
    }
}

// A token inserted at the test cost keeps it through initialisation, and both the list and the
// plain show say so; a token at the real cost says nothing of it.
TEST_F(ToolTest, ATestCostTokenSaysSoInListAndShow) {
    ASSERT_EQ(RunTool({"insert", "7"}).exitCode, 0);
    ASSERT_EQ(InitToken(1, FACTORY_SO_PIN, "Personalized"), CKR_OK);
    const auto lines = Lines(RunTool({"list"}).out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[1].ends_with("  initialised, test PIN cost")) << lines[1];
    EXPECT_TRUE(lines[6].ends_with("  not initialised")) << lines[6];
    // Matched with its indent and line end, so any change to the wording or the column shows up.
    // For slot 7 only the words "PIN cost" are searched for, so no variant of the line can slip
    // through.
    const std::string costLine =
        "  PIN cost           test: PINs are derived cheaply and give way to guessing; not for "
        "real use\n";
    EXPECT_NE(RunTool({"show", "1"}).out.find(costLine), std::string::npos);
    EXPECT_EQ(RunTool({"show", "7"}).out.find("PIN cost"), std::string::npos);
}

TEST_F(ToolTest, ListAndShowAsJsonCarryTheirFormat) {
    const auto listed = RunTool({"list", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const json tokens = json::parse(listed.out);
    // The list and the single token have different format names, plural here and singular for
    // show, so a reader can tell the two documents apart.
    EXPECT_EQ(tokens["format"], "ztck201-sim-tokens");
    EXPECT_EQ(tokens["version"], 1);
    ASSERT_EQ(tokens["tokens"].size(), 5u);
    // The JSON array has no heading and counts from 0, so index 3 is slot 4.
    EXPECT_EQ(tokens["tokens"][3]["slot"], 4);
    EXPECT_EQ(tokens["tokens"][3]["serial"], "VT000004");
    // A JSON number, 768 in decimal, where the plain list prints 0x0300.
    EXPECT_EQ(tokens["tokens"][3]["versionWord"], 0x0300);
    EXPECT_FALSE(tokens["tokens"][3]["initialized"].get<bool>());
    const auto shown = RunTool({"show", "4", "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const json token = json::parse(shown.out);
    EXPECT_EQ(token["format"], "ztck201-sim-token");
    EXPECT_EQ(token["version"], 1);
}

TEST_F(ToolTest, VersionAndHelpExitZero) {
    const auto version = RunTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version macro has to be a string literal, as it is joined to its neighbours at compile
    // time. The whole output is compared, so nothing else may be printed.
    EXPECT_EQ(version.out, "ztck201-sim " MINTROVA_VERSION "\n");
    const auto help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("export"), std::string::npos);
}

TEST_F(PersonalizedToolTest, ShowDecodesRecordsPinFilesAndObjects) {
    const auto result = RunTool({"show", "1", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json shown = json::parse(result.out);
    EXPECT_EQ(shown["typeByte"], 0x50);
    EXPECT_EQ(shown["label"], "Personalized");
    EXPECT_TRUE(shown["initialized"].get<bool>());
    EXPECT_TRUE(shown["userPinSet"].get<bool>());
    const std::string status = shown["records"]["status"];
    // Records are shown in hex, two digits for each byte, so byte n starts at character 2n.
    EXPECT_EQ(status.size(), 2 * sizeof(ZtStatusRecord));
    // Bytes 3 and 4 are 00 and 02, which read low byte first make 0x0200.
    EXPECT_EQ(status.substr(std::size_t{2} * 3, 4), "0002");  // the version word, low byte first
    // Byte 34 is the type byte, the same 0x50 that the typeByte field gives as a number.
    EXPECT_EQ(status.substr(std::size_t{2} * 34, 2), "50");
    // The first 12 bytes of this record, 24 hex digits, spell the label "Personalized" in ASCII.
    EXPECT_EQ(shown["records"]["uis"].get<std::string>().substr(0, 24), "506572736F6E616C697A6564");
    const auto& file = shown["pinFiles"][0];
    EXPECT_EQ(file["file"], "user unblocking");
    // The size follows from the entries: 10 bytes of header and 20 for each digest, so 10 + 2 * 20
    // = 50. One entry is the PIN's own digest, which leaves one unblocking PIN.
    EXPECT_EQ(file["size"], 50);
    EXPECT_EQ(file["entries"], 2);
    EXPECT_EQ(file["unblockingPinCount"], 1);
    EXPECT_EQ(file["badPinLimits"], json({5, 5, 5}));
    // Without --digests the field is left out altogether, not shown empty.
    EXPECT_FALSE(file.contains("pinDigest"));

    ASSERT_EQ(shown["objects"].size(), 2u);
    // Filed by name so that the checks don't depend on the order in which the tool writes the
    // attributes. A missing attribute becomes a null value here, which fails the comparison below.
    std::map<std::string, json> key;
    for (const auto& attribute : shown["objects"][0]["attributes"])
        key[attribute["name"]] = attribute;
    EXPECT_EQ(key["CKA_CLASS"]["value"], "CKO_PRIVATE_KEY");
    EXPECT_EQ(key["CKA_KEY_TYPE"]["value"], "CKK_RSA");
    EXPECT_EQ(key["CKA_LABEL"]["text"], "Test Holder");
    EXPECT_EQ(key["CKA_ID"]["hex"], "7B");
    EXPECT_EQ(key["CKA_ZT_GUID"]["text"], "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(key["CKA_SIGN"]["value"], true);
    // 128 bytes are a 1024-bit modulus, and each of its two primes takes half of that, 64 bytes.
    // The prime's size is given although its value is only marked as encrypted.
    EXPECT_EQ(key["CKA_MODULUS"]["size"], 128);
    EXPECT_EQ(key["CKA_PRIME_1"]["size"], 64);
    EXPECT_TRUE(key["CKA_PRIME_1"]["encrypted"].get<bool>());

    const auto text = RunTool({"show", "1"});
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("CKA_PRIME_1            64 bytes, encrypted"), std::string::npos);
    EXPECT_NE(text.out.find("user unblocking PIN file (which 1, 50 bytes, 2 entries)"),
              std::string::npos);
    EXPECT_NE(text.out.find("digests            sealed"), std::string::npos);
    // The digests in this fixture are the byte AB repeated. Four of them in a row are enough to
    // show that the plain text output gave one away.
    EXPECT_EQ(text.out.find("ABABABAB"), std::string::npos);
}

// The digests give the PINs away, so they are shown only with the user PIN: the SO PIN, which the
// maker's calls need and every new token shares, opens none of them. A wrong PIN counts.
TEST_F(PersonalizedToolTest, ShowGivesTheDigestsOnlyWithTheUserPin) {
    // The digest the fixture stored: 20 bytes of 0xAB, so 40 hex digits.
    std::string digest;
    for (int i = 0; i < 20; ++i) digest += "AB";
    for (const std::string wrong : {FACTORY_SO_PIN, "Wrongpin"}) {
        // No PIN option is given, so the tool takes the PIN from the first line of its standard
        // input.
        const auto refused = RunTool({"show", "1", "--digests"}, wrong + "\n");
        EXPECT_EQ(refused.exitCode, 1) << wrong;
        EXPECT_EQ(refused.err, "ztck201-sim: the user PIN is not right\n") << wrong;
        EXPECT_EQ(refused.out.find(digest), std::string::npos) << wrong;
    }
    // Both refusals above were counted against the user PIN, the one with the SO PIN included.
    EXPECT_EQ(json::parse(RunTool({"show", "1", "--json"}).out)["userPin"]["failures"], 2);

    const auto shown = RunTool({"show", "1", "--json", "--digests"}, "Toolpin4\n");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const json file = json::parse(shown.out)["pinFiles"][0];
    EXPECT_EQ(file["pinDigest"], digest);
    EXPECT_EQ(file["unblockingDigests"], json({digest}));
    // Read from the output of the successful run itself, so the right PIN had cleared the two
    // failures before the tool wrote its report.
    EXPECT_EQ(json::parse(shown.out)["userPin"]["failures"], 0);
    // A token without a user PIN has nothing to open them with.
    const auto none = RunTool({"show", "2", "--digests"}, "Toolpin4\n");
    EXPECT_EQ(none.err, "ztck201-sim: slot 2 has no user PIN\n");
}

TEST_F(ToolTest, InsertRemoveAndResetChangeWhatTheLibrarySees) {
    // Values that differ from those of the default tokens where the checks below look, so a
    // dropped option can't pass unnoticed.
    const auto inserted = RunTool({"insert",         "7",        "--type",        "0x5C",
                                   "--version-word", "0x0300",   "--model",       "R88x",
                                   "--serial",       "ABCDEFGH", "--label",       "Seven",
                                   "--min-pin",      "5",        "--max-pin",     "9",
                                   "--bad-pin",      "2",        "--description", "Bench Reader"});
    ASSERT_EQ(inserted.exitCode, 0) << inserted.err;
    EXPECT_EQ(SlotList(*lib), (std::vector<CK_SLOT_ID>{1, 2, 3, 4, 5, 7}));
    ZtStatusRecord status{};
    // This call returns 0 on failure and something else on success, the reverse of the CK_RV calls
    // around it, where CKR_OK is 0.
    ASSERT_NE(lib->Z_GetZtStatus2_0(7, &status), 0u);
    EXPECT_EQ(status.TypeByte(), 0x5C);
    EXPECT_EQ(status.VersionWord(), 0x0300);
    const CK_SESSION_HANDLE session = Open(7);
    SpifRecord spif{};
    ASSERT_EQ(lib->Z_GetSPIF(session, &spif), CKR_OK);
    EXPECT_EQ(spif.MinPinLen(), 5);
    EXPECT_EQ(spif.BadPinLimit(), 2);
    // A token just inserted has the factory SO PIN, though it isn't initialised yet.
    EXPECT_EQ(Login(session, CKU_SO, FACTORY_SO_PIN), CKR_OK);
    lib->C_CloseSession(session);

    ASSERT_EQ(RunTool({"remove", "2"}).exitCode, 0);
    EXPECT_EQ(SlotList(*lib), (std::vector<CK_SLOT_ID>{1, 3, 4, 5, 7}));
    ASSERT_EQ(RunTool({"reset"}).exitCode, 0);
    // Reset restores the default set in both directions: the removed slot 2 is back and the added
    // slot 7 is gone.
    EXPECT_EQ(SlotList(*lib), (std::vector<CK_SLOT_ID>{1, 2, 3, 4, 5}));
}

TEST_F(ToolTest, FaultsPlannedByTheToolReachTheLibrary) {
    // 0xA4 is CKR_PIN_LOCKED and the 48 on the next line is 0x30, CKR_DEVICE_ERROR, so the tool
    // must read codes in hex as well as decimal.
    ASSERT_EQ(RunTool({"fault", "1", "C_Login", "0xA4", "--once"}).exitCode, 0);
    ASSERT_EQ(RunTool({"fault", "2", "C_OpenSession", "48"}).exitCode, 0);
    const CK_SESSION_HANDLE session = Open(1);
    EXPECT_EQ(Login(session, CKU_SO, FACTORY_SO_PIN), CKR_PIN_LOCKED);
    // The --once fault was used up by the first login. The token itself was never locked, so the
    // same PIN now works.
    EXPECT_EQ(Login(session, CKU_SO, FACTORY_SO_PIN), CKR_OK);
    lib->C_CloseSession(session);
    CK_SESSION_HANDLE other = 0;
    // Planned without --once, so the fault answers again on the second round and lasts until
    // --clear.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(lib->C_OpenSession(2, RW_SESSION, nullptr, nullptr, &other), CKR_DEVICE_ERROR);
    }
    ASSERT_EQ(RunTool({"fault", "2", "--clear"}).exitCode, 0);
    EXPECT_EQ(lib->C_OpenSession(2, RW_SESSION, nullptr, nullptr, &other), CKR_OK);
}

// ztck201-sim busy, with its standard output on a pipe.
class CBusyTool {
public:
    // Returns once the tool has printed its first line, so by then the test can count on the
    // session being held. If the tool ends without printing, the read meets the end of the pipe
    // and firstLine stays empty.
    explicit CBusyTool(CK_SLOT_ID slotId) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets the pipe's write end as its standard output and closes the read end,
        // which belongs to the test.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // argv needs pointers to writable characters, so the arguments are held in non-const
        // strings that outlive the posix_spawn call.
        std::string program = ZTCK201_TOOL_PATH;
        std::string command = "busy";
        std::string slot = std::to_string(slotId);
        char* argv[] = {program.data(), command.data(), slot.data(), nullptr};
        posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        // The parent then closes its own copy of the write end. While that stayed open, the loop
        // below would never see the end of the pipe if the child died early.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Read byte by byte up to the newline, after which the read end is closed too. Anything
        // the tool wrote later would therefore meet a pipe without a reader.
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') firstLine += c;
        ::close(out[0]);
    }
    // SIGKILL can't be caught or ignored, so the wait in Stop ends even when a failed assertion
    // leaves the test early. After an earlier Stop this does nothing.
    ~CBusyTool() { Stop(SIGKILL); }

    // The exit code after signal.
    int Stop(int signal) {
        // The guard matters: kill with -1 would signal every process the user may signal, and with
        // 0 the test's own process group.
        if (pid <= 0) return -1;
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Marks the child as reaped, so that a second Stop, such as the destructor's, neither
        // signals nor waits for a process ID that may have been reused.
        pid = -1;
        // A child ended by the signal itself gives -1. An exit code of 0 after SIGINT thus shows
        // that the tool caught it and finished by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string firstLine;

private:
    pid_t pid = -1;
};

TEST_F(ToolTest, BusyHoldsTheTokenUntilInterrupted) {
    CBusyTool busy(3);
    EXPECT_EQ(busy.firstLine, "Holding a session on slot 3; interrupt to release it.");
    CK_SESSION_HANDLE session = 0;
    // The session is held by another process, so the library in the test has to learn of it
    // through what the two share, not from its own session table.
    EXPECT_EQ(lib->C_OpenSession(3, RW_SESSION, nullptr, nullptr, &session), CKR_SESSION_EXISTS);
    // Changing the token from outside is refused as well while a session is held, not just opening
    // a second session.
    const auto refused = RunTool({"fault", "3", "C_Login", "0xA0"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "ztck201-sim: slot 3 is in use by another program\n");

    EXPECT_EQ(busy.Stop(SIGINT), 0);
    EXPECT_EQ(lib->C_OpenSession(3, RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    // Now the roles are swapped: the test holds the session opened above, and the tool is turned
    // away.
    const auto second = RunTool({"busy", "3"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, "ztck201-sim: cannot open a session on slot 3 (CKR_SESSION_EXISTS)\n");
}

TEST_F(PersonalizedToolTest, ExportRebuildsTheKeyAndItsCertificate) {
    const auto out = state.Root().parent_path() / "export";
    for (const bool fromInput : {false, true}) {
        // Each round starts without the folder, so the second can't pass on files left by the
        // first.
        std::filesystem::remove_all(out);
        const auto result =
            fromInput
                ? RunTool({"export", "1", "--label", "Test Holder", "--out", out}, "Toolpin4\n")
                : RunTool(
                      {"export", "1", "--label", "Test Holder", "--pin", "Toolpin4", "--out", out});
        ASSERT_EQ(result.exitCode, 0) << result.err;

        std::ifstream derFile(out / "certificate.der", std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration. The empty
        // braces make the end-of-stream iterator.
        const std::vector<CK_BYTE> der((std::istreambuf_iterator<char>(derFile)), {});
        EXPECT_EQ(der, credential.certificate);
        OpenSslPtr<BIO, BIO_free> pem(BIO_new_file((out / "private-key.pem").c_str(), "r"));
        OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(
            PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr));
        // Null if the file doesn't parse as a private key. ASSERT stops here, before the key is
        // compared.
        ASSERT_NE(key, nullptr);
        // Only 1 means equal. EVP_PKEY_eq returns 0 for different keys and a negative value when
        // they can't be compared, so a plain truth test would accept too much.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), credential.key.get()), 1);
        struct stat info {};
        ::stat((out / "private-key.pem").c_str(), &info);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(PersonalizedToolTest, ExportRefusesAWrongPinOrLabel) {
    const auto out = (state.Root().parent_path() / "export").string();
    // Each case has one thing wrong, but slot 2 is also without a user PIN. Its message names the
    // certificate, which shows that the label is looked up before the PIN is tried.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"export", "1", "--label", "Test Holder", "--pin", "Wrong", "--out", out},
         "ztck201-sim: the user PIN is not right\n"},
        {{"export", "1", "--label", "Nobody", "--pin", "Toolpin4", "--out", out},
         "ztck201-sim: slot 1 has no certificate labelled \"Nobody\"\n"},
        {{"export", "2", "--label", "Test Holder", "--pin", "Toolpin4", "--out", out},
         "ztck201-sim: slot 2 has no certificate labelled \"Test Holder\"\n"},
    };
    for (const auto& [args, message] : cases) {
        const auto result = RunTool(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, message);
    }
    // A refused export doesn't even create the output folder.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A wrong command line exits 2 and points to --help; a command that fails exits 1.
TEST_F(ToolTest, BadArgumentsAndStateGiveOneLineAndAFailure) {
    // Makes sure the default tokens are in place before slot 2's file is overwritten, so that what
    // follows comes from the damage alone.
    ASSERT_EQ(SlotList(*lib).size(), 5u);
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // first tool starts.
    std::ofstream(state.TokenFile(2), std::ios::trunc) << "{ damaged";
    constexpr int FAILED = 1;
    constexpr int USAGE = 2;
    // Each failure names its own cause.
    const struct {
        // The values sit just past a limit where there is one: 0x1FFFFFFFF needs 33 bits and 0x100
        // is 256, one more than a byte holds. In "reset now" the command counts as argument 1, so
        // the stray word is argument 2.
        std::vector<std::string> args;
        int exitCode;
        // Only a part of the line, searched for within it, so the prefix and the pointer to --help
        // needn't be repeated in each case.
        const char* cause;
    } cases[] = {
        {{"show", "9"}, FAILED, "slot 9 holds no token"},
        {{"show", "2"}, FAILED, "slot-2.json is damaged"},
        {{"list"}, FAILED, "slot-2.json is damaged"},
        {{"insert", "1"}, FAILED, "slot 1 already holds a token"},
        {{"remove", "9"}, FAILED, "slot 9 holds no token"},
        {{"show", "x"}, USAGE, "SLOT = x"},
        {{"show"}, USAGE, "SLOT is required"},
        {{"fault", "1", "C_Finalize", "1"}, USAGE, "no fault can be planned on C_Finalize"},
        {{"fault", "1", "C_Login", "0x1FFFFFFFF"}, USAGE, "CODE must be a 32-bit number"},
        {{"fault", "1", "C_Login", "lots"}, USAGE, "CODE must be a 32-bit number"},
        {{"fault", "1", "C_Login"}, USAGE, "fault needs CALL and CODE"},
        {{"insert", "8", "--serial", "short"}, USAGE, "--serial must be 8 printable characters"},
        {{"insert", "8", "--type", "0x100"}, USAGE, "--type must be a number from 0 to 255"},
        {{"insert", "8", "--version-word", "x"}, USAGE, "--version-word must be a number"},
        {{"insert", "8", "--min-pin", "9", "--max-pin", "4"},
         USAGE,
         "--min-pin must not exceed --max-pin"},
        {{"insert", "8", "--colour", "red"}, USAGE, "--colour"},
        {{"frobnicate", "1"}, USAGE, "unknown command \"frobnicate\"; see ztck201-sim --help"},
        {{}, USAGE, "ztck201-sim: a command is required; see"},
        {{"-V"}, USAGE, "ztck201-sim: unknown option \"-V\"; see"},
        {{"--bogus", "list"}, USAGE, "ztck201-sim: unknown option \"--bogus\"; see"},
        {{"list", "--bogus"}, USAGE, "ztck201-sim: unknown option \"--bogus\"; see"},
        {{"reset", "now"}, USAGE, "ztck201-sim: argument 2 was not expected; see"},
    };
    for (const auto& [args, exitCode, cause] : cases) {
        const auto result = RunTool(args);
        EXPECT_EQ(result.exitCode, exitCode) << testing::PrintToString(args);
        if (exitCode == USAGE) {
            EXPECT_NE(result.err.find("see ztck201-sim --help"), std::string::npos) << result.err;
        }
        const auto lines = Lines(result.err);
        // ASSERT, as an empty error output would give no lines and the next checks read lines[0].
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(args) << result.err;
        EXPECT_TRUE(lines[0].starts_with("ztck201-sim: ")) << lines[0];
        EXPECT_NE(lines[0].find(cause), std::string::npos) << lines[0];
    }
    // The damaged token is shown as such and left as it is.
    EXPECT_NE(RunTool({"show", "2"}).err.find("is damaged"), std::string::npos);
    EXPECT_EQ(state.ReadTokenFile(2), "{ damaged");
    // The heading and the four intact tokens: list still prints those although it reports slot 2
    // and exits 1. It also shows that none of the refused inserts left a token behind.
    EXPECT_EQ(Lines(RunTool({"list"}).out).size(), 5u);
}

// export on a terminal of its own, left at its PIN prompt: the child and the terminal's side.
struct PromptingExport {
    // Stays at or below 0 when forkpty fails, so callers check it before they use the terminal.
    pid_t child = -1;
    int terminal = -1;
    std::string seen;  // what the terminal showed so far
};

// Returns when the prompt has appeared, or when the terminal can't be read any more because the
// child ended. The caller then owns both parts: it has to wait for the child and close the
// terminal.
PromptingExport ExportAtItsPrompt(const std::filesystem::path& out) {
    PromptingExport run;
    // forkpty makes the new terminal the child's standard streams and its controlling terminal.
    // The first makes the tool prompt, the second lets a typed Ctrl+C reach it as a signal.
    run.child = ::forkpty(&run.terminal, nullptr, nullptr, nullptr);
    if (run.child == 0) {
        // The child of the fork only starts the tool. If that fails, _exit leaves at once without
        // running the test program's exit handlers or flushing its buffers a second time.
        const std::string tool = ZTCK201_TOOL_PATH;
        ::execl(tool.c_str(), tool.c_str(), "export", "1", "--label", "Test Holder", "--out",
                out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char c = 0;
    // One byte at a time, so that reading stops right at the prompt. A larger read that waited for
    // more would hang, as the tool is itself waiting for the PIN.
    while (run.child > 0 && run.seen.find("User PIN: ") == std::string::npos &&
           ::read(run.terminal, &c, 1) == 1) {
        run.seen += c;
    }
    return run;
}

// On a terminal the PIN is asked for with echo off, and never shows.
TEST_F(PersonalizedToolTest, ExportAsksForThePinWithEchoOffOnATerminal) {
    const auto out = state.Root().parent_path() / "export";
    PromptingExport run = ExportAtItsPrompt(out);
    ASSERT_GT(run.child, 0);
    termios mode{};
    // Both ends of a pseudo-terminal share one set of modes, so the test's side shows what the
    // tool has set. The prompt is already out, so echo has to be off before the prompt is printed.
    ASSERT_EQ(::tcgetattr(run.terminal, &mode), 0);
    EXPECT_EQ(mode.c_lflag & ECHO, 0u);
    // Eight characters and the newline that completes the line for the reader.
    ASSERT_EQ(::write(run.terminal, "Toolpin4\n", 9), 9);
    // Reads on until the child's side is closed, and only then waits. In the other order a child
    // with much to print could block on a full terminal while the test waits for it.
    char c = 0;
    while (::read(run.terminal, &c, 1) == 1) run.seen += c;
    int status = 0;
    ::waitpid(run.child, &status, 0);
    ::close(run.terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.seen;
    // Looks through everything the terminal showed, from before the prompt to the end.
    EXPECT_EQ(run.seen.find("Toolpin4"), std::string::npos) << run.seen;
    EXPECT_TRUE(std::filesystem::exists(out / "private-key.pem"));
}

// Interrupted at the prompt, the tool gives the terminal its echo back before it dies.
TEST_F(PersonalizedToolTest, AnInterruptAtThePinPromptLeavesEchoOn) {
    PromptingExport run = ExportAtItsPrompt(state.Root().parent_path() / "unused");
    ASSERT_GT(run.child, 0);
    // The terminal turns this byte into SIGINT for the tool, which works only if the prompt
    // switches off echo but leaves signal keys on.
    ASSERT_EQ(::write(run.terminal, "\x03", 1), 1);  // Ctrl+C
    int status = 0;
    ::waitpid(run.child, &status, 0);
    // Read after the child has ended, so these are the modes it left behind, and before the close,
    // as the terminal exists only while the test holds its side.
    termios mode{};
    ASSERT_EQ(::tcgetattr(run.terminal, &mode), 0);
    ::close(run.terminal);
    // The tool has to die of the signal, not exit with a code, so that a calling shell sees the
    // interrupt. The busy command differs: it exits 0 on the same signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << run.seen;
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
}

// The exported key goes only into a folder of the user's own, and never through a planted link.
TEST_F(PersonalizedToolTest, ExportWritesNoWhereOthersCanReach) {
    const auto out = state.Root().parent_path() / "export";
    const auto victim = state.Root().parent_path() / "victim";
    const std::vector<std::string> args = {"export", "1",        "--label", "Test Holder",
                                           "--pin",  "Toolpin4", "--out",   out.string()};
    std::filesystem::create_directory(out);
    // Set explicitly, since the umask would take write permission away from a folder that was
    // merely created.
    std::filesystem::permissions(out, std::filesystem::perms(0777));
    const auto open = RunTool(args);
    EXPECT_EQ(open.exitCode, 1);
    EXPECT_EQ(open.err, "ztck201-sim: refusing the folder " + out.string() +
                            ": group or others can write to it\n");
    EXPECT_FALSE(std::filesystem::exists(out / "private-key.pem"));

    std::filesystem::permissions(out, std::filesystem::perms(0700));
    // Both links point to a file that doesn't exist, so writing through either would create it.
    // One sits on a temporary name for the key, the other on the certificate's final name.
    std::filesystem::create_symlink(victim, out / ".private-key.pem.tmp");
    std::filesystem::create_symlink(victim, out / "certificate.der");
    ASSERT_EQ(RunTool(args).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(victim));
    // symlink_status looks at the entry itself and doesn't follow it, so this holds only if the
    // link was replaced by a real file.
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(out / "certificate.der")));
    struct stat info {};
    // lstat for the same reason: the mode has to be that of the entry in the folder, not of
    // something it points to.
    ASSERT_EQ(::lstat((out / "private-key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A damaged token file is explained in words a user can act on, not in the JSON parser's.
TEST_F(ToolTest, ADamagedTokenIsExplainedInWords) {
    const std::string good = state.ReadTokenFile(2);
    std::string wrongType = good;
    // The text searched for is 9 characters long, and only the number gains quotes. The file stays
    // valid JSON with a string where a number belongs. The token file has to be written with a
    // space after the colon for this to match.
    wrongType.replace(wrongType.find("\"slot\": 2"), 9, "\"slot\": \"2\"");
    const struct {
        std::string content;
        // The byte in the first case counts from 1: the brace, the space and then the "d" that
        // can't start a key. The halved file gives no byte, as that depends on the token's size.
        const char* words;
    } cases[] = {
        {"{ damaged", "is damaged: it is not JSON, or cut short (at byte 3)"},
        {good.substr(0, good.size() / 2), "is damaged: it is not JSON, or cut short"},
        {R"({"format": 1})", "is damaged: a field is missing or out of range: key '"},
        {wrongType, "is damaged: not a whole number in slot"},
    };
    for (const auto& c : cases) {
        std::ofstream(state.TokenFile(2), std::ios::trunc) << c.content;
        for (const auto& args : {std::vector<std::string>{"show", "2"}, {"list"}}) {
            const auto result = RunTool(args);
            EXPECT_EQ(result.exitCode, 1) << args[0];
            EXPECT_NE(result.err.find(c.words), std::string::npos) << args[0] << ": " << result.err;
            // The JSON library starts its own messages with this name, so finding it would mean
            // that one was passed on unchanged.
            EXPECT_EQ(result.err.find("json.exception"), std::string::npos) << result.err;
        }
    }
}

// A first use in a new home makes every folder on the way private; a folder that was there keeps
// its mode.
TEST_F(ToolTest, FoldersMadeForTheStateArePrivate) {
    namespace fs = std::filesystem;
    // Gives 0 for a path that doesn't exist, which matches none of the modes expected below.
    const auto mode = [](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    };
    const struct {
        const char* home;
        mode_t localBefore;  // 0: no ~/.local yet
        mode_t localAfter;
    } cases[] = {{"fresh", 0, 0700}, {"lived-in", 0755, 0755}};
    for (const auto& c : cases) {
        const auto home = state.Root().parent_path() / c.home;
        fs::create_directories(home);
        if (c.localBefore != 0) {
            fs::create_directory(home / ".local");
            // Set apart from the creation, so that the umask has no say in the mode.
            fs::permissions(home / ".local", fs::perms(c.localBefore));
        }
        // RunProcess is used because it takes an environment. Only HOME is given a value, and the
        // state then belongs in .local/state beneath it.
        const auto listed =
            RunProcess({ZTCK201_TOOL_PATH, "list"}, "",
                       {"HOME=" + home.string(), "ZTCK201_SIM_HOME", "XDG_STATE_HOME"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        // In the lived-in home .local stays at 0755, while the folders made beneath it are still
        // 0700.
        EXPECT_EQ(mode(home / ".local"), c.localAfter) << c.home;
        EXPECT_EQ(mode(home / ".local/state"), 0700u) << c.home;
        EXPECT_EQ(mode(home / ".local/state/ztck201-sim"), 0700u) << c.home;
    }
}

}  // namespace
