// Sessions, the user's login and the user PIN.
#include "ModuleCalls.h"
#include "ModuleGuard.h"

namespace StandardCalls {

CK_RV OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, void*, CK_NOTIFY,
                  CK_SESSION_HANDLE_PTR session) {
    return Guarded([&](CModuleCore& core) {
        if (session == nullptr) return CKR_ARGUMENTS_BAD;
        if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        ModuleUlong handle = 0;
        const CK_RV rv = core.OpenSession(slotId, (flags & CKF_RW_SESSION) != 0, handle);
        // Another process kept the token for longer than a session is waited for.
        if (rv == CKR_SESSION_EXISTS) return CKR_SESSION_COUNT;
        if (rv != CKR_OK) return rv;
        Works()[handle] = SessionWork{};
        *session = handle;
        return CKR_OK;
    });
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
    return Guarded([&](CModuleCore& core) {
        const CK_RV rv = core.CloseSession(session);
        if (rv == CKR_OK) Works().erase(session);
        return rv;
    });
}

CK_RV CloseAllSessions(CK_SLOT_ID slotId) {
    return Guarded([&](CModuleCore& core) {
        const CK_RV rv = core.CloseAllSessions(slotId);
        std::erase_if(Works(), [&core](const auto& entry) {
            ModuleSessionState state;
            return core.SessionState(entry.first, state) != CKR_OK;
        });
        return rv;
    });
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    return OnSession(session, [&](CModuleCore&, const ModuleSessionState& state, SessionWork&) {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        *info = CK_SESSION_INFO{};
        info->slotID = state.slotId;
        if (state.readWrite) {
            info->state = state.userLoggedIn ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
        } else {
            info->state = state.userLoggedIn ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
        }
        info->flags = CKF_SERIAL_SESSION | (state.readWrite ? CKF_RW_SESSION : 0);
        return CKR_OK;
    });
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
            CK_ULONG pinLen) {
    return OnSession(session, [&](CModuleCore& core, const ModuleSessionState&, SessionWork&) {
        // No PIN is a try nobody meant: it is refused before it counts.
        if (pin == nullptr) return CKR_ARGUMENTS_BAD;
        // The SO's work is the contract library's; no operation asks for a context login.
        if (userType == CKU_CONTEXT_SPECIFIC) return CKR_OPERATION_NOT_INITIALIZED;
        if (userType != CKU_USER) return CKR_USER_TYPE_INVALID;
        return core.LoginUser(session, ModuleBytes(pin, pinLen));
    });
}

CK_RV Logout(CK_SESSION_HANDLE session) {
    return OnSession(
        session, [&](CModuleCore& core, const ModuleSessionState& state, SessionWork&) {
            const CK_RV rv = core.Logout(session);
            if (rv != CKR_OK) return rv;
            // The user's keys go with the login, from every session on the token.
            for (auto& [handle, work] : Works()) {
                ModuleSessionState other;
                if (core.SessionState(handle, other) == CKR_OK && other.slotId == state.slotId) {
                    work.sign.reset();
                    work.decrypt.reset();
                }
            }
            return CKR_OK;
        });
}

CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,
             CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) {
    return OnSession(session, [&](CModuleCore& core, const ModuleSessionState&, SessionWork&) {
        if (oldPin == nullptr || newPin == nullptr) return CKR_ARGUMENTS_BAD;
        return core.SetUserPin(session, ModuleBytes(oldPin, oldLen), ModuleBytes(newPin, newLen));
    });
}

}  // namespace StandardCalls
