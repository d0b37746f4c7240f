// mintrova-personalize as a test lab runs it, on the built software token.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "DefaultTokens.h"
#include "SettingsCases.h"
#include "SimTestSupport.h"
#include "SoftwareTokenCheck.h"
#include "TokenKind.h"

namespace {

// Splits on newlines and drops them. A final newline adds no empty last entry, so "a\nb\n" gives
// two lines and empty text gives none; the tests that compare line counts rely on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// "Page: Field" of each problem line "slot N (serial S): Page: Field: reason".
std::vector<std::string> ProblemFields(const std::string& out) {
    // For "slot 1 (serial VT000001): User PIN: Zentaro SO PIN: the token refused", "): " is found
    // at 23, the separator after the page at 34 and the one after the field at 50. The 24
    // characters from 26 on are "User PIN: Zentaro SO PIN".
    std::vector<std::string> fields;
    for (const std::string& line : Lines(out)) {
        const auto page = line.find("): ");
        // Summary lines such as "0 of 1 personalized" have no "): " and are passed over, as are
        // ready lines, so a token without problems gives an empty list.
        if (page == std::string::npos || line.ends_with("): ready")) continue;
        const auto field = line.find(": ", page + 3);
        // When no reason follows the field, the search gives npos and substr stops at the end of
        // the line, so the rest of the line is kept as the field.
        const auto reason = line.find(": ", field + 2);
        fields.push_back(line.substr(page + 3, reason - page - 3));
    }
    return fields;
}

// Gives the first default token whose kind is exactly the one asked for; it is compared as a whole
// value, not bit by bit. A kind with no token marks the test failed but does not end it, and the
// caller goes on with slot 0.
CK_SLOT_ID SlotOfKind(TokenKind kind) {
    for (const auto& t : ACCEPTED_DEFAULT_TOKENS) {
        if (t.kind == kind) return t.slot;
    }
    ADD_FAILURE() << "no default token of kind " << kind;
    return 0;
}

// The tool run with these arguments, its output thrown away, and killed after the delay.
bool KilledAfter(const std::vector<std::string>& args, int delayMs) {
    // The argument array points into the strings of this vector, so the vector must be complete
    // before the pointers are taken and must not change until the child has called execv. Building
    // it before the fork leaves the child only system calls to make.
    std::vector<std::string> command = {MINTROVA_PERSONALIZE_PATH};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child is a copy of the test process, so a failed execv must leave through _exit: a
        // normal exit would run the test program's own exit handlers and flush its buffered output
        // a second time.
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // This must come before the kill: with a child of -1, kill would signal every process the test
    // may signal.
    if (child < 0) return false;
    // The delay runs from the fork, so it includes loading the program. A delay of 0 may end the
    // child before the tool has done anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(child, SIGKILL);
    // The child is waited for even when it finished before the kill. Until then its process number
    // cannot be reused, so the signal cannot reach another process, and afterwards nothing of it
    // still runs while the test looks at the tokens. The status is not judged: true means only
    // that the child was started and reaped.
    int status = 0;
    return ::waitpid(child, &status, 0) == child;
}

// Runs the built tool as a child process and judges it from outside: by its exit code, its two
// output streams, and what the token files and the library show afterwards. The settings go to the
// tool through a file beside the token state, and the key files they name are shared by the tests
// of this process.
class HeadlessTest : public CSimLibraryTest {
protected:
    // The key files are made on the first call and kept until the process ends, so the tests must
    // not change them. The expectation stands outside the static initialisation and so is repeated
    // on each call: if making the files failed, each test that uses them reports it, not just the
    // first.
    static const KeyFiles& Files() {
        // Members are initialised in the order they are declared, and "made" uses the two before
        // it. Moving it up would run Make on a directory and key files that do not exist yet.
        static const struct Store {
            CTempDir directory;
            KeyFiles files;
            bool made = files.Make(directory.Path().string());
        } store;
        EXPECT_TRUE(store.made);
        return store.files;
    }

