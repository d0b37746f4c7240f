#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "OpenSslPtr.h"

// Keys, certificates and PKCS#12 files made with OpenSSL for tests, so no opaque blobs are kept.
// Names default to PrintableString and validity to UTCTime, which the certificate reader needs.
namespace TestPki {

using KeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = OpenSslPtr<X509, X509_free>;
using Bytes = std::vector<unsigned char>;

// One name attribute; joinPrevious puts it into the RDN before it (a multi-valued RDN).
struct NameEntry {
    std::string type;  // short name or dotted identifier: "CN", "O", "2.5.4.42"
    std::string value;
    int stringType = V_ASN1_PRINTABLESTRING;
    bool joinPrevious = false;
};
using Name = std::vector<NameEntry>;

struct CertSpec {
    Name subject;
    std::string serialHex = "01";
    int version = 3;                          // 1, or 3 with basicConstraints and keyUsage
    std::string notBefore = "240101000000Z";  // 13 characters make a UTCTime, 15 a GeneralizedTime
    std::string notAfter = "340101000000Z";
    std::string digest = "SHA256";  // "SHA1", "MD5"; ignored for EC issuers
    bool rsaPss = false;            // sign with RSASSA-PSS: an AlgorithmIdentifier with parameters
    bool ca = false;
};

struct Credential {
    KeyPtr key;
    CertPtr cert;
};

KeyPtr MakeRsaKey(int bits = 1024);
KeyPtr MakeEcKey();

// The certificate of subjectKey, signed by the issuer's key, or by subjectKey without an issuer.
CertPtr MakeCertificate(const CertSpec& spec, EVP_PKEY* subjectKey,
                        const Credential* issuer = nullptr);
// A CA named CN=commonName,O=Mintrova Test; self-signed without an issuer.
Credential MakeCa(const std::string& commonName, const Credential* issuer = nullptr);
Credential IssueLeaf(const Credential& issuer, const std::string& commonName);

Bytes Der(const X509* cert);

enum class P12Cipher {
    Aes256,     // OpenSSL 3's defaults: AES-256-CBC with PBKDF2, SHA-256 MAC
    TripleDes,  // 3DES for key and certificates, SHA-1 MAC
    Legacy,     // RC2-40 certificates, 3DES key, SHA-1 MAC, as older tools wrote them
    None,       // neither encrypted nor protected by a MAC
};

struct P12Content {
    EVP_PKEY* key = nullptr;   // null: no key in the file
    X509* cert = nullptr;      // the key's certificate, stored first; null: none
    std::vector<X509*> chain;  // further certificates, in file order
};

// False when OpenSSL refuses to write the file.
bool WriteP12(const std::string& path, const P12Content& content, const std::string& password,
              P12Cipher cipher);

}  // namespace TestPki
