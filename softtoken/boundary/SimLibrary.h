#pragma once

#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "PinAttempt.h"
#include "PinProof.h"
#include "SessionTable.h"
#include "TokenStore.h"
#include "ZtRecords.h"

// The software token behind the library's C calls: one instance between C_Initialize and
// C_Finalize. Each operation answers what its C call answers; the C layer checks the pointer
// arguments it cannot pass on and the planned faults.
class CSimLibrary {
public:
    explicit CSimLibrary(CStatePaths paths) : store(std::move(paths)) {}

    // Slots and tokens.
    CK_RV GetSlotList(CK_SLOT_ID* slotList, CK_ULONG* count);
    CK_RV GetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO* info);
    CK_RV GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO* info);
    CK_RV InitToken(CK_SLOT_ID slotId, ByteView soPin, const CK_CHAR* label);

    // Sessions. The first session on a token holds its lock; the last one to close drops it.
    CK_RV OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, CK_SESSION_HANDLE* session);
    CK_RV CloseSession(CK_SESSION_HANDLE session);
    CK_RV CloseAllSessions(CK_SLOT_ID slotId);

    // Logins and PINs: one login state per token, shared by its sessions.
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, ByteView pin);
    CK_RV Logout(CK_SESSION_HANDLE session);
    CK_RV InitPin(CK_SESSION_HANDLE session, ByteView pin);
    CK_RV SetPin(CK_SESSION_HANDLE session, ByteView oldPin, ByteView newPin);

    // SHA-1 digests.
    CK_RV DigestInit(CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism);
    CK_RV DigestUpdate(CK_SESSION_HANDLE session, const CK_BYTE* part, CK_ULONG partLen);
    CK_RV DigestFinal(CK_SESSION_HANDLE session, CK_BYTE* digest, CK_ULONG* digestLen);

    CK_RV CreateObject(CK_SESSION_HANDLE session, std::span<const CK_ATTRIBUTE> attributes,
                       CK_OBJECT_HANDLE* object);

    // The maker's records and PIN files.
    CK_RV GetZtStatus(CK_SLOT_ID slotId, ZtStatusRecord* record);
    CK_RV GetZtis(CK_SESSION_HANDLE session, ZtisRecord* record);
    CK_RV GetSpif(CK_SESSION_HANDLE session, SpifRecord* record);
    CK_RV GetUis(CK_SESSION_HANDLE session, UisRecord* record);
    CK_RV StorePinFile(CK_SESSION_HANDLE session, const CK_BYTE* record, CK_ULONG entryCount,
                       CK_ULONG which);

    // False when the state folder is refused: a relative home, or a folder not the user's own.
    bool CheckStateFolders() { return store.CheckFolders(); }
    // Each C call sees the tokens as their files are when it begins.
    void BeginCall() { store.BeginCall(); }

    std::optional<CK_SLOT_ID> SlotOfSession(CK_SESSION_HANDLE session);

    // What the standard module builds on: the token a session is open on, as its file is now,
    // whether the session may write, and the user key while the user is logged in on the slot.
    CK_RV SessionToken(CK_SESSION_HANDLE handle, const VirtualToken*& token);
    bool IsReadWrite(CK_SESSION_HANDLE session);
    std::optional<ByteView> UserKey(CK_SLOT_ID slotId) const;
    // The code a planned fault makes call answer on the token, if one is planned; a fault
    // planned once is used up.
    std::optional<CK_RV> TakeFault(std::string_view call, CK_SLOT_ID slotId);

private:
    struct TokenLogin {
        std::optional<CK_USER_TYPE> user;
        // The user key a user login unwrapped (an SO login of an earlier version's token: the
        // token key), wiped by the logout.
        SecureBytes tokenKey;
    };
    CK_RV LoadToken(CK_SLOT_ID slotId, const VirtualToken*& token);
    // Applies change to a copy of the token and saves it when the change succeeds.
    CK_RV UpdateToken(CK_SLOT_ID slotId, const TokenChange& change);
    CK_RV HoldForThisProcess(CK_SLOT_ID slotId);
    static CK_RV HoldResult(LockOutcome outcome);
    void ReleaseIfUnused(CK_SLOT_ID slotId);
    void ConsumeFault(std::string_view call, CK_SLOT_ID slotId);
    template <typename Record>
    CK_RV FillRecord(CK_SESSION_HANDLE handle, Record* record,
                     void (*fill)(const VirtualToken&, Record&));

    static constexpr CK_OBJECT_HANDLE FIRST_SESSION_OBJECT = 0x40000000;

    CTokenStore store;
    CSessionTable sessions;
    std::map<CK_SLOT_ID, TokenLogin> logins;
    // The PINs proven or set on each token while it has sessions, and since its initialisation.
    std::map<CK_SLOT_ID, TokenProofs> proofs;
    CK_OBJECT_HANDLE nextSessionObject = FIRST_SESSION_OBJECT;
};
