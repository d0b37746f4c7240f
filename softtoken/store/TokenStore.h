#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "StateFolders.h"
#include "StatePaths.h"
#include "TokenLock.h"
#include "VirtualToken.h"

// Full: a save refused because the token would outgrow what a state file may hold.
enum class StoreStatus { Ok, NoToken, Broken, Full };

// The virtual tokens on disk. The state folders are checked once and held; a token's file is
// read again only when it is another file or was changed (its inode, size or times differ), a
// look that costs one status call, so a token is always as its file is now. Writes need the
// token held. A file that cannot be read is reported, never replaced.
class CTokenStore {
public:
    explicit CTokenStore(CStatePaths statePaths)
        : paths(statePaths), folders(std::move(statePaths)) {}

    const CStatePaths& Paths() const { return paths; }

    // The slots in ascending order. The first use creates the default set.
    StoreStatus ListSlots(std::vector<CK_SLOT_ID>& slots);
    // The pointer stays valid until the next call on the same slot.
    StoreStatus Load(CK_SLOT_ID slotId, const VirtualToken*& token);

    LockOutcome Hold(CK_SLOT_ID slotId);
    void Release(CK_SLOT_ID slotId);
    bool Holds(CK_SLOT_ID slotId) const;

    // Written aside, flushed and renamed into place: Ok, Full or Broken.
    StoreStatus Store(const VirtualToken& token);
    bool Save(const VirtualToken& token) { return Store(token) == StoreStatus::Ok; }
    bool Remove(CK_SLOT_ID slotId);
    // Replaces every token by tokens at once; every slot of tokens must be held.
    bool ReplaceAll(const std::vector<VirtualToken>& tokens);

    // False, with the reason, when the paths are refused or an existing state folder, or one of
    // its parents, could be changed by another user. What passes is held from then on.
    bool CheckFolders();

    // Starts a call of the library: what was checked or read before is looked at again once,
    // at its first use in the call. A store whose user never calls it looks at every use.
    void BeginCall() { ++callNumber; }

    // Why the last failing call failed, for the tool's messages.
    const std::string& LastError() const { return lastError; }

private:
    struct CachedToken {
        struct stat seen {};
        VirtualToken token;
        std::uint64_t checkedIn = 0;  // the call that last found the file unchanged, if any
    };

    // The tokens folder, its default set made on the first use; -1 when it cannot be had.
    int TokensFolder();
    bool CreateDefaultSet();
    std::optional<std::string> StageTokens(const std::vector<VirtualToken>& tokens);
    StoreStatus Fail(std::string error);
    StoreStatus ReadToken(int folder, CK_SLOT_ID slotId);

    CStatePaths paths;
    CStateFolders folders;
    std::map<CK_SLOT_ID, CachedToken> cache;
    std::map<CK_SLOT_ID, CTokenLock> locks;
    std::string lastError;
    std::uint64_t callNumber = 0;  // none: no call to remember anything for
    std::uint64_t foldersCheckedIn = 0;
    int tokensFolder = -1;
};
