#include "SimLibrary.h"
#include "TokenRecords.h"

template <typename Record>
CK_RV CSimLibrary::FillRecord(CK_SESSION_HANDLE handle, Record* record,
                              void (*fill)(const VirtualToken&, Record&)) {
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = SessionToken(handle, token); rv != CKR_OK) return rv;
    if (record == nullptr) return CKR_ARGUMENTS_BAD;
    fill(*token, *record);
    return CKR_OK;
}

CK_RV CSimLibrary::GetZtStatus(CK_SLOT_ID slotId, ZtStatusRecord* record) {
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = LoadToken(slotId, token); rv != CKR_OK) return rv;
    if (record == nullptr) return CKR_ARGUMENTS_BAD;
    FillStatusRecord(*token, *record);
    return CKR_OK;
}

CK_RV CSimLibrary::GetZtis(CK_SESSION_HANDLE session, ZtisRecord* record) {
    return FillRecord(session, record, FillZtisRecord);
}

CK_RV CSimLibrary::GetSpif(CK_SESSION_HANDLE session, SpifRecord* record) {
    return FillRecord(session, record, FillSpifRecord);
}

CK_RV CSimLibrary::GetUis(CK_SESSION_HANDLE session, UisRecord* record) {
    return FillRecord(session, record, FillUisRecord);
}

// Only the login the token asks for may store a PIN file: the SO on a token-policy token, the
// maker's type 2 on the others.
CK_RV CSimLibrary::StorePinFile(CK_SESSION_HANDLE session, const CK_BYTE* record,
                                CK_ULONG entryCount, CK_ULONG which) {
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = SessionToken(session, token); rv != CKR_OK) return rv;
    if (record == nullptr || entryCount < 1 || entryCount > PIN_FILE_MAX_ENTRIES ||
        (which != PIN_FILE_IDENTITY && which != PIN_FILE_USER_UNBLOCKING)) {
        return CKR_ARGUMENTS_BAD;
    }
    const CK_SLOT_ID slotId = *SlotOfSession(session);
    if (!sessions.Find(session)->readWrite) return CKR_SESSION_READ_ONLY;
    const CK_USER_TYPE required = token->StoresPinFilesAsSo() ? CKU_SO : CKU_ZT_PIN_FILE_USER;
    if (logins[slotId].user != required) return CKR_ZT_ZSO_NOT_LOGGED_IN;
    const SecureBytes& loginKey = logins[slotId].tokenKey;
    const ByteView written(record, PinFileSize(entryCount));
    return UpdateToken(slotId, [&](VirtualToken& held) {
        // The digests are as good as the PINs: sealed to a key only the user key opens. A token of
        // an earlier version gets that key from the token key its SO login unwrapped.
        if (held.pinFileKey.empty() && (!held.userPin || loginKey.empty())) {
            return CKR_USER_PIN_NOT_INITIALIZED;
        }
        if (held.pinFileKey.empty() && !UpgradeSealing(held, loginKey)) return CKR_GENERAL_ERROR;
        auto sealed = SealPinFile(written, entryCount, which, held.pinFileKey);
        if (!sealed) return CKR_GENERAL_ERROR;
        held.pinFiles[which] = std::move(*sealed);
        return CKR_OK;
    });
}
