#include "P12FileBytes.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "ztp12.h"

namespace {

using FilePtr = std::unique_ptr<FILE, decltype(&std::fclose)>;

constexpr unsigned char DER_SEQUENCE = 0x30;
constexpr int ASN1_GET_OBJECT_ERROR = 0x80;

}  // namespace

CP12FileBytes::~CP12FileBytes() {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Read in one piece at the size the file reports, so no copy is left behind by a reallocation;
// anything but a regular file reads as empty.
std::int32_t CP12FileBytes::Read(const char* fileName) {
    FilePtr file(std::fopen(fileName, "rb"), &std::fclose);
    if (!file) {
        return errno == ENOENT || errno == ENOTDIR ? ZTP12_FILE_NOT_FOUND : ZTP12_FILE_UNREADABLE;
    }
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0) return ZTP12_FILE_UNREADABLE;
    if (S_ISDIR(status.st_mode)) return ZTP12_FILE_IS_DIRECTORY;
    if (!S_ISREG(status.st_mode) || status.st_size == 0) return ZTP12_FILE_EMPTY;
    if (status.st_size > ZTP12_MAX_FILE_SIZE) return ZTP12_FILE_TOO_LARGE;

    bytes.resize(static_cast<std::size_t>(status.st_size));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) return ZTP12_FILE_UNREADABLE;
    bytes.resize(got);
    return bytes.empty() ? ZTP12_FILE_EMPTY : ZTP12_OK;
}

std::int32_t CP12FileBytes::CheckOuterElement() const {
    if (bytes.empty() || bytes.front() != DER_SEQUENCE) return ZTP12_OK;
    const unsigned char* at = bytes.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    ERR_set_mark();
    const int result =
        ASN1_get_object(&at, &length, &tag, &tagClass, static_cast<long>(bytes.size()));
    ERR_pop_to_mark();
    return (result & ASN1_GET_OBJECT_ERROR) != 0 ? ZTP12_FILE_TRUNCATED : ZTP12_OK;
}
