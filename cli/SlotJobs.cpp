/*
 * Runs this same program once per token in child processes, with the settings on standard input
 * and the result read from standard output. Start creates the pipes and the process and adds a job
 * to the shared list; WaitOne collects output from all jobs until one ends, then removes and
 * returns it. WaitOne needs at least one running job, because with none poll would wait forever.
 */
#include "SlotJobs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace {

constexpr const char* SELF = "/proc/self/exe";

// A pipe may take only part of the text, so the loop goes on from where it stopped: of 100 bytes
// with 60 taken, the next call offers 40. An interrupted write is tried again.
bool WriteAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

// WaitOne removes the jobs it has waited for, so those left here still need ending and reaping.
CSlotJobs::~CSlotJobs() {
    for (Job& job : jobs) {
        ::kill(job.pid, SIGTERM);
        int status = 0;
        ::waitpid(job.pid, &status, 0);
    }
}

bool CSlotJobs::Start(std::size_t index, CK_SLOT_ID slotId, const std::string& serial,
                      std::string_view settingsText, std::string& problem) {
    // A process that ended before it read its settings must not end this one with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    // Close-on-exec keeps these ends out of children started later. A sibling holding a write end
    // would hide the end of input from this child.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    CFileDescriptor inputRead(input[0]);
    CFileDescriptor inputWrite(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    CFileDescriptor outputRead(output[0]);
    CFileDescriptor outputWrite(output[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps just these two.
    posix_spawn_file_actions_adddup2(&actions, inputRead.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), STDOUT_FILENO);
    const std::string slotText = std::to_string(slotId);
    std::string args[] = {
        "mintrova-personalize", SLOT_RUN_COMMAND, "--slot", slotText, "--serial", serial};
    // These pointers lead into args, which must stay alive until the spawn has returned.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, SELF, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        // posix_spawn returns the error number itself, so errno is not used.
        problem = std::strerror(failed);
        return false;
    }
    // With the parent's copy of the output's write end open, WaitOne would never see the end of
    // the output.
    inputRead.Close();
    outputWrite.Close();
    // The process reads all its settings first; one that ended early says so by its ending.
    WriteAll(inputWrite.Get(), settingsText);
    // Closing tells the child that its settings are complete.
    inputWrite.Close();
    jobs.push_back({index, pid, std::move(outputRead), {}});
    return true;
}

CSlotJobs::Finished CSlotJobs::WaitOne() {
    for (;;) {
        // Built anew each round so that entry i belongs to job i. After an interrupted poll the
        // events are still 0, and the loop simply polls again.
        std::vector<pollfd> watched;
        for (const Job& job : jobs) watched.push_back({job.output.Get(), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (watched[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(jobs[i].output.Get(), chunk, sizeof(chunk));
            if (got > 0) {
                jobs[i].read.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // End of output or a read error finishes the job. Returning right after the erase
            // means no shifted index is used.
            Job job = std::move(jobs[i]);
            jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
            int status = 0;
            while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
            }
            return {job.index, std::move(job.read), Ending(status)};
        }
    }
    // Poll itself failed: the first job is waited for as it is.
    Job job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    int status = 0;
    ::waitpid(job.pid, &status, 0);
    return {job.index, std::move(job.read), Ending(status)};
}

// Empty text means exit status 0. Otherwise a usage error reads "exit status 2" and an end by
// SIGTERM "signal 15".
std::string CSlotJobs::Ending(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? std::string()
                                        : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}
