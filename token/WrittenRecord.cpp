/*
 * Turns an object's creation template into a record entry, keeping its class, label, GUID and, for
 * a certificate, a fingerprint.
 */
#include "WrittenRecord.h"

#include <cstring>

#include "Sha256Text.h"

void WrittenRecord::Add(const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    WrittenObject object;
    const CK_ATTRIBUTE* value = nullptr;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = attributes[i];
        const auto* bytes = static_cast<const char*>(a.pValue);
        // The size test keeps the copy within a value of exactly one class word.
        if (a.type == CKA_CLASS && a.ulValueLen == sizeof(CK_OBJECT_CLASS)) {
            std::memcpy(&object.objectClass, a.pValue, sizeof(CK_OBJECT_CLASS));
        } else if (a.type == CKA_LABEL) {
            object.label.assign(bytes, a.ulValueLen);
        } else if (a.type == CKA_ZT_GUID) {
            object.guid.assign(bytes, a.ulValueLen);
        } else if (a.type == CKA_VALUE) {
            // Only remembered here, since the class may follow the value in the template.
            value = &a;
        }
    }
    // Only a certificate's value is public; a key's is never looked at.
    if (object.objectClass == CKO_CERTIFICATE && value != nullptr) {
        object.sha256 = Sha256Text(value->pValue, value->ulValueLen);
    }
    objects.push_back(std::move(object));
}
