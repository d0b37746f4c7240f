#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "FileDescriptor.h"
#include "StateFolders.h"

namespace {

constexpr mode_t PRIVATE_FILE = 0600;
constexpr mode_t PRIVATE_DIRECTORY = 0700;

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A temporary name left by a save that was killed is removed, never written through.
CFileDescriptor CreateFresh(int directory, const std::string& name) {
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    CFileDescriptor file(::openat(directory, name.c_str(), FLAGS, PRIVATE_FILE));
    if (!file.IsOpen() && errno == EEXIST && ::unlinkat(directory, name.c_str(), 0) == 0) {
        file = CFileDescriptor(::openat(directory, name.c_str(), FLAGS, PRIVATE_FILE));
    }
    return file;
}

// The reason of a failed call, with errno kept across the clean-up that follows it.
void RemoveAfterFailure(int directory, const std::string& name) {
    const int saved = errno;
    ::unlinkat(directory, name.c_str(), 0);
    errno = saved;
}

}  // namespace

bool WriteFileAtomicallyAt(int directory, const std::filesystem::path& shownDirectory,
                           const std::string& target, const std::string& temporary,
                           std::string_view content, std::string& error) {
    CFileDescriptor file = CreateFresh(directory, temporary);
    if (!file.IsOpen()) {
        error = SystemErrorText("cannot create", shownDirectory / temporary);
        return false;
    }
    if (::fchmod(file.Get(), PRIVATE_FILE) != 0 || !WriteAll(file.Get(), content) ||
        ::fsync(file.Get()) != 0) {
        error = SystemErrorText("cannot write", shownDirectory / temporary);
        RemoveAfterFailure(directory, temporary);
        return false;
    }
    file.Close();
    if (::renameat(directory, temporary.c_str(), directory, target.c_str()) != 0) {
        error = SystemErrorText("cannot replace", shownDirectory / target);
        RemoveAfterFailure(directory, temporary);
        return false;
    }
    // Makes the rename itself durable, not only the file's content.
    if (::fsync(directory) != 0) {
        error = SystemErrorText("cannot write", shownDirectory);
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::filesystem::path& target,
                         const std::filesystem::path& temporary, std::string_view content,
                         std::string& error) {
    const auto folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const CFileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsOpen()) {
        error = SystemErrorText("cannot open", folder);
        return false;
    }
    return WriteFileAtomicallyAt(directory.Get(), folder, target.filename().string(),
                                 temporary.filename().string(), content, error);
}

bool IsOwnFolder(const std::filesystem::path& path, std::string& error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        error = SystemErrorText("cannot examine", path);
        return false;
    }
    const char* problem = OwnFolderProblem(info);
    if (problem == nullptr) return true;
    error = "refusing the folder " + path.string() + ": " + problem;
    return false;
}

bool MakePrivateDirectory(const std::filesystem::path& path, std::string& error) {
    // Folders made on the way, such as ~/.local/state, are private too, as the XDG base
    // directory rules ask; one that exists already is left as it is.
    std::filesystem::path parent;
    for (const auto& part : path.parent_path()) {
        parent /= part;
        ::mkdir(parent.c_str(), PRIVATE_DIRECTORY);
    }
    if (::mkdir(path.c_str(), PRIVATE_DIRECTORY) != 0 && errno != EEXIST) {
        error = SystemErrorText("cannot create", path);
        return false;
    }
    return IsOwnFolder(path, error);
}
