#include "TokenStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "AtomicFile.h"
#include "DefaultTokens.h"
#include "TokenJson.h"

StoreStatus CTokenStore::Fail(std::string error) {
    lastError = std::move(error);
    return StoreStatus::Broken;
}

bool CTokenStore::CheckFolders() {
    if (!paths.Problem().empty()) {
        lastError = paths.Problem();
        return false;
    }
    std::error_code ec;
    for (const auto& folder : {paths.Root(), paths.TokensDir(), paths.LocksDir()}) {
        if (std::filesystem::symlink_status(folder, ec).type() ==
            std::filesystem::file_type::not_found) {
            continue;
        }
        if (!IsOwnFolder(folder, lastError)) return false;
    }
    return true;
}

// An empty tokens folder is taken for a missing one: its set is created as on a first use.
bool CTokenStore::Prepare() {
    if (paths.Root().empty()) {
        lastError = "no state directory: neither " + std::string(CStatePaths::HOME_VARIABLE) +
                    " nor a home directory is known";
        return false;
    }
    if (!CheckFolders()) return false;
    std::error_code ec;
    const auto tokensType = std::filesystem::symlink_status(paths.TokensDir(), ec).type();
    if (tokensType == std::filesystem::file_type::directory &&
        !std::filesystem::is_empty(paths.TokensDir(), ec)) {
        return true;
    }
    return MakePrivateDirectory(paths.Root(), lastError) && CreateDefaultSet();
}

std::optional<std::filesystem::path> CTokenStore::StageTokens(
    const std::vector<VirtualToken>& tokens) {
    std::string pattern = (paths.Root() / "tokens.new-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        lastError = SystemErrorText("cannot create", pattern);
        return std::nullopt;
    }
    const std::filesystem::path staged(pattern);
    for (const auto& token : tokens) {
        const auto file = staged / paths.TokenFile(token.slotId).filename();
        const auto temporary = staged / paths.TemporaryFile(token.slotId).filename();
        if (!WriteFileAtomically(file, temporary, TokenToText(token), lastError)) {
            std::error_code ec;
            std::filesystem::remove_all(staged, ec);
            return std::nullopt;
        }
    }
    return staged;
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
    if (std::rename(staged->c_str(), paths.TokensDir().c_str()) == 0) return true;
    const bool anotherWasFirst = errno == EEXIST || errno == ENOTEMPTY;
    if (!anotherWasFirst) lastError = SystemErrorText("cannot create", paths.TokensDir());
    std::error_code ec;
    std::filesystem::remove_all(*staged, ec);
    return anotherWasFirst;
}

// One exchange of the two folders: whoever looks, or is killed, meets one whole set.
bool CTokenStore::ReplaceAll(const std::vector<VirtualToken>& tokens) {
    for (const auto& token : tokens) {
        if (!Holds(token.slotId)) {
            lastError = "slot " + std::to_string(token.slotId) + " is not held";
            return false;
        }
    }
    const auto staged = StageTokens(tokens);
    if (!staged) return false;
    cache.clear();
    std::error_code ec;
    if (::renameat2(AT_FDCWD, staged->c_str(), AT_FDCWD, paths.TokensDir().c_str(),
                    RENAME_EXCHANGE) != 0) {
        lastError = SystemErrorText("cannot replace", paths.TokensDir());
        std::filesystem::remove_all(*staged, ec);
        return false;
    }
    std::filesystem::remove_all(*staged, ec);  // now the old set
    return true;
}

