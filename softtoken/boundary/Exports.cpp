// The library's C entry points. Each one takes the library lock, checks what only the C layer
// can check, answers a planned fault, and stops every exception at the boundary.

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <type_traits>

#include "FunctionTable.h"
#include "SimConstants.h"
#include "SimLibrary.h"

#define ZT_EXPORT_DECLARATION(name, ret, params) \
    __attribute__((visibility("default"))) ret name params;
extern "C" {
ZT_FUNCTION_LIST(ZT_EXPORT_DECLARATION)
}
#undef ZT_EXPORT_DECLARATION

// Every export has exactly the contract's signature.
#define ZT_CHECK_SIGNATURE(name, ret, params) \
    static_assert(std::is_same_v<decltype(&name), name##_t>, #name);
ZT_FUNCTION_LIST(ZT_CHECK_SIGNATURE)
#undef ZT_CHECK_SIGNATURE

namespace {

std::mutex libraryMutex;
std::unique_ptr<CSimLibrary> library;
// The process that initialised the library, and this one. A forked child shares its parent's
// locks and holds a copy of its state that nobody keeps current, so it must initialise the
// library for itself. This process is noted at each fork rather than asked for at every call.
pid_t libraryOwner = 0;
pid_t thisProcess = ::getpid();

// A fork while another thread holds the lock would leave the child's copy locked for ever.
[[maybe_unused]] const int FORK_GUARD =
    ::pthread_atfork([] { libraryMutex.lock(); }, [] { libraryMutex.unlock(); },
                     [] {
                         thisProcess = ::getpid();
                         libraryMutex.unlock();
                     });

bool IsInitialised() {
    return library && libraryOwner == thisProcess;
}

// A child's copy of its parent's library, its token keys included, goes; the parent's locks
// stay with the parent.
void DropInheritedLibrary() {
    if (library && libraryOwner != thisProcess) library.reset();
}

template <typename Call>
CK_RV Guarded(Call call) noexcept {
    try {
        const std::lock_guard guard(libraryMutex);
        if (!IsInitialised()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        library->BeginCall();
        return call(*library);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

template <typename Call>
CK_RV OnSlot(const char* name, CK_SLOT_ID slotId, Call call) noexcept {
    return Guarded([&](CSimLibrary& lib) {
        if (auto fault = lib.TakeFault(name, slotId)) return *fault;
        return call(lib);
    });
}

template <typename Call>
CK_RV OnSession(const char* name, CK_SESSION_HANDLE session, Call call) noexcept {
    return Guarded([&](CSimLibrary& lib) {
        const auto slotId = lib.SlotOfSession(session);
        if (!slotId) return CKR_SESSION_HANDLE_INVALID;
        if (auto fault = lib.TakeFault(name, *slotId)) return *fault;
        return call(lib);
    });
}

// A null pointer with a length is refused; a null pointer without one is empty.
bool ViewOf(const CK_CHAR* data, CK_ULONG length, ByteView& view) {
    if (data == nullptr && length > 0) return false;
    view = ByteView(data, data == nullptr ? 0 : length);
    return true;
}

}  // namespace

CK_RV C_Initialize(void*) {
    try {
        const std::lock_guard guard(libraryMutex);
        DropInheritedLibrary();
        if (library) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        auto made = std::make_unique<CSimLibrary>(CStatePaths::FromEnvironment());
        // A relative home or a state folder another user can change is refused before anything
        // is read or written.
        if (!made->CheckStateFolders()) return CKR_DEVICE_ERROR;
        library = std::move(made);
        libraryOwner = thisProcess;
        return CKR_OK;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV C_Finalize(void* reserved) {
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
    const std::lock_guard guard(libraryMutex);
    DropInheritedLibrary();
    if (!library) return CKR_CRYPTOKI_NOT_INITIALIZED;
    library.reset();
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID* slotList, CK_ULONG* count) {
    return Guarded([&](CSimLibrary& lib) { return lib.GetSlotList(slotList, count); });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO* info) {
    return OnSlot(__func__, slotId,
                  [&](CSimLibrary& lib) { return lib.GetSlotInfo(slotId, info); });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO* info) {
    return OnSlot(__func__, slotId,
                  [&](CSimLibrary& lib) { return lib.GetTokenInfo(slotId, info); });
}

CK_RV C_OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, void*, CK_NOTIFY,
                    CK_SESSION_HANDLE* session) {
    return OnSlot(__func__, slotId,
                  [&](CSimLibrary& lib) { return lib.OpenSession(slotId, flags, session); });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
    return OnSession(__func__, session,
                     [&](CSimLibrary& lib) { return lib.CloseSession(session); });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotId) {
    return OnSlot(__func__, slotId, [&](CSimLibrary& lib) { return lib.CloseAllSessions(slotId); });
}

CK_RV C_InitToken(CK_SLOT_ID slotId, const CK_CHAR* pin, CK_ULONG pinLen, const CK_CHAR* label) {
    return OnSlot(__func__, slotId, [&](CSimLibrary& lib) {
        ByteView soPin;
        if (!ViewOf(pin, pinLen, soPin)) return CKR_ARGUMENTS_BAD;
        return lib.InitToken(slotId, soPin, label);
    });
}

CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, const CK_CHAR* pin,
              CK_ULONG pinLen) {
    return OnSession(__func__, session, [&](CSimLibrary& lib) {
        ByteView view;
        if (!ViewOf(pin, pinLen, view)) return CKR_ARGUMENTS_BAD;
        return lib.Login(session, userType, view);
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE session) {
    return OnSession(__func__, session, [&](CSimLibrary& lib) { return lib.Logout(session); });
}

CK_RV C_InitPIN(CK_SESSION_HANDLE session, const CK_CHAR* pin, CK_ULONG pinLen) {
    return OnSession(__func__, session, [&](CSimLibrary& lib) {
        ByteView view;
        if (!ViewOf(pin, pinLen, view)) return CKR_ARGUMENTS_BAD;
        return lib.InitPin(session, view);
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE session, const CK_CHAR* oldPin, CK_ULONG oldLen,
               const CK_CHAR* newPin, CK_ULONG newLen) {
    return OnSession(__func__, session, [&](CSimLibrary& lib) {
        ByteView oldView;
        ByteView newView;
        if (!ViewOf(oldPin, oldLen, oldView) || !ViewOf(newPin, newLen, newView)) {
            return CKR_ARGUMENTS_BAD;
        }
        return lib.SetPin(session, oldView, newView);
    });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism) {
    return OnSession(__func__, session,
                     [&](CSimLibrary& lib) { return lib.DigestInit(session, mechanism); });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE session, const CK_BYTE* part, CK_ULONG partLen) {
    return OnSession(__func__, session,
                     [&](CSimLibrary& lib) { return lib.DigestUpdate(session, part, partLen); });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE* digest, CK_ULONG* digestLen) {
    return OnSession(__func__, session,
                     [&](CSimLibrary& lib) { return lib.DigestFinal(session, digest, digestLen); });
}

CK_RV C_CreateObject(CK_SESSION_HANDLE session, const CK_ATTRIBUTE* attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE* object) {
    return OnSession(__func__, session, [&](CSimLibrary& lib) {
        if (attributes == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
        const std::span<const CK_ATTRIBUTE> attributeList(attributes,
                                                          attributes == nullptr ? 0 : count);
        return lib.CreateObject(session, attributeList, object);
    });
}

// The status call answers non-zero for success and zero for any failure, not a return code; a
// planned fault answers its code as it is.
CK_ULONG Z_GetZtStatus2_0(CK_SLOT_ID slotId, ZtStatusRecord* record) {
    const char* name = __func__;
    CK_ULONG answer = 0;
    Guarded([&](CSimLibrary& lib) {
        if (auto fault = lib.TakeFault(name, slotId)) {
            answer = *fault;
        } else {
            answer = lib.GetZtStatus(slotId, record) == CKR_OK ? 1 : 0;
        }
        return CKR_OK;
    });
    return answer;
}

CK_RV Z_GetZTIS(CK_SESSION_HANDLE session, ZtisRecord* record) {
    return OnSession(__func__, session,
                     [&](CSimLibrary& lib) { return lib.GetZtis(session, record); });
}

CK_RV Z_GetSPIF(CK_SESSION_HANDLE session, SpifRecord* record) {
    return OnSession(__func__, session,
                     [&](CSimLibrary& lib) { return lib.GetSpif(session, record); });
}

CK_RV Z_GetUIS(CK_SESSION_HANDLE session, UisRecord* record) {
    return OnSession(__func__, session,
                     [&](CSimLibrary& lib) { return lib.GetUis(session, record); });
}

CK_RV Z_UPId_SetPIN(CK_SESSION_HANDLE session, const CK_BYTE* record, CK_ULONG entryCount,
                    CK_ULONG which) {
    return OnSession(__func__, session, [&](CSimLibrary& lib) {
        return lib.StorePinFile(session, record, entryCount, which);
    });
}
