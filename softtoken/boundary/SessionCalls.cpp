/*
 * Opens and closes sessions and ties the hold on a token to them. The first session on a slot
 * takes the hold, and closing the last one gives it up together with the slot's login.
 */
#include "SimConstants.h"
#include "SimLibrary.h"

CK_RV CSimLibrary::OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, CK_SESSION_HANDLE* session) {
    if (session == nullptr) return CKR_ARGUMENTS_BAD;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = LoadToken(slotId, token); rv != CKR_OK) return rv;
    if (sessions.CountOn(slotId) == 0) {
        if (const CK_RV rv = HoldForThisProcess(slotId); rv != CKR_OK) return rv;
        // Until now another process could still change the token.
        if (const CK_RV rv = LoadToken(slotId, token); rv != CKR_OK) {
            // No session exists yet whose closing would release the hold.
            store.Release(slotId);
            return rv;
        }
    }
    *session = sessions.Open(slotId, (flags & CKF_RW_SESSION) != 0);
    return CKR_OK;
}

CK_RV CSimLibrary::CloseSession(CK_SESSION_HANDLE session) {
    // Looked up before closing, because the closed handle no longer leads to its slot.
    const auto slotId = SlotOfSession(session);
    if (!slotId) return CKR_SESSION_HANDLE_INVALID;
    sessions.Close(session);
    ReleaseIfUnused(*slotId);
    return CKR_OK;
}

CK_RV CSimLibrary::CloseAllSessions(CK_SLOT_ID slotId) {
    // With nothing to close, the answer is whether the slot's token loads.
    if (sessions.CountOn(slotId) == 0) {
        const VirtualToken* token = nullptr;
        return LoadToken(slotId, token);
    }
    sessions.CloseAllOn(slotId);
    ReleaseIfUnused(slotId);
    return CKR_OK;
}
