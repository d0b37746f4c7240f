/*
 * Keeps each token as one file named after its slot, and finds, reads, writes and locks these
 * files relative to open folder descriptors. Calls that touch the disk first pass through
 * TokensFolder, which checks the folders and makes a default set when there is none. Load answers
 * from a cache as long as the file's status is unchanged, while Store, Remove and ReplaceAll drop
 * cached entries before they change the disk. A slot must be taken with Hold before it is written
 * or removed. Whole sets are built in a staging folder and renamed into place, and failures leave
 * their reason in lastError.
 */
#include "TokenStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "AtomicFile.h"
#include "DefaultTokens.h"
#include "TokenJson.h"

namespace {

constexpr const char* TOKENS_NAME = "tokens";
constexpr int STAGING_ATTEMPTS = 16;

// A file renamed over the old one shows up as another inode, an edit in place as a new size or
// time. The change time is compared too because a program can set the modification time back, but
// not that one.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

using Directory = std::unique_ptr<DIR, int (*)(DIR*)>;

// The names in the open folder directory, without "." and "..".
bool ListNames(int directory, std::vector<std::string>& names) {
    // Opened anew instead of duplicated, so the listing has its own read position and closing it
    // leaves the caller's descriptor open.
    const int own = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    const Directory listing(::fdopendir(own), ::closedir);
    // A successful fdopendir owns the descriptor and closedir closes it; after a failure it is
    // still ours to close.
    if (!listing) {
        ::close(own);
        return false;
    }
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // a complete list from one cut short.
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return errno == 0;
}

// A folder of token files inside parent, removed with the files in it.
void RemoveFolderAt(int parent, const std::string& name) {
    const CFileDescriptor folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    // Only plain entries are unlinked. If the listing fails or a subfolder is inside, the final
    // removal fails as well and the folder stays; callers are not told.
    if (folder.IsOpen() && ListNames(folder.Get(), names)) {
        for (const auto& file : names) ::unlinkat(folder.Get(), file.c_str(), 0);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A fresh folder beside the tokens folder, under a name nobody else has made.
std::optional<std::string> MakeStagingFolder(int home) {
    constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < STAGING_ATTEMPTS; ++attempt) {
        unsigned char random[8];
        // A short read counts as a failure too, so a name is never built from bytes that were not
        // filled.
        if (::getrandom(random, sizeof(random), 0) != sizeof(random)) return std::nullopt;
        std::string name = "tokens.new-";
        // The array size counts the closing NUL, so the divisor is 36: byte 200 gives index 20,
        // the letter u.
        for (const unsigned char byte : random) name += LETTERS[byte % (sizeof(LETTERS) - 1)];
        if (::mkdirat(home, name.c_str(), 0700) == 0) return name;
        // mkdirat refuses a name that exists, which makes the folder ours alone. Only that clash
        // is worth another name; any other error would come back on each attempt.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Sets the reason and the Broken status in one step. NoToken and Full are returned by code that
// sets lastError itself.
StoreStatus CTokenStore::Fail(std::string error) {
    lastError = std::move(error);
    return StoreStatus::Broken;
}

bool CTokenStore::CheckFolders() {
    return folders.CheckExisting(lastError);
}

// An empty tokens folder is taken for a missing one: its set is created as on a first use.
int CTokenStore::TokensFolder() {
    // Within one call of the library the folder is checked once. With callNumber 0 nothing is
    // remembered, so each use checks again.
    if (callNumber != 0 && foldersCheckedIn == callNumber) return tokensFolder;
    // Cleared first, so that a failure below cannot leave an earlier check looking current.
    foldersCheckedIn = 0;
    // Once per process: whatever exists is checked before the missing parts are made.
    if (!folders.IsOpen() && !(CheckFolders() && folders.Open(true, lastError))) return -1;
    int fd = -1;
    bool fresh = false;
    FolderState state = folders.Tokens(fd, fresh, lastError);
    // Only a folder reported as fresh is listed for emptiness, which spares the other calls a
    // directory scan. If the listing fails, the folder is taken as it is.
    if (state == FolderState::Held && fresh) {
        std::vector<std::string> names;
        if (ListNames(fd, names) && names.empty()) state = FolderState::Missing;
    }
    if (state == FolderState::Missing) {
        if (!CreateDefaultSet()) return -1;
        // Asked again because the descriptor must be that of the folder just renamed into place,
        // whether by this process or by another that was quicker.
        state = folders.Tokens(fd, fresh, lastError);
    }
    if (state != FolderState::Held) return -1;
    foldersCheckedIn = callNumber;
    tokensFolder = fd;
    return fd;
}

// Writes all tokens into a new folder and returns its name, which the caller must rename into
// place or remove. After a failure the folder is already removed.
std::optional<std::string> CTokenStore::StageTokens(const std::vector<VirtualToken>& tokens) {
    const auto staged = MakeStagingFolder(folders.Home());
    if (!staged) {
        lastError = SystemErrorText("cannot create a folder in", paths.Root());
        return std::nullopt;
    }
    const CFileDescriptor folder(
        ::openat(folders.Home(), staged->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool written = folder.IsOpen();
    for (const auto& token : tokens) {
        // The first failed write stops the later ones, so lastError keeps the reason of that
        // failure.
        written = written && WriteFileAtomicallyAt(folder.Get(), paths.Root() / *staged,
                                                   CStatePaths::TokenFileName(token.slotId),
                                                   CStatePaths::TemporaryFileName(token.slotId),
                                                   TokenToText(token), lastError);
    }
    if (written) return staged;
    RemoveFolderAt(folders.Home(), *staged);
    return std::nullopt;
}

// Built aside and renamed into place, so that two first uses at once agree on one set. The
// rename also replaces an empty tokens folder.
bool CTokenStore::CreateDefaultSet() {
    const auto tokens = MakeDefaultTokens();
    if (!tokens) {
        lastError = "cannot make the default tokens: the crypto library failed";
        return false;
    }
    const auto staged = StageTokens(*tokens);
    if (!staged) return false;
    // The rename may put another folder under the name, so a check made earlier in this call no
    // longer counts.
    foldersCheckedIn = 0;
    if (::renameat(folders.Home(), staged->c_str(), folders.Home(), TOKENS_NAME) == 0) {
        ::fsync(folders.Home());
        return true;
    }
    // rename replaces an empty folder but not a filled one. These two errors mean another process
    // has put its set there, so ours is dropped and the result is still success: the caller opens
    // the set that is there.
    const bool anotherWasFirst = errno == EEXIST || errno == ENOTEMPTY;
    if (!anotherWasFirst) lastError = SystemErrorText("cannot create", paths.TokensDir());
    RemoveFolderAt(folders.Home(), *staged);
    return anotherWasFirst;
}

// One exchange of the two folders: whoever looks, or is killed, meets one whole set.
bool CTokenStore::ReplaceAll(const std::vector<VirtualToken>& tokens) {
    // All slots are checked before anything is touched, so a missing hold leaves disk and cache as
    // they were.
    for (const auto& token : tokens) {
        if (!Holds(token.slotId)) {
            lastError = "slot " + std::to_string(token.slotId) + " is not held";
            return false;
        }
    }
    // The exchange needs both names to exist, so the tokens folder is made first if it is missing.
    if (TokensFolder() < 0) return false;
    const auto staged = StageTokens(tokens);
    if (!staged) return false;
    // Cached tokens and the held descriptor belong to the folder about to be swapped out. They are
    // forgotten even if the exchange then fails, which costs only another read.
    cache.clear();
    folders.ForgetTokens();
    foldersCheckedIn = 0;
    if (::renameat2(folders.Home(), staged->c_str(), folders.Home(), TOKENS_NAME,
                    RENAME_EXCHANGE) != 0) {
        lastError = SystemErrorText("cannot replace", paths.TokensDir());
        // Without the exchange the staging name still stands for the new, unused set.
        RemoveFolderAt(folders.Home(), *staged);
        return false;
    }
    ::fsync(folders.Home());
    RemoveFolderAt(folders.Home(), *staged);  // now the old set
    return true;
}

StoreStatus CTokenStore::ListSlots(std::vector<CK_SLOT_ID>& slots) {
    const int folder = TokensFolder();
    if (folder < 0) return StoreStatus::Broken;
    std::vector<std::string> names;
    if (!ListNames(folder, names)) return Fail(SystemErrorText("cannot list", paths.TokensDir()));
    // Cleared only after the listing worked, so a failed call leaves the caller's list alone.
    slots.clear();
    for (const auto& name : names) {
        if (auto slotId = CStatePaths::SlotOfFileName(name)) slots.push_back(*slotId);
    }
    // Directory order is arbitrary. The sort is by number, so slot 10 comes after slot 2.
    std::sort(slots.begin(), slots.end());
    return StoreStatus::Ok;
}

// Reads and parses the file and caches the result together with the file status that Load later
// compares. Nothing is cached on a failure.
StoreStatus CTokenStore::ReadToken(int folder, CK_SLOT_ID slotId) {
    const auto file = paths.TokenFile(slotId);
    std::string text;
    std::string problem;
    struct stat seen {};
    switch (ReadWholeFileAt(folder, CStatePaths::TokenFileName(slotId), file, MAX_STATE_FILE_SIZE,
                            text, problem, &seen)) {
        case ReadOutcome::Missing:
            lastError = "slot " + std::to_string(slotId) + " holds no token";
            return StoreStatus::NoToken;
        case ReadOutcome::Refused:
            return Fail(file.string() + " is damaged: " + problem);
        case ReadOutcome::Failed:
            return Fail(problem);
        case ReadOutcome::Read:
            break;
    }
    VirtualToken parsed;
    std::string error;
    // A file copied or renamed to another slot's name parses well but carries the wrong slot, and
    // is reported as damaged too.
    if (!TokenFromText(text, parsed, error) || parsed.slotId != slotId) {
        return Fail(file.string() + " is damaged" + (error.empty() ? "" : ": " + error));
    }
    cache.insert_or_assign(slotId, CachedToken{seen, std::move(parsed), callNumber});
    return StoreStatus::Ok;
}

StoreStatus CTokenStore::Load(CK_SLOT_ID slotId, const VirtualToken*& token) {
    const int folder = TokensFolder();
    if (folder < 0) return StoreStatus::Broken;
    auto cached = cache.find(slotId);
    struct stat now {};
    // The cheap test comes first: an entry already checked in this call needs no status call.
    // AT_SYMLINK_NOFOLLOW makes a link put in the file's place count as a change.
    const bool unchanged =
        cached != cache.end() && ((callNumber != 0 && cached->second.checkedIn == callNumber) ||
                                  (::fstatat(folder, CStatePaths::TokenFileName(slotId).c_str(),
                                             &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   SameFile(now, cached->second.seen)));
    if (unchanged) {
        cached->second.checkedIn = callNumber;
    } else {
        // Dropped before reading, so a failed read cannot leave the outdated token to be served
        // later.
        cache.erase(slotId);
        if (const StoreStatus status = ReadToken(folder, slotId); status != StoreStatus::Ok) {
            return status;
        }
    }
    // Map entries do not move when others are added, so loading slot 2 leaves a pointer to slot 1
    // intact. ReplaceAll clears the map and ends all such pointers.
    token = &cache.at(slotId).token;
    return StoreStatus::Ok;
}

LockOutcome CTokenStore::Hold(CK_SLOT_ID slotId) {
    if (TokensFolder() < 0) return LockOutcome::Failed;
    const int folder = folders.Locks(lastError);
    if (folder < 0) return LockOutcome::Failed;
    const LockOutcome outcome = locks[slotId].TryLock(folder, CStatePaths::LockFileName(slotId));
    // operator[] has added an entry even if the lock was refused. It must go, because Holds takes
    // the mere presence of an entry as held. Holding a slot twice returns Acquired and keeps the
    // first lock.
    if (outcome != LockOutcome::Acquired) locks.erase(slotId);
    // Another process may have changed the token until now.
    if (auto cached = cache.find(slotId); cached != cache.end()) cached->second.checkedIn = 0;
    if (outcome == LockOutcome::Busy) {
        lastError = "slot " + std::to_string(slotId) + " is in use by another program";
    } else if (outcome == LockOutcome::Failed) {
        lastError = SystemErrorText("cannot lock", paths.LockFile(slotId));
    }
    return outcome;
}

void CTokenStore::Release(CK_SLOT_ID slotId) {
    locks.erase(slotId);
}

bool CTokenStore::Holds(CK_SLOT_ID slotId) const {
    return locks.contains(slotId);
}

// token must be the caller's own copy, not the object Load points to, because the cache entry is
// erased while token is still needed.
StoreStatus CTokenStore::Store(const VirtualToken& token) {
    if (!Holds(token.slotId)) return Fail("slot " + std::to_string(token.slotId) + " is not held");
    const int folder = TokensFolder();
    if (folder < 0) return StoreStatus::Broken;
    const std::string text = TokenToText(token);
    // What could not be read back is not written: the token stays as it was, and readable.
    if (text.size() > MAX_STATE_FILE_SIZE) {
        lastError = "slot " + std::to_string(token.slotId) + " would hold more than " +
                    std::to_string(MAX_STATE_FILE_SIZE) + " bytes";
        return StoreStatus::Full;
    }
    // Whatever happens, the next look reads the file as it is.
    cache.erase(token.slotId);
    const std::string name = CStatePaths::TokenFileName(token.slotId);
    if (!WriteFileAtomicallyAt(folder, paths.TokensDir(), name,
                               CStatePaths::TemporaryFileName(token.slotId), text, lastError)) {
        return StoreStatus::Broken;
    }
    // Held, so the file is still the one written: kept without reading it back.
    struct stat seen {};
    // If the status call fails, the save still counts; the next Load just reads the file.
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        cache.insert_or_assign(token.slotId, CachedToken{seen, token, callNumber});
    }
    return StoreStatus::Ok;
}

bool CTokenStore::Remove(CK_SLOT_ID slotId) {
    // The lock outlives the removal, so the slot stays reserved until Release.
    if (!Holds(slotId)) {
        lastError = "slot " + std::to_string(slotId) + " is not held";
        return false;
    }
    cache.erase(slotId);
    const int folder = TokensFolder();
    if (folder < 0) return false;
    if (::unlinkat(folder, CStatePaths::TokenFileName(slotId).c_str(), 0) != 0) {
        lastError = errno == ENOENT ? "slot " + std::to_string(slotId) + " holds no token"
                                    : SystemErrorText("cannot remove", paths.TokenFile(slotId));
        return false;
    }
    ::fsync(folder);
    return true;
}
