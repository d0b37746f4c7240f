/*
 * Reads a PIN and turns it into the token's user key, or into a message that says why not.
 * UnlockWithPin holds the slot, lets TryPin run the check against the user PIN record, wipes the
 * PIN and then translates the return code.
 */
#include "PinEntry.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "PinAttempt.h"
#include "SecretEntry.h"
#include "SlotHold.h"

namespace {

// A full disk is said in plain words: it is the operator's to mend.
std::string StoreProblem(const CTokenStore& store) {
    // The store's error is only text, so a full disk is recognised by the system's own wording for
    // ENOSPC inside it.
    if (store.LastError().find(std::strerror(ENOSPC)) == std::string::npos) {
        return store.LastError();
    }
    return "no space left to save the token's state: " + store.LastError();
}

}  // namespace

void ReadPin(const char* prompt, std::string& pin) {
    ReadSecret(prompt, pin);
}

std::optional<SecureBytes> UnlockWithPin(CTokenStore& store, CK_SLOT_ID slotId, std::string& pin,
                                         std::string& problem) {
    // This is a view of the caller's string, not a copy, so the wipe must come after the attempt.
    const ByteView pinBytes(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
    const CSlotHold held(store, slotId);
    SecureBytes userKey;
    // Stays empty if the check never ran. That lets the default case tell a failure of the check
    // itself from one of the hold or the store.
    std::optional<CK_RV> verdict;
    CK_RV rv = CKR_DEVICE_ERROR;
    if (held.IsHeld()) {
        const PinCheck unlock = UnlockingCheck(pinBytes, userKey);
        rv = TryPin(store, slotId, PinRole::User,
                    [&](const PinRecord& record) { return *(verdict = unlock(record)); });
    }
    OPENSSL_cleanse(pin.data(), pin.size());
    switch (rv) {
        case CKR_OK:
            return userKey;
        case CKR_PIN_INCORRECT:
            problem = "the user PIN is not right";
            break;
        case CKR_PIN_LOCKED:
            problem = std::string("the user PIN is locked after too many wrong tries; ") +
                      USER_PIN_RECOVERY;
            break;
        case CKR_USER_PIN_NOT_INITIALIZED:
            problem = "slot " + std::to_string(slotId) + " has no user PIN";
            break;
        default:
            // Otherwise the state could not be read or saved, and the PIN may not have been tried.
            problem = verdict == rv ? "the token key cannot be unwrapped" : StoreProblem(store);
    }
    return std::nullopt;
}
