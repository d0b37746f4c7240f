/*
 * Puts the state on disk into bad shapes and checks that the library and the command line tool
 * both refuse it without changing it, or carry on unharmed. The shapes are odd or damaged token
 * files, links planted where files get written, folders that others can change, and a reset killed
 * halfway. Folders are judged when the library initialises, so the folder tests finalize it, make
 * the change, expect the refusal, and then put owner and mode back before initialising again.
 * Cases that give a folder to another user run only as root. The reset tests tell the outcomes
 * apart by the set of slots that the tool lists.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "DefaultTokens.h"
#include "FileBytes.h"
#include "PersonalizedToken.h"
#include "SimTestSupport.h"
#include "StatePaths.h"

namespace {

using HostileFileTest = CSimLibraryTest;
using FolderTest = CSimLibraryTest;
using ResetTest = CSimLibraryTest;
using DamagedNumberTest = CPersonalizedToken;

// It only has to differ from the user running the tests, who is root whenever this is used.
constexpr uid_t NOBODY = 65534;

std::string ReadText(const std::filesystem::path& path) {
    const auto bytes = ReadBytes(path.string());
    return {bytes.begin(), bytes.end()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the
// library and the tool then find the whole text.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each odd thing in place of slot 2's file is a damaged token: refused at once, named, left as it
// is, and the other slots still work.
TEST_F(HostileFileTest, OddStateFilesAreDamagedTokensLeftAsTheyAre) {
    const auto file = state.TokenFile(2);
    // A good token kept outside the state. A link to it must be refused for being a link, since
    // its content has no fault, and the check at the end shows that nothing wrote through the
    // link.
    const auto elsewhere = state.Root().parent_path() / "elsewhere.json";
    const std::string good = state.ReadTokenFile(2);
    WriteText(elsewhere, good);
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"nested a million levels", [&] { WriteText(file, std::string(1000000, '[')); },
         "nested too deeply"},
        {"nested in an object",
         [&] {
             // Neither this text nor the million brackets are ever closed, so the depth has to be
             // noticed before the missing end is.
             std::string deep;
             for (int i = 0; i < 100; ++i) deep += "{\"a\":";
             WriteText(file, deep);
         },
         "nested too deeply"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); },
         "symbolic link"},
        {"a link to a good token file", [&] { std::filesystem::create_symlink(elsewhere, file); },
         "symbolic link"},
        {"two mebibytes",
         [&] {
             // One byte is written and the file is then grown to 2097152 bytes, twice the limit,
             // without writing out the rest.
             WriteText(file, "{");
             std::filesystem::resize_file(file, std::uintmax_t{2} * 1024 * 1024);
         },
         "larger than 1048576 bytes"},
        {"a folder", [&] { std::filesystem::create_directory(file); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        // Clears whatever the last case left, be it a file, FIFO, folder or link. A link is
        // removed itself and not followed, so the file outside survives.
        std::filesystem::remove_all(file);
        c.make();
        // symlink_status looks at the link and not at its target. The type taken here is compared
        // after all the calls, to show that none of them replaced or repaired the odd thing.
        const auto type = std::filesystem::symlink_status(file).type();
        CK_TOKEN_INFO info{};
        EXPECT_EQ(lib->C_GetTokenInfo(2, &info), CKR_DEVICE_ERROR) << c.name;
        // The damaged token keeps its slot: all five are still listed, and only asking for the
        // token in slot 2 fails.
        EXPECT_EQ(SlotList(*lib).size(), 5u) << c.name;
        EXPECT_EQ(lib->C_GetTokenInfo(1, &info), CKR_OK) << c.name;

        const auto shown = RunTool({"show", "2"});
        EXPECT_EQ(shown.exitCode, 1) << c.name;
        EXPECT_TRUE(shown.err.starts_with("ztck201-sim: " + file.string() + " is damaged: "))
            << c.name << ": " << shown.err;
        EXPECT_NE(shown.err.find(c.reason), std::string::npos) << c.name << ": " << shown.err;
        const auto listed = RunTool({"list"});
        EXPECT_EQ(listed.exitCode, 1) << c.name;
        // The heading and the four good tokens make five lines, so one damaged token fails the
        // exit code but does not hide the others.
        EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 5) << c.name;
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), type) << c.name;
    }
    EXPECT_EQ(ReadText(elsewhere), good);
}

// A number that does not fit its field, or a key given twice, is damage: no value wraps into
// another meaning (a locked PIN, a production token, no minimum) and no later key wins.
TEST_F(DamagedNumberTest, NumbersOutOfRangeAndKeysGivenTwiceAreDamagedTokens) {
    const std::string good = state.ReadTokenFile(1);
    // Puts text just before the closing brace of the object that opens at the first match of
    // after, or of the whole file when after is empty.
    const auto addToObject = [&good](const std::string& after, const std::string& text) {
        // The edit is made in the text because a parsed JSON object cannot hold a key twice. For
        // "userPin" the scan starts at the first brace after that key, counts up and down to its
        // matching brace, and inserts the text before it, after a comma. Braces inside strings are
        // counted too, so the file's strings must hold none.
        std::string edited = good;
        std::size_t depth = 0;
        std::size_t at = after.empty() ? 0 : edited.find('{', edited.find(after));
        for (; at < edited.size(); ++at) {
            if (edited[at] == '{') ++depth;
            // The depth goes down only on a closing brace, since the right side is not evaluated
            // for other characters. The scan stops where it comes back to zero.
            if (edited[at] == '}' && --depth == 0) break;
        }
        return edited.insert(at, ", " + text);
    };
    const auto setNumber = [&good](const std::string& path, const std::string& value) {
        // The path is a JSON pointer, such as /pinFiles/0/which for the first PIN file. The value
        // is parsed as JSON so that it goes in as a number and not as a string.
        nlohmann::json root = nlohmann::json::parse(good);
        root[nlohmann::json::json_pointer(path)] = nlohmann::json::parse(value);
        return root.dump(1);
    };
    // Most numbers are picked to look harmless if cut to a smaller field. In 32 bits 4294967297
    // becomes 1, the slot's own number, and 4294967298 becomes 2; in 8 bits 340 becomes 84, 256
    // becomes 0 and 257 becomes 1. Only a range check before the conversion can tell them from
    // good values.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"failures -1", setNumber("/userPin/failures", "-1"), "out of range: failures"},
        {"typeByte 340", setNumber("/typeByte", "340"), "out of range: typeByte"},
        {"minPinLen 256", setNumber("/minPinLen", "256"), "out of range: minPinLen"},
        {"slot 2^32+1", setNumber("/slot", "4294967297"), "out of range: slot"},
        {"entries 2^32+2", setNumber("/pinFiles/0/entries", "4294967298"), "out of range: entries"},
        {"which 257", setNumber("/pinFiles/0/which", "257"), "unknown PIN file"},
        {"minimum above maximum", setNumber("/minPinLen", "21"), "minPinLen above maxPinLen"},
        {"a key twice", addToObject("", "\"typeByte\": 84"), "the key \"typeByte\" twice"},
        {"a nested key twice", addToObject("\"userPin\"", "\"failures\": 0"),
         "the key \"failures\" twice"},
    };
    for (const auto& c : cases) {
        WriteText(state.TokenFile(1), c.text);
        CK_TOKEN_INFO info{};
        EXPECT_EQ(lib->C_GetTokenInfo(1, &info), CKR_DEVICE_ERROR) << c.name;
        const auto shown = RunTool({"show", "1"});
        EXPECT_NE(shown.err.find(c.reason), std::string::npos) << c.name << ": " << shown.err;
    }
    // With the good text back the same running library accepts the token, so a refusal is not
    // remembered.
    WriteText(state.TokenFile(1), good);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(lib->C_GetTokenInfo(1, &info), CKR_OK);
}

// Links planted where the token writes its temporary and lock files lead nowhere: nothing is
// created or written through them.
TEST_F(HostileFileTest, PlantedLinksAreNeverFollowed) {
    const CStatePaths paths(state.Root());
    // This file does not exist, so the links to it dangle. A write that followed one would create
    // it, which is what the exists checks look for.
    const auto victim = state.Root().parent_path() / "victim";
    ASSERT_EQ(SlotList(*lib).size(), 5u);
    std::filesystem::create_directories(paths.LocksDir());
    std::filesystem::create_symlink(victim, paths.TemporaryFile(1));
    lib->C_CloseSession(Personalized(1, "Toolpin4"));
    EXPECT_FALSE(std::filesystem::exists(victim));
    // The PIN set while the link was in place works, so the save went through in spite of the link
    // and did not merely fail without harm.
    EXPECT_EQ(Login(Open(1), CKU_USER, "Toolpin4"), CKR_OK);
    lib->C_CloseAllSessions(1);

    std::filesystem::create_symlink(victim, paths.LockFile(2));
    CK_SESSION_HANDLE session = 0;
    // A link in place of the lock file is treated differently from one in place of the temporary
    // file: the session is refused, as the slot cannot be locked.
    EXPECT_EQ(lib->C_OpenSession(2, RW_SESSION, nullptr, nullptr, &session), CKR_DEVICE_ERROR);
    EXPECT_FALSE(std::filesystem::exists(victim));
}

// A word it does not know changes nothing. Giving the folder away works only as root, so callers
// skip that case otherwise.
void RefuseFolderTo(const std::filesystem::path& folder, const std::string& how) {
    if (how == "group-writable") std::filesystem::permissions(folder, std::filesystem::perms(0770));
    if (how == "world-writable") std::filesystem::permissions(folder, std::filesystem::perms(0777));
    if (how == "another user's") {
        ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
    }
}

// A state folder someone else could change is refused before anything is read or written: the
// library does not initialise, and the tool says which folder and why.
TEST_F(FolderTest, FoldersOthersCanChangeAreRefused) {
    const CStatePaths paths(state.Root());
    // The locks folder may not exist yet, and the cases need it there to change its mode.
    std::filesystem::create_directories(paths.LocksDir());
    const struct {
        std::filesystem::path folder;
        std::string how;
        const char* why;
    } cases[] = {
        {paths.Root(), "group-writable", "group or others can write to it"},
        {paths.TokensDir(), "world-writable", "group or others can write to it"},
        {paths.LocksDir(), "group-writable", "group or others can write to it"},
        {paths.TokensDir(), "another user's", "it belongs to another user"},
        {paths.Root(), "another user's", "it belongs to another user"},
    };
    // Compared after each case's reset, which would have replaced the token file if the tool had
    // gone ahead.
    const std::string before = state.ReadTokenFile(1);
    for (const auto& c : cases) {
        if (c.how == "another user's" && ::geteuid() != 0) continue;  // only root can give away
        // The library must be finalized first, so that the C_Initialize below examines the folders
        // afresh.
        ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
        RefuseFolderTo(c.folder, c.how);
        EXPECT_EQ(lib->C_Initialize(nullptr), CKR_DEVICE_ERROR) << c.folder << " " << c.how;
        const auto listed = RunTool({"list"});
        EXPECT_EQ(listed.exitCode, 1);
        EXPECT_EQ(listed.err,
                  "ztck201-sim: refusing the folder " + c.folder.string() + ": " + c.why + "\n");
        EXPECT_EQ(RunTool({"reset"}).exitCode, 1);
        EXPECT_EQ(state.ReadTokenFile(1), before);

        // Undoes either kind of change, whichever the case made. For a folder that was not given
        // away the chown names the owner it already has, which needs no root.
        ASSERT_EQ(::chown(c.folder.c_str(), ::geteuid(), ::getegid()), 0);
        std::filesystem::permissions(c.folder, std::filesystem::perms(0700));
        ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    }
    // A folder that turns foreign while the library runs fails its slots.
    std::filesystem::permissions(paths.TokensDir(), std::filesystem::perms(0777));
    CK_SLOT_INFO info{};
    EXPECT_EQ(lib->C_GetSlotInfo(1, &info), CKR_DEVICE_ERROR);
    std::filesystem::permissions(paths.TokensDir(), std::filesystem::perms(0700));
}

// Once checked, the state folders are held: a home swapped for a link to another state, after
// the library has begun, leads none of its reads or saves there.
TEST_F(FolderTest, TheCheckedFoldersStayInUseWhateverTheirPathComesToName) {
    const auto home = state.Root();
    const auto moved = home.parent_path() / "moved";
    const auto decoy = home.parent_path() / "decoy";
    ASSERT_TRUE(WriteTestTokens(decoy));
    const std::string decoyToken = ReadText(CStatePaths(decoy).TokenFile(1));
    // Personalized before the swap, so only the real state has this label and this user PIN. A
    // call that went to the decoy would show in the results below.
    const CK_SESSION_HANDLE session = Personalized(1, "Toolpin4");
    std::filesystem::rename(home, moved);
    std::filesystem::create_directory_symlink(decoy, home);

    // A wrong PIN is counted in the token file, so this makes the library save after the swap as
    // well as read.
    EXPECT_EQ(Login(session, CKU_USER, "Wrongpin"), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(session, CKU_USER, "Toolpin4"), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(lib->C_GetTokenInfo(1, &info), CKR_OK);
    // The label field is padded and has no terminating null, so exactly the 12 characters of
    // "Personalized" are taken.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label), 12), "Personalized");
    EXPECT_EQ(ReadText(CStatePaths(decoy).TokenFile(1)), decoyToken);
    EXPECT_FALSE(std::filesystem::exists(CStatePaths(decoy).LocksDir()));
    lib->C_CloseSession(session);
    // Removes only the link, which frees the name for the real folder to move back to.
    std::filesystem::remove(home);
    std::filesystem::rename(moved, home);
}

// Whoever can write to a folder above the home can put another home in its place, unless the
// sticky bit keeps them to their own entries.
TEST_F(FolderTest, AHomeUnderAFolderOthersCanChangeIsRefused) {
    // The state sits one level below the folder that the cases change. The home itself stays in
    // order, so a refusal can come only from the folder above it.
    const auto shared = state.Root().parent_path() / "shared";
    const auto home = shared / "state";
    ASSERT_TRUE(WriteTestTokens(home));
    ::setenv(CStatePaths::HOME_VARIABLE, home.c_str(), 1);
    const struct {
        const char* how;
        std::function<void()> make;
        const char* why;  // nullptr: accepted
    } cases[] = {
        {"writable by all",
         [&] { std::filesystem::permissions(shared, std::filesystem::perms(0777)); },
         "others can write to it and it is not sticky"},
        {"writable by the group",
         [&] { std::filesystem::permissions(shared, std::filesystem::perms(0770)); },
         "others can write to it and it is not sticky"},
        {"writable by all and sticky",
         [&] { std::filesystem::permissions(shared, std::filesystem::perms(01777)); }, nullptr},
        {"another user's",
         [&] {
             // The mode is set to one that passes, so the owner is the only thing left to refuse.
             std::filesystem::permissions(shared, std::filesystem::perms(0755));
             ASSERT_EQ(::chown(shared.c_str(), NOBODY, NOBODY), 0);
         },
         "it belongs to another user"},
    };
    for (const auto& c : cases) {
        if (std::string(c.how) == "another user's" && ::geteuid() != 0) continue;
        ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
        c.make();
        EXPECT_EQ(lib->C_Initialize(nullptr), c.why ? CKR_DEVICE_ERROR : CKR_OK) << c.how;
        const auto listed = RunTool({"list"});
        EXPECT_EQ(listed.exitCode, c.why ? 1 : 0) << c.how;
        if (c.why) {
            EXPECT_EQ(listed.err, "ztck201-sim: refusing the state folder under " +
                                      shared.string() + ": " + c.why + "\n")
                << c.how;
        } else {
            // In the accepted case the library is now running, and the C_Initialize below would
            // not return CKR_OK a second time. In the refused cases it never started, so there is
            // nothing to finalize.
            ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
        }
        ASSERT_EQ(::chown(shared.c_str(), ::geteuid(), ::getegid()), 0);
        std::filesystem::permissions(shared, std::filesystem::perms(0700));
        ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    }
    ::setenv(CStatePaths::HOME_VARIABLE, state.Root().c_str(), 1);
}

TEST_F(FolderTest, AnEmptyTokensFolderIsFilledAsAMissingOneIs) {
    // The library is already initialised at this point, so it is the listing of the slots that has
    // to fill the folder.
    std::filesystem::remove_all(state.TokenFile(1).parent_path());
    std::filesystem::create_directory(state.TokenFile(1).parent_path());
    EXPECT_EQ(SlotList(*lib), (std::vector<CK_SLOT_ID>{1, 2, 3, 4, 5}));
}

TEST_F(FolderTest, ARelativeHomeIsRefused) {
    const CTempDir elsewhere;
    const auto cwd = std::filesystem::current_path();
    // The working folder becomes an empty temporary one, so a state made from the relative path
    // would appear there as "relative" and be caught by the check below.
    std::filesystem::current_path(elsewhere.Path());
    ::setenv(CStatePaths::HOME_VARIABLE, "relative/state", 1);
    ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(lib->C_Initialize(nullptr), CKR_DEVICE_ERROR);
    const auto listed = RunTool({"list"});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.err,
              "ztck201-sim: ZTCK201_SIM_HOME must be an absolute path, not \"relative/state\"\n");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "relative"));
    std::filesystem::current_path(cwd);
    ::setenv(CStatePaths::HOME_VARIABLE, state.Root().c_str(), 1);
    ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
}

// The slots that `list` shows, or nothing when it fails.
std::set<CK_SLOT_ID> ListedSlots() {
    // A failed listing gives an empty set, which equals neither of the sets the reset tests
    // accept, so a broken state fails their checks. Each line starts with the slot number, and
    // stoul stops reading at the first character that does not belong to it.
    const auto listed = RunTool({"list"});
    std::set<CK_SLOT_ID> slots;
    if (listed.exitCode != 0) return slots;
    std::istringstream lines(listed.out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) slots.insert(static_cast<CK_SLOT_ID>(std::stoul(line)));
    return slots;
}

// The old set lacks slot 2 and has slot 7, so the two sets cannot be mistaken.
class CResetKillTest : public CSimLibraryTest {
protected:
    const std::set<CK_SLOT_ID> oldSet{1, 3, 4, 5, 7};
    const std::set<CK_SLOT_ID> newSet{1, 2, 3, 4, 5};

    void MakeOldSet() {
        ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);  // no session may hold a slot
        std::filesystem::remove_all(state.Root());
        ASSERT_TRUE(WriteTestTokens(state.Root()));
        ASSERT_EQ(RunTool({"remove", "2"}).exitCode, 0);
        ASSERT_EQ(RunTool({"insert", "7", "--test-cost"}).exitCode, 0);
        // The outcomes are judged by comparing sets, so the test goes no further unless it really
        // starts from the old one.
        ASSERT_EQ(ListedSlots(), oldSet);
        ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    }
};

// A reset killed at each of its renames, or at a random moment, leaves the whole old set or the
// whole new one.
TEST_F(CResetKillTest, AKilledResetLeavesTheOldOrTheNewSetWhole) {
    const std::string tool = ZTCK201_TOOL_PATH;
    bool sawNew = false;
    auto whole = std::chrono::steady_clock::duration::zero();
    // The reset is killed at its first rename, then from a fresh old set at its second, and so on,
    // until a run leaves the new set. The bound of 20 turns a reset that never gets there into a
    // failure instead of an endless loop.
    for (int rename = 1; !sawNew; ++rename) {
        ASSERT_LT(rename, 20) << "reset never finished";
        MakeOldSet();
        ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
        const auto started = std::chrono::steady_clock::now();
        // The preloaded library sits between the tool and its rename calls and takes from
        // KILL_AT_RENAME the one to kill it at.
        RunProcess({tool, "reset"}, "",
                   {std::string("LD_PRELOAD=") + KILL_AT_RENAME_PATH,
                    "KILL_AT_RENAME=" + std::to_string(rename),
                    // A sanitizer build's tool would refuse a library loaded before its runtime.
                    "ASAN_OPTIONS=verify_asan_link_order=0"});
        // Overwritten on every pass, so it ends up as the time of the last run, the one that
        // reached the new set. The random rounds below are scaled to it.
        whole = std::chrono::steady_clock::now() - started;
        // The listing is a new run of the tool, so what counts is the state that the next start
        // finds after the kill.
        const auto slots = ListedSlots();
        sawNew = slots == newSet;
        EXPECT_TRUE(sawNew || slots == oldSet) << "killed at rename " << rename;
        ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    }
    // The fixed seed gives the same fractions in every run, though the exact moment of the kill
    // still depends on the machine.
    std::mt19937 random(20261216);
    // Each round waits between 0 and 999 thousandths of the measured time: if a reset took 50 ms,
    // a draw of 400 kills it after 20 ms.
    for (int round = 0; round < 8; ++round) {
        MakeOldSet();
        ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
        // The child does nothing but become the tool. If that fails it leaves through _exit, so
        // that this copy of the test process does not run the exit handlers of the real one. A
        // child that finishes before the kill keeps its process id until waitpid, so the signal
        // cannot reach another process.
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(tool.c_str(), tool.c_str(), "reset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Anywhere within the time a whole reset took.
        std::this_thread::sleep_for(whole * (random() % 1000) / 1000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been waited for by now, so the listing cannot overlap with a reset still
        // at work.
        const auto slots = ListedSlots();
        EXPECT_TRUE(slots == newSet || slots == oldSet) << "round " << round;
        ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    }
}

}  // namespace
