// The session bus: used when there is one, never started by libdbus when there is none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "SessionBus.h"
#include "TempDir.h"

// Checks how the session bus address is settled before libdbus could start a bus of its own. One
// test sets DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR for each table row, calls
// AvoidSessionBusAutolaunch in this process and compares the address left behind. The other runs
// the built program under a private Xvfb with a hand-made environment, ends it, and searches /proc
// for processes that still carry a mark only that environment held. Scoped objects undo the
// environment changes and stop the processes, so their order of declaration sets the order of
// clean-up.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable for one scope and puts the old value back.
class CEnvironmentScope {
public:
    // Only the pointer to the variable's name is kept, so it must outlive the scope; the tests
    // pass literals. The old value is copied into a string because the pointer from getenv may not
    // survive the setenv in Put.
    CEnvironmentScope(const char* variable, const std::optional<std::string>& value)
        : name(variable) {
        if (const char* old = getenv(name)) saved = old;
        Put(value);
    }
    ~CEnvironmentScope() { Put(saved); }
    CEnvironmentScope(const CEnvironmentScope&) = delete;
    CEnvironmentScope& operator=(const CEnvironmentScope&) = delete;

private:
    void Put(const std::optional<std::string>& value) const {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    const char* name;
    // Empty when the variable was not set, so the destructor removes it again instead of leaving
    // it set to an empty string.
    std::optional<std::string> saved;
};

bool BindSocket(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strcpy also writes the terminating NUL, so a path exactly as long as sun_path is refused
    // too.
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);  // the socket file stays, as a bus's does
    return bound;
}

