#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "StatePaths.h"
#include "TokenLock.h"
#include "VirtualToken.h"

enum class StoreStatus { Ok, NoToken, Broken };

// The virtual tokens on disk. A token is read again only when its file has changed, and not at
// all while this process holds it, since no other process writes a held token. Writes need the
// token held. A file that cannot be read is reported, never replaced.
class CTokenStore {
public:
    explicit CTokenStore(CStatePaths statePaths) : paths(std::move(statePaths)) {}

    const CStatePaths& Paths() const { return paths; }

    // The slots in ascending order. The first use creates the default set.
    StoreStatus ListSlots(std::vector<CK_SLOT_ID>& slots);
    // The pointer stays valid until the next call on the same slot.
    StoreStatus Load(CK_SLOT_ID slotId, const VirtualToken*& token);

    LockOutcome Hold(CK_SLOT_ID slotId);
    void Release(CK_SLOT_ID slotId);
    bool Holds(CK_SLOT_ID slotId) const;

    bool Save(const VirtualToken& token);
    bool Remove(CK_SLOT_ID slotId);
    // Replaces every token by tokens at once; every slot of tokens must be held.
    bool ReplaceAll(const std::vector<VirtualToken>& tokens);

    // False, with the reason, when the paths are refused or an existing state folder is not this
    // user's own.
    bool CheckFolders();

    // Why the last failing call failed, for the tool's messages.
    const std::string& LastError() const { return lastError; }

private:
    struct CachedToken {
        std::string text;
        VirtualToken token;
        bool current = false;  // known to match the file while the token is held
    };

    bool Prepare();
    bool CreateDefaultSet();
    std::optional<std::filesystem::path> StageTokens(const std::vector<VirtualToken>& tokens);
    StoreStatus Fail(std::string error);

    CStatePaths paths;
    std::map<CK_SLOT_ID, CachedToken> cache;
    std::map<CK_SLOT_ID, CTokenLock> locks;
    std::string lastError;
};
