#include "SimConstants.h"
#include "SimLibrary.h"

namespace {

// Every PIN that is set, the SO's included, fits the token's bounds; the PIN is its bytes, so
// zero bytes count as any other.
CK_RV CheckPinLength(const VirtualToken& token, ByteView pin) {
    return pin.size() >= token.minPinLen && pin.size() <= token.maxPinLen ? CKR_OK
                                                                          : CKR_PIN_LEN_RANGE;
}

// A new record starts with no failures, so the SO setting the user PIN also unlocks it.
CK_RV SetUserPin(VirtualToken& token, ByteView pin, ByteView tokenKey) {
    if (const CK_RV rv = CheckPinLength(token, pin); rv != CKR_OK) return rv;
    auto record = MakePinRecord(pin, tokenKey, token.NewPinCost());
    if (!record) return CKR_GENERAL_ERROR;
    token.userPin = std::move(*record);
    return CKR_OK;
}

CK_RV SetSoPin(VirtualToken& token, ByteView pin, ByteView tokenKey) {
    auto record = MakePinRecord(pin, tokenKey, token.NewPinCost());
    if (!record) return CKR_GENERAL_ERROR;
    token.soPin = std::move(*record);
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
    SecureBytes tokenKey;
    // The maker's type 2 logs in with the SO PIN, and its failures count against that PIN.
    const PinRole role = userType == CKU_USER ? PinRole::User : PinRole::So;
    const CK_RV rv = TryPin(store, slotId, role, UnlockingCheck(pin, tokenKey));
    if (rv != CKR_OK) return rv;
    login.user = userType;
    login.tokenKey = std::move(tokenKey);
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
        return SetUserPin(token, pin, login.tokenKey);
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
    if (officer && oldPin.empty()) {
        return UpdateToken(found->slotId, [&](VirtualToken& held) {
            return SetUserPin(held, newPin, login.tokenKey);
        });
    }
    if (!officer && !token->userPin) return CKR_USER_PIN_NOT_INITIALIZED;
    if (const CK_RV rv = CheckPinLength(*token, newPin); rv != CKR_OK) return rv;
    SecureBytes tokenKey;
    return TryPin(store, found->slotId, officer ? PinRole::So : PinRole::User,
                  UnlockingCheck(oldPin, tokenKey), [&](VirtualToken& held) {
                      return officer ? SetSoPin(held, newPin, tokenKey)
                                     : SetUserPin(held, newPin, tokenKey);
                  });
}