StoreStatus CTokenStore::ListSlots(std::vector<CK_SLOT_ID>& slots) {
    if (!Prepare()) return StoreStatus::Broken;
    slots.clear();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(paths.TokensDir(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (auto slotId = CStatePaths::SlotOfFileName(it->path().filename().string())) {
            slots.push_back(*slotId);
        }
    }
    if (ec) return Fail("cannot list " + paths.TokensDir().string() + ": " + ec.message());
    std::sort(slots.begin(), slots.end());
    return StoreStatus::Ok;
}

StoreStatus CTokenStore::Load(CK_SLOT_ID slotId, const VirtualToken*& token) {
    auto cached = cache.find(slotId);
    if (cached != cache.end() && cached->second.current) {
        token = &cached->second.token;
        return StoreStatus::Ok;
    }
    if (!Prepare()) return StoreStatus::Broken;
    const auto file = paths.TokenFile(slotId);
    std::string text;
    std::string problem;
    switch (ReadWholeFile(file, MAX_STATE_FILE_SIZE, text, problem)) {
        case ReadOutcome::Missing:
            cache.erase(slotId);
            lastError = "slot " + std::to_string(slotId) + " holds no token";
            return StoreStatus::NoToken;
        case ReadOutcome::Refused:
            cache.erase(slotId);
            return Fail(file.string() + " is damaged: " + problem);
        case ReadOutcome::Failed:
            cache.erase(slotId);
            return Fail(problem);
        case ReadOutcome::Read:
            break;
    }
    if (cached == cache.end() || cached->second.text != text) {
        VirtualToken parsed;
        std::string error;
        if (!TokenFromText(text, parsed, error) || parsed.slotId != slotId) {
            cache.erase(slotId);
            return Fail(file.string() + " is damaged" + (error.empty() ? "" : ": " + error));
        }
        cached =
            cache.insert_or_assign(slotId, CachedToken{std::move(text), std::move(parsed)}).first;
    }
    cached->second.current = Holds(slotId);
    token = &cached->second.token;
    return StoreStatus::Ok;
}

LockOutcome CTokenStore::Hold(CK_SLOT_ID slotId) {
    if (!Prepare() || !MakePrivateDirectory(paths.LocksDir(), lastError)) {
        return LockOutcome::Failed;
    }
    const LockOutcome outcome = locks[slotId].TryLock(paths.LockFile(slotId));
    if (outcome != LockOutcome::Acquired) locks.erase(slotId);
    if (outcome == LockOutcome::Busy) {
        lastError = "slot " + std::to_string(slotId) + " is in use by another program";
    } else if (outcome == LockOutcome::Failed) {
        lastError = SystemErrorText("cannot lock", paths.LockFile(slotId));
    }
    return outcome;
}

void CTokenStore::Release(CK_SLOT_ID slotId) {
    locks.erase(slotId);
    if (auto cached = cache.find(slotId); cached != cache.end()) cached->second.current = false;
}

bool CTokenStore::Holds(CK_SLOT_ID slotId) const {
    return locks.contains(slotId);
}

bool CTokenStore::Save(const VirtualToken& token) {
    if (!Holds(token.slotId)) {
        lastError = "slot " + std::to_string(token.slotId) + " is not held";
        return false;
    }
    std::string text = TokenToText(token);
    // What could not be read back is not written.
    if (text.size() > MAX_STATE_FILE_SIZE) {
        lastError = "slot " + std::to_string(token.slotId) + " would hold more than " +
                    std::to_string(MAX_STATE_FILE_SIZE) + " bytes";
        return false;
    }
    if (!WriteFileAtomically(paths.TokenFile(token.slotId), paths.TemporaryFile(token.slotId), text,
                             lastError)) {
        return false;
    }
    cache.insert_or_assign(token.slotId, CachedToken{std::move(text), token, true});
    return true;
}

bool CTokenStore::Remove(CK_SLOT_ID slotId) {
    if (!Holds(slotId)) {
        lastError = "slot " + std::to_string(slotId) + " is not held";
        return false;
    }
    cache.erase(slotId);
    std::error_code ec;
    if (!std::filesystem::remove(paths.TokenFile(slotId), ec)) {
        lastError = ec ? ec.message() : "slot " + std::to_string(slotId) + " holds no token";
        return false;
    }
    return true;
}
