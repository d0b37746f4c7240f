#include <algorithm>
#include <cstring>

#include "FormatText.h"
#include "TokenEngine.h"

namespace {

constexpr std::size_t TOKEN_LABEL_FIELD_SIZE = 32;

}  // namespace

bool CTokenEngine::Fail(std::string& message, const char* format, CK_RV rv) {
    message = FormatText(format, ReturnCodeText(rv));
    return false;
}

bool CTokenEngine::InitTokenAndPins(std::string& message, CK_SLOT_ID slotId,
                                    CK_SESSION_HANDLE& session) {
    constexpr CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    lib->C_CloseAllSessions(slotId);

    CK_RV rv = lib->C_OpenSession(slotId, flags, nullptr, nullptr, &session);
    if (rv != CKR_OK) return Fail(message, "Unable to open cryptoki session %s", rv);
    rv = lib->C_CloseSession(session);
    session = NO_SESSION;
    if (rv != CKR_OK) return Fail(message, "Error closing cryptoki session %s", rv);

    // The label field of the standard: space-filled, no terminator, so the token keeps its label.
    CK_CHAR label[TOKEN_LABEL_FIELD_SIZE];
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, tokenLabel.data(), std::min(tokenLabel.size(), sizeof(label)));
    rv = lib->C_InitToken(slotId, PinBytes(soPin), PinLength(soPin), label);
    if (rv != CKR_OK) return Fail(message, "Unable to initialize token %s", rv);

    rv = lib->C_OpenSession(slotId, flags, nullptr, nullptr, &session);
    if (rv != CKR_OK) return Fail(message, "Unable to open cryptoki session %s", rv);
    rv = lib->C_Login(session, CKU_SO, PinBytes(soPin), PinLength(soPin));
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        return Fail(message, "Unable to login as SO %s", rv);
    }

    rv = lib->C_InitPIN(session, PinBytes(userPin), PinLength(userPin));
    if (rv == CKR_ZT_USER_PIN_ALREADY_INITIALIZED) {
        rv = lib->C_SetPIN(session, nullptr, 0, PinBytes(userPin), PinLength(userPin));
    }
    if (rv != CKR_OK) return Fail(message, "Unable to set Utility PIN %s", rv);

    rv = lib->C_Logout(session);
    if (rv != CKR_OK) return Fail(message, "Unable to logout as SO %s", rv);
    return true;
}
