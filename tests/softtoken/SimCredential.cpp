/*
 * Builds a throwaway RSA key with a certificate signed by that key, and turns them into attribute
 * templates for C_CreateObject. MakeSimCredential fills the credential once; the template methods
 * then only collect pointers to its buffers and to the constants here. The credential must
 * therefore stay alive, unmoved and unchanged while a template is in use.
 */
#include "SimCredential.h"

#include <openssl/evp.h>

#include "RsaComponents.h"
#include "TestPki.h"

namespace {

// Templates hold the addresses of these values, so they need static storage; locals would be gone
// when the template is returned.
constexpr CK_OBJECT_CLASS PRIVATE_KEY_CLASS = CKO_PRIVATE_KEY;
constexpr CK_OBJECT_CLASS CERTIFICATE_CLASS = CKO_CERTIFICATE;
constexpr CK_KEY_TYPE RSA_KEY_TYPE = CKK_RSA;
constexpr CK_CERTIFICATE_TYPE X509_TYPE = CKC_X_509;
constexpr CK_BBOOL TRUE_VALUE = CK_TRUE;
constexpr CK_BBOOL FALSE_VALUE = CK_FALSE;
constexpr CK_BYTE KEY_ID = 0x7B;
constexpr char GUID_TEXT[] = "01234567-89ab-cdef-0123-456789abcdef";

// Gives the number as big-endian bytes without leading zeros, so a 1024-bit modulus takes 128
// bytes and a small exponent only a few. OpenSSL allocates the number because the pointer starts
// null, which makes it ours to free; BN_clear_free also wipes it, as it may be a private
// component.
std::vector<CK_BYTE> BignumBytes(EVP_PKEY* key, const char* parameter) {
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, parameter, &number);
    std::vector<CK_BYTE> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_clear_free(number);
    return bytes;
}

CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* value, std::size_t length) {
    // CK_ATTRIBUTE has a non-const pointer because C_GetAttributeValue writes through it; the
    // const_cast suits templates that are only read.
    return {type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

// Takes the string's own buffer, so passing a temporary would leave a dangling pointer.
CK_ATTRIBUTE Text(CK_ATTRIBUTE_TYPE type, const std::string& text) {
    return Attribute(type, text.data(), text.size());
}

}  // namespace

SimCredential MakeSimCredential() {
    SimCredential credential;
    credential.key = TestPki::MakeRsaKey(1024);
    for (const auto& component : RSA_COMPONENTS) {
        credential.components[component.type] =
            BignumBytes(credential.key.get(), component.parameter);
    }
    TestPki::CertSpec spec;
    spec.subject = {{"CN", "Test Holder"}};
    credential.certificate =
        TestPki::Der(TestPki::MakeCertificate(spec, credential.key.get()).get());
    return credential;
}

std::vector<CK_ATTRIBUTE> SimCredential::PrivateKeyTemplate() const {
    std::vector<CK_ATTRIBUTE> attributes = {
        Attribute(CKA_CLASS, &PRIVATE_KEY_CLASS, sizeof(CK_OBJECT_CLASS)),
        Attribute(CKA_KEY_TYPE, &RSA_KEY_TYPE, sizeof(CK_KEY_TYPE)),
        Text(CKA_LABEL, label),
        Attribute(CKA_SIGN, &TRUE_VALUE, 1),
    };
    for (const auto& component : RSA_COMPONENTS) {
        // A component missing from the map makes at() throw, rather than giving a template with an
        // empty value.
        const auto& value = components.at(component.type);
        attributes.push_back(Attribute(component.type, value.data(), value.size()));
    }
    // The certificate template carries the same ID and GUID, which ties the two objects together.
    attributes.push_back(Attribute(CKA_ID, &KEY_ID, 1));
    // 36 is the length of the text without its terminating zero.
    attributes.push_back(Attribute(CKA_ZT_GUID, GUID_TEXT, 36));
    attributes.push_back(Attribute(CKA_TOKEN, &TRUE_VALUE, 1));
    attributes.push_back(Attribute(CKA_PRIVATE, &FALSE_VALUE, 1));
    attributes.push_back(Attribute(CKA_SENSITIVE, &TRUE_VALUE, 1));
    attributes.push_back(Attribute(CKA_DECRYPT, &FALSE_VALUE, 1));
    attributes.push_back(Attribute(CKA_ZT_IDENTITY_KEY, &TRUE_VALUE, 1));
    return attributes;
}

std::vector<CK_ATTRIBUTE> SimCredential::CertificateTemplate() const {
    return {
        Attribute(CKA_CLASS, &CERTIFICATE_CLASS, sizeof(CK_OBJECT_CLASS)),
        Attribute(CKA_CERTIFICATE_TYPE, &X509_TYPE, sizeof(CK_CERTIFICATE_TYPE)),
        Attribute(CKA_TOKEN, &TRUE_VALUE, 1),
        Text(CKA_LABEL, label),
        Attribute(CKA_SUBJECT, "Subject", 7),
        Attribute(CKA_ID, &KEY_ID, 1),
        Attribute(CKA_VALUE, certificate.data(), certificate.size()),
        Attribute(CKA_ZT_GUID, GUID_TEXT, 36),
        Attribute(CKA_PRIVATE, &FALSE_VALUE, 1),
        Attribute(CKA_ZT_IDENTITY_KEY, &TRUE_VALUE, 1),
    };
}