TEST(SessionBusTest, OnlyAnUnknownBusIsGivenTheAddressOfNone) {
    const CTempDir dir;
    const fs::path withBus = dir.Path() / "with-bus";
    const fs::path withFile = dir.Path() / "with-file";
    const fs::path empty = dir.Path() / "empty";
    for (const auto& folder : {withBus, withFile, empty}) fs::create_directory(folder);
    ASSERT_TRUE(BindSocket(withBus / "bus"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any row runs. It makes a path named "bus" exist without being a socket.
    std::ofstream(withFile / "bus") << "not a socket";

    const std::optional<std::string> unset;
    const struct {
        const char* what;
        std::optional<std::string> address;
        std::optional<std::string> runtimeDir;
        std::optional<std::string> expected;
    } cases[] = {
        {"an address given", "unix:path=/run/some/bus", empty.string(), "unix:path=/run/some/bus"},
        {"the user's bus socket", unset, withBus.string(), unset},
        {"an empty address, the user's bus", "", withBus.string(), ""},
        {"no socket", unset, empty.string(), NO_SESSION_BUS_ADDRESS},
        {"an empty address", "", empty.string(), NO_SESSION_BUS_ADDRESS},
        {"a file where the socket would be", unset, withFile.string(), NO_SESSION_BUS_ADDRESS},
        {"no runtime folder", unset, unset, NO_SESSION_BUS_ADDRESS},
        {"a relative runtime folder", unset, fs::relative(withBus).string(),
         NO_SESSION_BUS_ADDRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both scopes end with each row. The destructor of this one also undoes whatever
        // AvoidSessionBusAutolaunch put into the variable, so no row sees the address set by the
        // row before.
        const CEnvironmentScope address("DBUS_SESSION_BUS_ADDRESS", c.address);
        const CEnvironmentScope runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
        AvoidSessionBusAutolaunch();
        const char* now = getenv("DBUS_SESSION_BUS_ADDRESS");
        // Comparing optionals keeps an unset variable apart from one set to an empty string;
        // comparing plain strings would merge the two.
        EXPECT_EQ(now ? std::optional<std::string>(now) : unset, c.expected);
    }
}

// A process started without waiting for it, ended by SIGTERM when it goes out of scope.
class CStartedProcess {
public:
    // env is the child's whole environment: nothing is inherited from the test, so a variable left
    // out of the list is unset in the child. The strings are copied because argv and envp need
    // writable char pointers, and both vectors stay unchanged until the spawn so that those
    // pointers remain valid.
    CStartedProcess(const std::vector<std::string>& command, const std::vector<std::string>& env) {
        std::vector<std::string> args = command;
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> entries = env;
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp returns an error number instead of -1, so anything but 0 is a failure. The
        // pid is then set to 0, which makes Started() false and End() do nothing.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CStartedProcess() { End(); }
    CStartedProcess(const CStartedProcess&) = delete;
    CStartedProcess& operator=(const CStartedProcess&) = delete;

    bool Started() const { return pid > 0; }
    // Blocks until the process has exited and been reaped. Clearing pid makes a second call
    // harmless: the destructor runs End() again after an explicit call, and by then the number
    // could belong to another process.
    void End() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = 0;
    }

private:
    pid_t pid = 0;
};

bool OnPath(const char* program) {
    // The name goes into the shell command unquoted, so it must be a plain program name.
    return RunProcess({"sh", "-c", std::string("command -v ") + program}).exitCode == 0;
}

// The processes whose environment holds entry: the program's own children inherit it.
std::vector<pid_t> ProcessesWith(const std::string& entry) {
    std::vector<pid_t> found;
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // An environ that cannot be read, such as another user's or that of a process just gone,
        // gives an empty string and matches nothing.
        std::ifstream file(process.path() / "environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        // Entries in environ each end in NUL, so the search includes the NUL on both sides, or the
        // start of the text for the first entry. Looking for "A=1" thus finds neither "A=12" nor
        // "BA=1".
        if (environment.find(std::string(1, '\0') + entry + '\0') != std::string::npos ||
            environment.starts_with(entry + '\0')) {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

// Mintrova on an X display of its own, with no session bus anywhere: once its window has shown
// and it has ended, nothing it started may be left running.
TEST(SessionBusTest, NoBusOutlivesTheProgramOnADisplayWithoutOne) {
    if (!OnPath("Xvfb") || !OnPath("xdotool") || !OnPath("dbus-launch")) {
        GTEST_SKIP() << "needs Xvfb, xdotool and dbus-launch (scripts/deps.sh installs them)";
    }
    // Only the end Xvfb writes the display number to is inherited, and only by Xvfb.
    int displayPipe[2];
    ASSERT_EQ(::pipe(displayPipe), 0);
    ::fcntl(displayPipe[0], F_SETFD, FD_CLOEXEC);
    CStartedProcess xserver(
        {"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-nolisten", "tcp"},
        {"PATH=" + std::string(getenv("PATH"))});
    ::close(displayPipe[1]);
    ASSERT_TRUE(xserver.Started());
    // Read to the end: Xvfb writes the number and its newline apart, and dies if the second
    // write finds no reader.
    std::string number;
    char part[16];
    // The read returns 0 only when every write end is closed, which is why the test closed its own
    // copy first. If Xvfb dies early the loop still ends, and the check for the newline fails.
    // With "99\n" read, the display is ":99".
    for (ssize_t got; (got = ::read(displayPipe[0], part, sizeof part)) > 0;) {
        number.append(part, static_cast<std::size_t>(got));
    }
    ::close(displayPipe[0]);
    ASSERT_TRUE(number.ends_with("\n")) << "Xvfb gave no display";
    const std::string display = ":" + number.substr(0, number.size() - 1);

    // Declared before the program, so the folder is removed only after the program has ended.
    const CTempDir home;
    const fs::path runtimeDir = home.Path() / "runtime";
    fs::create_directory(runtimeDir);
    fs::permissions(runtimeDir, fs::perms::owner_all);
    // The process id and clock reading keep leftovers of an earlier or parallel run from being
    // counted here.
    const std::string mark =
        "MINTROVA_BUS_TEST=" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    CStartedProcess program(
        {MINTROVA_EXECUTABLE},
        {"PATH=" + std::string(getenv("PATH")), "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
         "HOME=" + home.Path().string(), "XDG_RUNTIME_DIR=" + runtimeDir.string(),
         "XDG_CONFIG_HOME=" + home.File("config"), "XDG_DATA_HOME=" + home.File("data"),
         "XDG_STATE_HOME=" + home.File("state"), mark});
    ASSERT_TRUE(program.Started());
    // --sync waits for a matching window; timeout ends that wait after 120 seconds with a nonzero
    // exit code, so a missing window fails the test instead of hanging it.
    const ProcessResult window = RunProcess(
        {"timeout", "120", "xdotool", "search", "--sync", "--onlyvisible", "--name", "Mintrova"},
        "", {"DISPLAY=" + display});
    EXPECT_EQ(window.exitCode, 0) << "no window of Mintrova showed on " << display << ": "
                                  << window.err;
    program.End();

    // A bus started for the display would be running by now: libdbus waits for it to start.
    std::vector<pid_t> left = ProcessesWith(mark);
    EXPECT_EQ(left, std::vector<pid_t>{}) << "processes started by Mintrova are still running";
    // Leftovers are killed even though the test has already failed, so they do not outlive the
    // test run.
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

}  // namespace
