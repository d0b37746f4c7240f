#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "credentials/P12Credential.h"
#include "token/Cryptoki.h"

// A CP12Credential filled by hand: every field points into storage this object owns, and the
// pointers are taken back before the credential is destroyed, so its own release never sees them.
class CTestCredential {
public:
    struct ChainEntry {
        std::string subject;
        std::string issuer;
    };

    // A credential that is not loaded: keys.cert stays null.
    CTestCredential();
    // tag makes every component and certificate of this credential distinct from another's.
    CTestCredential(CK_BYTE tag, std::string commonName, std::string issuer,
                    std::vector<ChainEntry> chain);
    ~CTestCredential();
    CTestCredential(const CTestCredential&) = delete;
    CTestCredential& operator=(const CTestCredential&) = delete;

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
