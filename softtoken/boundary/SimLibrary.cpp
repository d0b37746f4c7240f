/*
 * Holds the helpers the other calls share: finding a session's slot and token, changing a token,
 * holding a slot and answering planned faults. Changes to a token go through UpdateToken, which
 * loads, copies, changes and stores it. Logins and PIN proofs are kept by slot, and
 * ReleaseIfUnused drops them once the slot has no session left.
 */
#include "SimLibrary.h"

#include <algorithm>
#include <utility>

#include "SlotHold.h"

CK_RV CSimLibrary::LoadToken(CK_SLOT_ID slotId, const VirtualToken*& token) {
    return StoreResult(store.Load(slotId, token));
}

CK_RV CSimLibrary::SessionToken(CK_SESSION_HANDLE handle, const VirtualToken*& token) {
    const Session* session = sessions.Find(handle);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    return LoadToken(session->slotId, token);
}

// An unknown handle counts as not read-write.
bool CSimLibrary::IsReadWrite(CK_SESSION_HANDLE session) {
    const Session* found = sessions.Find(session);
    return found != nullptr && found->readWrite;
}

// The role is checked because an SO login fills tokenKey too. The view points into the login
// entry, so it must not be used after a logout or the release of the slot.
std::optional<ByteView> CSimLibrary::UserKey(CK_SLOT_ID slotId) const {
    const auto login = logins.find(slotId);
    if (login == logins.end() || login->second.user != CKU_USER) return std::nullopt;
    return ByteView(login->second.tokenKey);
}

// The change works on a copy, so one that returns an error is dropped before anything is stored.
CK_RV CSimLibrary::UpdateToken(CK_SLOT_ID slotId, const TokenChange& change) {
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = LoadToken(slotId, token); rv != CKR_OK) return rv;
    VirtualToken changed = *token;
    if (const CK_RV rv = change(changed); rv != CKR_OK) return rv;
    return StoreResult(store.Store(changed));
}

CK_RV CSimLibrary::HoldForThisProcess(CK_SLOT_ID slotId) {
    return HoldResult(store.Hold(slotId));
}

CK_RV CSimLibrary::HoldResult(LockOutcome outcome) {
    switch (outcome) {
        case LockOutcome::Acquired:
            return CKR_OK;
        case LockOutcome::Busy:
            return CKR_SESSION_EXISTS;
        case LockOutcome::Failed:
            break;
    }
    return CKR_DEVICE_ERROR;
}

void CSimLibrary::ReleaseIfUnused(CK_SLOT_ID slotId) {
    if (sessions.CountOn(slotId) > 0) return;
    logins.erase(slotId);
    proofs.erase(slotId);
    store.Release(slotId);
}

std::optional<CK_SLOT_ID> CSimLibrary::SlotOfSession(CK_SESSION_HANDLE session) {
    const Session* found = sessions.Find(session);
    if (found == nullptr) return std::nullopt;
    return found->slotId;
}

// Answers the code a call must fail with, or nothing when the call should run. A token that does
// not load has no fault to give, which leaves the call to report that failure itself.
std::optional<CK_RV> CSimLibrary::TakeFault(std::string_view call, CK_SLOT_ID slotId) {
    const VirtualToken* token = nullptr;
    if (store.Load(slotId, token) != StoreStatus::Ok) return std::nullopt;
    const auto fault = std::find_if(token->faults.begin(), token->faults.end(),
                                    [call](const Fault& f) { return f.call == call; });
    if (fault == token->faults.end()) return std::nullopt;
    // A copy: consuming the fault below changes *fault.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const Fault planned = *fault;
    // With after at 2 and once set, the first two calls pass and leave 1, then 0; the third
    // removes the fault and answers its code. With after at 0 and once not set, the fault stays
    // and answers every such call.
    if (planned.after > 0 || planned.once) ConsumeFault(call, slotId);
    if (planned.after > 0) return std::nullopt;
    return planned.code;
}

// A call that passes before the fault counts down; a fault planned once is used up. When another
// process holds the token, the fault cannot be written off and stays as planned.
void CSimLibrary::ConsumeFault(std::string_view call, CK_SLOT_ID slotId) {
    const CSlotHold hold(store, slotId);
    if (!hold.IsHeld()) return;
    UpdateToken(slotId, [call](VirtualToken& token) {
        // Searched for again, since the change gets its own copy of the token, where the caller's
        // iterator means nothing.
        const auto fault = std::find_if(token.faults.begin(), token.faults.end(),
                                        [call](const Fault& f) { return f.call == call; });
        if (fault != token.faults.end() && fault->after > 0) {
            --fault->after;
        } else if (fault != token.faults.end()) {
            // Reached only with after at 0, which TakeFault passes on only for a fault planned
            // once.
            token.faults.erase(fault);
        }
        return CKR_OK;
    });
}
