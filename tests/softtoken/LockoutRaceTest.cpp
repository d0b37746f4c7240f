// The bad-PIN count against the three ways of racing it: a forked child, a kill at the save, and
// a save that fails.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>

#include "PersonalizedToken.h"
#include "PinAttempt.h"
#include "TokenStore.h"

namespace {

using ForkTest = CSimLibraryTest;
using LockoutRaceTest = CPersonalizedToken;
// The personalized token's user PIN, for the tests that personalize it themselves.
const std::string USER_PIN = "Toolpin4";

// Runs work in a forked child, as a program that forks after using the library would, and
// answers the codes the child met.
std::vector<CK_RV> InChild(const std::function<std::vector<CK_RV>()>& work) {
    int answer[2];
    if (::pipe(answer) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        const auto codes = work();
        const auto size = static_cast<ssize_t>(codes.size() * sizeof(CK_RV));
        ::_exit(::write(answer[1], codes.data(), static_cast<std::size_t>(size)) == size ? 0 : 1);
    }
    ::close(answer[1]);
    std::vector<CK_RV> codes;
    CK_RV code = 0;
    while (::read(answer[0], &code, sizeof(code)) == sizeof(code)) codes.push_back(code);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    return codes;
}

std::uint32_t UserFailures(const CTemporaryState& state, CK_SLOT_ID slot) {
    CTokenStore store(CStatePaths(state.Root()));
    const VirtualToken* token = nullptr;
    EXPECT_EQ(store.Load(slot, token), StoreStatus::Ok) << store.LastError();
    return token != nullptr && token->userPin ? token->userPin->failures : 0xFFFFFFFF;
}

// A child shares its parent's session and lock, but not its logins: every call it makes answers
// as before C_Initialize, and once it has initialised, the parent's token is in use by another
// program. No guess of the children is ever tried.
TEST_F(ForkTest, AForkedChildMustInitialiseAndThenFindsTheTokenInUse) {
    const CK_SESSION_HANDLE session = Personalized(1, USER_PIN);
    for (const std::string& pin :
         std::vector<std::string>{"Wrong1", "Wrong2", "Wrong3", "Wrong4", "Wrong5", USER_PIN}) {
        const auto codes = InChild([&] {
            CK_SESSION_HANDLE own = 0;
            return std::vector<CK_RV>{Login(session, CKU_USER, pin), lib->C_Finalize(nullptr),
                                      lib->C_Initialize(nullptr),
                                      lib->C_OpenSession(1, RW_SESSION, nullptr, nullptr, &own),
                                      Login(session, CKU_USER, pin)};
        });
        EXPECT_EQ(codes,
                  (std::vector<CK_RV>{CKR_CRYPTOKI_NOT_INITIALIZED, CKR_CRYPTOKI_NOT_INITIALIZED,
                                      CKR_OK, CKR_SESSION_EXISTS, CKR_SESSION_HANDLE_INVALID}))
            << pin;
    }
    EXPECT_EQ(UserFailures(state, 1), 0u);
    EXPECT_EQ(Login(session, CKU_USER, USER_PIN), CKR_OK);
}

// Children that initialise and guess in turn, each a program of its own, meet one count: it
// rises with every guess and locks the PIN, for the parent too, whose copy was read before.
TEST_F(ForkTest, ChildrenGuessingInTurnShareOneCountThatLocks) {
    lib->C_CloseSession(Personalized(1, USER_PIN));
    CK_TOKEN_INFO info{};
    ASSERT_EQ(lib->C_GetTokenInfo(1, &info), CKR_OK);
    constexpr int LIMIT = 5;  // slot 1's
    for (int guess = 0; guess <= LIMIT; ++guess) {
        const auto codes = InChild([&] {
            CK_SESSION_HANDLE own = 0;
            return std::vector<CK_RV>{lib->C_Initialize(nullptr),
                                      lib->C_OpenSession(1, RW_SESSION, nullptr, nullptr, &own),
                                      Login(own, CKU_USER, "Wrong" + std::to_string(guess))};
        });
        const CK_RV expected = guess < LIMIT ? CKR_PIN_INCORRECT : CKR_PIN_LOCKED;
        EXPECT_EQ(codes, (std::vector<CK_RV>{CKR_OK, CKR_OK, expected})) << guess;
    }
    EXPECT_EQ(UserFailures(state, 1), static_cast<std::uint32_t>(LIMIT));
    EXPECT_EQ(Login(Open(1), CKU_USER, USER_PIN), CKR_PIN_LOCKED);
}

// A file size limit fails every save as a full disk does, for any user.
class CFileSizeLimit {
public:
    void Set() {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &before);
        const rlimit tiny = {64, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    void Lift() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, SIG_DFL);
    }

private:
    rlimit before{};
};

