/*
 * Opens or creates the named file without following a symbolic link and puts an exclusive flock on
 * it, which lasts while the descriptor stays open.
 */
#include "TokenLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

LockOutcome CTokenLock::TryLock(int directory, const std::string& name) {
    if (IsHeld()) return LockOutcome::Acquired;
    CFileDescriptor candidate(
        ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!candidate.IsOpen()) return LockOutcome::Failed;
    while (::flock(candidate.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Failed;
    }
    // Kept only once locked, so IsHeld stays false after Busy or Failed.
    file = std::move(candidate);
    return LockOutcome::Acquired;
}
