#include "SimConstants.h"
#include "SimLibrary.h"

namespace {

// Every PIN that is set, the SO's included, fits the token's bounds; the PIN is its bytes, so
// zero bytes count as any other.
CK_RV CheckPinLength(const VirtualToken& token, ByteView pin) {
    return pin.size() >= token.minPinLen && pin.size() <= token.maxPinLen ? CKR_OK
                                                                          : CKR_PIN_LEN_RANGE;
}

CK_RV WrapUserKey(VirtualToken& token, CPinProof& proof, ByteView pin, ByteView userKey) {
    auto record = MakePinRecord(pin, userKey, token.NewPinCost());
    if (!record || !UpgradeSealing(token, userKey)) return CKR_GENERAL_ERROR;
    token.userPin = std::move(*record);
    proof.Remember(*token.userPin, pin, userKey);
    return CKR_OK;
}

// The SO never holds the user key, so setting the user PIN starts a new one, and what the old key
// sealed goes with it. A new record starts with no failures, so this also unlocks the PIN.
CK_RV ResetUserPin(VirtualToken& token, TokenProofs& proofs, ByteView pin) {
    if (const CK_RV rv = CheckPinLength(token, pin); rv != CKR_OK) return rv;
    const auto userKey = NewTokenKey();
    if (!userKey) return CKR_GENERAL_ERROR;
    DropUserSecrets(token);
    return WrapUserKey(token, proofs.user, pin, *userKey);
}

// The SO PIN replaced once the old one is proven; key is what the old record unwrapped.
CK_RV ReplaceSoPin(VirtualToken& token, CPinProof& proof, ByteView key, ByteView newPin) {
    // An earlier version's SO record wraps the user's key; the new one wraps nothing.
    if (!key.empty() && token.userPin && !UpgradeSealing(token, key)) return CKR_GENERAL_ERROR;
    auto record = MakePinRecord(newPin, {}, token.NewPinCost());
    if (!record) return CKR_GENERAL_ERROR;
    token.soPin = std::move(*record);
    proof.Remember(token.soPin, newPin, {});
    return CKR_OK;
}

}  // namespace

CK_RV CSimLibrary::Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, ByteView pin) {
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = SessionToken(session, token); rv != CKR_OK) return rv;
    if (userType > CKU_ZT_PIN_FILE_USER) return CKR_USER_TYPE_INVALID;
    const CK_SLOT_ID slotId = *SlotOfSession(session);
    TokenLogin& login = logins[slotId];
    if (login.user) {
        return *login.user == userType ? CKR_USER_ALREADY_LOGGED_IN
                                       : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    }
    if (userType == CKU_USER && !token->userPin) return CKR_USER_PIN_NOT_INITIALIZED;
    SecureBytes key;
    // The maker's type 2 logs in with the SO PIN, and its failures count against that PIN.
    const bool user = userType == CKU_USER;
    TokenProofs& proven = proofs[slotId];
    const CK_RV rv = TryPin(store, slotId, user ? PinRole::User : PinRole::So,
                            ProvingCheck(user ? proven.user : proven.so, pin, key));
    if (rv != CKR_OK) return rv;
    login.user = userType;
    login.tokenKey = std::move(key);
    return CKR_OK;
}

CK_RV CSimLibrary::Logout(CK_SESSION_HANDLE session) {
    const auto slotId = SlotOfSession(session);
    if (!slotId) return CKR_SESSION_HANDLE_INVALID;
    TokenLogin& login = logins[*slotId];
    if (!login.user) return CKR_USER_NOT_LOGGED_IN;
    login = TokenLogin{};
    return CKR_OK;
}

CK_RV CSimLibrary::InitPin(CK_SESSION_HANDLE session, ByteView pin) {
    const Session* found = sessions.Find(session);
    if (found == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!found->readWrite) return CKR_SESSION_READ_ONLY;
    const TokenLogin& login = logins[found->slotId];
    if (login.user != CKU_SO) return CKR_USER_NOT_LOGGED_IN;
    return UpdateToken(found->slotId, [&](VirtualToken& token) {
        if (token.userPin) return CKR_ZT_USER_PIN_ALREADY_INITIALIZED;
        return ResetUserPin(token, proofs[found->slotId], pin);
    });
}

// The PIN of whoever is logged in, the user PIN in a public session; and the maker's way of
// setting the user PIN: the SO logged in and no old PIN. An old PIN is a counted try.
CK_RV CSimLibrary::SetPin(CK_SESSION_HANDLE session, ByteView oldPin, ByteView newPin) {
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = SessionToken(session, token); rv != CKR_OK) return rv;
    const Session* found = sessions.Find(session);
    if (!found->readWrite) return CKR_SESSION_READ_ONLY;
    const TokenLogin& login = logins[found->slotId];
    const bool officer = login.user && *login.user != CKU_USER;
    TokenProofs& proven = proofs[found->slotId];
    if (officer && oldPin.empty()) {
        return UpdateToken(found->slotId,
                           [&](VirtualToken& held) { return ResetUserPin(held, proven, newPin); });
    }
    if (!officer && !token->userPin) return CKR_USER_PIN_NOT_INITIALIZED;
    if (const CK_RV rv = CheckPinLength(*token, newPin); rv != CKR_OK) return rv;
    SecureBytes key;
    return TryPin(store, found->slotId, officer ? PinRole::So : PinRole::User,
                  ProvingCheck(officer ? proven.so : proven.user, oldPin, key),
                  [&](VirtualToken& held) {
                      return officer ? ReplaceSoPin(held, proven.so, key, newPin)
                                     : WrapUserKey(held, proven.user, newPin, key);
                  });
}