// The count the check sees on disk, read as another process would.
std::uint32_t SoFailuresOnDisk(const CTemporaryState& state) {
    CTokenStore other(CStatePaths(state.Root()));
    const VirtualToken* token = nullptr;
    return other.Load(1, token) == StoreStatus::Ok ? token->soPin.failures : 0xFFFFFFFF;
}

// The order itself: when a PIN is checked, its try is already counted on disk; after the
// check, a right PIN has cleared it, a wrong one left it, one the check could not judge
// taken it back.
TEST(PinAttemptTest, ATryIsOnDiskBeforeItsCheckAndUncheckedWhenItCannotBe) {
    const CTemporaryState state;
    CTokenStore store{CStatePaths(state.Root())};
    ASSERT_EQ(store.Hold(1), LockOutcome::Acquired) << store.LastError();
    const struct {
        CK_RV verdict;
        std::uint32_t after;
    } cases[] = {
        {CKR_PIN_INCORRECT, 1}, {CKR_PIN_INCORRECT, 2}, {CKR_GENERAL_ERROR, 2}, {CKR_OK, 0}};
    for (const auto& c : cases) {
        const std::uint32_t before = SoFailuresOnDisk(state);
        std::optional<std::uint32_t> seen;
        EXPECT_EQ(TryPin(store, 1, PinRole::So,
                         [&](const PinRecord&) {
                             seen = SoFailuresOnDisk(state);
                             return c.verdict;
                         }),
                  c.verdict);
        EXPECT_EQ(seen, before + 1) << c.verdict;
        EXPECT_EQ(SoFailuresOnDisk(state), c.after) << c.verdict;
    }
    // No save, no check.
    CFileSizeLimit limit;
    limit.Set();
    bool checked = false;
    EXPECT_EQ(TryPin(store, 1, PinRole::So,
                     [&](const PinRecord&) {
                         checked = true;
                         return CKR_OK;
                     }),
              CKR_DEVICE_ERROR);
    limit.Lift();
    EXPECT_FALSE(checked);
    EXPECT_EQ(SoFailuresOnDisk(state), 0u);
}

// Every try, right or wrong, saves its count before the PIN is checked, so a kill at that
// save ends the try unanswered and uncounted, and a kill at any later save has counted it.
// The tool is killed as it renames its Nth save into place.
TEST_F(LockoutRaceTest, AKillAtTheSaveOfATryLeavesItCountedOrUnanswered) {
    const auto out = state.Root().parent_path() / "export";
    const struct {
        std::string pin;
        int killAt;
        bool killed;
        std::uint32_t failures;
    } cases[] = {
        {USER_PIN, 1, true, 0},  // before its count is in place: never checked
        {"Wrong", 1, true, 0},   // the same, and it cannot be told from the right one
        {USER_PIN, 2, true, 1},  // checked and right, killed before the count is cleared
        {"Wrong", 2, false, 1},  // a wrong PIN saves once, and is counted
        {USER_PIN, 3, true, 0},  // cleared, killed writing the export
    };
    for (const auto& c : cases) {
        const std::string before = state.ReadTokenFile(1);
        const auto run = RunProcess(
            {ZTCK201_TOOL_PATH, "export", "1", "--label", "Test Holder", "--out", out.string()},
            c.pin + "\n",
            {std::string("LD_PRELOAD=") + KILL_AT_RENAME_PATH,
             "KILL_AT_RENAME=" + std::to_string(c.killAt),
             "ASAN_OPTIONS=verify_asan_link_order=0"});
        const std::string label = c.pin + " killed at save " + std::to_string(c.killAt);
        EXPECT_EQ(run.exitCode == -1, c.killed) << label << ": " << run.err;
        EXPECT_EQ(UserFailures(state, 1), c.failures) << label;
        if (c.killed) {
            EXPECT_EQ(run.err, "") << label;
        }
        if (c.killAt == 1) {
            EXPECT_EQ(state.ReadTokenFile(1), before) << label;
        }
        EXPECT_FALSE(std::filesystem::exists(out / "private-key.pem")) << label;
        // The next right PIN clears whatever was counted.
        CK_SESSION_HANDLE session = Open(1);
        ASSERT_EQ(Login(session, CKU_USER, USER_PIN), CKR_OK) << label;
        lib->C_CloseSession(session);
        std::filesystem::remove_all(out);
    }
}

