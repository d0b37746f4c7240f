/*
 * Loads a PKCS#12 file through a replaceable table of library calls, then parses the key
 * certificate and up to two chain certificates. The library's memory hangs off keys, and
 * chainCerts only points into it, while the CertInfo records own their copies. Clear releases both
 * kinds and runs before each load and on destruction.
 */
#include "P12Credential.h"

#include <cstring>

#include "FormatText.h"
#include "Prompter.h"

namespace {

const char* CertificateFailureSuffix(std::int32_t result) {
    switch (result) {
        case CERT_INVALID_TAG:
            return " (Invalid Tag)";
        case CERT_INVALID_ENCODING:
            return " (Invalid Encoding)";
        default:
            return " (Unrecognized error code)";
    }
}

bool HoldsBytes(const unsigned char* data, std::uint32_t length) {
    return data != nullptr && length > 0;
}

}  // namespace

const Ztp12Functions& Ztp12Functions::Library() {
    static const Ztp12Functions linked{&::ParseP12File, &::FreeP12Memory, &::DecodeP12ReturnCode};
    return linked;
}

// Byte for byte zero, the padding between the record's fields included, as Clear leaves it.
CP12Credential::CP12Credential(CPrompter& messages, const Ztp12Functions& library)
    : prompter(messages), functions(library) {
    std::memset(&keys, 0, sizeof keys);
}

CP12Credential::~CP12Credential() {
    Clear();
}

bool CP12Credential::Load(const char* displayName, const char* fileName, const char* password) {
    // Must come first: the library call and ParseCertificate overwrite pointers that would
    // otherwise leak.
    Clear();
    const std::int32_t rc = functions.ParseP12File(fileName, password, &keys);
    if (rc != 0) {
        ShowWarning(prompter, FormatText("Error Importing %s PKCS#12 File (%s)", displayName,
                                         functions.DecodeP12ReturnCode(rc)));
        return false;
    }

    // The slot at offset 8 comes first.
    chainCount = 0;
    if (HoldsBytes(keys.chainCert2, keys.chainCert2Len)) {
        // Entries are packed from index 0, so with only chainCert1 present it becomes entry 0.
        chainCerts[chainCount++] = {keys.chainCert2, keys.chainCert2Len};
    }
    if (HoldsBytes(keys.chainCert1, keys.chainCert1Len)) {
        chainCerts[chainCount++] = {keys.chainCert1, keys.chainCert1Len};
    }

    // A null or empty certificate reported as success fails the reader like any bad encoding.
    std::int32_t result = ParseCertificate({keys.cert, keys.certLen}, certInfo);
    if (result == CERT_OK) {
        std::int32_t parsed = 0;
        while (parsed < chainCount && parsed < CHAIN_CAPACITY &&
               HoldsBytes(chainCerts[parsed].data, chainCerts[parsed].length)) {
            result = ParseCertificate(chainCerts[parsed], chainInfo[parsed]);
            if (result != CERT_OK) break;
            ++parsed;
        }
        // Counts only the entries parsed successfully. One that failed may still hold allocations,
        // which Clear releases because it goes through the whole array.
        chainCount = parsed;
    }
    if (result == CERT_OK) return true;

    ShowWarning(prompter, FormatText("Error parsing cerificate in %s PKCS#12 File", displayName) +
                              CertificateFailureSuffix(result));
    return false;
}

void CP12Credential::Clear() {
    FreeCertInfo(certInfo);
    for (auto& info : chainInfo) FreeCertInfo(info);
    functions.FreeP12Memory(&keys);
    // Wipes the keys and leaves no old pointers, so the next Clear, at the latest in the
    // destructor, does not hand freed memory to the library.
    std::memset(&keys, 0, sizeof keys);
}
