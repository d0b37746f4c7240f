/*
 * Opens the state home and its tokens and locks folders as descriptors, after checking who owns
 * them and who can write to them. Open walks from the root to the home's parent and holds the
 * home; the tokens and locks folders are then opened relative to that descriptor, so the home must
 * be held before Tokens or Locks is called. HoldFolder does the opening and checking for all three
 * folders. The tokens folder is looked up by name again on every call, while home and locks stay
 * as first held.
 */
#include "StateFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "FileReading.h"

namespace {

constexpr mode_t PRIVATE_DIRECTORY = 0700;
constexpr mode_t WRITABLE_BY_OTHERS = S_IWGRP | S_IWOTH;
constexpr int HELD_FOLDER = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* TOKENS_NAME = "tokens";
constexpr const char* LOCKS_NAME = "locks";

std::string Refusal(const std::filesystem::path& folder, const char* problem) {
    return "refusing the folder " + folder.string() + ": " + problem;
}

// Whoever can write to a parent can put another folder in the home's place.
const char* ParentProblem(const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return "it belongs to another user";
    // In a sticky folder other users can rename or remove only their own entries, so mode 1777
    // passes while 0777 and 0775 are refused.
    if ((info.st_mode & WRITABLE_BY_OTHERS) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return "others can write to it and it is not sticky";
    }
    return nullptr;
}

// Walks down from the root one held folder at a time, so that no link swapped in on the way is
// followed; the home's parent is left in parent.
bool HoldParents(const std::filesystem::path& parentPath, CFileDescriptor& parent,
                 std::string& error) {
    std::error_code ec;
    // Links already in the path are resolved once, here; the walk below follows none, so a link
    // put there afterwards makes it fail.
    const auto resolved = std::filesystem::canonical(parentPath, ec);
    if (ec) {
        error = "cannot examine " + parentPath.string() + ": " + ec.message();
        return false;
    }
    // O_PATH needs no read permission on the folder and is enough for fstat and openat.
    CFileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::filesystem::path walked = "/";
    // The end is tested in the middle of the loop so that the last folder is checked too: for
    // /srv/data it examines /, /srv and /srv/data, and opens the last two.
    for (auto part = std::next(resolved.begin());; ++part) {
        struct stat info {};
        if (!current.IsOpen() || ::fstat(current.Get(), &info) != 0) {
            error = SystemErrorText("cannot examine", walked);
            return false;
        }
        if (const char* problem = ParentProblem(info)) {
            error = "refusing the state folder under " + walked.string() + ": " + problem;
            return false;
        }
        if (part == resolved.end()) break;
        walked /= *part;
        current = CFileDescriptor(
            ::openat(current.Get(), part->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    parent = std::move(current);
    return true;
}

// Opens name inside parent as a held folder of this user's own, making it first if asked.
FolderState HoldFolder(int parent, const char* name, bool create,
                       const std::filesystem::path& shown, CFileDescriptor& held, struct stat& info,
                       std::string& error) {
    // EEXIST is no failure: a folder that was there, or that another process made just now, goes
    // through the same checks below.
    if (create && ::mkdirat(parent, name, PRIVATE_DIRECTORY) != 0 && errno != EEXIST) {
        error = SystemErrorText("cannot create", shown);
        return FolderState::Refused;
    }
    CFileDescriptor folder(::openat(parent, name, HELD_FOLDER));
    if (!folder.IsOpen()) {
        if (errno == ENOENT) return FolderState::Missing;
        error = errno == ELOOP || errno == ENOTDIR
                    ? Refusal(shown, "it is a symbolic link or not a folder")
                    : SystemErrorText("cannot open", shown);
        return FolderState::Refused;
    }
    // Asks the descriptor, not the name, so the status is that of the very folder that will be
    // held.
    if (::fstat(folder.Get(), &info) != 0) {
        error = SystemErrorText("cannot examine", shown);
        return FolderState::Refused;
    }
    if (const char* problem = OwnFolderProblem(info)) {
        error = Refusal(shown, problem);
        return FolderState::Refused;
    }
    held = std::move(folder);
    return FolderState::Held;
}

}  // namespace

// Stricter than ParentProblem: the superuser's folder is refused for any other user, and a sticky
// bit does not help. Mode 0755 passes and 0775 does not; reading by others is not judged. The link
// case needs a status taken without following links, as Tokens takes it.
const char* OwnFolderProblem(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (info.st_uid != ::geteuid()) return "it belongs to another user";
    if ((info.st_mode & WRITABLE_BY_OTHERS) != 0) return "group or others can write to it";
    return nullptr;
}

namespace {

// Folders made on the way, such as ~/.local/state, are private, as the XDG base directory rules
// ask; one that exists already is left as it is (and checked, as every parent is).
void MakeMissingParents(const std::filesystem::path& folder) {
    std::filesystem::path made;
    // For /a/b this tries /, /a and /a/b. The results are ignored: a folder that exists is left
    // alone, and one that could not be made is reported when HoldParents resolves the path.
    for (const auto& part : folder) {
        made /= part;
        ::mkdir(made.c_str(), PRIVATE_DIRECTORY);
    }
}

}  // namespace

bool CStateFolders::Open(bool create, std::string& error) {
    if (IsOpen()) return true;
    const auto& root = paths.Root();
    if (root.empty() || !root.has_filename()) {
        error = "no state directory: neither " + std::string(CStatePaths::HOME_VARIABLE) +
                " nor a home directory is known";
        return false;
    }
    if (!paths.Problem().empty()) {
        error = paths.Problem();
        return false;
    }
    std::error_code ec;
    // symlink_status sees a dangling link as existing, so it goes on to be refused below. True is
    // returned here with nothing held, so callers must ask IsOpen.
    if (!create && !std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return true;
    if (create) MakeMissingParents(root.parent_path());
    CFileDescriptor parent;
    if (!HoldParents(root.parent_path(), parent, error)) return false;
    struct stat info {};
    const FolderState state =
        HoldFolder(parent.Get(), root.filename().c_str(), create, root, home, info, error);
    return state == FolderState::Held || (state == FolderState::Missing && !create);
}

FolderState CStateFolders::Tokens(int& fd, bool& fresh, std::string& error) {
    fresh = false;
    struct stat now {};
    if (::fstatat(home.Get(), TOKENS_NAME, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        tokens.Close();
        if (errno == ENOENT) return FolderState::Missing;
        error = SystemErrorText("cannot examine", paths.TokensDir());
        return FolderState::Refused;
    }
    // The status is at hand: a folder that turned foreign while held is refused at once.
    const bool sameOwnerAndMode =
        now.st_uid == tokensSeen.st_uid && now.st_mode == tokensSeen.st_mode;
    if (const char* problem =
            tokens.IsOpen() && !sameOwnerAndMode ? OwnFolderProblem(now) : nullptr) {
        error = Refusal(paths.TokensDir(), problem);
        return FolderState::Refused;
    }
    // Device and inode together identify a folder, so a mismatch means that another one now has
    // the name. In the usual case both match and the one fstatat above is the whole cost.
    if (!tokens.IsOpen() || now.st_ino != tokensSeen.st_ino || now.st_dev != tokensSeen.st_dev) {
        tokens.Close();
        const FolderState state = HoldFolder(home.Get(), TOKENS_NAME, false, paths.TokensDir(),
                                             tokens, tokensSeen, error);
        if (state != FolderState::Held) return state;
        fresh = true;
    }
    // Lent, not given: tokens still owns the descriptor, and closes it in ForgetTokens or when a
    // later call finds another folder.
    fd = tokens.Get();
    return FolderState::Held;
}

int CStateFolders::Locks(std::string& error) {
    if (!locks.IsOpen()) {
        struct stat info {};
        // The outcome can be dropped, as HoldFolder fills locks only on success.
        HoldFolder(home.Get(), LOCKS_NAME, true, paths.LocksDir(), locks, info, error);
    }
    return locks.Get();
}

bool CStateFolders::CheckExisting(std::string& error) {
    if (!Open(false, error)) return false;
    if (!IsOpen()) return true;
    int fd = -1;
    bool fresh = false;
    // Missing is accepted here and for the locks: the folders may not have been made yet.
    if (Tokens(fd, fresh, error) == FolderState::Refused) return false;
    struct stat info {};
    return locks.IsOpen() || HoldFolder(home.Get(), LOCKS_NAME, false, paths.LocksDir(), locks,
                                        info, error) != FolderState::Refused;
}
