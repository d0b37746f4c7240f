#include "ModuleGuard.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <new>

namespace {

// The module between C_Initialize and C_Finalize.
struct ModuleState {
    std::unique_ptr<CModuleCore> core;
    SessionWorks work;
};

// One lock for the whole module: applications that pass CKF_OS_LOCKING_OK call it from many
// threads, and the token's state is one.
std::mutex moduleMutex;
std::unique_ptr<ModuleState> module;
// A forked child holds a copy of its parent's state and shares its slot locks, so it must
// initialise the module for itself.
pid_t moduleOwner = 0;
pid_t thisProcess = ::getpid();

[[maybe_unused]] const int FORK_GUARD =
    ::pthread_atfork([] { moduleMutex.lock(); }, [] { moduleMutex.unlock(); },
                     [] {
                         thisProcess = ::getpid();
                         moduleMutex.unlock();
                     });

void DropInheritedModule() {
    if (module && moduleOwner != thisProcess) module.reset();
}

}  // namespace

CK_RV Guarded(const ModuleCall& call) noexcept {
    try {
        const std::lock_guard guard(moduleMutex);
        DropInheritedModule();
        if (!module) return CKR_CRYPTOKI_NOT_INITIALIZED;
        module->core->BeginCall();
        return call(*module->core);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV OnSession(CK_SESSION_HANDLE session, const SessionCall& call) noexcept {
    return Guarded([&](CModuleCore& core) {
        ModuleSessionState state;
        if (const CK_RV rv = core.SessionState(session, state); rv != CKR_OK) return rv;
        return call(core, state, module->work[session]);
    });
}

SessionWorks& Works() {
    return module->work;
}

CK_RV InitializeModule(void* initArgs) {
    if (initArgs != nullptr) {
        const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
        if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
        const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                          (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
        if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
        // The module locks with the system's own mutex, so an application that allows only
        // its own locking functions cannot have it.
        if (given == 4 && (args->flags & CKF_OS_LOCKING_OK) == 0) return CKR_CANT_LOCK;
    }
    try {
        const std::lock_guard guard(moduleMutex);
        DropInheritedModule();
        if (module) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        auto made = std::make_unique<ModuleState>();
        made->core = CModuleCore::Open();
        if (!made->core) return CKR_FUNCTION_FAILED;
        module = std::move(made);
        moduleOwner = thisProcess;
        return CKR_OK;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV FinalizeModule(void* reserved) {
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
    const std::lock_guard guard(moduleMutex);
    DropInheritedModule();
    if (!module) return CKR_CRYPTOKI_NOT_INITIALIZED;
    module.reset();
    return CKR_OK;
}
