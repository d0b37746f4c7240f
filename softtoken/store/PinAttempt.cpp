/*
 * Runs one counted PIN try against a token in the store and turns store outcomes into Cryptoki
 * codes. TryPin works on a copy of the loaded token, saves it with the failure counted, calls the
 * check it was given, and saves again once a verdict other than a wrong PIN settles the count.
 * UnlockingCheck and ProvingCheck make such checks, which hand the key out through a reference.
 */
#include "PinAttempt.h"

namespace {

PinRecord* RecordOf(VirtualToken& token, PinRole role) {
    if (role == PinRole::So) return &token.soPin;
    return token.userPin ? &*token.userPin : nullptr;
}

}  // namespace

CK_RV StoreResult(StoreStatus status) {
    switch (status) {
        case StoreStatus::Ok:
            return CKR_OK;
        case StoreStatus::NoToken:
            return CKR_SLOT_ID_INVALID;
        case StoreStatus::Full:
            return CKR_DEVICE_MEMORY;
        case StoreStatus::Broken:
            break;
    }
    return CKR_DEVICE_ERROR;
}

PinCheck UnlockingCheck(ByteView pin, SecureBytes& key) {
    // pin is a view and key a reference, so what both refer to must outlive the returned check.
    return [pin, &key](const PinRecord& record) { return UnlockPinRecord(record, pin, key); };
}

PinCheck ProvingCheck(CPinProof& proof, ByteView pin, SecureBytes& key) {
    return [&proof, pin, &key](const PinRecord& record) { return proof.Unlock(record, pin, key); };
}

CK_RV TryPin(CTokenStore& store, CK_SLOT_ID slotId, PinRole role, const PinCheck& check,
             const TokenChange& change) {
    if (!store.Holds(slotId)) return CKR_DEVICE_ERROR;
    const VirtualToken* current = nullptr;
    if (const StoreStatus status = store.Load(slotId, current); status != StoreStatus::Ok) {
        return StoreResult(status);
    }
    VirtualToken token = *current;
    PinRecord* record = RecordOf(token, role);
    if (record == nullptr) return CKR_USER_PIN_NOT_INITIALIZED;
    // With a limit of 5 and 4 failures the try goes on and is saved as the fifth; if the PIN is
    // wrong, the next call stops here.
    if (record->failures >= token.PinFailureLimit()) return CKR_PIN_LOCKED;
    const std::uint32_t before = record->failures;
    ++record->failures;
    if (const CK_RV rv = StoreResult(store.Store(token)); rv != CKR_OK) return rv;
    const CK_RV verdict = check(*record);
    // The failure is in the file already, so no second save is needed.
    if (verdict == CKR_PIN_INCORRECT) return verdict;
    // A right PIN clears the count; a try the check could not judge does not count.
    record->failures = verdict == CKR_OK ? 0 : before;
    if (verdict == CKR_OK && change) {
        // change gets a copy of its own: if it fails halfway, token still holds the old content
        // and is saved with just the count cleared.
        VirtualToken changed = token;
        const CK_RV rv = change(changed);
        if (rv == CKR_OK) return StoreResult(store.Store(changed));
        if (const CK_RV saved = StoreResult(store.Store(token)); saved != CKR_OK) return saved;
        return rv;
    }
    if (const CK_RV saved = StoreResult(store.Store(token)); saved != CKR_OK) return saved;
    return verdict;
}
