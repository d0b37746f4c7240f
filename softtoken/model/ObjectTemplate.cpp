/*
 * Turns a caller's creation template into a stored object and gives its values back. ReadTemplate
 * checks the attributes and sums them up in ObjectTraits; BuildStoredObject then needs those
 * traits, since the object class in them decides which values are sealed. OpenAttribute undoes a
 * seal only with the same user key, object handle and attribute type. IsPrivateObject works from
 * the stored attributes alone, without the traits.
 */
#include "ObjectTemplate.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "SealedValue.h"
#include "SimConstants.h"

namespace {

ByteView ValueOf(const CK_ATTRIBUTE& attribute) {
    return ByteView(static_cast<const std::uint8_t*>(attribute.pValue), attribute.ulValueLen);
}

// A sealed value belongs to one attribute of one object and opens nowhere else.
Bytes SealContext(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type) {
    // Handle first, then type, both in the machine's own width and byte order: two 8-byte values
    // give 16 bytes. Another order or width would leave values already sealed impossible to open.
    Bytes context(sizeof(handle) + sizeof(type));
    std::memcpy(context.data(), &handle, sizeof(handle));
    std::memcpy(context.data() + sizeof(handle), &type, sizeof(type));
    return context;
}

bool IsBooleanAttribute(CK_ATTRIBUTE_TYPE type) {
    return type == CKA_TOKEN || type == CKA_PRIVATE;
}

bool PrivateByDefault(CK_OBJECT_CLASS objectClass) {
    return objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
}

// The first fault in template order decides the code; a missing class is reported only when
// nothing else is wrong. A null pointer with length 0 passes as an empty value. ReadTemplate
// dereferences the class value without a test because its size is settled here.
CK_RV CheckAttributes(std::span<const CK_ATTRIBUTE> attributes) {
    std::set<CK_ATTRIBUTE_TYPE> seen;
    for (const auto& attribute : attributes) {
        if (attribute.pValue == nullptr && attribute.ulValueLen > 0) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        if (!seen.insert(attribute.type).second) return CKR_TEMPLATE_INCONSISTENT;
        if (attribute.type == CKA_CLASS && attribute.ulValueLen != sizeof(CK_ULONG)) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        if (IsBooleanAttribute(attribute.type) && attribute.ulValueLen != sizeof(CK_BBOOL)) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
    }
    return seen.contains(CKA_CLASS) ? CKR_OK : CKR_TEMPLATE_INCOMPLETE;
}

}  // namespace

// Any other length gives nothing. The bytes are copied because a caller's buffer need not be
// aligned for a CK_ULONG.
std::optional<CK_ULONG> UlongValue(ByteView value) {
    if (value.size() != sizeof(CK_ULONG)) return std::nullopt;
    CK_ULONG number = 0;
    std::memcpy(&number, value.data(), sizeof(number));
    return number;
}

bool IsSecretAttribute(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_PRIVATE_EXPONENT:
        case CKA_PRIME_1:
        case CKA_PRIME_2:
        case CKA_EXPONENT_1:
        case CKA_EXPONENT_2:
        case CKA_COEFFICIENT:
            return true;
        // CKA_VALUE is shared by several classes: a secret key's value is sealed, a certificate's
        // stays readable.
        case CKA_VALUE:
            return PrivateByDefault(objectClass);
        default:
            return false;
    }
}

CK_RV ReadTemplate(std::span<const CK_ATTRIBUTE> attributes, ObjectTraits& traits) {
    if (const CK_RV rv = CheckAttributes(attributes); rv != CKR_OK) return rv;
    traits = ObjectTraits{};
    std::optional<bool> privateFlag;
    // The class needs a pass of its own, as attributes come in any order: with CKA_VALUE before
    // CKA_CLASS, a single pass would judge the value by class 0 and miss that a secret key has
    // secrets.
    for (const auto& attribute : attributes) {
        if (attribute.type == CKA_CLASS) traits.objectClass = *UlongValue(ValueOf(attribute));
    }
    for (const auto& attribute : attributes) {
        // The length is tested before the first byte is read, so empty values are not touched. Any
        // nonzero byte counts as true.
        const bool flag = attribute.ulValueLen == 1 && ValueOf(attribute)[0] != CK_FALSE;
        if (attribute.type == CKA_TOKEN) traits.onToken = flag;
        if (attribute.type == CKA_PRIVATE) privateFlag = flag;
        if (IsSecretAttribute(traits.objectClass, attribute.type)) traits.hasSecrets = true;
    }
    traits.isPrivate = privateFlag.value_or(PrivateByDefault(traits.objectClass));
    return CKR_OK;
}

std::optional<StoredObject> BuildStoredObject(std::span<const CK_ATTRIBUTE> attributes,
                                              CK_OBJECT_HANDLE handle, const ObjectTraits& traits,
                                              ByteView userKey) {
    StoredObject object;
    object.handle = handle;
    for (const auto& attribute : attributes) {
        StoredAttribute stored;
        stored.type = attribute.type;
        // The length of the plain value, which the sealed bytes exceed.
        stored.size = attribute.ulValueLen;
        const ByteView value = ValueOf(attribute);
        if (IsSecretAttribute(traits.objectClass, attribute.type)) {
            auto sealed = SealValue(userKey, value, SealContext(handle, attribute.type));
            // One failed seal gives up the whole object, so none is returned with a secret missing
            // or in the clear.
            if (!sealed) return std::nullopt;
            stored.value = std::move(*sealed);
            stored.sealed = true;
        } else {
            stored.value.assign(value.begin(), value.end());
        }
        object.attributes.push_back(std::move(stored));
    }
    return object;
}

std::optional<SecureBytes> OpenAttribute(const StoredObject& object,
                                         const StoredAttribute& attribute, ByteView userKey) {
    if (!attribute.sealed) return SecureBytes(attribute.value.begin(), attribute.value.end());
    return OpenSealedValue(userKey, attribute.value, SealContext(object.handle, attribute.type));
}

// Sealed values outweigh the flag: a secret key created with CKA_PRIVATE false still counts as
// private. Without them the flag decides, and only without a flag does the class.
bool IsPrivateObject(const StoredObject& object) {
    if (std::any_of(object.attributes.begin(), object.attributes.end(),
                    [](const StoredAttribute& attribute) { return attribute.sealed; })) {
        return true;
    }
    if (const StoredAttribute* flag = object.Find(CKA_PRIVATE)) {
        return flag->value.size() == 1 && flag->value[0] != CK_FALSE;
    }
    const StoredAttribute* objectClass = object.Find(CKA_CLASS);
    const auto value = objectClass ? UlongValue(objectClass->value) : std::nullopt;
    return value && PrivateByDefault(*value);
}
