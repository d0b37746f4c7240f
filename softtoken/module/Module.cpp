// The standard module's entry points, libztck201-pkcs11.so. Each takes the module's lock, checks
// what only the C layer can check, and stops every exception at the boundary (ModuleGuard.h).
// Only C_GetFunctionList is exported; every other call is reached through its list.

#include <p11-kit/pkcs11.h>

#include "ModuleCalls.h"
#include "ModuleGuard.h"

// This earlier declaration gives the function C linkage and default visibility, and the definition
// at the end inherits both, so it need not repeat them. An application looks the name up in the
// loaded library, so a mangled or hidden symbol would leave it with no way in.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list);

namespace {

// Every call the module does not offer, with its own signature.
template <typename, CK_RV ANSWER = CKR_FUNCTION_NOT_SUPPORTED>
struct NotSupported;
// Takes a CK_C_ pointer type apart, so each refusal has exactly the parameter list its entry needs
// without anyone writing it out. ANSWER keeps the default of the primary template unless the list
// names another code.
template <typename... Args, CK_RV ANSWER>
struct NotSupported<CK_RV (*)(Args...), ANSWER> {
    // The parameters have no names because none is read. No lock is taken either, so the answer is
    // the same before C_Initialize as after it.
    static CK_RV Call(Args...) { return ANSWER; }
};

// The list starts zeroed, so an entry without a line below would stay a null pointer, and a client
// calling it would crash. Refused calls need their line as much as offered ones.
CK_FUNCTION_LIST MakeFunctionList() {
    CK_FUNCTION_LIST list{};
    list.version = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
// GetInfo, for example, becomes list.C_GetInfo = StandardCalls::GetInfo. A function whose
// signature differs from the standard's does not compile here.
#define ZTCK201_OFFERED(name) list.C_##name = StandardCalls::name;
#define ZTCK201_REFUSED(name) list.C_##name = &NotSupported<CK_C_##name>::Call;
    // These two come from ModuleGuard.h instead of StandardCalls, as they create and drop the very
    // state a guarded call needs to find.
    list.C_Initialize = InitializeModule;
    list.C_Finalize = FinalizeModule;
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

// Built once while the library loads and shared by every caller. It is not const because the
// standard's call hands out a plain pointer to it.
CK_FUNCTION_LIST functionList = MakeFunctionList();

}  // namespace

// Needs neither the lock nor an initialised module: a client must get the list first to find
// C_Initialize in it.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    *list = &functionList;
    return CKR_OK;
}
