#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Cryptoki.h"
#include "OpenSslPtr.h"

// An RSA key with a self-signed certificate, and the token templates the program writes for it.
struct SimCredential {
    OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key;
    std::vector<CK_BYTE> certificate;                              // DER
    std::map<CK_ATTRIBUTE_TYPE, std::vector<CK_BYTE>> components;  // by attribute, big-endian

    std::string label = "Test Holder";

    // The identity key's templates, in the program's order; they point into this credential.
    std::vector<CK_ATTRIBUTE> PrivateKeyTemplate() const;
    std::vector<CK_ATTRIBUTE> CertificateTemplate() const;
};

SimCredential MakeSimCredential();
