// Finding objects and reading their attributes.
#include <algorithm>
#include <span>

#include "ModuleCalls.h"
#include "ModuleGuard.h"
#include "ObjectAttributes.h"

namespace StandardCalls {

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

}  // namespace StandardCalls
