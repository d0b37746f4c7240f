// libFuzzer entry point for PKCS#12 import: the input is the file, handed to ParseP12File by name
// through an in-memory file, and loaded the way the personalize command loads it. Any input must
// end either in one failure code with an empty record and exactly one warning, or in a complete
// record whose certificates the reader took, without a crash, an over-read or a leak, and with
// OpenSSL's error queue as it was.
#include <openssl/err.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "FuzzCheck.h"
#include "P12Credential.h"
#include "Prompter.h"

namespace {

constexpr const char* PASSWORD = "fuzz";  // the password of every seed that has one

bool IsAllZero(const CertAndKeys_tag& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    return std::all_of(bytes, bytes + sizeof record, [](unsigned char b) { return b == 0; });
}

bool Holds(const unsigned char* data, std::uint32_t length) {
    return data != nullptr && length > 0;
}

// Field by field: the library owes nothing about the padding between them.
bool IsEmpty(const CertAndKeys_tag& r) {
    const std::pair<const unsigned char*, std::uint32_t> items[] = {
        {r.chainCert1, r.chainCert1Len},
        {r.chainCert2, r.chainCert2Len},
        {r.cert, r.certLen},
        {r.modulus, r.modulusLen},
        {r.publicExponent, r.publicExponentLen},
        {r.privateExponent, r.privateExponentLen},
        {r.prime1, r.prime1Len},
        {r.prime2, r.prime2Len},
        {r.exponent1, r.exponent1Len},
        {r.exponent2, r.exponent2Len},
        {r.coefficient, r.coefficientLen}};
    return std::all_of(std::begin(items), std::end(items),
                       [](const auto& item) { return item.first == nullptr && item.second == 0; });
}

// The library's promises, checked on every parse.
std::int32_t CheckedParse(const char* fileName, const char* password, CertAndKeys_tag* record) {
    Require(IsAllZero(*record));
    const std::int32_t rc = ParseP12File(fileName, password, record);
    Require(ERR_peek_error() == 0);
    Require(rc >= ZTP12_OK && rc <= ZTP12_LAST_CODE);
    if (rc != ZTP12_OK) {
        Require(IsEmpty(*record));
        return rc;
    }
    Require(Holds(record->cert, record->certLen) && Holds(record->modulus, record->modulusLen));
    Require(Holds(record->privateExponent, record->privateExponentLen));
    Require(Holds(record->prime1, record->prime1Len) && Holds(record->prime2, record->prime2Len));
    Require(Holds(record->exponent1, record->exponent1Len));
    Require(Holds(record->exponent2, record->exponent2Len));
    Require(Holds(record->coefficient, record->coefficientLen));
    Require((record->chainCert2 != nullptr) == (record->chainCert2Len > 0));
    Require(record->chainCert1 == nullptr || record->chainCert2 != nullptr);
    return rc;
}

std::int32_t CheckedFree(CertAndKeys_tag* record) {
    const std::int32_t rc = FreeP12Memory(record);
    Require(IsEmpty(*record));
    return rc;
}

const char* CheckedText(std::int32_t code) {
    const char* text = DecodeP12ReturnCode(code);
    Require(text != nullptr && *text != '\0');
    return text;
}

class CCountingPrompter : public CPrompter {
public:
    MessageAnswer ShowMessage(const std::string&, MessageIcon icon, MessageButtons) override {
        Require(icon == MessageIcon::Warning);
        ++messages;
        return MessageAnswer::Ok;
    }
    std::optional<std::string> ChooseOpenFile(const OpenFileRequest&) override {
        return std::nullopt;
    }

    int messages = 0;
};

// One in-memory file for the whole run, reached by name like any file on disk.
class CMemoryFile {
public:
    CMemoryFile() : fd(memfd_create("p12-fuzz", 0)), name("/proc/self/fd/" + std::to_string(fd)) {
        Require(fd >= 0);
    }

    const char* Write(const std::uint8_t* data, std::size_t size) {
        Require(ftruncate(fd, 0) == 0);
        Require(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
        return name.c_str();
    }

private:
    int fd;
    std::string name;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CMemoryFile file;
    static const Ztp12Functions checked{&CheckedParse, &CheckedFree, &CheckedText};
    const char* fileName = file.Write(data, size);
    CCountingPrompter prompter;
    {
        CP12Credential credential(prompter, checked);
        const bool loaded = credential.Load("Identity Key", fileName, PASSWORD);
        Require(prompter.messages == (loaded ? 0 : 1));
        if (loaded) {
            Require(credential.chainCount >= 0 && credential.chainCount <= 2);
            Require(credential.certInfo.certDerLen == credential.keys.certLen);
        }
    }
    Require(ERR_peek_error() == 0);
    return 0;
}
