// The standard module's entry points, libztck201-pkcs11.so. Each takes the module's lock, checks
// what only the C layer can check, and stops every exception at the boundary. Only
// C_GetFunctionList is exported; every other call is reached through its list.

#include <p11-kit/pkcs11.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "ModuleCore.h"
#include "ObjectAttributes.h"
#include "RsaOperation.h"

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list);

namespace {

constexpr std::string_view MANUFACTURER = "Zentaro";
constexpr std::string_view DESCRIPTION = "ztck201 software token";

// What one session is doing besides the token's own state.
struct SessionWork {
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    std::size_t next = 0;
    std::unique_ptr<CRsaOperation> sign;
    std::unique_ptr<CRsaOperation> decrypt;
};

struct ModuleState {
    std::unique_ptr<CModuleCore> core;
    std::map<CK_SESSION_HANDLE, SessionWork> work;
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

template <typename Call>
CK_RV Guarded(Call call) noexcept {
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

// A call on an open session, with what the token says of it and what the session is doing.
template <typename Call>
CK_RV OnSession(CK_SESSION_HANDLE session, Call call) noexcept {
    return Guarded([&](CModuleCore& core) {
        ModuleSessionState state;
        if (const CK_RV rv = core.SessionState(session, state); rv != CKR_OK) return rv;
        return call(core, state, module->work[session]);
    });
}

template <std::size_t N>
void BlankPadded(unsigned char (&field)[N], std::string_view text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

template <std::size_t N>
void CopyField(unsigned char (&field)[N], const std::array<std::uint8_t, N>& from) {
    std::memcpy(field, from.data(), N);
}

CK_VERSION Version(const ModuleVersion& version) {
    return {version.major, version.minor};
}

// A null pointer with a length is refused; a null pointer without one is empty.
bool ViewOf(const void* data, CK_ULONG length, ModuleBytes& view) {
    if (data == nullptr && length > 0) return false;
    view = ModuleBytes(static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : length);
    return true;
}

// The standard's way of answering a list into a caller's buffer.
template <typename T>
CK_RV AnswerList(const std::vector<T>& items, T* list, CK_ULONG* count) {
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_ULONG room = *count;
    *count = items.size();
    if (list == nullptr) return CKR_OK;
    if (room < items.size()) return CKR_BUFFER_TOO_SMALL;
    std::copy(items.begin(), items.end(), list);
    return CKR_OK;
}

const RsaMechanism* FindMechanism(CK_MECHANISM_TYPE type) {
    const auto mechanisms = RsaMechanisms();
    const auto found = std::find_if(mechanisms.begin(), mechanisms.end(),
                                    [type](const RsaMechanism& m) { return m.type == type; });
    return found == mechanisms.end() ? nullptr : &*found;
}

// Ends the operation when the call finished it or failed.
CK_RV Finished(std::unique_ptr<CRsaOperation>& operation, CK_RV rv, bool finished) {
    if (finished || (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL)) operation.reset();
    return rv;
}

// The key an operation of purpose may use: an RSA private key of the logged-in user's that is
// allowed to do it.
CK_RV StartOperation(CModuleCore& core, const ModuleSessionState& state, CK_SESSION_HANDLE session,
                     RsaPurpose purpose, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                     std::unique_ptr<CRsaOperation>& operation) {
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (operation) return CKR_OPERATION_ACTIVE;
    if (!state.userLoggedIn) return CKR_USER_NOT_LOGGED_IN;
    std::optional<StoredAttributes> attributes;
    if (const CK_RV rv = core.Attributes(session, key, attributes); rv != CKR_OK) return rv;
    if (!attributes) return CKR_KEY_HANDLE_INVALID;
    if (UlongAttribute(*attributes, CKA_CLASS) != CKO_PRIVATE_KEY ||
        UlongAttribute(*attributes, CKA_KEY_TYPE) != CKK_RSA) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (!FlagAttribute(*attributes, purpose == RsaPurpose::Sign ? CKA_SIGN : CKA_DECRYPT)) {
        return CKR_KEY_FUNCTION_NOT_PERMITTED;
    }
    ModuleKey rsaKey;
    if (const CK_RV rv = core.PrivateKey(session, key, rsaKey); rv != CKR_OK) return rv;
    if (!rsaKey) return CKR_KEY_HANDLE_INVALID;
    return CRsaOperation::Start(purpose, *mechanism, std::move(rsaKey), operation);
}

CK_RV Initialize(void* initArgs) {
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

CK_RV Finalize(void* reserved) {
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
    const std::lock_guard guard(moduleMutex);
    DropInheritedModule();
    if (!module) return CKR_CRYPTOKI_NOT_INITIALIZED;
    module.reset();
    return CKR_OK;
}

CK_RV GetInfo(CK_INFO_PTR info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    return Guarded([&](CModuleCore&) {
        *info = CK_INFO{};
        info->cryptokiVersion = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
        BlankPadded(info->manufacturerID, MANUFACTURER);
        BlankPadded(info->libraryDescription, DESCRIPTION);
        info->libraryVersion = {ZTCK201_VERSION_MAJOR, ZTCK201_VERSION_MINOR};
        return CKR_OK;
    });
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    return Guarded([&](CModuleCore& core) {
        if (count == nullptr) return CKR_ARGUMENTS_BAD;
        std::vector<ModuleUlong> found;
        if (const CK_RV rv = core.SlotList(found); rv != CKR_OK) return rv;
        return AnswerList<CK_SLOT_ID>(found, slots, count);
    });
}

CK_RV GetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info) {
    return Guarded([&](CModuleCore& core) {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        ModuleSlotInfo facts;
        if (const CK_RV rv = core.SlotInfo(slotId, facts); rv != CKR_OK) return rv;
        *info = CK_SLOT_INFO{};
        CopyField(info->slotDescription, facts.description);
        CopyField(info->manufacturerID, facts.manufacturer);
        info->flags = facts.flags;
        info->hardwareVersion = Version(facts.hardware);
        info->firmwareVersion = Version(facts.firmware);
        return CKR_OK;
    });
}

CK_RV GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info) {
    return Guarded([&](CModuleCore& core) {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        ModuleTokenInfo facts;
        if (const CK_RV rv = core.TokenInfo(slotId, facts); rv != CKR_OK) return rv;
        *info = CK_TOKEN_INFO{};
        CopyField(info->label, facts.label);
        CopyField(info->manufacturerID, facts.manufacturer);
        CopyField(info->model, facts.model);
        CopyField(info->serialNumber, facts.serial);
        info->flags = facts.flags;
        info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulSessionCount = facts.sessionCount;
        info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulRwSessionCount = facts.rwSessionCount;
        info->ulMaxPinLen = facts.maxPinLen;
        info->ulMinPinLen = facts.minPinLen;
        info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->hardwareVersion = Version(facts.hardware);
        info->firmwareVersion = Version(facts.firmware);
        BlankPadded(info->utcTime, "");
        return CKR_OK;
    });
}

CK_RV GetMechanismList(CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    return Guarded([&](CModuleCore& core) {
        ModuleSlotInfo facts;
        if (const CK_RV rv = core.SlotInfo(slotId, facts); rv != CKR_OK) return rv;
        std::vector<CK_MECHANISM_TYPE> types;
        for (const auto& mechanism : RsaMechanisms()) types.push_back(mechanism.type);
        return AnswerList(types, list, count);
    });
}

CK_RV GetMechanismInfo(CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    return Guarded([&](CModuleCore& core) {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        ModuleSlotInfo facts;
        if (const CK_RV rv = core.SlotInfo(slotId, facts); rv != CKR_OK) return rv;
        const RsaMechanism* mechanism = FindMechanism(type);
        if (mechanism == nullptr) return CKR_MECHANISM_INVALID;
        *info = CK_MECHANISM_INFO{RSA_MIN_BITS, RSA_MAX_BITS, mechanism->flags};
        return CKR_OK;
    });
}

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
        module->work[handle] = SessionWork{};
        *session = handle;
        return CKR_OK;
    });
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
    return Guarded([&](CModuleCore& core) {
        const CK_RV rv = core.CloseSession(session);
        if (rv == CKR_OK) module->work.erase(session);
        return rv;
    });
}

