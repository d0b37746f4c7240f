/*
 * Creates an object from the caller's attributes, either in the session's own list or in the
 * stored token. The template is first read into traits, which decide whether the user must be
 * logged in and where the object goes.
 */
#include "ObjectTemplate.h"
#include "SimLibrary.h"

CK_RV CSimLibrary::CreateObject(CK_SESSION_HANDLE session, std::span<const CK_ATTRIBUTE> attributes,
                                CK_OBJECT_HANDLE* object) {
    Session* found = sessions.Find(session);
    if (found == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    if (!found->readWrite) return CKR_SESSION_READ_ONLY;
    ObjectTraits traits;
    if (const CK_RV rv = ReadTemplate(attributes, traits); rv != CKR_OK) return rv;
    // Key material is sealed under the user key, which only the user PIN unwraps.
    const TokenLogin& login = logins[found->slotId];
    if ((traits.isPrivate || traits.hasSecrets) && login.user != CKU_USER) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    // A session object stays in memory and does not go through the store; its handle number is
    // used up only when the build succeeds.
    if (!traits.onToken) {
        auto stored = BuildStoredObject(attributes, nextSessionObject, traits, login.tokenKey);
        if (!stored) return CKR_GENERAL_ERROR;
        found->objects.push_back(std::move(*stored));
        *object = nextSessionObject++;
        return CKR_OK;
    }
    CK_OBJECT_HANDLE handle = 0;
    const CK_RV rv = UpdateToken(found->slotId, [&](VirtualToken& token) {
        // The counter advances in the changed copy. With nextHandle at 7, a failed build drops the
        // copy and the next call gets 7 again.
        handle = token.nextHandle++;
        auto stored = BuildStoredObject(attributes, handle, traits, login.tokenKey);
        if (!stored) return CKR_GENERAL_ERROR;
        token.objects.push_back(std::move(*stored));
        return CKR_OK;
    });
    if (rv == CKR_OK) *object = handle;
    return rv;
}
