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
constexpr mode_t WRITABLE_BY_OTHERS = S_IWGRP | S_IWOTH;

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

// A temporary name left by a save that was killed is removed, never written through.
CFileDescriptor CreateFresh(const std::filesystem::path& path) {
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    CFileDescriptor file(::open(path.c_str(), FLAGS, PRIVATE_FILE));
    if (!file.IsOpen() && errno == EEXIST && ::unlink(path.c_str()) == 0) {
        file = CFileDescriptor(::open(path.c_str(), FLAGS, PRIVATE_FILE));
    }
    return file;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& target,
                         const std::filesystem::path& temporary, std::string_view content,
                         std::string& error) {
    CFileDescriptor file = CreateFresh(temporary);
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

bool IsOwnFolder(const std::filesystem::path& path, std::string& error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        error = SystemErrorText("cannot examine", path);
        return false;
    }
    const char* problem = nullptr;
    if (S_ISLNK(info.st_mode)) {
        problem = "it is a symbolic link";
    } else if (!S_ISDIR(info.st_mode)) {
        problem = "it is not a folder";
    } else if (info.st_uid != ::geteuid()) {
        problem = "it belongs to another user";
    } else if ((info.st_mode & WRITABLE_BY_OTHERS) != 0) {
        problem = "group or others can write to it";
    }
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
