#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Cryptoki.h"
#include "P12Credential.h"

// A CP12Credential filled by hand: every field points into storage this object owns, and the
// pointers are taken back before the credential is destroyed, so its own release never sees them.
class CFilledCredential {
public:
    struct ChainEntry {
        std::string subject;
        std::string issuer;
    };

    // A credential that is not loaded: keys.cert stays null.
    CFilledCredential();
    // tag makes every component and certificate of this credential distinct from another's.
    CFilledCredential(CK_BYTE tag, std::string commonName, std::string issuer,
                      std::vector<ChainEntry> chain);
    ~CFilledCredential();
    CFilledCredential(const CFilledCredential&) = delete;
    CFilledCredential& operator=(const CFilledCredential&) = delete;

    const CP12Credential& Get() const { return credential; }
    void SetCommonName(std::string name);
    void SetPublicExponent(std::vector<CK_BYTE> exponent);

    // The seven components in template order: modulus, private exponent, primes, CRT values.
    std::vector<CK_BYTE> modulus, publicExponent, privateExponent, prime1, prime2, exponent1,
        exponent2, coefficient;
    std::vector<CK_BYTE> cert, serial;
    std::vector<std::vector<CK_BYTE>> chainDer, chainSerial;

private:
    void Point();

    CP12Credential credential;
    std::string commonName, subjectText, issuerText;
    std::vector<ChainEntry> chain;
};
