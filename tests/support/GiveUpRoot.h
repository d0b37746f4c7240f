#pragma once

#include <unistd.h>

// Root reads every file, so a test of an unreadable file runs its check in a child process that
// first becomes nobody. True when the process runs without root afterwards.
inline bool GiveUpRoot() {
    constexpr uid_t NOBODY = 65534;
    if (geteuid() != 0) return true;
    return setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}