    // Each call writes the same settings.json, so a path returned earlier then leads to the newest
    // text. A test that needs an earlier document again must write it again.
    std::string WriteSettings(const std::string& text, mode_t mode = 0600) {
        std::string path = (state.Root().parent_path() / "settings.json").string();
        // The stream is a temporary and closes at the end of this statement, so the text is in the
        // file before the tool starts. The mode is set separately because a new file gets its mode
        // from the umask and an existing one keeps the mode it had.
        std::ofstream(path, std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Puts the shared key files into the case's document. An empty identity password stands for
    // the right one, so this helper cannot be used to try an empty password.
    std::string WriteCase(const SettingsCase& settingsCase,
                          const std::string& identityPassword = "") {
        const KeyFiles& files = Files();
        return WriteSettings(SettingsCaseDocument(
            settingsCase, files.identity.path,
            identityPassword.empty() ? files.identity.password : identityPassword,
            files.utility.path, files.utility.password));
    }
    static ProcessResult Run(const std::vector<std::string>& args, const std::string& input = "",
                             const std::vector<std::string>& environment = {}) {
        // The program path comes first because the command's first word names the program. Nothing
        // is checked here: the exit code and both outputs go back to the caller, since many tests
        // expect a failure.
        std::vector<std::string> command = {MINTROVA_PERSONALIZE_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return RunProcess(command, input, environment);
    }

    // What a token personalized with the ready settings must hold.
    static ExpectedContents Expected(TokenKind kind, const std::string& label) {
        // These values must agree with the ones the ready settings carry. A test that overrides a
        // PIN starts from this and changes only that field, as the per-token table test does.
        ExpectedContents expected;
        expected.label = label;
        expected.soPin = FACTORY_SO_PIN;
        expected.userPin = "Toolpin4";
        expected.identityPin = "Ownerpin7";
        expected.identityUnblockPins = {"RecoverId1", "RecoverId2", "RecoverId3",
                                        "RecoverId4", "RecoverId5", "RecoverId6"};
        expected.userUnblockPins = {"ResetPn1", "ResetPn2", "ResetPn3",
                                    "ResetPn4", "ResetPn5", "ResetPn6"};
        // The two bits are tested separately. An identity-only kind expects no user PIN file,
        // while a kind without the identity bit expects no identity PIN file and neither key. A
        // kind with the identity bit but not the identity-only one expects them all.
        expected.userPinFile = !(kind & TOKEN_KIND_IDENTITY_ONLY);
        expected.identityPinFile = expected.identityKey = expected.utilityKey =
            (kind & TOKEN_KIND_IDENTITY) != 0;
        return expected;
    }
};

// The lines of a batch on the default tokens that personalized them all.
const std::string ALL_FOUR_PERSONALIZED =
    "slot 1 (serial VT000001): personalized\n"
    "slot 2 (serial VT000002): personalized\n"
    "slot 3 (serial VT000003): personalized\n"
    "slot 4 (serial VT000004): personalized\n"
    "slot 5 (serial VT000005): skipped, production token\n";

// The ready case is the first row of the table by position only. A row with problems put ahead of
// it would break the tests that expect a personalization to succeed.
const SettingsCase& ReadyCase() {
    return SettingsCases().front();
}

TEST_F(HeadlessTest, CheckGivesTheTablesVerdicts) {
    for (const SettingsCase& settingsCase : SettingsCases()) {
        SCOPED_TRACE(settingsCase.name);
        // The slot follows from the row's kind, so the same table covers rules that hold for some
        // kinds of token and not for others.
        const CK_SLOT_ID slot = SlotOfKind(settingsCase.kind);
        const ProcessResult result =
            Run({"check", WriteCase(settingsCase), "--slot", std::to_string(slot)});
        // The fields are compared as a list, so their order and number count as well as their
        // names. The reasons are cut off and not compared here; the full output is shown when a
        // row fails.
        EXPECT_EQ(ProblemFields(result.out), settingsCase.problems) << result.out << result.err;
        EXPECT_EQ(result.exitCode, settingsCase.problems.empty() ? 0 : 1) << result.err;
        // An empty problem list is not enough, because ProblemFields also drops lines it does not
        // recognise. The whole output is therefore compared with the one ready line, which also
        // shows that no other slot was reported.
        if (settingsCase.problems.empty()) {
            EXPECT_EQ(result.out, "slot " + std::to_string(slot) + " (serial VT00000" +
                                      std::to_string(slot) + "): ready\n");
        }
    }
}

TEST_F(HeadlessTest, ABatchPersonalizesEveryAcceptedTokenFromOneFile) {
    const ProcessResult result = Run({"personalize", WriteCase(ReadyCase()), "--all", "--yes"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The production token has its line but is not counted: five lines, yet "4 of 4" and exit code
    // 0.
    EXPECT_EQ(result.out, ALL_FOUR_PERSONALIZED + "4 of 4 personalized\n");
    // Progress goes to the error stream as "[1/4]" to "[4/4]", which leaves standard output to the
    // result lines that the exact comparison above covers.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_NE(result.err.find("[" + std::to_string(i) + "/4] personalizing slot"),
                  std::string::npos)
            << result.err;
    }
    // The tool's own word is not taken for it: each token is read back through the library and
    // compared with what its kind should hold.
    for (const auto& t : ACCEPTED_DEFAULT_TOKENS) {
        SCOPED_TRACE(t.label);
        CSoftwareTokenCheck(*lib, state.Root().string(), Files())
            .Check(t.slot, Expected(t.kind, t.label));
    }
    // The production token is left as it was.
    EXPECT_NE(RunTool({"list"}).out.find("\"Virtual Production Token\"          not initialised"),
              std::string::npos);
}

TEST_F(HeadlessTest, AWrongPasswordStopsBeforeTheTokenIsTouched) {
    const std::string settings = WriteCase(ReadyCase(), "not-the-password");
    // The whole token file is kept for comparison, so even a small change, such as a counted wrong
    // PIN, would show at the end of the test.
    const std::string before = state.ReadTokenFile(1);
    const ProcessResult check = Run({"check", settings, "--slot", "1"});
    EXPECT_EQ(check.exitCode, 1);
    // ProblemFields cuts the line at the separator after "password", so the expected text ends
    // there and the detail that follows it is not compared.
    EXPECT_EQ(ProblemFields(check.out),
              (std::vector<std::string>{
                  "Identity Key: Error unpacking the given PKCS#12 file and password"}))
        << check.out;
    const ProcessResult run = Run({"personalize", settings, "--slot", "1", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    // Only the start and the end of the output are compared. The detail between them is left open,
    // and the count shows that the one chosen token was not personalized.
    EXPECT_TRUE(
        run.out.starts_with("slot 1 (serial VT000001): failed, Identity Key: Error "
                            "unpacking the given PKCS#12 file and password"))
        << run.out;
    EXPECT_TRUE(run.out.ends_with("0 of 1 personalized\n")) << run.out;
    EXPECT_EQ(state.ReadTokenFile(1), before);
}

// A device typed as a key file, such as /dev/zero, passes the page's check (it can be opened)
// and is then named for what it is by the import.
TEST_F(HeadlessTest, ADeviceAsAKeyFileIsNamedAsOne) {
    const KeyFiles& files = Files();
    // The utility key is a good one, so the only problem left to report is the device. /dev/zero
    // has no end: an import that tried to read the whole file first would not come back.
    const std::string settings = WriteSettings(SettingsCaseDocument(
        ReadyCase(), "/dev/zero", "pw", files.utility.path, files.utility.password));
    const ProcessResult check = Run({"check", settings, "--slot", "1"});
    EXPECT_EQ(check.exitCode, 1);
    // The whole line is compared, because the words in brackets are the point of this test;
    // ProblemFields would cut them off.
    EXPECT_EQ(check.out,
              "slot 1 (serial VT000001): Identity Key: Error unpacking the given PKCS#12 file "
              "and password: Error Importing Identity Key PKCS#12 File (the name is a device or "
              "a pipe, not a regular file)\n");
}

// A busy token is one a batch missed: it fails the batch, while the kinds never taken are passed
// over.
TEST_F(HeadlessTest, ABusyTokenFailsTheBatch) {
    // The holder lives to the end of the test, so slot 3 stays busy for the list, the batch and
    // the check. If its session did not open there would be nothing to test, hence the assertion.
    CSessionHolder holder(*lib, 3);
    ASSERT_EQ(holder.OpenResult(), CKR_OK);
    const std::string settings = WriteCase(ReadyCase());
    const ProcessResult list = Run({"list"});
    EXPECT_NE(list.out.find("slot 3: unblocking, serial \"VT000003\", label \"Virtual Unblocking "
                            "Token\": refused, busy: another program has a session open with it"),
              std::string::npos)
        << list.out;
    const ProcessResult batch = Run({"personalize", settings, "--all", "--yes"});
    // Slot 3 and slot 5 are both passed by, but they count differently: the busy token is among
    // the four and makes the exit code 1, while the production token is skipped and left out of
    // the count. Hence "3 of 4".
    EXPECT_EQ(batch.exitCode, 1) << batch.err;
    EXPECT_NE(batch.out.find("slot 3 (serial VT000003): failed, refused, busy: another program "
                             "has a session open with it\n"),
              std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("slot 5 (serial VT000005): skipped, production token\n"),
              std::string::npos)
        << batch.out;
    EXPECT_TRUE(batch.out.ends_with("3 of 4 personalized\n")) << batch.out;
    // Without a slot, check looks at the tokens as a batch would, so the busy one makes it fail
    // too. Its line says only "refused", where the batch says "failed, refused".
    const ProcessResult check = Run({"check", settings});
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_NE(check.out.find("slot 3 (serial VT000003): refused, busy: another program has a "
                             "session open with it\n"),
              std::string::npos)
        << check.out;
}

// The batch on a terminal, answered token by token: a token swapped while the first waits for
// its answer is refused, and a "no" leaves its token alone.
TEST_F(HeadlessTest, ASwappedTokenDuringABatchIsRefusedAndTheRestGoOn) {
    const std::string settings = WriteCase(ReadyCase());
    int terminal = -1;
    // The child gets a new pseudo-terminal as its input, output and error stream, so the tool
    // finds a terminal to ask on although the tests may run without one. The null pointers leave
    // the terminal's name unreported and its settings and size at their defaults.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        ::execl(MINTROVA_PERSONALIZE_PATH, MINTROVA_PERSONALIZE_PATH, "personalize",
                settings.c_str(), "--all", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Holds both output streams and the echoed answers in the order the terminal showed them. A
    // terminal ends its lines with a carriage return before the newline, so the searches below
    // stop short of the line end.
    std::string seen;
    // The questions asked so far, counted as the terminal shows them.
    std::size_t asked = 0;
    // The count is the total since the start, not the number still to come: after waiting for 1,
    // waiting for 2 waits for one more question. Reading one byte at a time stops right behind the
    // prompt. False means that the terminal closed before the question came.
    const auto waitForQuestion = [&](std::size_t count) {
        char c = 0;
        while (asked < count && ::read(terminal, &c, 1) == 1) {
            seen += c;
            if (seen.ends_with("Type yes to continue: ")) ++asked;
        }
        return asked >= count;
    };
    ASSERT_TRUE(waitForQuestion(1)) << seen;
    // The tool is now waiting for the answer about slot 1 and has already read the other tokens,
    // so the swap falls between reading slot 2 and writing it. Doing this before the first
    // question would give the batch the new token from the start, and nothing would be refused.
    ASSERT_EQ(RunTool({"remove", "2"}).exitCode, 0);
    ASSERT_EQ(
        RunTool({"insert", "2", "--type", "0x58", "--serial", "VT999999", "--test-cost"}).exitCode,
        0);
    // Slot 3 is opened by another program after the batch has read it.
    CSessionHolder holder(*lib, 3);
    ASSERT_EQ(holder.OpenResult(), CKR_OK);
    // This answers for slot 1 only. Slots 2 and 3 fail before they are asked about, so the next
    // question is about slot 4 and the "no" goes there.
    ASSERT_EQ(::write(terminal, "yes\n", 4), 4);
    ASSERT_TRUE(waitForQuestion(2)) << seen;  // slot 4: slots 2 and 3 failed without a question
    ASSERT_EQ(::write(terminal, "no\n", 3), 3);
    // The rest must be read before the wait below. A child that fills the terminal's buffer blocks
    // in its write, and the wait would then not end.
    char c = 0;
    while (::read(terminal, &c, 1) == 1) seen += c;
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    // One token was personalized and three were not, so the batch as a whole fails, and it does so
    // by a normal exit and not by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << seen;
    EXPECT_NE(seen.find("slot 1 (serial VT000001): personalized"), std::string::npos) << seen;
    EXPECT_NE(seen.find("slot 2 (serial VT000002): failed, A new token is in slot #2!"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("slot 3 (serial VT000003): failed, busy: another program has a session "
                        "open with it"),
              std::string::npos)
        << seen;
    // Another program's session must not be mistaken for a token that was taken out.
    EXPECT_EQ(seen.find("removed from slot #3"), std::string::npos) << seen;
    EXPECT_NE(seen.find("slot 4 (serial VT000004): failed, not confirmed"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("1 of 4 personalized"), std::string::npos) << seen;
    // The simulator's own list shows what was left alone: the token put into slot 2 during the
    // batch and the one in slot 4 that was answered with "no" are both still not initialised.
    const std::string tokens = RunTool({"list"}).out;
    EXPECT_NE(tokens.find("VT999999  \"Virtual Token 2\"                   not initialised"),
              std::string::npos)
        << tokens;
    EXPECT_NE(tokens.find("\"Virtual Token-Policy Token\"        not initialised"),
              std::string::npos)
        << tokens;
}

// A batch killed at any moment leaves every token whole, old or new, and free for the next run.
TEST_F(HeadlessTest, ABatchKilledAtAnyMomentLeavesEveryTokenWhole) {
    const std::string settings = WriteCase(ReadyCase());
    // The tokens are not reset between rounds. Early kills therefore meet fresh tokens, and later
    // ones may meet tokens that an earlier round has already personalized, so both old and new
    // contents get interrupted.
    for (const int delayMs : {0, 5, 15, 30, 45, 60, 90}) {
        SCOPED_TRACE(delayMs);
        ASSERT_TRUE(KilledAfter({"personalize", settings, "--all", "--yes"}, delayMs));
        const ToolResult listed = RunTool({"list"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        // One line more than the five default slots. A token that went missing after a kill would
        // change the number.
        EXPECT_EQ(Lines(listed.out).size(), 6u) << listed.out;
    }
    // A full run after the last kill shows that no killed process left a session or a half-written
    // token that would stop the next batch.
    const ProcessResult again = Run({"personalize", settings, "--all", "--yes"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    CSoftwareTokenCheck(*lib, state.Root().string(), Files())
        .Check(1, Expected(0x02, "Virtual Identity Token"));
}

// The Argon2id cost is paid once per PIN a personalization sets: the SO PIN, proven at the
// initialisation, and the user PIN, set and then logged in with, are not derived again for the
// logins that follow. Counted on the whole process, for every kind of token, and once more on the
// unblocking token, which then keeps a user PIN that the SO sets anew.
// In a sanitized build the counter is loaded before the sanitizer's runtime, which the runtime
// refuses unless told that this is meant.
namespace {
// Keeps the options the caller already had and adds one after a colon: "detect_leaks=0" becomes
// "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0". If the variable is unset or empty, no
// colon is written. A build without the sanitizer does not look at it.
std::string PreloadBeforeSanitizer() {
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string before = given != nullptr && *given != '\0' ? std::string(given) + ":" : "";
    return "ASAN_OPTIONS=" + before + "verify_asan_link_order=0";
}
}  // namespace

TEST_F(HeadlessTest, APersonalizationDerivesEachPinOnce) {
    const std::string settings = WriteCase(ReadyCase());
    const auto log = state.Root().parent_path() / "derivations";
    std::vector<AcceptedDefaultToken> tokens(std::begin(ACCEPTED_DEFAULT_TOKENS),
                                             std::end(ACCEPTED_DEFAULT_TOKENS));
    // The third entry, the unblocking token, is run a second time, now with a user PIN from its
    // first run. The index ties this to the order of the default table.
    tokens.push_back(ACCEPTED_DEFAULT_TOKENS[2]);
    for (const auto& t : tokens) {
        SCOPED_TRACE(t.label);
        // The counter appends to the log, so it must start empty for each token: left in place, a
        // second run with two derivations would be read as four.
        std::filesystem::remove(log);
        const ProcessResult result =
            Run({"personalize", settings, "--slot", std::to_string(t.slot), "--yes"}, "",
                {std::string("LD_PRELOAD=") + COUNT_DERIVATIONS_PATH,
                 "DERIVATION_LOG=" + log.string(), PreloadBeforeSanitizer()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Each derivation adds one line, so counting newlines counts derivations. If the log was
        // not made, because the counter was not loaded or not called, the count is 0 and the
        // comparison fails.
        std::ifstream counted(log);
        const auto derivations = std::count(std::istreambuf_iterator<char>(counted), {}, '\n');
        // One for the SO PIN and one for the user PIN. A login that derived its PIN again would
        // make it three.
        EXPECT_EQ(derivations, 2);
        // This check logs in from the test process, which is not preloaded and runs after the
        // count was read, so its own derivations do not disturb the result.
        CSoftwareTokenCheck(*lib, state.Root().string(), Files())
            .Check(t.slot, Expected(t.kind, t.label));
    }
}

// A serial chooses its one token; a serial that two slots answer to chooses none.
TEST_F(HeadlessTest, ASerialChoosesOneTokenOnly) {
    const std::string settings = WriteCase(ReadyCase());
    const ProcessResult one = Run({"personalize", settings, "--serial", "VT000003", "--yes"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, "slot 3 (serial VT000003): personalized\n1 of 1 personalized\n");

    // Slot 6 gets a token with the serial of slot 1, so the same serial now names two tokens. No
    // token may then be picked by its place, and the message sends the user to --slot.
    ASSERT_EQ(RunTool({"insert", "6", "--serial", "VT000001", "--test-cost"}).exitCode, 0);
    const std::string before = state.ReadTokenFile(1);
    const ProcessResult two = Run({"personalize", settings, "--serial", "VT000001", "--yes"});
    EXPECT_EQ(two.exitCode, 1);
    // The whole output is one line about the choice itself. There is no slot line and no count,
    // because no token was chosen.
    EXPECT_EQ(two.out,
              "Token: No R88i or R88u token detected: the serial VT000001 is in 2 slots; "
              "choose one with --slot\n");
    // The first of the two tokens is the one a search that stops at the first match would have
    // written to.
    EXPECT_EQ(state.ReadTokenFile(1), before);
    EXPECT_EQ(Run({"check", settings, "--serial", "VT999999"}).out,
              "Token: No R88i or R88u token detected: no token with serial VT999999\n");
}

// The engine's own failure is the token's result, and the question needs someone to answer it.
TEST_F(HeadlessTest, AFailingTokenAndAnUnansweredQuestionAreFailures) {
    // The settings themselves pass, since only the token can tell that this SO PIN is wrong. The
    // failure therefore comes from the initialisation, with the library's return code in the
    // message.
    const std::string wrongSo =
        WriteCase({"wrong SO PIN", 0x01, R"({"userPin": {"soPin": "WrongSoPin1"}})", {}});
    const ProcessResult refused = Run({"personalize", wrongSo, "--slot", "3", "--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out,
              "slot 3 (serial VT000003): failed, Unable to initialize token "
              "(CKR_PIN_INCORRECT)\n0 of 1 personalized\n");
    // The reason is given twice: as the token's result on standard output, and on the error stream
    // under the program's name.
    EXPECT_NE(refused.err.find("mintrova-personalize: Unable to initialize token "
                               "(CKR_PIN_INCORRECT)\n"),
              std::string::npos)
        << refused.err;

    // Taken after the refused run and not at the start, because the wrong SO PIN has already been
    // counted on this token.
    const std::string before = state.ReadTokenFile(3);
    // Without --yes the tool must ask, but its input here is not a terminal. It still prints the
    // question, then says why nobody can answer, and treats that as a "no".
    const ProcessResult unanswered = Run({"personalize", WriteCase(ReadyCase()), "--slot", "3"});
    EXPECT_EQ(unanswered.exitCode, 1);
    EXPECT_EQ(unanswered.out,
              "slot 3 (serial VT000003): failed, not confirmed\n0 of 1 "
              "personalized\n");
    EXPECT_NE(unanswered.err.find("This will destroy anything currently stored on the token."),
              std::string::npos);
    EXPECT_NE(unanswered.err.find("no terminal to answer on; give --yes"), std::string::npos);
    EXPECT_EQ(state.ReadTokenFile(3), before);
}

// The "SO PIN" line of ztck201-sim show for a slot.
std::string SoPinState(CK_SLOT_ID slot) {
    // The line is returned with its indentation and column spacing, so the expected strings must
    // match the simulator's layout exactly. If the slot cannot be shown, the text returned says so
    // and the comparison fails with something readable.
    for (const std::string& line : Lines(RunTool({"show", std::to_string(slot)}).out)) {
        if (line.starts_with("  SO PIN ")) return line;
    }
    return "no SO PIN line";
}

// A wrong SO PIN counts against each token it is tried on: the batch stops at the first token
// that refuses it, unless told to go on, and check --login tries it on one token only.
TEST_F(HeadlessTest, AWrongSoPinStopsTheBatchBeforeTheNextToken) {
    const std::string wrongSo =
        WriteCase({"wrong SO PIN", 0x01, R"({"userPin": {"soPin": "WrongSoPin1"}})", {}});
    std::map<CK_SLOT_ID, std::string> before;
    // The lines are kept for each slot so that the tokens the batch did not reach can be shown to
    // have no new wrong tries.
    for (const CK_SLOT_ID slot : {1u, 2u, 3u, 4u}) before[slot] = SoPinState(slot);
    ASSERT_EQ(before[1], "  SO PIN             set");

    // All four accepted tokens are checked, but the login is tried on slot 1 only. The other three
    // are called ready on the settings alone, and the one wrong try is the only mark that check
    // leaves.
    const ProcessResult check = Run({"check", wrongSo, "--login"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.out,
              "slot 1 (serial VT000001): User PIN: Zentaro SO PIN: the token refused the login "
              "(CKR_PIN_INCORRECT)\n"
              "slot 2 (serial VT000002): ready\n"
              "slot 3 (serial VT000003): ready\n"
              "slot 4 (serial VT000004): ready\n"
              "slot 5 (serial VT000005): skipped, production token\n");
    EXPECT_EQ(SoPinState(1), "  SO PIN             set, 1 wrong tries");

    const ProcessResult batch = Run({"personalize", wrongSo, "--all", "--yes"});
    EXPECT_EQ(batch.exitCode, 1);
    // Tokens that were not tried still count as chosen, so the last line says "0 of 4". The
    // production token is skipped as usual.
    EXPECT_EQ(batch.out,
              "slot 1 (serial VT000001): failed, Unable to initialize token (CKR_PIN_INCORRECT)\n"
              "slot 2 (serial VT000002): not tried, the batch stopped at a refused SO PIN\n"
              "slot 3 (serial VT000003): not tried, the batch stopped at a refused SO PIN\n"
              "slot 4 (serial VT000004): not tried, the batch stopped at a refused SO PIN\n"
              "slot 5 (serial VT000005): skipped, production token\n"
              "0 of 4 personalized\n");
    EXPECT_NE(batch.err.find("slot 1 (serial VT000001) refused the Zentaro SO PIN of the User PIN "
                             "page; the batch stops"),
              std::string::npos)
        << batch.err;
    // The tries add up over separate runs: one from check --login and one from this batch.
    EXPECT_EQ(SoPinState(1), "  SO PIN             set, 2 wrong tries");
    for (const CK_SLOT_ID slot : {2u, 3u, 4u}) EXPECT_EQ(SoPinState(slot), before[slot]) << slot;

    // Told to go on, it tries every token; the identity-only token takes the other page's PIN.
    const ProcessResult onward = Run({"personalize", wrongSo, "--all", "--yes", "--keep-going"});
    EXPECT_EQ(onward.exitCode, 1);
    EXPECT_NE(onward.out.find("slot 2 (serial VT000002): personalized\n"), std::string::npos)
        << onward.out;
    EXPECT_TRUE(onward.out.ends_with("1 of 4 personalized\n")) << onward.out;
    EXPECT_EQ(SoPinState(3), "  SO PIN             set, 1 wrong tries");

    // The right SO PIN is proven on the first token, which is left as it was.
    const std::string ready = WriteCase(ReadyCase());
    // Shows slot 1 with the wrong tries collected so far, for the comparison after the login.
    const std::string show = RunTool({"show", "1"}).out;
    const ProcessResult proven = Run({"check", ready, "--login"});
    EXPECT_EQ(proven.exitCode, 0) << proven.out;
    EXPECT_NE(proven.err.find("slot 1 (serial VT000001) accepted the User PIN: Zentaro SO PIN "
                              "(logged in and out, nothing written)"),
              std::string::npos)
        << proven.err;
    const std::string after = RunTool({"show", "1"}).out;
    // The newline directly after "set" matters: it shows that the successful login cleared the
    // count of wrong tries, which would otherwise stand there.
    EXPECT_NE(after.find("SO PIN             set\n"), std::string::npos) << after;
    // The SO PIN line has changed, so only the part from the user PIN on is compared. It must be
    // the same text before and after.
    EXPECT_EQ(after.substr(after.find("user PIN")), show.substr(show.find("user PIN")));
}

// Gives 64 lower-case digits, the form the report uses. The high half of each byte comes first:
// 0xA5 gives index 10, "a", and then 5, "5".
std::string Sha256Hex(const TestPki::Bytes& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string hex;
    for (const unsigned char byte : digest) {
        static constexpr char HEX[] = "0123456789abcdef";
        hex += HEX[byte >> 4];
        hex += HEX[byte & 0x0F];
    }
    return hex;
}

// An attribute's decoded value in ztck201-sim show --json, by its name.
nlohmann::json ShownAttribute(const nlohmann::json& object, const std::string& name) {
    // The first attribute with the name is returned. Without one the result is JSON null, and
    // calling value() on null throws, so in ShownObjects an object lacking its class, label or
    // GUID entry fails the test and does not turn into a blank.
    for (const auto& attribute : object["attributes"]) {
        if (attribute["name"] == name) return attribute;
    }
    return nullptr;
}

// The objects, their labels and GUIDs as the token shows them: "class label guid" each, sorted.
std::vector<std::string> ShownObjects(const nlohmann::json& shown) {
    std::vector<std::string> objects;
    for (const auto& object : shown["objects"]) {
        const auto cls = ShownAttribute(object, "CKA_CLASS");
        const auto label = ShownAttribute(object, "CKA_LABEL");
        const auto guid = ShownAttribute(object, "CKA_ZT_GUID");
        objects.push_back(cls.value("value", "") + " " + label.value("text", "") + " " +
                          guid.value("text", ""));
    }
    // The report and the token may list objects in different orders, so both sides are sorted
    // before they are compared. A list and not a set is used, so that a doubled or lost object
    // still shows.
    std::sort(objects.begin(), objects.end());
    return objects;
}

std::vector<nlohmann::json> ReportLines(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<nlohmann::json> lines;
    // A line that is not JSON throws here and fails the test, so this is for reports that should
    // be whole. The test that kills the batch parses its lines itself, without exceptions.
    for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Every field of a report line, against what the token holds afterwards, and no secret in it.
TEST_F(HeadlessTest, AReportRecordsWhatWasWrittenFieldByField) {
    const KeyFiles& files = Files();
    const std::string settings = WriteCase(ReadyCase());
    const auto reportPath = state.Root().parent_path() / "report.jsonl";
    const ProcessResult result =
        Run({"personalize", settings, "--all", "--yes", "--json", "--report", reportPath.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    struct stat status {};
    ASSERT_EQ(::stat(reportPath.c_str(), &status), 0);
    // The mask keeps the permission bits and the set-user, set-group and sticky bits and drops the
    // file type. The report must be readable and writable by its owner and by nobody else.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // With --json, standard output must be one document: a stray result line before or after it
    // would make this parse throw.
    const auto printed = nlohmann::json::parse(result.out);
    EXPECT_EQ(printed["format"], "mintrova-personalize");
    EXPECT_EQ(printed["version"], 1);
    // The printed document has all five slots, but the report below has only four lines, because a
    // skipped token gets none.
    ASSERT_EQ(printed["tokens"].size(), 5u);
    EXPECT_EQ(printed["tokens"][4]["result"], "skipped");
    EXPECT_EQ(printed["tokens"][4]["message"], "production token");
    EXPECT_EQ(printed["summary"],
              nlohmann::json::parse(R"({"chosen": 4, "personalized": 4, "failed": 0,
                  "notTried": 0, "skipped": 1, "notInAnySlot": [], "stopped": null})"));

    std::string reportText;
    // Reads up to a null character, which the text does not contain, and so takes the whole file
    // at once. The raw text is needed later for the search for secrets.
    std::getline(std::ifstream(reportPath), reportText, '\0');
    const std::vector<nlohmann::json> lines = ReportLines(reportPath);
    ASSERT_EQ(lines.size(), 4u) << reportText;
    // The certificates the key files should have put on an identity token: the two that belong to
    // the keys and the ones from their chains. In a set, a certificate found in both chains counts
    // once.
    std::set<std::string> keyCertificates = {Sha256Hex(TestPki::Der(files.identity.cert.get())),
                                             Sha256Hex(TestPki::Der(files.utility.cert.get()))};
    for (const KeyFile* file : {&files.identity, &files.utility}) {
        for (const auto& der : file->chainWritten) keyCertificates.insert(Sha256Hex(der));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        // The same index is used for the report line, the default token and the printed token, so
        // this also checks that the report is written in slot order.
        const auto& t = ACCEPTED_DEFAULT_TOKENS[i];
        SCOPED_TRACE(t.label);
        EXPECT_EQ(line["format"], "mintrova-report");
        EXPECT_EQ(line["version"], 1);
        EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << line["time"];
        EXPECT_EQ(line["slot"], t.slot);
        EXPECT_EQ(line["serial"], "VT00000" + std::to_string(t.slot));
        EXPECT_EQ(line["label"], t.label);
        EXPECT_EQ(line["kind"], printed["tokens"][i]["kind"]);
        EXPECT_EQ(line["result"], "personalized");
        EXPECT_TRUE(line["message"].is_null());
        // The settings are recorded as 64 hexadecimal digits. The whole field must match, so no
        // other text may stand in it.
        EXPECT_TRUE(
            std::regex_match(line["settings"].get<std::string>(), std::regex("[0-9a-f]{64}")));
        // One batch uses one settings document, so the value must be the same on each of its
        // lines.
        EXPECT_EQ(line["settings"], lines[0]["settings"]);

        const auto shown =
            nlohmann::json::parse(RunTool({"show", std::to_string(t.slot), "--json"}).out);
        std::vector<std::string> reported;
        std::set<std::string> fingerprints;
        for (const auto& object : line["objects"]) {
            const std::string cls = object["class"];
            // The report and the simulator name the classes differently, so the report's words are
            // turned into the simulator's. A class other than the first two is taken for a private
            // key, and the comparison with the token then shows whether that was right.
            reported.push_back(std::string(cls == "certificate"  ? "CKO_CERTIFICATE"
                                           : cls == "public key" ? "CKO_PUBLIC_KEY"
                                                                 : "CKO_PRIVATE_KEY") +
                               " " + object["label"].get<std::string>() + " " +
                               object["guid"].get<std::string>());
            EXPECT_EQ(object.contains("sha256"), cls == "certificate") << object;
            if (cls == "certificate") fingerprints.insert(object["sha256"].get<std::string>());
        }
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(reported, ShownObjects(shown));
        // Identity tokens must report exactly the certificates from the key files, none missing
        // and none extra; other tokens must report none.
        if (t.kind & TOKEN_KIND_IDENTITY) {
            EXPECT_EQ(fingerprints, keyCertificates);
        } else {
            EXPECT_TRUE(fingerprints.empty());
        }
        // The simulator's PIN files are brought into the report's form, where number 0 is the
        // identity file. Both arrays are sorted before the comparison, so their order does not
        // count.
        nlohmann::json shownFiles = nlohmann::json::array();
        for (const auto& file : shown["pinFiles"]) {
            shownFiles.push_back({{"file", file["which"] == 0 ? "identity" : "user unblocking"},
                                  {"unblockPins", file["unblockingPinCount"]}});
        }
        auto reportedFiles = line["pinFiles"];
        std::sort(reportedFiles.begin(), reportedFiles.end());
        std::sort(shownFiles.begin(), shownFiles.end());
        EXPECT_EQ(reportedFiles, shownFiles);
        // Two empty lists would be equal, so this makes sure that there was something to compare.
        EXPECT_FALSE(shownFiles.empty());
    }
    // The identity token's key certificate, as the token gives it back.
    const auto exported = state.Root().parent_path() / "exported";
    // The fingerprint in the report is checked against the certificate read out of the token
    // itself, not just against the file it came from. The export needs the user PIN the batch has
    // set.
    ASSERT_EQ(RunTool({"export", "1", "--label", files.identity.commonName, "--pin", "Toolpin4",
                       "--out", exported.string()})
                  .exitCode,
              0);
    std::ifstream der(exported / "certificate.der", std::ios::binary);
    const TestPki::Bytes derBytes((std::istreambuf_iterator<char>(der)), {});
    bool found = false;
    // The label alone does not decide, since other objects may carry it. An object without a
    // fingerprint is read as having an empty one and so cannot match.
    for (const auto& object : lines[0]["objects"]) {
        found = found || (object["label"] == files.identity.commonName &&
                          object.value("sha256", "") == Sha256Hex(derBytes));
    }
    EXPECT_TRUE(found) << lines[0].dump();

    // Only the PINs are needed from this, so the label is left empty. With the two file passwords
    // they are the secrets the settings held, and neither the report nor the printed document may
    // contain them.
    const ExpectedContents expected = Expected(0x02, "");
    std::vector<std::string> secrets = {expected.userPin, expected.identityPin, expected.soPin,
                                        files.identity.password, files.utility.password};
    secrets.insert(secrets.end(), expected.identityUnblockPins.begin(),
                   expected.identityUnblockPins.end());
    secrets.insert(secrets.end(), expected.userUnblockPins.begin(), expected.userUnblockPins.end());
    for (const std::string& secret : secrets) {
        EXPECT_EQ(reportText.find(secret), std::string::npos) << secret;
        EXPECT_EQ(result.out.find(secret), std::string::npos) << secret;
    }

    // A second batch appends; a failed token has its line too.
    const std::string wrongSo =
        WriteCase({"wrong SO PIN", 0x01, R"({"userPin": {"soPin": "WrongSoPin1"}})", {}});
    // The result of this run is not looked at: the line it adds to the report is what counts.
    Run({"personalize", wrongSo, "--slot", "3", "--yes", "--report", reportPath.string()});
    const auto appended = ReportLines(reportPath);
    // Four lines from the first batch and one from the second. A report opened afresh would hold
    // only the last one.
    ASSERT_EQ(appended.size(), 5u);
    EXPECT_EQ(appended[4]["result"], "failed");
    EXPECT_EQ(appended[4]["message"], "Unable to initialize token (CKR_PIN_INCORRECT)");
    // The initialisation was refused, so nothing was written, and the field is an empty list and
    // not missing.
    EXPECT_EQ(appended[4]["objects"], nlohmann::json::array());
}

// check --json answers with one document; each problem is there as the lines give it.
TEST_F(HeadlessTest, CheckAsJson) {
    const std::string settings =
        WriteCase({"short PIN", 0x01, R"({"identityPin": {"pin": "12"}})", {}});
    // Both forms are run on the same settings. The lines are then rebuilt from the JSON and
    // compared with the printed ones, so the two cannot drift apart.
    const ProcessResult lines = Run({"check", settings});
    const ProcessResult result = Run({"check", settings, "--json"});
    EXPECT_EQ(result.exitCode, 1);
    const auto root = nlohmann::json::parse(result.out);
    EXPECT_EQ(root["format"], "mintrova-check");
    EXPECT_EQ(root["version"], 1);
    ASSERT_EQ(root["tokens"].size(), 5u);
    std::string fromJson;
    for (const auto& token : root["tokens"]) {
        // Tokens without a "problems" entry count as having none, so they add nothing to the
        // rebuilt text.
        for (const auto& problem : token.value("problems", nlohmann::json::array())) {
            fromJson += "slot " + std::to_string(token["slot"].get<int>()) + " (serial " +
                        token["serial"].get<std::string>() + "): " + problem.get<std::string>() +
                        "\n";
        }
    }
    std::string problemLines;
    for (const std::string& line : Lines(lines.out)) {
        // What is neither ready nor skipped is a problem line. The filter leaves the same lines
        // that the JSON was turned into above.
        if (!line.ends_with(": ready") && line.find("skipped") == std::string::npos) {
            problemLines += line + "\n";
        }
    }
    EXPECT_EQ(fromJson, problemLines);
    // If both texts were empty they would be equal without showing anything.
    EXPECT_FALSE(fromJson.empty());
    EXPECT_EQ(root["tokens"][0]["result"], "problems");
    EXPECT_EQ(root["tokens"][2]["result"], "ready");
    EXPECT_TRUE(root["tokens"][2]["message"].is_null());
    EXPECT_EQ(root["tokens"][4]["result"], "skipped");
    // The identity PIN matters to two of the four tokens, so two are ready. The skipped one is
    // counted apart from the checked ones.
    EXPECT_EQ(
        root["summary"],
        nlohmann::json::parse(R"({"checked": 4, "ready": 2, "skipped": 1, "notInAnySlot": []})"));
}

// The report is only ever a regular file of the caller's own, and a refused one stops the
// batch before any token is touched.
TEST_F(HeadlessTest, AReportThatIsNotAPlainFileOfOursIsRefused) {
    const std::string settings = WriteCase(ReadyCase());
    const auto folder = state.Root().parent_path();
    const auto target = folder / "target.jsonl";
    // The link's target is empty at the start, so its size at the end tells whether anything was
    // written through the link.
    std::ofstream(target) << "";
    std::filesystem::create_symlink(target, folder / "link.jsonl");
    // Opening a pipe for writing normally waits for a reader, and there is none here. A tool that
    // opened the report without guarding against this would hang and not report an error.
    ASSERT_EQ(::mkfifo((folder / "fifo.jsonl").c_str(), 0600), 0);
    const auto foreign = folder / "foreign.jsonl";
    std::ofstream(foreign) << "";
    // Giving a file to another user needs privileges, so this test stops here unless it runs as
    // root.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const std::string before = state.ReadTokenFile(1);
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {{folder / "link.jsonl", "a symbolic link"},
                 {folder / "fifo.jsonl", "not a regular file"},
                 {folder, "Is a directory"},
                 {foreign, "belongs to another user"},
                 {folder / "none" / "r.jsonl", "No such file or directory"}};
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        const ProcessResult result =
            Run({"personalize", settings, "--slot", "1", "--yes", "--report", path.string()});
        // Exit code 2, as for a mistake on the command line, and no result lines: the batch did
        // not begin.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    // One look after the loop covers all the refused reports, since slot 1 was the chosen token
    // each time.
    EXPECT_EQ(state.ReadTokenFile(1), before);
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

// A batch killed at any moment leaves a report of whole lines.
TEST_F(HeadlessTest, AReportKeepsWholeLinesWhenTheBatchIsKilled) {
    const std::string settings = WriteCase(ReadyCase());
    const auto reportPath = state.Root().parent_path() / "killed.jsonl";
    const std::vector<std::string> args = {"personalize", settings,   "--all",
                                           "--yes",       "--report", reportPath.string()};
    // The kills are spread over the time a whole batch takes on this machine now.
    const auto start = std::chrono::steady_clock::now();
    // This run does two jobs: it gives the time to divide and puts the first four lines into the
    // report. If it takes 400 ms, the kills come after 40, 80 and so on up to 360 ms.
    ASSERT_EQ(Run(args).exitCode, 0);
    const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    for (int tenth = 1; tenth <= 9; ++tenth) {
        SCOPED_TRACE(tenth);
        ASSERT_TRUE(KilledAfter(args, static_cast<int>(wholeMs * tenth / 10)));
    }
    std::string text;
    std::getline(std::ifstream(reportPath), text, '\0');
    // A line cut off by a kill would leave the file without a final newline, or would be joined to
    // the next batch's first line and fail to parse below.
    EXPECT_TRUE(text.ends_with("\n"));
    std::size_t whole = 0;
    for (const std::string& line : Lines(text)) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << line;
        // A token that was being written when the kill came has no line at all, so no result other
        // than "personalized" may appear.
        EXPECT_EQ(parsed.value("result", ""), "personalized") << line;
        ++whole;
    }
    // Beyond the whole batch's four, some killed batches recorded a token before the kill.
    EXPECT_GT(whole, 4u);
}

// A lab's table gives each token its own PINs, in the file, from the environment or asked for,
// over the shared settings; a token it does not name is skipped, a serial no slot holds named.
TEST_F(HeadlessTest, EachTokenTakesItsOwnPinsFromTheTable) {
    {
        // The unblocking token left the factory with an SO PIN of its own.
        CK_SESSION_HANDLE session = 0;
        // Changing the SO PIN needs a read-write session with the SO logged in. The PINs are
        // passed with their lengths, not as terminated strings.
        ASSERT_EQ(
            lib->C_OpenSession(3, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
            CKR_OK);
        const std::string factory = FACTORY_SO_PIN;
        const std::string own = "LabSoPin3x";
        ASSERT_EQ(lib->C_Login(session, CKU_SO, reinterpret_cast<const CK_CHAR*>(factory.data()),
                               static_cast<CK_ULONG>(factory.size())),
                  CKR_OK);
        ASSERT_EQ(lib->C_SetPIN(session, reinterpret_cast<const CK_CHAR*>(factory.data()),
                                static_cast<CK_ULONG>(factory.size()),
                                reinterpret_cast<const CK_CHAR*>(own.data()),
                                static_cast<CK_ULONG>(own.size())),
                  CKR_OK);
        // The session must be closed before the tool runs. While it is open, slot 3 is busy and
        // the batch would fail on it.
        lib->C_Logout(session);
        lib->C_CloseSession(session);
    }
    // This token has no entry in the table below, and the table's VT000009 is in no slot, so both
    // kinds of mismatch are covered in one run.
    ASSERT_EQ(RunTool({"insert", "6", "--test-cost"}).exitCode, 0);
    const std::string settings = WriteCase({"per-token PINs",
                                            0x01,
                                            R"({"tokens": {
        "VT000001": {"userPin": {"pin": "Tok1User"},
                     "identityPin": {"pin": {"env": "VT1_IDENTITY_PIN"},
                                     "unblockPins": ["Unblk1Id1"]}},
        "VT000002": {"identityPin": {"pin": {"prompt": true}}},
        "VT000003": {"userPin": {"pin": "Tok3User", "soPin": "LabSoPin3x"}},
        "VT000004": {},
        "VT000009": {"userPin": {"pin": "Tok9User"}}}})",
                                            {}});
    // The line on standard input answers the prompt for the second token's identity PIN, and the
    // variable supplies the first token's. The skipped token and the absent serial are reported
    // but do not make the batch fail.
    const ProcessResult result = Run({"personalize", settings, "--all", "--yes"}, "Ident2Pin\n",
                                     {"VT1_IDENTITY_PIN=Ident1Pin"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              ALL_FOUR_PERSONALIZED +
                  "slot 6 (serial VT000006): skipped, not in the settings' token table\n"
                  "serial VT000009: not in any slot\n"
                  "4 of 4 personalized\n");

    std::map<CK_SLOT_ID, ExpectedContents> expected;
    // Start from the shared settings and change only what the table names. Slot 4 has an empty
    // entry, so it keeps all the shared values.
    for (const auto& t : ACCEPTED_DEFAULT_TOKENS) expected[t.slot] = Expected(t.kind, t.label);
    expected[1].userPin = "Tok1User";
    expected[1].identityPin = "Ident1Pin";
    // The table gives one unblocking PIN, and it replaces only the first. The other five still
    // come from the shared list.
    expected[1].identityUnblockPins[0] = "Unblk1Id1";
    expected[2].identityPin = "Ident2Pin";
    expected[3].userPin = "Tok3User";
    expected[3].soPin = "LabSoPin3x";
    for (auto& [slot, contents] : expected) {
        SCOPED_TRACE(slot);
        CSoftwareTokenCheck(*lib, state.Root().string(), Files()).Check(slot, contents);
    }
    // Read back as a lab would: the PIN files' digests open with each token's own user PIN.
    EXPECT_EQ(RunTool({"show", "3", "--digests"}, "Tok3User\n").exitCode, 0);
    // The shared user PIN must not open this token, whose own PIN replaced it.
    EXPECT_NE(RunTool({"show", "3", "--digests"}, "Toolpin4\n").exitCode, 0);
    const ToolResult digests = RunTool({"show", "4", "--digests"}, "Toolpin4\n");
    EXPECT_EQ(digests.exitCode, 0) << digests.err;
    EXPECT_EQ(digests.out.find("digests            sealed"), std::string::npos) << digests.out;
    const auto exported = state.Root().parent_path() / "exported1";
    EXPECT_EQ(RunTool({"export", "1", "--label", Files().identity.commonName, "--pin", "Tok1User",
                       "--out", exported.string()})
                  .exitCode,
              0);

    // Named on its own, a token the table leaves out is refused, not given the shared PINs.
    const std::string before = state.ReadTokenFile(6);
    const ProcessResult named = Run({"personalize", settings, "--slot", "6", "--yes"}, "x\n",
                                    {"VT1_IDENTITY_PIN=Ident1Pin"});
    EXPECT_EQ(named.exitCode, 1);
    // The same token was skipped with exit code 0 under --all. Chosen by its slot it counts as a
    // failure, because the user asked for this one.
    EXPECT_EQ(named.out,
              "slot 6 (serial VT000006): failed, not in the settings' token table\n"
              "0 of 1 personalized\n");
    EXPECT_EQ(state.ReadTokenFile(6), before);
}

// A batch cut short is finished from its report: the tokens it shows personalized with the same
// settings are left alone, and a token whose last line failed, or other settings, is done again.
TEST_F(HeadlessTest, ABatchResumesFromItsReport) {
    const std::string settings = WriteCase(ReadyCase());
    const std::string report = (state.Root().parent_path() / "resume.jsonl").string();
    // Three separate runs add one line each to the same report, as a batch stopped after its third
    // token would have left it.
    for (const char* slot : {"1", "2", "3"}) {
        ASSERT_EQ(
            Run({"personalize", settings, "--slot", slot, "--yes", "--report", report}).exitCode,
            0);
    }
    // The third token was then tried with a wrong SO PIN, which wiped nothing but failed.
    Run({"personalize",
         WriteCase({"wrong SO PIN", 0x01, R"({"userPin": {"soPin": "WrongSoPin1"}})", {}}),
         "--slot", "3", "--yes", "--report", report});
    // A broken line of the kind an interrupted write can leave. It must be passed over and
    // counted, not stop the resume or hide the good lines before it.
    std::ofstream(report, std::ios::app) << "{\"format\": \"mintrova-report\", \"serial\"\n";
    const std::string done1 = state.ReadTokenFile(1);
    const std::string done2 = state.ReadTokenFile(2);

    // The ready settings are written again because the wrong SO PIN case has replaced them in the
    // shared file. The same file is given to --skip-done and --report, so it is both read and
    // added to.
    const ProcessResult resumed = Run({"personalize", WriteCase(ReadyCase()), "--all", "--yes",
                                       "--skip-done", report, "--report", report});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    const auto lines = Lines(resumed.out);
    // Five slot lines and the count. The fifth line belongs to the production token and is not
    // compared here.
    ASSERT_EQ(lines.size(), 6u) << resumed.out;
    // The message goes on with the time of the earlier run, so only the first digits of the year
    // are compared.
    EXPECT_TRUE(lines[0].starts_with(
        "slot 1 (serial VT000001): skipped, personalized with these settings at 20"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("slot 2 (serial VT000002): skipped, personalized with"));
    // Slot 3 has a good line followed by a failed one. The last line decides, so the token is done
    // again.
    EXPECT_EQ(lines[2], "slot 3 (serial VT000003): personalized");
    EXPECT_EQ(lines[3], "slot 4 (serial VT000004): personalized");
    // Tokens already done are left out of the count, so two remain and not four.
    EXPECT_EQ(lines[5], "2 of 2 personalized");
    EXPECT_NE(resumed.err.find("1 lines that are not report lines were passed over"),
              std::string::npos)
        << resumed.err;
    EXPECT_EQ(state.ReadTokenFile(1), done1);
    EXPECT_EQ(state.ReadTokenFile(2), done2);

    // Settings that differ in more than their secrets personalize every token again.
    const ProcessResult changed =
        Run({"personalize",
             WriteCase({"fewer unblocking PINs", 0x01, R"({"userPin": {"unblockCount": 2}})", {}}),
             "--all", "--yes", "--skip-done", report});
    EXPECT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_TRUE(changed.out.ends_with("4 of 4 personalized\n")) << changed.out;
    // A report that is not a file is no report of tokens done.
    const ProcessResult folder = Run({"personalize", settings, "--all", "--yes", "--skip-done",
                                      state.Root().parent_path().string()});
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_TRUE(folder.out.empty()) << folder.out;
}

// A report line without what differs from run to run: the time and the GUIDs.
nlohmann::json WithoutTimeAndGuids(nlohmann::json line) {
    // The line was passed by value, so erasing here does not change the caller's report.
    line.erase("time");
    for (auto& object : line["objects"]) object.erase("guid");
    return line;
}

// Several tokens at once, each in a process of its own, give what one after the other gives:
// the same lines in slot order, the same report, the same tokens.
TEST_F(HeadlessTest, JobsGiveWhatASerialRunGives) {
    // With these three there are seven accepted tokens, more than the three jobs, so a job that
    // finishes has another token to take up.
    for (const char* slot : {"6", "7", "8"}) {
        ASSERT_EQ(RunTool({"insert", slot, "--test-cost"}).exitCode, 0);
    }
    const std::string settings = WriteCase(ReadyCase());
    const auto folder = state.Root().parent_path();
    std::map<std::string, ProcessResult> runs;
    for (const std::string jobs : {"1", "3"}) {
        const std::string report = (folder / ("jobs" + jobs + ".jsonl")).string();
        // The second run works on the tokens the first one has personalized, and each has a report
        // of its own. The tokens are checked after each run, before the next can cover up a
        // mistake.
        runs[jobs] =
            Run({"personalize", settings, "--all", "--yes", "--jobs", jobs, "--report", report});
        EXPECT_EQ(runs[jobs].exitCode, 0) << runs[jobs].err;
        for (const auto& t : ACCEPTED_DEFAULT_TOKENS) {
            SCOPED_TRACE(t.label);
            CSoftwareTokenCheck(*lib, state.Root().string(), Files())
                .Check(t.slot, Expected(t.kind, t.label));
        }
    }
    EXPECT_EQ(runs["3"].out, runs["1"].out);
    EXPECT_TRUE(runs["1"].out.ends_with("7 of 7 personalized\n")) << runs["1"].out;
    const auto serial = ReportLines(folder / "jobs1.jsonl");
    const auto parallel = ReportLines(folder / "jobs3.jsonl");
    // The sizes must agree before the loop uses one index for both reports.
    ASSERT_EQ(parallel.size(), serial.size());
    for (std::size_t i = 0; i < serial.size(); ++i) {
        EXPECT_EQ(WithoutTimeAndGuids(parallel[i]), WithoutTimeAndGuids(serial[i])) << i;
    }
    for (const std::string jobs : {"1", "3"}) {
        const std::string err = runs[jobs].err;
        // Jobs may write their progress in any order, so each line is looked for by itself and the
        // order is not compared.
        for (int i = 1; i <= 7; ++i) {
            EXPECT_NE(err.find("[" + std::to_string(i) + "/7] personalizing slot"),
                      std::string::npos)
                << err;
        }
    }

    // Asked once for the whole batch; with no one to answer, no token is touched.
    const std::string before = state.ReadTokenFile(6);
    const ProcessResult unanswered = Run({"personalize", settings, "--all", "--jobs", "2"});
    EXPECT_EQ(unanswered.exitCode, 1);
    const std::string question = "This will destroy anything currently stored on the token.";
    const auto asked = unanswered.err.find(question);
    EXPECT_NE(asked, std::string::npos) << unanswered.err;
    // A second search starting just behind the first hit must find nothing: with jobs the question
    // is put once, not once for each token as in a batch without them.
    EXPECT_EQ(unanswered.err.find(question, asked + 1), std::string::npos) << unanswered.err;
    EXPECT_NE(unanswered.out.find("slot 6 (serial VT000006): failed, not confirmed\n"),
              std::string::npos)
        << unanswered.out;
    EXPECT_TRUE(unanswered.out.ends_with("0 of 7 personalized\n")) << unanswered.out;
    EXPECT_EQ(state.ReadTokenFile(6), before);
}

// Without a token library the tool says what it tried, under its own name, and stops.
TEST_F(HeadlessTest, NoTokenLibraryIsReportedWithEveryFileTried) {
    // The program alone in a prefix of its own, with the PKCS#12 library on its run path.
    const auto prefix = state.Root().parent_path() / "prefix";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "lib/mintrova");
    // The program is copied and not linked, so that it stands in the new prefix by itself. The
    // PKCS#12 library is linked in beside it, which leaves the token library as the only thing
    // that cannot be found.
    std::filesystem::copy_file(MINTROVA_PERSONALIZE_PATH, prefix / "bin/mintrova-personalize");
    std::filesystem::create_directory_symlink(
        std::filesystem::path(MINTROVA_PERSONALIZE_PATH).parent_path() / "../lib/mintrova/ztp12",
        prefix / "lib/mintrova/ztp12");
    const ProcessResult result = RunProcess(
        {(prefix / "bin/mintrova-personalize").string(), "list"}, "", {"LD_LIBRARY_PATH"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_TRUE(
        result.err.starts_with("mintrova-personalize: no usable libztck201.so was found. "
                               "Tried:\n"))
        << result.err;
    // The path expected among those tried lies in the new prefix, which shows that the search
    // starts from where the program stands.
    EXPECT_NE(result.err.find((prefix / "lib/mintrova/ztck201-sim/libztck201.so").string()),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(result.err.ends_with("mintrova-personalize: Unable to initialize cryptoki\n"))
        << result.err;
}

TEST_F(HeadlessTest, UsageAndSettingsMistakesExitWithTwo) {
    const std::string settings = WriteCase(ReadyCase());
    // An empty message leaves the wording open. Such a row checks only that the error begins with
    // the program's name, the exit code is 2 and nothing goes to standard output.
    const struct {
        std::vector<std::string> args;
        const char* message;  // how the one line starts, when it matters here
    } usage[] = {
        {{}, "a command is required; see mintrova-personalize --help"},
        {{"--bogus"}, "unknown option \"--bogus\"; see mintrova-personalize --help"},
        {{"-x", "list"}, "unknown option \"-x\""},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"list", "--bogus"}, "unknown option \"--bogus\""},
        {{"list", "all"}, "argument 2 was not expected"},
        {{"check"}, "SETTINGS is required"},
        {{"personalize", settings}, "personalize needs --slot, --serial or --all"},
        {{"personalize", settings, "--all", "--slot", "1"}, ""},
        {{"check", settings, "--slot", "1", "--serial", "VT000001"}, ""},
        {{"check", (state.Root().parent_path() / "none.json").string()}, ""},
        {{"check", WriteSettings(R"({"format": "mintrova-settings", "version": 9})")}, ""},
    };
    for (const auto& [args, message] : usage) {
        const ProcessResult result = Run(args);
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args) << result.err;
        EXPECT_TRUE(result.err.starts_with("mintrova-personalize: " + std::string(message)))
            << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

TEST_F(HeadlessTest, SecretsComeFromTheEnvironmentAndAWarningGuardsTheFile) {
    const KeyFiles& files = Files();
    // One password comes from a variable and the other is asked for, so the file names where its
    // secrets are but does not hold them.
    const std::string document =
        R"({"format": "mintrova-settings", "version": 1,
            "identityKey": {"file": ")" +
        files.identity.path + R"(", "password": {"env": "LAB_IDENTITY_PASSWORD"}},
            "utilityKey": {"file": ")" +
        files.utility.path + R"(", "password": {"prompt": true}}})";
    const std::string settings = WriteSettings(document);
    const ProcessResult piped =
        Run({"check", settings, "--slot", "1"}, files.utility.password + "\n",
            {"LAB_IDENTITY_PASSWORD=" + files.identity.password});
    EXPECT_EQ(piped.exitCode, 0) << piped.out << piped.err;
    // An empty error stream means two things: no prompt text is written when the answer comes from
    // a pipe, and no warning is given about the file.
    EXPECT_EQ(piped.err, "");
    // Nothing held in the file, so others may read it without a warning.
    ::chmod(settings.c_str(), 0644);
    const ProcessResult readable =
        Run({"check", settings, "--slot", "1"}, files.utility.password + "\n",
            {"LAB_IDENTITY_PASSWORD=" + files.identity.password});
    EXPECT_EQ(readable.exitCode, 0) << readable.out << readable.err;
    EXPECT_EQ(readable.err, "");

    const std::string open = WriteSettings(
        SettingsCaseDocument(ReadyCase(), files.identity.path, files.identity.password,
                             files.utility.path, files.utility.password),
        0644);
    const ProcessResult warned = Run({"check", open, "--slot", "1"});
    // The warning does not change the verdict: the settings are still used and the exit code stays
    // 0.
    EXPECT_EQ(warned.exitCode, 0);
    EXPECT_NE(warned.err.find("warning: " + open + " holds PINs or passwords and others can read"),
              std::string::npos)
        << warned.err;
    // The warning must not repeat what it warns about.
    EXPECT_EQ(warned.err.find(files.identity.password), std::string::npos);
}

// A secret asked for from a pipe takes its line and nothing more: the rest of the input is left
// for the next reader, not held in a buffer of the tool until it exits.
TEST_F(HeadlessTest, ASecretFromAPipeTakesOnlyItsLine) {
    const KeyFiles& files = Files();
    // The utility key is left out, so there is just one secret to ask for and just one line to
    // take from the input.
    const std::string document = R"({"format": "mintrova-settings", "version": 1,
        "identityKey": {"file": ")" +
                                 files.identity.path +
                                 R"(", "password": {"prompt": true}},
        "utilityKey": {"include": false}})";
    const std::string asked = WriteSettings(document);
    // The shell takes the program as $0 and the remaining words as "$@". Both the tool and cat
    // read the same pipe, so cat prints exactly what the tool left there. The && keeps cat from
    // running if the check fails.
    const ProcessResult result =
        RunProcess({"/bin/sh", "-c", "\"$0\" \"$@\" && cat", MINTROVA_PERSONALIZE_PATH, "check",
                    asked, "--slot", "1"},
                   files.identity.password + "\nleft for the next reader\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "slot 1 (serial VT000001): ready\nleft for the next reader\n");
}

// Mistakes on the command line and in the file are placed, never quoted: either may hold a PIN.
TEST_F(HeadlessTest, MistakesNameWhereNotWhat) {
    const std::string settings = WriteCase(ReadyCase());
    // Arguments are counted from 1 after the program's name: check, the settings, --slot and its
    // value are 1 to 4, so the extra word is number 5.
    const ProcessResult extra = Run({"check", settings, "--slot", "1", "UsrPin9183"});
    EXPECT_EQ(extra.exitCode, 2);
    EXPECT_EQ(extra.err,
              "mintrova-personalize: argument 5 was not expected; see mintrova-personalize "
              "--help\n");
    // Here the first extra word comes before the option and the second after it, at 3 and 6, with
    // --slot and its value at 4 and 5 between them.
    const ProcessResult two = Run({"check", settings, "UsrPin9183", "--slot", "1", "Other77x"});
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_NE(two.err.find("arguments 3 and 6 were not expected"), std::string::npos) << two.err;
    EXPECT_EQ(two.err.find("UsrPin9183"), std::string::npos) << two.err;

    const ProcessResult broken = Run({"check", WriteSettings(R"({"format": "mintrova-settings",
        "version": 1, "userPin": {"pin": "MySecret\q77"}})"),
                                      "--slot", "1"});
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_NE(broken.err.find("not a JSON document: line 2, column 52"), std::string::npos)
        << broken.err;
    EXPECT_EQ(broken.err.find("MySecret"), std::string::npos) << broken.err;
}

// A refused token named by its slot is reported with its reason, not as missing, and left alone.
TEST_F(HeadlessTest, ARefusedTokenNamedBySlotIsReportedWithItsReason) {
    const std::string settings = WriteCase(ReadyCase());
    const std::string before = state.ReadTokenFile(5);
    const ProcessResult check = Run({"check", settings, "--slot", "5"});
    EXPECT_EQ(check.exitCode, 1);
    // Under --all this token would be skipped without failing the run. Named by its slot it is
    // refused, with exit code 1.
    EXPECT_EQ(check.out, "slot 5 (serial VT000005): refused, production token\n");
    const ProcessResult run = Run({"personalize", settings, "--slot", "5", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "slot 5 (serial VT000005): failed, refused, production token\n0 of 1 "
              "personalized\n");
    EXPECT_EQ(state.ReadTokenFile(5), before);
}

TEST_F(HeadlessTest, ListAsJson) {
    // Slot 6 gets a type the tool does not support. It must still be listed with its serial, its
    // label and the reason, not left out.
    ASSERT_EQ(RunTool({"insert", "6", "--type", "0x30", "--test-cost"}).exitCode, 0);
    EXPECT_NE(Run({"list"}).out.find("slot 6: unsupported, serial \"VT000006\", label \"Virtual "
                                     "Token 6\": refused, unsupported token\n"),
              std::string::npos);
    const ProcessResult result = Run({"list", "--json"});
    ASSERT_EQ(result.exitCode, 0);
    const auto root = nlohmann::json::parse(result.out);
    EXPECT_EQ(root["format"], "mintrova-slots");
    // The array has refused tokens as well as accepted ones, in slot order, so index 3 is slot 4
    // and index 4 is the production token in slot 5.
    ASSERT_EQ(root["slots"].size(), 6u);
    EXPECT_EQ(root["slots"][3]["kind"], "token-policy");
    EXPECT_EQ(root["slots"][3]["label"], "Virtual Token-Policy Token");
    EXPECT_EQ(root["slots"][3]["accepted"], true);
    EXPECT_EQ(root["slots"][4]["accepted"], false);
    EXPECT_EQ(root["slots"][4]["reason"], "production token");
    EXPECT_EQ(root["slots"][4]["serial"], "VT000005");
}

// A label is quoted so that a quote in it cannot end it, and a damaged token is named with the
// library's answer, not passed off as a token of an unsupported kind.
TEST_F(HeadlessTest, ListQuotesLabelsAndNamesADamagedToken) {
    ASSERT_EQ(RunTool({"insert", "6", "--label", R"(Say "hi" \ bye)", "--test-cost"}).exitCode, 0);
    // The file is cut to text that cannot be parsed, so the library answers with an error for slot
    // 2 while the other tokens stay readable.
    std::ofstream(state.TokenFile(2), std::ios::trunc) << "{ damaged";
    const ProcessResult result = Run({"list"});
    // One unreadable token does not make the listing fail, and it keeps its line between its
    // neighbours.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 6u) << result.out;
    // Nothing could be read from the token, so serial and label are empty and the return code is
    // the only reason given.
    EXPECT_EQ(lines[1], R"(slot 2: unsupported, serial "", label "": refused, unreadable: )"
                        "(CKR_DEVICE_ERROR)");
    EXPECT_EQ(lines[5],
              R"(slot 6: identity, serial "VT000006", label "Say \"hi\" \\ bye": accepted)");
    // The JSON reader removes the escapes again, so the label comes back exactly as it was given
    // to the simulator, with plain quotes and a single backslash.
    const auto root = nlohmann::json::parse(Run({"list", "--json"}).out);
    EXPECT_EQ(root["slots"][1]["reason"], "unreadable: (CKR_DEVICE_ERROR)");
    EXPECT_EQ(root["slots"][5]["label"], R"(Say "hi" \ bye)");
}

}  // namespace
