/*
 * Answers attribute questions about one stored object as a standard client expects them.
 * StandardAttribute is the centre: it tries computed values first, then what the token stored,
 * then a default for the object's class. Matching a search template, filling a client's buffers
 * and reading a flag all go through it, so they agree on every value. UlongAttribute instead reads
 * stored values only, which lets the default and modulus code ask for an object's class without
 * calling back into StandardAttribute. Nothing here changes the object, and sealed values are
 * never copied out as answers.
 */
#include "ObjectAttributes.h"

#include <openssl/core_names.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "OpenSslPtr.h"

namespace {

using Certificate = OpenSslPtr<X509, X509_free>;
using Bytes = std::vector<std::uint8_t>;

// The token keeps what its contract's callers gave: numbers in four bytes.
constexpr std::size_t CONTRACT_ULONG_SIZE = 4;

// Only these types are widened. Four bytes under any other type, such as a label of four letters,
// must stay as they are. A new numeric attribute has to be added here, or clients get it in the
// contract's size.
bool IsUlongAttribute(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_CLASS:
        case CKA_KEY_TYPE:
        case CKA_CERTIFICATE_TYPE:
        case CKA_CERTIFICATE_CATEGORY:
        case CKA_JAVA_MIDP_SECURITY_DOMAIN:
        case CKA_MODULUS_BITS:
        case CKA_VALUE_LEN:
        case CKA_KEY_GEN_MECHANISM:
            return true;
        default:
            return false;
    }
}

// Gives the number in the host's byte order and word size, which is how a client reads a CK_ULONG
// from its buffer.
Bytes UlongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes FlagBytes(bool on) {
    return {static_cast<std::uint8_t>(on ? CK_TRUE : CK_FALSE)};
}

const StoredAttributeView* Find(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type) {
    const auto found =
        std::find_if(object.begin(), object.end(),
                     [type](const StoredAttributeView& a) { return a.type == type; });
    return found == object.end() ? nullptr : &*found;
}

// A modulus length of 2048 is stored on a little-endian machine as 00 08 00 00 and leaves here,
// where CK_ULONG has eight bytes, as 00 08 00 00 00 00 00 00. A numeric attribute of another
// length is passed on as stored.
std::optional<Bytes> StoredValue(const StoredAttributeView& stored) {
    if (IsUlongAttribute(stored.type) && stored.value.size() == CONTRACT_ULONG_SIZE) {
        std::uint32_t number = 0;
        std::memcpy(&number, stored.value.data(), sizeof number);
        return UlongBytes(number);
    }
    return Bytes(stored.value.begin(), stored.value.end());
}

// OpenSSL allocates the output itself when it is given a null pointer, so the buffer must be
// released with OPENSSL_free after the copy.
template <typename T, int (*ENCODE)(const T*, unsigned char**)>
Bytes Der(const T* value) {
    unsigned char* out = nullptr;
    const int length = value ? ENCODE(value, &out) : -1;
    if (length <= 0) return {};
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// The names and serial number the certificate itself holds, in their DER form.
std::optional<Bytes> CertificateField(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type) {
    // Returns nothing when the certificate is missing or does not parse, and the caller then falls
    // back to the stored attribute.
    const StoredAttributeView* der = Find(object, CKA_VALUE);
    if (der == nullptr) return std::nullopt;
    const unsigned char* cursor = der->value.data();
    const Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der->value.size())));
    if (!certificate) return std::nullopt;
    switch (type) {
        case CKA_SUBJECT:
            return Der<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(certificate.get()));
        case CKA_ISSUER:
            return Der<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(certificate.get()));
        // Any type other than the two names ends up as the serial number, so callers must first
        // ask IsCertificateField.
        default:
            return Der<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(certificate.get()));
    }
}

// The modulus of a key object, or of the key a certificate certifies.
std::optional<Bytes> ModulusOf(const StoredAttributes& object) {
    if (UlongAttribute(object, CKA_CLASS) != CKO_CERTIFICATE) {
        const StoredAttributeView* modulus = Find(object, CKA_MODULUS);
        // A sealed modulus is ciphertext, and an id computed from it would match no other object.
        if (modulus == nullptr || modulus->sealed) return std::nullopt;
        return Bytes(modulus->value.begin(), modulus->value.end());
    }
    const StoredAttributeView* der = Find(object, CKA_VALUE);
    if (der == nullptr) return std::nullopt;
    const unsigned char* cursor = der->value.data();
    const Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der->value.size())));
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    BIGNUM* n = nullptr;
    // Fails for a key that is not RSA, so such a certificate gets no computed id and keeps its
    // stored one.
    if (key == nullptr || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
        return std::nullopt;
    }
    // BN_bn2bin writes exactly BN_num_bytes bytes with no leading zero, whereas a stored modulus
    // may have one. PairId evens this out.
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    BN_free(n);
    return bytes;
}

