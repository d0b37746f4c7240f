/*
 * Runs a whole personalization: PIN checks, token initialization, user unblocking PIN file, key
 * and certificate objects, identity PIN file. The steps share one session and one message, and the
 * first failure skips the rest but not the cleanup.
 */
#include <openssl/crypto.h>

#include "P12Credential.h"
#include "Prompter.h"
#include "TokenEngine.h"

namespace {

// A credential without a certificate counts as not supplied, and its objects are skipped without
// an error.
bool IsLoaded(const CP12Credential& credential) {
    return credential.keys.cert != nullptr;
}

}  // namespace

bool CTokenEngine::Personalize(CK_SLOT_ID slotId, const CP12Credential& identity,
                               const CP12Credential& utility, bool useCkuSoForPinFiles) {
    std::string message;
    soPinRefused = false;
    written.Clear();
    if (!CheckPinsBeforeWriting(message)) {
        ShowWarning(prompter, message);
        return false;
    }
    CK_SESSION_HANDLE session = NO_SESSION;
    bool done = false;

    if (InitTokenAndPins(message, slotId, session) &&
        WriteUserUnblockingPinFile(message, session, useCkuSoForPinFiles)) {
        // A skipped PIN file leaves the earlier login in place, so it is ended here before the
        // user logs in. If nobody is logged in, the call fails and its result is ignored.
        lib->C_Logout(session);
        const CK_RV rv = lib->C_Login(session, CKU_USER, PinBytes(userPin), PinLength(userPin));
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
            Fail(message, "Unable to login as User %s", rv);
        } else {
            done = (!IsLoaded(identity) || CreateKeyObjects(message, session, identity, true)) &&
                   (!IsLoaded(utility) || CreateKeyObjects(message, session, utility, false)) &&
                   WriteIdentityPinFile(message, session, useCkuSoForPinFiles);
            // Ends the user login, or fails quietly when the identity PIN file already did.
            lib->C_Logout(session);
        }
    }

    // Reached after success and failure alike; the handle still equals NO_SESSION if no session
    // was opened.
    if (session != NO_SESSION) lib->C_CloseSession(session);
    lib->C_CloseAllSessions(slotId);
    // Unsalted digests of short PINs are as good as the PINs.
    OPENSSL_cleanse(pinFileRecord.bytes, sizeof(pinFileRecord.bytes));
    if (!message.empty()) {
        ShowWarning(prompter, message);
        return false;
    }
    return done;
}
