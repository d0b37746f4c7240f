#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "FileDescriptor.h"

namespace {

constexpr mode_t PRIVATE_FILE = 0600;
constexpr mode_t PRIVATE_DIRECTORY = 0700;

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable, not only the file's content.
void SyncDirectory(const std::filesystem::path& directory) {
    CFileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.IsOpen()) ::fsync(dir.Get());
}

}  // namespace

std::string SystemErrorText(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " +
           std::error_code(errno, std::generic_category()).message();
}

bool WriteFileAtomically(const std::filesystem::path& target,
                         const std::filesystem::path& temporary, std::string_view content,
                         std::string& error) {
    CFileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE_FILE));
    if (!file.IsOpen()) {
        error = SystemErrorText("cannot create", temporary);
        return false;
    }
    if (::fchmod(file.Get(), PRIVATE_FILE) != 0 || !WriteAll(file.Get(), content) ||
        ::fsync(file.Get()) != 0) {
        error = SystemErrorText("cannot write", temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    file.Close();
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = SystemErrorText("cannot replace", target);
        ::unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(target.parent_path());
    return true;
}

ReadOutcome ReadWholeFile(const std::filesystem::path& path, std::string& content,
                          std::string& error) {
    CFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) {
        if (errno == ENOENT) return ReadOutcome::Missing;
        error = SystemErrorText("cannot open", path);
        return ReadOutcome::Failed;
    }
    content.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = SystemErrorText("cannot read", path);
            return ReadOutcome::Failed;
        }
        if (got == 0) return ReadOutcome::Read;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

bool MakePrivateDirectory(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), PRIVATE_DIRECTORY) != 0 && errno != EEXIST) {
        error = SystemErrorText("cannot create", path);
        return false;
    }
    if (!std::filesystem::is_directory(path, ec)) {
        error = "not a directory: " + path.string();
        return false;
    }
    return true;
}