CK_RV CloseAllSessions(CK_SLOT_ID slotId) {
    return Guarded([&](CModuleCore& core) {
        const CK_RV rv = core.CloseAllSessions(slotId);
        std::erase_if(module->work, [&core](const auto& entry) {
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
            for (auto& [handle, work] : module->work) {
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

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR pattern, CK_ULONG count) {
    return OnSession(session, [&](CModuleCore& core, const ModuleSessionState&, SessionWork& work) {
        if (pattern == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
        const std::span<const CK_ATTRIBUTE> wanted(pattern, pattern == nullptr ? 0 : count);
        if (std::any_of(wanted.begin(), wanted.end(), [](const CK_ATTRIBUTE& a) {
                return a.pValue == nullptr && a.ulValueLen > 0;
            })) {
            return CKR_ARGUMENTS_BAD;
        }
        if (work.finding) return CKR_OPERATION_ACTIVE;
        std::vector<ModuleUlong> handles;
        if (const CK_RV rv = core.Objects(session, handles); rv != CKR_OK) return rv;
        work.found.clear();
        for (const ModuleUlong handle : handles) {
            std::optional<StoredAttributes> attributes;
            if (const CK_RV rv = core.Attributes(session, handle, attributes); rv != CKR_OK) {
                return rv;
            }
            if (attributes && MatchesTemplate(*attributes, wanted)) work.found.push_back(handle);
        }
        work.next = 0;
        work.finding = true;
        return CKR_OK;
    });
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                  CK_ULONG_PTR count) {
    return OnSession(session, [&](CModuleCore&, const ModuleSessionState&, SessionWork& work) {
        if (objects == nullptr || count == nullptr) return CKR_ARGUMENTS_BAD;
        if (!work.finding) return CKR_OPERATION_NOT_INITIALIZED;
        const std::size_t given = std::min<std::size_t>(maxCount, work.found.size() - work.next);
        std::copy_n(work.found.begin() + static_cast<std::ptrdiff_t>(work.next), given, objects);
        work.next += given;
        *count = given;
        return CKR_OK;
    });
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
    return OnSession(session, [&](CModuleCore&, const ModuleSessionState&, SessionWork& work) {
        if (!work.finding) return CKR_OPERATION_NOT_INITIALIZED;
        work.finding = false;
        work.found.clear();
        return CKR_OK;
    });
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR requests, CK_ULONG count) {
    return OnSession(session, [&](CModuleCore& core, const ModuleSessionState&, SessionWork&) {
        if (requests == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
        std::optional<StoredAttributes> attributes;
        if (const CK_RV rv = core.Attributes(session, object, attributes); rv != CKR_OK) return rv;
        if (!attributes) return CKR_OBJECT_HANDLE_INVALID;
        return FillAttributes(*attributes, std::span<CK_ATTRIBUTE>(requests, count));
    });
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return OnSession(session, [&](CModuleCore& core, const ModuleSessionState& state,
                                  SessionWork& work) {
        return StartOperation(core, state, session, RsaPurpose::Sign, mechanism, key, work.sign);
    });
}

CK_RV DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return OnSession(session,
                     [&](CModuleCore& core, const ModuleSessionState& state, SessionWork& work) {
                         return StartOperation(core, state, session, RsaPurpose::Decrypt, mechanism,
                                               key, work.decrypt);
                     });
}

// The single-part, update and final calls of an operation, the same for both purposes.
CK_RV WholeCall(CK_SESSION_HANDLE session, std::unique_ptr<CRsaOperation> SessionWork::*which,
                const void* data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return OnSession(session, [&](CModuleCore&, const ModuleSessionState&, SessionWork& work) {
        auto& operation = work.*which;
        if (!operation) return CKR_OPERATION_NOT_INITIALIZED;
        ModuleBytes view;
        bool finished = true;
        if (!ViewOf(data, length, view)) return Finished(operation, CKR_ARGUMENTS_BAD, true);
        const CK_RV rv = operation->Whole(view, out, outLength, finished);
        return Finished(operation, rv, finished);
    });
}

CK_RV UpdateCall(CK_SESSION_HANDLE session, std::unique_ptr<CRsaOperation> SessionWork::*which,
                 const void* part, CK_ULONG length) {
    return OnSession(session, [&](CModuleCore&, const ModuleSessionState&, SessionWork& work) {
        auto& operation = work.*which;
        if (!operation) return CKR_OPERATION_NOT_INITIALIZED;
        ModuleBytes view;
        if (!ViewOf(part, length, view)) return Finished(operation, CKR_ARGUMENTS_BAD, true);
        return Finished(operation, operation->Update(view), false);
    });
}

CK_RV FinalCall(CK_SESSION_HANDLE session, std::unique_ptr<CRsaOperation> SessionWork::*which,
                CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return OnSession(session, [&](CModuleCore&, const ModuleSessionState&, SessionWork& work) {
        auto& operation = work.*which;
        if (!operation) return CKR_OPERATION_NOT_INITIALIZED;
        bool finished = true;
        const CK_RV rv = operation->Finish(out, outLength, finished);
        return Finished(operation, rv, finished);
    });
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
    return WholeCall(session, &SessionWork::sign, data, length, signature, signatureLength);
}

CK_RV SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length) {
    return UpdateCall(session, &SessionWork::sign, part, length);
}

CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    return FinalCall(session, &SessionWork::sign, signature, signatureLength);
}

CK_RV Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted, CK_ULONG length, CK_BYTE_PTR data,
              CK_ULONG_PTR dataLength) {
    return WholeCall(session, &SessionWork::decrypt, encrypted, length, data, dataLength);
}

CK_RV DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLength) {
    // RSA gives nothing before the whole cryptogram is in.
    if (outLength != nullptr) *outLength = 0;
    (void)out;
    return UpdateCall(session, &SessionWork::decrypt, part, length);
}

CK_RV DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG_PTR dataLength) {
    return FinalCall(session, &SessionWork::decrypt, data, dataLength);
}

// Every call the module does not offer, with its own signature.
template <typename, CK_RV ANSWER = CKR_FUNCTION_NOT_SUPPORTED>
struct NotSupported;
template <typename... Args, CK_RV ANSWER>
struct NotSupported<CK_RV (*)(Args...), ANSWER> {
    static CK_RV Call(Args...) { return ANSWER; }
};

CK_FUNCTION_LIST MakeFunctionList() {
    CK_FUNCTION_LIST list{};
    list.version = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
#define ZTCK201_OFFERED(name) list.C_##name = name;
#define ZTCK201_REFUSED(name) list.C_##name = &NotSupported<CK_C_##name>::Call;
    ZTCK201_OFFERED(Initialize)
    ZTCK201_OFFERED(Finalize)
    ZTCK201_OFFERED(GetInfo)
    list.C_GetFunctionList = C_GetFunctionList;
    ZTCK201_OFFERED(GetSlotList)
    ZTCK201_OFFERED(GetSlotInfo)
    ZTCK201_OFFERED(GetTokenInfo)
    ZTCK201_OFFERED(GetMechanismList)
    ZTCK201_OFFERED(GetMechanismInfo)
    ZTCK201_REFUSED(InitToken)
    ZTCK201_REFUSED(InitPIN)
    ZTCK201_OFFERED(SetPIN)
    ZTCK201_OFFERED(OpenSession)
    ZTCK201_OFFERED(CloseSession)
    ZTCK201_OFFERED(CloseAllSessions)
    ZTCK201_OFFERED(GetSessionInfo)
    ZTCK201_REFUSED(GetOperationState)
    ZTCK201_REFUSED(SetOperationState)
    ZTCK201_OFFERED(Login)
    ZTCK201_OFFERED(Logout)
    ZTCK201_REFUSED(CreateObject)
    ZTCK201_REFUSED(CopyObject)
    ZTCK201_REFUSED(DestroyObject)
    ZTCK201_REFUSED(GetObjectSize)
    ZTCK201_OFFERED(GetAttributeValue)
    ZTCK201_REFUSED(SetAttributeValue)
    ZTCK201_OFFERED(FindObjectsInit)
    ZTCK201_OFFERED(FindObjects)
    ZTCK201_OFFERED(FindObjectsFinal)
    ZTCK201_REFUSED(EncryptInit)
    ZTCK201_REFUSED(Encrypt)
    ZTCK201_REFUSED(EncryptUpdate)
    ZTCK201_REFUSED(EncryptFinal)
    ZTCK201_OFFERED(DecryptInit)
    ZTCK201_OFFERED(Decrypt)
    ZTCK201_OFFERED(DecryptUpdate)
    ZTCK201_OFFERED(DecryptFinal)
    ZTCK201_REFUSED(DigestInit)
    ZTCK201_REFUSED(Digest)
    ZTCK201_REFUSED(DigestUpdate)
    ZTCK201_REFUSED(DigestKey)
    ZTCK201_REFUSED(DigestFinal)
    ZTCK201_OFFERED(SignInit)
    ZTCK201_OFFERED(Sign)
    ZTCK201_OFFERED(SignUpdate)
    ZTCK201_OFFERED(SignFinal)
    ZTCK201_REFUSED(SignRecoverInit)
    ZTCK201_REFUSED(SignRecover)
    ZTCK201_REFUSED(VerifyInit)
    ZTCK201_REFUSED(Verify)
    ZTCK201_REFUSED(VerifyUpdate)
    ZTCK201_REFUSED(VerifyFinal)
    ZTCK201_REFUSED(VerifyRecoverInit)
    ZTCK201_REFUSED(VerifyRecover)
    ZTCK201_REFUSED(DigestEncryptUpdate)
    ZTCK201_REFUSED(DecryptDigestUpdate)
    ZTCK201_REFUSED(SignEncryptUpdate)
    ZTCK201_REFUSED(DecryptVerifyUpdate)
    ZTCK201_REFUSED(GenerateKey)
    ZTCK201_REFUSED(GenerateKeyPair)
    ZTCK201_REFUSED(WrapKey)
    ZTCK201_REFUSED(UnwrapKey)
    ZTCK201_REFUSED(DeriveKey)
    // The token has no generator of its own (no CKF_RNG), which the standard answers so.
    list.C_SeedRandom = &NotSupported<CK_C_SeedRandom, CKR_RANDOM_NO_RNG>::Call;
    list.C_GenerateRandom = &NotSupported<CK_C_GenerateRandom, CKR_RANDOM_NO_RNG>::Call;
    ZTCK201_REFUSED(GetFunctionStatus)
    ZTCK201_REFUSED(CancelFunction)
    ZTCK201_REFUSED(WaitForSlotEvent)
#undef ZTCK201_OFFERED
#undef ZTCK201_REFUSED
    return list;
}

CK_FUNCTION_LIST functionList = MakeFunctionList();

}  // namespace

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    *list = &functionList;
    return CKR_OK;
}
