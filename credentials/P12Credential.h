#pragma once

#include <cstdint>

#include "CertificateReader.h"
#include "ztp12.h"

class CPrompter;

// The three calls of the PKCS#12 library, so tests can stand in for it.
struct Ztp12Functions {
    int32_t (*ParseP12File)(const char*, const char*, CertAndKeys_tag*) = nullptr;
    int32_t (*FreeP12Memory)(CertAndKeys_tag*) = nullptr;
    const char* (*DecodeP12ReturnCode)(int32_t) = nullptr;

    // The linked ztp12 library.
    static const Ztp12Functions& Library();
};

// One PKCS#12 credential: the parsed record, the key certificate and up to two further ones.
class CP12Credential {
public:
    static constexpr int CHAIN_CAPACITY = 16;

    explicit CP12Credential(CPrompter& prompter,
                            const Ztp12Functions& functions = Ztp12Functions::Library());
    virtual ~CP12Credential();
    CP12Credential(const CP12Credential&) = delete;
    CP12Credential& operator=(const CP12Credential&) = delete;

    bool Load(const char* displayName, const char* fileName, const char* password);
    void Clear();

    CertAndKeys_tag keys{};
    CertInfo certInfo{};
    std::int32_t chainCount = 0;
    DerBlock chainCerts[CHAIN_CAPACITY]{};
    CertInfo chainInfo[CHAIN_CAPACITY]{};

private:
    CPrompter& prompter;
    const Ztp12Functions& functions;
};
