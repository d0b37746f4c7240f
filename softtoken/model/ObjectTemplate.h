#pragma once

#include <optional>
#include <span>

#include "VirtualToken.h"

// What a creation template says about the object it makes.
struct ObjectTraits {
    CK_OBJECT_CLASS objectClass = 0;
    bool onToken = false;     // CKA_TOKEN; otherwise a session object
    bool isPrivate = false;   // CKA_PRIVATE, or the class's default
    bool hasSecrets = false;  // carries key material that is kept only sealed
};

// CKR_OK with the template's traits, or the standard code of its first fault.
CK_RV ReadTemplate(std::span<const CK_ATTRIBUTE> attributes, ObjectTraits& traits);

// Private key components, and the value of a private or secret key.
bool IsSecretAttribute(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type);

// Every attribute as given, in the given order; secret values sealed under userKey.
std::optional<StoredObject> BuildStoredObject(std::span<const CK_ATTRIBUTE> attributes,
                                              CK_OBJECT_HANDLE handle, const ObjectTraits& traits,
                                              ByteView userKey);

// The value of a sealed attribute of object, given the user key.
std::optional<SecureBytes> OpenAttribute(const StoredObject& object,
                                         const StoredAttribute& attribute, ByteView userKey);

// An object only the user may use: private by its flag or its class, or holding sealed values.
bool IsPrivateObject(const StoredObject& object);

// A CK_ULONG attribute value, as the caller's memory holds it.
std::optional<CK_ULONG> UlongValue(ByteView value);
