// libFuzzer entry point for the certificate reader: any input must end in CERT_OK or
// CERT_INVALID_ENCODING without a crash, an over-read or a leak, and a read certificate must
// hold what the reader promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CertificateReader.h"
#include "FuzzCheck.h"

namespace {

void CheckReadCertificate(const CertInfo& info, std::size_t size) {
    Require(info.certDer != nullptr && info.certDerLen == size);
    Require(info.subjectText != nullptr && info.issuerText != nullptr);
    Require(info.subjectCommonName != nullptr);
    Require(std::strlen(info.subjectCommonName) <= 255);
    Require(std::strlen(info.notBefore) < sizeof info.notBefore);
    Require(std::strlen(info.notAfter) < sizeof info.notAfter);
    Require(info.issuerDerLen <= size && info.publicKeyInfoDerLen <= size);
    Require(info.pubModulusLen >= 0 && info.pubExponentLen >= 0 && info.signatureLen >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    const DerBlock input{data, static_cast<std::uint32_t>(size)};
    CertInfo info;
    const std::int32_t result = ParseCertificate(input, info);
    Require(result == CERT_OK || result == CERT_INVALID_ENCODING);
    if (result == CERT_OK) CheckReadCertificate(info, size);
    FreeCertInfo(info);

    // The header reader on its own, from every offset of the input.
    for (std::int32_t start = 0; static_cast<std::size_t>(start) < size && start < 64; ++start) {
        std::int32_t cursor = start;
        DerHeader header;
        if (ReadTagLength(input, cursor, header) == CERT_OK) {
            Require(cursor > start && static_cast<std::size_t>(cursor) + header.length <= size);
        }
    }
    LookupOid(data, static_cast<std::uint32_t>(size));
    return 0;
}
