#pragma once

// The program's own reader for the DER certificates that PKCS#12 files carry: one fixed walk in
// X.509 order, a fixed set of tags, definite lengths of up to four bytes.

#include <cstdint>

inline constexpr std::int32_t CERT_OK = 2048;
inline constexpr std::int32_t CERT_INVALID_TAG = 518;
inline constexpr std::int32_t CERT_INDEFINITE_LENGTH = 1;
inline constexpr std::int32_t CERT_LENGTH_TOO_LONG = 2;
inline constexpr std::int32_t CERT_INVALID_ENCODING = 519;

struct DerBlock {
    const unsigned char* data = nullptr;
    std::uint32_t length = 0;
};

struct DerHeader {
    std::uint32_t tag = 0;
    std::uint32_t length = 0;
};

// Every block and text belongs to the record: ParseCertificate allocates, FreeCertInfo releases.
struct CertInfo {
    std::int32_t version = 0;
    unsigned char* issuerDer = nullptr;
    std::uint32_t issuerDerLen = 0;
    unsigned char* serialNumber = nullptr;
    std::uint32_t serialNumberLen = 0;
    std::int32_t algorithmCode = 0;
    char* subjectText = nullptr;
    char* subjectCommonName = nullptr;
    char* issuerText = nullptr;
    char notBefore[24] = {};
    char notAfter[24] = {};
    unsigned char* pubModulus = nullptr;
    std::int32_t pubModulusLen = 0;
    unsigned char* pubExponent = nullptr;
    std::int32_t pubExponentLen = 0;
    unsigned char* signature = nullptr;
    std::int32_t signatureLen = 0;
    unsigned char* publicKeyInfoDer = nullptr;
    std::uint32_t publicKeyInfoDerLen = 0;
    unsigned char* certDer = nullptr;
    std::uint32_t certDerLen = 0;
};

std::int32_t ParseCertificate(const DerBlock& input, CertInfo& info);
void FreeCertInfo(CertInfo& info);
// Also CERT_INVALID_ENCODING when the header, or the content it announces, runs past the block.
std::int32_t ReadTagLength(const DerBlock& data, std::int32_t& cursor, DerHeader& header);
bool IsValidTag(std::uint32_t tag);
std::uint32_t ReadBigEndian(const DerBlock& data, std::int32_t& cursor, std::int32_t n);
std::int32_t LookupOid(const unsigned char* bytes, std::uint32_t length);
