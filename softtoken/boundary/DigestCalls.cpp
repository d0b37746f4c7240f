/*
 * Runs at most one SHA-1 digest per session, held as an OpenSSL context in the session itself.
 * DigestInit creates the context, DigestUpdate feeds it and DigestFinal writes the result and
 * frees it. A context that is present marks the operation as active, so a second DigestInit is
 * refused and the other two calls are refused without one.
 */
#include "SimConstants.h"
#include "SimLibrary.h"

CK_RV CSimLibrary::DigestInit(CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism) {
    Session* found = sessions.Find(session);
    if (found == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (found->digest) return CKR_OPERATION_ACTIVE;
    if (mechanism->mechanism != CKM_SHA_1) return CKR_MECHANISM_INVALID;
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
        return CKR_GENERAL_ERROR;
    }
    // Stored only once it is ready, so a failed start leaves no operation behind.
    found->digest = std::move(context);
    return CKR_OK;
}

// Any failure ends the operation, as the standard has it.
CK_RV CSimLibrary::DigestUpdate(CK_SESSION_HANDLE session, const CK_BYTE* part, CK_ULONG partLen) {
    Session* found = sessions.Find(session);
    if (found == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!found->digest) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv = CKR_OK;
    // A null part of length zero is accepted and adds nothing to the digest.
    if (part == nullptr && partLen > 0) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (partLen > 0 && EVP_DigestUpdate(found->digest.get(), part, partLen) != 1) {
        rv = CKR_GENERAL_ERROR;
    }
    if (rv != CKR_OK) found->digest.reset();
    return rv;
}

// Asking for the length, or offering too little room, leaves the operation active.
CK_RV CSimLibrary::DigestFinal(CK_SESSION_HANDLE session, CK_BYTE* digest, CK_ULONG* digestLen) {
    Session* found = sessions.Find(session);
    if (found == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!found->digest) return CKR_OPERATION_NOT_INITIALIZED;
    if (digestLen == nullptr) {
        found->digest.reset();
        return CKR_ARGUMENTS_BAD;
    }
    // The caller's room is read before the needed size overwrites it. A room of 10 gets that size
    // back with CKR_BUFFER_TOO_SMALL.
    const CK_ULONG room = *digestLen;
    *digestLen = SHA1_DIGEST_SIZE;
    if (digest == nullptr) return CKR_OK;
    if (room < SHA1_DIGEST_SIZE) return CKR_BUFFER_TOO_SMALL;
    const bool finished = EVP_DigestFinal_ex(found->digest.get(), digest, nullptr) == 1;
    found->digest.reset();
    return finished ? CKR_OK : CKR_GENERAL_ERROR;
}
