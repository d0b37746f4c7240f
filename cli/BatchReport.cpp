/*
 * Opens the report and appends lines to it, telling the caller of each failure in a text that
 * begins with the path. Open checks the descriptor it holds, not the path, and keeps it only when
 * all checks pass, so Append needs a successful Open first. Append returns true only once the line
 * is written and synced.
 */
#include "BatchReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool CBatchReport::Open(const std::string& path, std::string& problem) {
    // Not blocking, so that a pipe put in the report's place cannot hold the batch until read.
    CFileDescriptor opened(
        ::open(path.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
               S_IRUSR | S_IWUSR));
    if (!opened.IsOpen()) {
        if (errno == ELOOP) {
            problem = path + ": a symbolic link, not the report itself";
        } else if (errno == ENXIO) {  // a pipe that nobody reads, or a device
            problem = path + ": not a regular file";
        } else {
            problem = path + ": " + std::strerror(errno);
        }
        return false;
    }
    struct stat status {};
    if (::fstat(opened.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = path + ": not a regular file";
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        problem = path + ": belongs to another user";
        return false;
    }
    // O_NONBLOCK was for the open alone. The flags are read first and only that bit is cleared, so
    // O_APPEND stays set.
    const int flags = ::fcntl(opened.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    file = std::move(opened);
    name = path;
    return true;
}

bool CBatchReport::Append(const std::string& line, std::string& problem) {
    const std::string whole = line + "\n";
    struct stat before {};
    const bool sized = ::fstat(file.Get(), &before) == 0;
    ssize_t wrote = -1;
    do {
        wrote = ::write(file.Get(), whole.data(), whole.size());
    } while (wrote < 0 && errno == EINTR);
    if (wrote == static_cast<ssize_t>(whole.size())) {
        if (::fsync(file.Get()) == 0) return true;
        problem = name + ": " + std::strerror(errno);
        return false;
    }
    // A short write sets no errno, so it is reported as a full disk: 120 of 200 bytes written
    // gives ENOSPC, and the file goes back to before.st_size if fstat gave one.
    const int error = wrote < 0 ? errno : ENOSPC;
    // A line cut short is taken away, so that every line the report holds is whole.
    if (wrote > 0 && sized && ::ftruncate(file.Get(), before.st_size) != 0) {
        problem = name + ": a line was cut short and could not be taken back";
        return false;
    }
    problem = name + ": " + std::strerror(error);
    return false;
}
