#include "PinEntry.h"

#include <openssl/crypto.h>

#include "SecretEntry.h"
#include "SlotHold.h"

void ReadPin(const char* prompt, std::string& pin) {
    ReadSecret(prompt, pin);
}

std::optional<SecureBytes> UnlockWithPin(CTokenStore& store, CK_SLOT_ID slotId, std::string& pin,
                                         std::string& problem) {
    const ByteView pinBytes(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
    const CSlotHold held(store, slotId);
    const VirtualToken* token = nullptr;
    CK_RV rv = CKR_DEVICE_ERROR;
    SecureBytes userKey;
    if (held.IsHeld() && store.Load(slotId, token) == StoreStatus::Ok) {
        VirtualToken counted = *token;
        PinRecord* record = counted.userPin ? &*counted.userPin : nullptr;
        const std::uint32_t before = record ? record->failures : 0;
        rv = record ? CheckPin(*record, pinBytes, counted.PinFailureLimit(), userKey)
                    : CKR_USER_PIN_NOT_INITIALIZED;
        if (record && record->failures != before && !store.Save(counted)) rv = CKR_DEVICE_ERROR;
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
            problem = held.IsHeld() && token != nullptr ? "the token key cannot be unwrapped"
                                                        : store.LastError();
    }
    return std::nullopt;
}