// The maker's records give every object of a personalization one id, so clients that pair a
// key with its certificate and public key by id would pair them across key pairs. Clients see
// the id many tokens give: the SHA-1 of the modulus, shared by exactly one pair's objects.
std::optional<Bytes> PairId(const StoredAttributes& object) {
    auto modulus = ModulusOf(object);
    if (!modulus) return std::nullopt;
    // The number, not its encoding: a key and its certificate may pad it differently.
    modulus->erase(modulus->begin(),
                   std::find_if(modulus->begin(), modulus->end(), [](auto b) { return b != 0; }));
    Bytes id(SHA_DIGEST_LENGTH);
    SHA1(modulus->data(), modulus->size(), id.data());
    return id;
}

// Counts from the highest set bit, not from the stored length. For 00 80 followed by 255 more
// bytes, the zero is skipped, 256 digits remain, and 8 * 255 + 8 gives 2048. A missing or all-zero
// modulus gives 0.
CK_ULONG ModulusBits(const StoredAttributes& object) {
    const StoredAttributeView* modulus = Find(object, CKA_MODULUS);
    if (modulus == nullptr) return 0;
    ModuleBytes digits = modulus->value;
    while (!digits.empty() && digits.front() == 0) digits = digits.subspan(1);
    if (digits.empty()) return 0;
    CK_ULONG bits = 8 * (digits.size() - 1);
    for (unsigned top = digits.front(); top != 0; top >>= 1) ++bits;
    return bits;
}

// What every object answers for attributes its creator did not give.
std::optional<Bytes> CommonDefault(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_TOKEN:
            return FlagBytes(true);
        case CKA_PRIVATE:
            // By default only private keys are hidden; an object with sealed values never gets
            // this far for CKA_PRIVATE.
            return FlagBytes(objectClass == CKO_PRIVATE_KEY);
        case CKA_MODIFIABLE:
        case CKA_COPYABLE:
        case CKA_DESTROYABLE:
            return FlagBytes(false);
        case CKA_LABEL:
        case CKA_ID:
            return Bytes{};
        default:
            return std::nullopt;
    }
}

// Answers first what both kinds of key share, then splits by kind. The private branch returns in
// every case, so the list after it is for public keys alone.
std::optional<Bytes> KeyDefault(const StoredAttributes& object, CK_OBJECT_CLASS objectClass,
                                CK_ATTRIBUTE_TYPE type) {
    const bool isPrivate = objectClass == CKO_PRIVATE_KEY;
    switch (type) {
        case CKA_MODULUS_BITS:
            return UlongBytes(ModulusBits(object));
        case CKA_LOCAL:
        case CKA_DERIVE:
            return FlagBytes(false);
        case CKA_START_DATE:
        case CKA_END_DATE:
            return Bytes{};
        case CKA_KEY_GEN_MECHANISM:
            // The standard's mark for a mechanism that is not known, in keeping with CKA_LOCAL
            // being false: the key was not generated on the token.
            return UlongBytes(CK_UNAVAILABLE_INFORMATION);
        default:
            break;
    }
    if (isPrivate) {
        switch (type) {
            // Its key came from a file, so it was not always sensitive, but it never leaves.
            case CKA_SENSITIVE:
                return FlagBytes(true);
            case CKA_EXTRACTABLE:
            case CKA_ALWAYS_SENSITIVE:
            case CKA_NEVER_EXTRACTABLE:
            // These usages are false only when the record is silent; a stored flag is found before
            // any default is asked for.
            case CKA_SIGN:
            case CKA_DECRYPT:
            case CKA_SIGN_RECOVER:
            case CKA_UNWRAP:
            case CKA_ALWAYS_AUTHENTICATE:
            case CKA_WRAP_WITH_TRUSTED:
                return FlagBytes(false);
            default:
                return std::nullopt;
        }
    }
    switch (type) {
        case CKA_VERIFY:
            return FlagBytes(true);
        case CKA_ENCRYPT:
        case CKA_WRAP:
        case CKA_VERIFY_RECOVER:
        case CKA_TRUSTED:
            return FlagBytes(false);
        default:
            return std::nullopt;
    }
}

std::optional<Bytes> CertificateDefault(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_TRUSTED:
            return FlagBytes(false);
        case CKA_CERTIFICATE_CATEGORY:
        case CKA_JAVA_MIDP_SECURITY_DOMAIN:
            return UlongBytes(0);
        case CKA_START_DATE:
        case CKA_END_DATE:
        case CKA_URL:
        case CKA_HASH_OF_SUBJECT_PUBLIC_KEY:
        case CKA_HASH_OF_ISSUER_PUBLIC_KEY:
            return Bytes{};
        default:
            return std::nullopt;
    }
}

// An object without a readable class gets no defaults at all. The common table comes first, so a
// type listed there never reaches the class's own table.
std::optional<Bytes> DefaultValue(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type) {
    const auto objectClass = UlongAttribute(object, CKA_CLASS);
    if (!objectClass) return std::nullopt;
    if (auto common = CommonDefault(*objectClass, type)) return common;
    switch (*objectClass) {
        case CKO_PRIVATE_KEY:
        case CKO_PUBLIC_KEY:
            return KeyDefault(object, *objectClass, type);
        case CKO_CERTIFICATE:
            return CertificateDefault(type);
        default:
            return std::nullopt;
    }
}

