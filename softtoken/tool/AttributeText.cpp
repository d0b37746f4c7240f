/*
 * Turns stored token attributes into JSON and that JSON into one line of text. DescribeAttribute
 * looks the type up in a table whose shape decides how the bytes are decoded, and
 * AttributeValueText then recognises the result by the key it finds. The two must therefore agree
 * on the keys value, text, hex, size and encrypted.
 */
#include "AttributeText.h"

#include <algorithm>
#include <iterator>

#include "FormatText.h"
#include "HexText.h"
#include "ObjectTemplate.h"
#include "SimConstants.h"

namespace {

// How the bytes of an attribute are shown. Hex is also the fallback for bytes that do not fit
// their shape.
enum class Shape { ClassName, KeyTypeName, CertificateTypeName, Flag, Text, Hex, Size };

struct AttributeName {
    CK_ATTRIBUTE_TYPE type;
    const char* name;
    Shape shape;
};

// Size is used where only the length should appear, as for CKA_VALUE and the private key
// components. A type that is not listed is shown in full as hexadecimal, unless it is sealed.
constexpr AttributeName ATTRIBUTE_NAMES[] = {
    {CKA_CLASS, "CKA_CLASS", Shape::ClassName},
    {CKA_TOKEN, "CKA_TOKEN", Shape::Flag},
    {CKA_PRIVATE, "CKA_PRIVATE", Shape::Flag},
    {CKA_LABEL, "CKA_LABEL", Shape::Text},
    {CKA_VALUE, "CKA_VALUE", Shape::Size},
    {CKA_CERTIFICATE_TYPE, "CKA_CERTIFICATE_TYPE", Shape::CertificateTypeName},
    {CKA_SERIAL_NUMBER, "CKA_SERIAL_NUMBER", Shape::Hex},
    {CKA_KEY_TYPE, "CKA_KEY_TYPE", Shape::KeyTypeName},
    {CKA_SUBJECT, "CKA_SUBJECT", Shape::Text},
    {CKA_ID, "CKA_ID", Shape::Hex},
    {CKA_SENSITIVE, "CKA_SENSITIVE", Shape::Flag},
    {CKA_ENCRYPT, "CKA_ENCRYPT", Shape::Flag},
    {CKA_DECRYPT, "CKA_DECRYPT", Shape::Flag},
    {CKA_WRAP, "CKA_WRAP", Shape::Flag},
    {CKA_UNWRAP, "CKA_UNWRAP", Shape::Flag},
    {CKA_SIGN, "CKA_SIGN", Shape::Flag},
    {CKA_MODULUS, "CKA_MODULUS", Shape::Size},
    {CKA_MODULUS_BITS, "CKA_MODULUS_BITS", Shape::Hex},
    {CKA_PUBLIC_EXPONENT, "CKA_PUBLIC_EXPONENT", Shape::Hex},
    {CKA_PRIVATE_EXPONENT, "CKA_PRIVATE_EXPONENT", Shape::Size},
    {CKA_PRIME_1, "CKA_PRIME_1", Shape::Size},
    {CKA_PRIME_2, "CKA_PRIME_2", Shape::Size},
    {CKA_EXPONENT_1, "CKA_EXPONENT_1", Shape::Size},
    {CKA_EXPONENT_2, "CKA_EXPONENT_2", Shape::Size},
    {CKA_COEFFICIENT, "CKA_COEFFICIENT", Shape::Size},
    {CKA_ZT_GUID, "CKA_ZT_GUID", Shape::Text},
    {CKA_ZT_IDENTITY_KEY, "CKA_ZT_IDENTITY_KEY", Shape::Flag},
    {CKA_ZT_UTILITY_KEY, "CKA_ZT_UTILITY_KEY", Shape::Flag},
};

struct NumberName {
    CK_ULONG value;
    const char* name;
};

constexpr NumberName CLASS_NAMES[] = {{CKO_DATA, "CKO_DATA"},
                                      {CKO_CERTIFICATE, "CKO_CERTIFICATE"},
                                      {CKO_PUBLIC_KEY, "CKO_PUBLIC_KEY"},
                                      {CKO_PRIVATE_KEY, "CKO_PRIVATE_KEY"},
                                      {CKO_SECRET_KEY, "CKO_SECRET_KEY"}};
constexpr NumberName KEY_TYPE_NAMES[] = {{CKK_RSA, "CKK_RSA"}};
constexpr NumberName CERTIFICATE_TYPE_NAMES[] = {{CKC_X_509, "CKC_X_509"}};

// The array size is deduced, so lists of different lengths share this code. A number without a
// name stays a number: a key type of 3 gives {"value": 3}, while CKK_RSA gives its name. Bytes
// that are no number are shown as hexadecimal.
template <std::size_t N>
nlohmann::json NumberValue(const NumberName (&names)[N], const Bytes& bytes) {
    const auto number = UlongValue(bytes);
    if (!number) return {{"hex", HexText(bytes)}};
    const auto found = std::find_if(std::begin(names), std::end(names),
                                    [&](const NumberName& n) { return n.value == *number; });
    if (found == std::end(names)) return {{"value", *number}};
    return {{"value", found->name}};
}

// Plain ASCII only, so a label with an accented letter is shown as hexadecimal. An empty value
// passes and becomes an empty text.
bool IsPrintable(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// A case that breaks out of the switch ends in the hexadecimal form below, so malformed data stays
// visible instead of being dropped.
nlohmann::json DecodedValue(Shape shape, const Bytes& bytes) {
    switch (shape) {
        case Shape::ClassName:
            return NumberValue(CLASS_NAMES, bytes);
        case Shape::KeyTypeName:
            return NumberValue(KEY_TYPE_NAMES, bytes);
        case Shape::CertificateTypeName:
            return NumberValue(CERTIFICATE_TYPE_NAMES, bytes);
        case Shape::Flag:
            // Any nonzero byte counts as true; a flag of no bytes or of several is not
            // interpreted.
            if (bytes.size() == 1) return {{"value", bytes[0] != CK_FALSE}};
            break;
        case Shape::Text:
            if (IsPrintable(bytes)) return {{"text", std::string(bytes.begin(), bytes.end())}};
            break;
        case Shape::Size:
            return {{"size", bytes.size()}};
        case Shape::Hex:
            break;
    }
    return {{"hex", HexText(bytes)}};
}

}  // namespace

nlohmann::json DescribeAttribute(const StoredAttribute& attribute) {
    const auto known =
        std::find_if(std::begin(ATTRIBUTE_NAMES), std::end(ATTRIBUTE_NAMES),
                     [&](const AttributeName& n) { return n.type == attribute.type; });
    const bool isKnown = known != std::end(ATTRIBUTE_NAMES);
    nlohmann::json described = {{"type", attribute.type}};
    // For an unlisted type the name is its number, so 0x12 becomes 0x00000012. The cast keeps the
    // low 32 bits; "type" still holds the whole number.
    described["name"] = isKnown ? std::string(known->name)
                                : FormatText("0x%08X", static_cast<unsigned>(attribute.type));
    // Decided before the shape is looked at: a sealed value is described by its recorded size
    // alone, even if its type would normally show text or a flag.
    if (attribute.sealed) {
        described["size"] = attribute.size;
        described["encrypted"] = true;
        return described;
    }
    // The decoded keys never include "type" or "name", so the merge overwrites nothing.
    described.update(DecodedValue(isKnown ? known->shape : Shape::Hex, attribute.value));
    return described;
}

// Expects an object made by DescribeAttribute: if size, text and hex are all absent, "value" must
// be there, since a constant JSON object cannot be indexed by a missing key.
std::string AttributeValueText(const nlohmann::json& described) {
    // Covers both plain and sealed sizes: 256 gives "256 bytes", or "256 bytes, encrypted" when
    // the mark is present.
    if (described.contains("size")) {
        std::string text = std::to_string(described["size"].get<std::size_t>()) + " bytes";
        return described.contains("encrypted") ? text + ", encrypted" : text;
    }
    if (described.contains("text")) return "\"" + described["text"].get<std::string>() + "\"";
    if (described.contains("hex")) {
        const auto hex = described["hex"].get<std::string>();
        // An attribute without bytes would otherwise print as nothing at all.
        return hex.empty() ? "empty" : hex;
    }
    const auto& value = described["value"];
    // What is left is a flag, a name or a number without a name; the type held in the JSON tells
    // which.
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_string()) return value.get<std::string>();
    return std::to_string(value.get<CK_ULONG>());
}
