#pragma once

// What every entry point of the standard module shares: the module's state between C_Initialize
// and C_Finalize, and the guard each call takes.

#include <p11-kit/pkcs11.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ModuleCore.h"
#include "RsaOperation.h"

// What one session is doing besides the token's own state.
struct SessionWork {
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    std::size_t next = 0;
    std::unique_ptr<CRsaOperation> sign;
    std::unique_ptr<CRsaOperation> decrypt;
};

using SessionWorks = std::map<CK_SESSION_HANDLE, SessionWork>;
using ModuleCall = std::function<CK_RV(CModuleCore&)>;
using SessionCall = std::function<CK_RV(CModuleCore&, const ModuleSessionState&, SessionWork&)>;

// C_Initialize and C_Finalize.
CK_RV InitializeModule(void* initArgs);
CK_RV FinalizeModule(void* reserved);

// Runs call under the module's lock on this process's initialised module, and stops every
// exception at the boundary.
CK_RV Guarded(const ModuleCall& call) noexcept;
// A call on an open session, with what the token says of it and what the session is doing.
CK_RV OnSession(CK_SESSION_HANDLE session, const SessionCall& call) noexcept;
// What the sessions are doing; only within a guarded call.
SessionWorks& Works();
