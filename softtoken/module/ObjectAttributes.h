#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ModuleCore.h"

// A stored object seen as the standard's clients expect it: numbers in the host's CK_ULONG, the
// attributes a client asks for that the token never stored answered by the object's class, a
// certificate's names and serial number taken from the certificate itself, and no sealed value.

struct AttributeAnswer {
    CK_RV rv = CKR_OK;  // CKR_ATTRIBUTE_SENSITIVE or CKR_ATTRIBUTE_TYPE_INVALID when none
    std::vector<std::uint8_t> value;
};

AttributeAnswer StandardAttribute(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type);

std::optional<CK_ULONG> UlongAttribute(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type);
bool FlagAttribute(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type);

// C_FindObjects' test: every attribute of the template has exactly its value.
bool MatchesTemplate(const StoredAttributes& object, std::span<const CK_ATTRIBUTE> pattern);

// C_GetAttributeValue on one object: each attribute filled, or its length set to
// CK_UNAVAILABLE_INFORMATION with the reason in the answer.
CK_RV FillAttributes(const StoredAttributes& object, std::span<CK_ATTRIBUTE> requests);
