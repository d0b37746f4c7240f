#pragma once

#include <string>

#include "FileDescriptor.h"

enum class LockOutcome { Acquired, Busy, Failed };

// The lock that marks a token as held by one process. The kernel drops it when that process
// ends, however it ends, so a crashed holder never leaves a token blocked.
class CTokenLock {
public:
    // Locks the file name in the open folder directory, creating it when missing.
    LockOutcome TryLock(int directory, const std::string& name);
    void Release() { file.Close(); }
    bool IsHeld() const { return file.IsOpen(); }

private:
    CFileDescriptor file;
};
