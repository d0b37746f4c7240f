// Signatures and decryptions with the logged-in user's keys.
#include "ModuleCalls.h"
#include "ModuleGuard.h"
#include "ObjectAttributes.h"

namespace {

// A null pointer with a length is refused; a null pointer without one is empty.
bool ViewOf(const void* data, CK_ULONG length, ModuleBytes& view) {
    if (data == nullptr && length > 0) return false;
    view = ModuleBytes(static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : length);
    return true;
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

}  // namespace

namespace StandardCalls {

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

}  // namespace StandardCalls
