#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Cryptoki.h"
#include "FileDescriptor.h"

// The tool's hidden command that personalizes one slot in a process of its own, for --jobs: the
// token library is not assumed to be safe to call from several threads.
inline constexpr const char* SLOT_RUN_COMMAND = "run-slot";

// Up to a number of such processes at once, each given its settings on its standard input and
// read back from its standard output.
class CSlotJobs {
public:
    struct Finished {
        std::size_t index = 0;
        std::string output;
        std::string ending;  // empty after a normal exit, else how the process ended
    };

    CSlotJobs() = default;
    ~CSlotJobs();
    CSlotJobs(const CSlotJobs&) = delete;
    CSlotJobs& operator=(const CSlotJobs&) = delete;

    std::size_t Running() const { return jobs.size(); }
    // Starts the run for one token; false with the reason when no process could be started.
    bool Start(std::size_t index, CK_SLOT_ID slotId, const std::string& serial,
               std::string_view settingsText, std::string& problem);
    // Waits until one of the running processes has ended.
    Finished WaitOne();

private:
    struct Job {
        std::size_t index;
        pid_t pid;
        CFileDescriptor output;
        std::string read;
    };
    static std::string Ending(int status);

    std::vector<Job> jobs;
};
