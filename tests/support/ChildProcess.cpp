/*
 * Runs a child process to its end and hands back its exit code and both output streams. The three
 * standard streams are files in a temporary directory rather than pipes, so a child that writes a
 * lot can't block while the parent sits in waitpid. RunProcess writes the input, builds the
 * argument and environment arrays, spawns, waits, and reads the outputs back before the directory
 * object goes out of scope.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "TempDir.h"

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Without an '=' find gives npos and substr keeps the whole text, so "A=1" and a bare "A" both
// give "A".
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = NameOf(*entry);
        const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
            return NameOf(change) == name;
        });
        if (!changed) entries.emplace_back(*entry);
    }
    // The loop above dropped every changed name, so a bare one simply stays out. With A=0, B=2,
    // C=3 inherited, the changes "A=1" and "B" leave C=3, A=1.
    for (const auto& change : changes) {
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    return entries;
}

// The pointers lead into texts, which must outlive them unchanged. The closing null ends the array
// for posix_spawnp.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& command, const std::string& input,
                         const std::vector<std::string>& environment) {
    const CTempDir files;
    const std::string inPath = files.File("in");
    const std::string outPath = files.File("out");
    const std::string errPath = files.File("err");
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // child opens it.
    std::ofstream(inPath, std::ios::binary) << input;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args = command;
    std::vector<std::string> entries = ChangedEnvironment(environment);
    const auto argv = Pointers(args);
    const auto envp = Pointers(entries);

    ProcessResult result;
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0 &&
        ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn failed, the file may not exist; ReadAll then returns an empty string.
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
}
