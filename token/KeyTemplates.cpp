/*
 * Builds the PKCS#11 attribute lists for a credential's private key, public key, certificate and
 * chain certificates. Small helpers turn a value, a flag or a text into an attribute that holds an
 * address and a length, never a copy. The key templates take their differences between identity
 * and utility keys from one flag, and the key certificate's list is the chain certificate's list
 * with a marker added.
 */
#include "KeyTemplates.h"

namespace {

const CK_OBJECT_CLASS PRIVATE_KEY_CLASS = CKO_PRIVATE_KEY;
const CK_OBJECT_CLASS PUBLIC_KEY_CLASS = CKO_PUBLIC_KEY;
const CK_OBJECT_CLASS CERTIFICATE_CLASS = CKO_CERTIFICATE;
const CK_KEY_TYPE RSA_KEY_TYPE = CKK_RSA;
const CK_CERTIFICATE_TYPE X509_CERTIFICATE_TYPE = CKC_X_509;
// Attributes store the address of these constants, so they need static storage; a local or a
// literal would be gone before the template is used.
const CK_BBOOL TRUE_VALUE = CK_TRUE;
const CK_BBOOL FALSE_VALUE = CK_FALSE;
// The same single byte goes on every object built here, so CKA_ID does not tell two credentials
// apart; the GUID text does.
const CK_BYTE OBJECT_ID = 0x7B;
const char SUBJECT_TEXT[] = "Subject";

// The library only reads a template; the standard's attribute type is merely not const.
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
    return CK_ATTRIBUTE{type, const_cast<void*>(value), length};
}

// Takes the address of the argument itself. Pass something that outlives the template, since a
// temporary also binds to the reference and would leave a dangling pointer.
template <typename T>
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const T& value) {
    return Attribute(type, &value, sizeof(T));
}

CK_ATTRIBUTE Flag(CK_ATTRIBUTE_TYPE type, bool on) {
    // Both branches are lvalues of one type, so the expression names one of the two constants and
    // its address stays valid. Writing CK_TRUE or CK_FALSE here would yield the address of a
    // temporary.
    return Attribute(type, on ? TRUE_VALUE : FALSE_VALUE);
}

CK_ATTRIBUTE Text(CK_ATTRIBUTE_TYPE type, const std::string& text) {
    // The length leaves out the terminating zero, so a five-character label is stored as five
    // bytes.
    return Attribute(type, text.data(), static_cast<CK_ULONG>(text.size()));
}

CK_ATTRIBUTE KeyMarker(bool isIdentity) {
    return Flag(isIdentity ? CKA_ZT_IDENTITY_KEY : CKA_ZT_UTILITY_KEY, true);
}

}  // namespace

std::vector<CK_ATTRIBUTE> PrivateKeyTemplate(const KeyObjectValues& values) {
    const CertAndKeys_tag& keys = values.keys;
    // An identity key may sign but not decrypt, and is readable as an object without a user login.
    // A utility key may do both and is private. CKA_SENSITIVE is set for either kind, so the
    // secret parts cannot be read back in plain text.
    const bool utility = !values.isIdentity;
    return {
        Attribute(CKA_CLASS, PRIVATE_KEY_CLASS),
        Attribute(CKA_KEY_TYPE, RSA_KEY_TYPE),
        Text(CKA_LABEL, values.label),
        Flag(CKA_SIGN, true),
        Attribute(CKA_MODULUS, keys.modulus, keys.modulusLen),
        Attribute(CKA_PUBLIC_EXPONENT, values.publicExponent.data, values.publicExponent.length),
        Attribute(CKA_PRIVATE_EXPONENT, keys.privateExponent, keys.privateExponentLen),
        Attribute(CKA_PRIME_1, keys.prime1, keys.prime1Len),
        Attribute(CKA_PRIME_2, keys.prime2, keys.prime2Len),
        Attribute(CKA_EXPONENT_1, keys.exponent1, keys.exponent1Len),
        Attribute(CKA_EXPONENT_2, keys.exponent2, keys.exponent2Len),
        Attribute(CKA_COEFFICIENT, keys.coefficient, keys.coefficientLen),
        Attribute(CKA_ID, OBJECT_ID),
        Text(CKA_ZT_GUID, values.guidText),
        Flag(CKA_TOKEN, true),
        Flag(CKA_PRIVATE, utility),
        Flag(CKA_SENSITIVE, true),
        Flag(CKA_DECRYPT, utility),
        KeyMarker(values.isIdentity),
    };
}

// The encrypt flag mirrors the private key's decrypt flag and must change together with it.
// Modulus, exponent, label and GUID text come from the same values as in the private template,
// which keeps the pair matching.
std::vector<CK_ATTRIBUTE> PublicKeyTemplate(const KeyObjectValues& values) {
    return {
        Attribute(CKA_CLASS, PUBLIC_KEY_CLASS),
        Attribute(CKA_KEY_TYPE, RSA_KEY_TYPE),
        Text(CKA_LABEL, values.label),
        Flag(CKA_WRAP, true),
        Attribute(CKA_MODULUS, values.keys.modulus, values.keys.modulusLen),
        Attribute(CKA_PUBLIC_EXPONENT, values.publicExponent.data, values.publicExponent.length),
        Attribute(CKA_ID, OBJECT_ID),
        Text(CKA_ZT_GUID, values.guidText),
        Flag(CKA_TOKEN, true),
        Flag(CKA_PRIVATE, false),
        Flag(CKA_ENCRYPT, !values.isIdentity),
        KeyMarker(values.isIdentity),
    };
}

// The chain certificate's attributes in the same order, plus the key marker.
std::vector<CK_ATTRIBUTE> KeyCertificateTemplate(const KeyObjectValues& values) {
    // A local is enough here: the template takes the pointer held in der, not the address of der.
    const DerBlock der{values.keys.cert, values.keys.certLen};
    std::vector<CK_ATTRIBUTE> attributes =
        ChainCertificateTemplate(values.label, values.certInfo, der, values.guidText);
    attributes.push_back(KeyMarker(values.isIdentity));
    return attributes;
}

std::vector<CK_ATTRIBUTE> ChainCertificateTemplate(const std::string& label,
                                                   const CertInfo& certInfo, const DerBlock& der,
                                                   const std::string& guidText) {
    return {
        Attribute(CKA_CLASS, CERTIFICATE_CLASS),
        Attribute(CKA_CERTIFICATE_TYPE, X509_CERTIFICATE_TYPE),
        Flag(CKA_TOKEN, true),
        Text(CKA_LABEL, label),
        Attribute(CKA_SERIAL_NUMBER, certInfo.serialNumber, certInfo.serialNumberLen),
        Attribute(CKA_SUBJECT, SUBJECT_TEXT, sizeof(SUBJECT_TEXT) - 1),
        Attribute(CKA_ID, OBJECT_ID),
        Attribute(CKA_VALUE, der.data, der.length),
        Text(CKA_ZT_GUID, guidText),
        Flag(CKA_PRIVATE, false),
    };
}
