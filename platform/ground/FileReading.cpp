/*
 * Reads a file in one path shared by the three public readers: open, check what was opened, then
 * read to the end within a size limit. The checks use the open descriptor, not the name. The
 * caller's content is replaced only on success, and error is left untouched for Read and Missing.
 * A buffer that is outgrown or given up during reading is wiped first, since it may hold a secret.
 */
#include "FileReading.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "FileDescriptor.h"

namespace {

// A larger buffer for a file that grew while it was read; the smaller one is wiped.
void Grow(std::string& buffer, std::size_t size) {
    // size must not be below the buffer's own size, or the copy would run past the new one.
    std::string larger(size, '\0');
    std::memcpy(larger.data(), buffer.data(), buffer.size());
    OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.swap(larger);
}

}  // namespace

std::string SystemErrorText(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " +
           std::error_code(errno, std::generic_category()).message();
}

namespace {

ReadOutcome ReadOpened(int directory, const std::filesystem::path& path,
                       const std::filesystem::path& shown, std::size_t maxSize,
                       std::string& content, std::string& error, LinkRule links,
                       struct stat* seen, FileRefusal& refusal) {
    // Cleared first, so a value left from an earlier call cannot pass for this call's reason.
    refusal = FileRefusal::None;
    // Not blocking, so that a FIFO opens at once and is then refused as what it is.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == LinkRule::Refuse) flags |= O_NOFOLLOW;
    const CFileDescriptor file(::openat(directory, path.c_str(), flags));
    if (!file.IsOpen()) {
        // A path through something that is not a folder names no file either.
        if (errno == ENOENT || errno == ENOTDIR) return ReadOutcome::Missing;
        // Under LinkRule::Follow the same errno means too many links in a row, and ends as Failed.
        if (errno == ELOOP && links == LinkRule::Refuse) {
            error = "it is a symbolic link";
            refusal = FileRefusal::SymbolicLink;
            return ReadOutcome::Refused;
        }
        error = SystemErrorText("cannot open", shown);
        return ReadOutcome::Failed;
    }
    struct stat info {};
    // Asking the descriptor keeps the answer about the file being read, even if its name has
    // passed to another file meanwhile.
    if (::fstat(file.Get(), &info) != 0) {
        error = SystemErrorText("cannot read", shown);
        return ReadOutcome::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "it is not a regular file";
        refusal = S_ISDIR(info.st_mode) ? FileRefusal::Folder : FileRefusal::NotRegularFile;
        return ReadOutcome::Refused;
    }
    const std::string tooLarge = "it is larger than " + std::to_string(maxSize) + " bytes";
    const auto reported = static_cast<std::uint64_t>(info.st_size);
    if (reported > maxSize) {
        error = tooLarge;
        refusal = FileRefusal::TooLarge;
        return ReadOutcome::Refused;
    }
    // One byte beyond the reported size shows a file that grew after fstat.
    std::string buffer(static_cast<std::size_t>(reported) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        // A full buffer must be dealt with before reading: a read of zero bytes returns 0, which
        // would pass for the end of the file.
        if (done == buffer.size()) {
            // The size is checked as it is read: the file may grow after fstat.
            if (done > maxSize) {
                OPENSSL_cleanse(buffer.data(), buffer.size());
                error = tooLarge;
                refusal = FileRefusal::TooLarge;
                return ReadOutcome::Refused;
            }
            // With maxSize 10 and a reported size of 4, the buffer starts at 5 bytes and grows to
            // 10, then 11. An eleventh byte read proves the file too large.
            Grow(buffer, std::min(buffer.size() * 2, maxSize + 1));
        }
        const ssize_t got = ::read(file.Get(), buffer.data() + done, buffer.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            OPENSSL_cleanse(buffer.data(), buffer.size());
            error = SystemErrorText("cannot read", shown);
            return ReadOutcome::Failed;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Drops the spare byte, and more if the file shrank after fstat.
    buffer.resize(done);
    content = std::move(buffer);
    // These facts date from before the first read, so a change made during reading can still show
    // in a later comparison.
    if (seen != nullptr) *seen = info;
    return ReadOutcome::Read;
}

}  // namespace

ReadOutcome ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                          std::string& content, std::string& error, LinkRule links) {
    FileRefusal ignored = FileRefusal::None;
    return ReadOpened(AT_FDCWD, path, path, maxSize, content, error, links, nullptr, ignored);
}

ReadOutcome ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                          std::string& content, std::string& error, LinkRule links,
                          FileRefusal& refusal) {
    return ReadOpened(AT_FDCWD, path, path, maxSize, content, error, links, nullptr, refusal);
}

ReadOutcome ReadWholeFileAt(int directory, const std::filesystem::path& name,
                            const std::filesystem::path& shown, std::size_t maxSize,
                            std::string& content, std::string& error, struct stat* info) {
    FileRefusal ignored = FileRefusal::None;
    // openat ignores directory when name is an absolute path.
    return ReadOpened(directory, name, shown, maxSize, content, error, LinkRule::Refuse, info,
                      ignored);
}