bool IsCertificateField(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type) {
    return (type == CKA_SUBJECT || type == CKA_ISSUER || type == CKA_SERIAL_NUMBER) &&
           UlongAttribute(object, CKA_CLASS) == CKO_CERTIFICATE;
}

}  // namespace

// The order of the steps is the rule here. Computed answers must come before the stored value to
// replace it, and the sealed check must come before the defaults, so that a sealed attribute is
// refused and not answered with a made-up value.
AttributeAnswer StandardAttribute(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type) {
    // An object with sealed values is seen only after the user's login, whatever its flag says.
    if (type == CKA_PRIVATE && std::any_of(object.begin(), object.end(),
                                           [](const StoredAttributeView& a) { return a.sealed; })) {
        return {CKR_OK, FlagBytes(true)};
    }
    // Replaces a stored id whenever a modulus can be had. Without one, the stored id is used, and
    // failing that the empty default.
    if (type == CKA_ID) {
        if (auto id = PairId(object)) return {CKR_OK, std::move(*id)};
    }
    if (IsCertificateField(object, type)) {
        if (auto field = CertificateField(object, type)) return {CKR_OK, std::move(*field)};
    }
    if (const StoredAttributeView* stored = Find(object, type)) {
        // The attribute exists but its value stays inside, which is a different answer from the
        // invalid type given at the end.
        if (stored->sealed) return {CKR_ATTRIBUTE_SENSITIVE, {}};
        if (auto value = StoredValue(*stored)) return {CKR_OK, std::move(*value)};
    }
    if (auto value = DefaultValue(object, type)) return {CKR_OK, std::move(*value)};
    return {CKR_ATTRIBUTE_TYPE_INVALID, {}};
}

// Returns nothing unless the value has the size of a CK_ULONG after widening, so a four-byte value
// of a type missing from IsUlongAttribute is not read as a number where CK_ULONG has eight.
std::optional<CK_ULONG> UlongAttribute(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type) {
    const StoredAttributeView* stored = Find(object, type);
    const auto value = stored ? StoredValue(*stored) : std::nullopt;
    if (!value || value->size() != sizeof(CK_ULONG)) return std::nullopt;
    CK_ULONG number = 0;
    std::memcpy(&number, value->data(), sizeof number);
    return number;
}

// Defaults count here: a private key with no stored CKA_EXTRACTABLE gives false. A sealed, unknown
// or oddly sized value also gives false, so a caller cannot tell these from a flag that is off.
bool FlagAttribute(const StoredAttributes& object, CK_ATTRIBUTE_TYPE type) {
    const AttributeAnswer answer = StandardAttribute(object, type);
    return answer.rv == CKR_OK && answer.value.size() == 1 && answer.value[0] != CK_FALSE;
}

// An empty pattern matches every object, which is how a client asks for all of them. A sealed or
// unknown attribute never matches.
bool MatchesTemplate(const StoredAttributes& object, std::span<const CK_ATTRIBUTE> pattern) {
    return std::all_of(pattern.begin(), pattern.end(), [&](const CK_ATTRIBUTE& wanted) {
        const AttributeAnswer answer = StandardAttribute(object, wanted.type);
        // Lengths must agree exactly, so a value that merely begins with the wanted bytes is no
        // match.
        if (answer.rv != CKR_OK || answer.value.size() != wanted.ulValueLen) return false;
        return wanted.ulValueLen == 0 ||
               std::memcmp(answer.value.data(), wanted.pValue, wanted.ulValueLen) == 0;
    });
}

// Every request is handled even after one fails, so a client gets all it can in one call. With
// several failures the last one's code is returned: a sensitive attribute followed by a short
// buffer gives CKR_BUFFER_TOO_SMALL.
CK_RV FillAttributes(const StoredAttributes& object, std::span<CK_ATTRIBUTE> requests) {
    CK_RV result = CKR_OK;
    for (CK_ATTRIBUTE& request : requests) {
        const AttributeAnswer answer = StandardAttribute(object, request.type);
        CK_RV rv = answer.rv;
        // A null pointer is a question about the length, so it cannot be too small. It skips the
        // copy and receives only the size.
        if (rv == CKR_OK && request.pValue != nullptr && request.ulValueLen < answer.value.size()) {
            rv = CKR_BUFFER_TOO_SMALL;
        }
        if (rv != CKR_OK) {
            // Marks this entry as failed, so the client can tell which of its requests were
            // answered although the call returned an error.
            request.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = rv;
            continue;
        }
        if (request.pValue != nullptr && !answer.value.empty()) {
            std::memcpy(request.pValue, answer.value.data(), answer.value.size());
        }
        // Set to the true length also when the buffer was larger: a one-byte flag asked for with
        // eight bytes of room comes back with length 1.
        request.ulValueLen = answer.value.size();
    }
    return result;
}
