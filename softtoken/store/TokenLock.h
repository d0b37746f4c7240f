#pragma once

#include <filesystem>

#include "FileDescriptor.h"

enum class LockOutcome { Acquired, Busy, Failed };

// The lock that marks a token as held by one process. The kernel drops it when that process
// ends, however it ends, so a crashed holder never leaves a token blocked.
class CTokenLock {
public:
    LockOutcome TryLock(const std::filesystem::path& lockFile);
    void Release() { file.Close(); }
    bool IsHeld() const { return file.IsOpen(); }

private:
    CFileDescriptor file;
};
