#include <algorithm>

#include "PinRecord.h"
#include "SimLibrary.h"
#include "SlotHold.h"
#include "TokenJson.h"
#include "TokenRecords.h"

namespace {

constexpr std::size_t LABEL_SIZE = 32;

// The label field comes blank-padded; the token keeps the text.
std::string LabelText(const CK_CHAR* label) {
    std::string text(reinterpret_cast<const char*>(label), LABEL_SIZE);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The SO record wraps nothing and the SO PIN stays, so a current record is kept as it is; one of
// an earlier version, or of another cost, is made again.
CK_RV KeepSoRecord(VirtualToken& token, CPinProof& proof, ByteView soPin) {
    if (token.soPin.wrappedKey.empty() && token.soPin.cost == token.NewPinCost()) return CKR_OK;
    auto record = MakePinRecord(soPin, {}, token.NewPinCost());
    if (!record) return CKR_GENERAL_ERROR;
    token.soPin = std::move(*record);
    proof.Remember(token.soPin, soPin, {});
    return CKR_OK;
}

// Wipes the token once its SO PIN is proven; key is what the SO record unwrapped (an earlier
// version's token key, or nothing). A token that keeps its user PIN keeps the user key that PIN
// unwraps; the others lose their user PIN, and with it every key of the user's.
CK_RV Reinitialize(VirtualToken& token, TokenProofs& proofs, ByteView soPin, ByteView key,
                   const std::string& label) {
    token.objects.clear();
    token.pinFiles.clear();
    token.label = label;
    token.initialized = true;
    const bool keepUser = token.keepsUserPinOnInit && token.userPin;
    // An earlier version's SO record wraps the token key, which its user PIN wraps too.
    if (keepUser && !key.empty() && !UpgradeSealing(token, key)) return CKR_GENERAL_ERROR;
    if (!keepUser) {
        token.userPin.reset();
        token.pinFileKey.clear();
        proofs.user.Forget();
    }
    return KeepSoRecord(token, proofs.so, soPin);
}

}  // namespace

CK_RV CSimLibrary::GetSlotList(CK_SLOT_ID* slotList, CK_ULONG* count) {
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> slots;
    if (store.ListSlots(slots) != StoreStatus::Ok) return CKR_DEVICE_ERROR;
    const auto available = static_cast<CK_ULONG>(slots.size());
    if (slotList == nullptr) {
        *count = available;
        return CKR_OK;
    }
    const CK_ULONG room = *count;
    *count = available;
    if (room < available) return CKR_BUFFER_TOO_SMALL;
    std::copy(slots.begin(), slots.end(), slotList);
    return CKR_OK;
}

CK_RV CSimLibrary::GetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO* info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = LoadToken(slotId, token); rv != CKR_OK) return rv;
    FillSlotInfo(*token, *info);
    return CKR_OK;
}

CK_RV CSimLibrary::GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO* info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = LoadToken(slotId, token); rv != CKR_OK) return rv;
    FillTokenInfo(*token, sessions.CountOn(slotId), sessions.CountOn(slotId, true), *info);
    return CKR_OK;
}

CK_RV CSimLibrary::InitToken(CK_SLOT_ID slotId, ByteView soPin, const CK_CHAR* label) {
    if (label == nullptr) return CKR_ARGUMENTS_BAD;
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = LoadToken(slotId, token); rv != CKR_OK) return rv;
    if (sessions.CountOn(slotId) > 0) return CKR_SESSION_EXISTS;
    if (soPin.size() < token->minPinLen || soPin.size() > token->maxPinLen) {
        return CKR_PIN_LEN_RANGE;
    }
    const std::string text = LabelText(label);
    if (!IsStorableText(text)) return CKR_ARGUMENTS_BAD;
    const CSlotHold hold(store, slotId);
    if (!hold.IsHeld()) return HoldResult(hold.Outcome());
    SecureBytes key;
    TokenProofs& proven = proofs[slotId];
    return TryPin(store, slotId, PinRole::So, ProvingCheck(proven.so, soPin, key),
                  [&](VirtualToken& held) { return Reinitialize(held, proven, soPin, key, text); });
}
