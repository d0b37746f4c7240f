#include "SimConstants.h"
#include "SimLibrary.h"

namespace {

bool FitsPinPolicy(const VirtualToken& token, ByteView pin) {
    return pin.size() >= token.minPinLen && pin.size() <= token.maxPinLen;
}

CK_RV SetUserPin(VirtualToken& token, ByteView pin, ByteView tokenKey) {
    if (!FitsPinPolicy(token, pin)) return CKR_PIN_LEN_RANGE;
    auto record = MakePinRecord(pin, tokenKey);
    if (!record) return CKR_GENERAL_ERROR;
    token.userPin = std::move(*record);
    return CKR_OK;
}

CK_RV ChangeSoPin(VirtualToken& token, ByteView oldPin, ByteView newPin) {
    SecureBytes tokenKey;
    if (const CK_RV rv = UnlockPinRecord(token.soPin, oldPin, tokenKey); rv != CKR_OK) return rv;
    auto record = MakePinRecord(newPin, tokenKey);
    if (!record) return CKR_GENERAL_ERROR;
    token.soPin = std::move(*record);
    return CKR_OK;
}

CK_RV ChangeUserPin(VirtualToken& token, ByteView oldPin, ByteView newPin) {
    if (!token.userPin) return CKR_USER_PIN_NOT_INITIALIZED;
    SecureBytes tokenKey;
    if (const CK_RV rv = UnlockPinRecord(*token.userPin, oldPin, tokenKey); rv != CKR_OK) {
        return rv;
    }
    return SetUserPin(token, newPin, tokenKey);
}

}  // namespace

CK_RV CSimLibrary::Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, ByteView pin) {
    const VirtualToken* token = nullptr;
    if (const CK_RV rv = SessionToken(session, token); rv != CKR_OK) return rv;
    if (userType > CKU_ZT_PIN_FILE_USER) return CKR_USER_TYPE_INVALID;
    TokenLogin& login = logins[*SlotOfSession(session)];
    if (login.user) {
        return *login.user == userType ? CKR_USER_ALREADY_LOGGED_IN
                                       : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    }
    // The maker's type 2 logs in with the SO PIN.
    const PinRecord* record = &token->soPin;
    if (userType == CKU_USER) {
        if (!token->userPin) return CKR_USER_PIN_NOT_INITIALIZED;
        record = &*token->userPin;
    }
    SecureBytes tokenKey;
    if (const CK_RV rv = UnlockPinRecord(*record, pin, tokenKey); rv != CKR_OK) return rv;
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
// setting the user PIN: the SO logged in and no old PIN.
CK_RV CSimLibrary::SetPin(CK_SESSION_HANDLE session, ByteView oldPin, ByteView newPin) {
    const Session* found = sessions.Find(session);
    if (found == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!found->readWrite) return CKR_SESSION_READ_ONLY;
    const TokenLogin& login = logins[found->slotId];
    const bool officer = login.user && *login.user != CKU_USER;
    return UpdateToken(found->slotId, [&](VirtualToken& token) {
        if (officer && oldPin.empty()) return SetUserPin(token, newPin, login.tokenKey);
        if (officer) return ChangeSoPin(token, oldPin, newPin);
        return ChangeUserPin(token, oldPin, newPin);
    });
}