// The state home on a file system of its own, a small one that Fill fills; only root
// mounts.
class CSmallDisk {
public:
    explicit CSmallDisk(std::filesystem::path home) : point(std::move(home)) {
        const auto aside = point.parent_path() / "aside";
        std::filesystem::copy(point, aside, std::filesystem::copy_options::recursive);
        mounted = ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
        if (mounted) std::filesystem::copy(aside, point, std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(aside);
    }
    ~CSmallDisk() {
        if (mounted) ::umount2(point.c_str(), MNT_DETACH);
    }
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    bool IsMounted() const { return mounted; }
    void Fill() const {
        std::ofstream filler(point / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<long>(block.size())) && filler.flush()) {
        }
    }
    void Empty() const { std::filesystem::remove(point / "filler"); }

private:
    std::filesystem::path point;
    bool mounted = false;
};

// With the count unsavable, no PIN is checked: the right one logs in no more than a wrong one,
// and the tool says why. Once a save works again, nothing was counted and the right PIN works.
TEST_F(LockoutRaceTest, WhenTheCountCannotBeSavedNoPinIsChecked) {
    ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
    CSmallDisk disk(state.Root());
    ASSERT_EQ(lib->C_Initialize(nullptr), CKR_OK);
    CFileSizeLimit limit;
    const struct {
        const char* name;
        std::function<void()> fail;
        std::function<void()> mend;
        const char* told;
    } cases[] = {
        {"a full file system", [&] { disk.Fill(); }, [&] { disk.Empty(); }, "no space left"},
        // The tool's output would meet the limit too: only the library is asked.
        {"a file size limit", [&] { limit.Set(); }, [&] { limit.Lift(); }, nullptr},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "a full file system" && !disk.IsMounted()) continue;
        const std::string before = state.ReadTokenFile(1);
        const CK_SESSION_HANDLE session = Open(1);
        c.fail();
        for (const std::string& pin : std::vector<std::string>{"Wrong", USER_PIN}) {
            EXPECT_EQ(Login(session, CKU_USER, pin), CKR_DEVICE_ERROR) << c.name << " " << pin;
        }
        EXPECT_EQ(Login(session, CKU_SO, "Wrong"), CKR_DEVICE_ERROR) << c.name;
        lib->C_CloseSession(session);
        if (c.told != nullptr) {
            const auto exported =
                RunTool({"export", "1", "--label", "Test Holder", "--pin", USER_PIN, "--out",
                         (state.Root().parent_path() / "export").string()});
            EXPECT_EQ(exported.exitCode, 1) << c.name;
            EXPECT_NE(exported.err.find(c.told), std::string::npos)
                << c.name << ": " << exported.err;
        }
        c.mend();
        EXPECT_EQ(state.ReadTokenFile(1), before) << c.name;
        const CK_SESSION_HANDLE again = Open(1);
        EXPECT_EQ(Login(again, CKU_USER, USER_PIN), CKR_OK) << c.name;
        lib->C_CloseSession(again);
    }
    ASSERT_EQ(lib->C_Finalize(nullptr), CKR_OK);
}

}  // namespace
