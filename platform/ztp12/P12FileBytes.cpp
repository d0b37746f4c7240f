/*
 * Loads a PKCS#12 file into memory, translating the file reader's outcome into a ZTP12 code, and
 * checks the outer length before decoding. Read comes first: CheckOuterElement sees only the
 * stored bytes and passes an empty buffer.
 */
#include "P12FileBytes.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "FileReading.h"
#include "ztp12.h"

namespace {

constexpr unsigned char DER_SEQUENCE = 0x30;
constexpr int ASN1_GET_OBJECT_ERROR = 0x80;

std::int32_t RefusalCode(FileRefusal refusal) {
    switch (refusal) {
        case FileRefusal::Folder:
            return ZTP12_FILE_IS_DIRECTORY;
        case FileRefusal::TooLarge:
            return ZTP12_FILE_TOO_LARGE;
        case FileRefusal::NotRegularFile:
            return ZTP12_NOT_REGULAR_FILE;
        case FileRefusal::None:
        case FileRefusal::SymbolicLink:
            break;
    }
    return ZTP12_FILE_UNREADABLE;
}

}  // namespace

CP12FileBytes::~CP12FileBytes() {
    // Capacity rather than size, so that bytes left beyond a shortened string are wiped too.
    OPENSSL_cleanse(bytes.data(), bytes.capacity());
}

// Anything but a regular file is refused unread: a device such as /dev/zero would otherwise
// read as empty or never end, and a FIFO would wait for a writer.
std::int32_t CP12FileBytes::Read(const char* fileName) {
    std::string error;
    FileRefusal refusal = FileRefusal::None;
    switch (ReadWholeFile(fileName, ZTP12_MAX_FILE_SIZE, bytes, error, LinkRule::Follow, refusal)) {
        case ReadOutcome::Read:
            return bytes.empty() ? ZTP12_FILE_EMPTY : ZTP12_OK;
        case ReadOutcome::Missing:
            return ZTP12_FILE_NOT_FOUND;
        case ReadOutcome::Refused:
            return RefusalCode(refusal);
        case ReadOutcome::Failed:
            break;
    }
    return ZTP12_FILE_UNREADABLE;
}

std::int32_t CP12FileBytes::CheckOuterElement() const {
    // Anything not starting with a SEQUENCE passes here, so the decoder reports it as not PKCS#12
    // instead of cut short.
    if (bytes.empty() || *Data() != DER_SEQUENCE) return ZTP12_OK;
    const unsigned char* at = Data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    // The mark lets the pop below drop whatever error this probe queues, leaving the caller's
    // earlier errors in place.
    ERR_set_mark();
    const int result =
        ASN1_get_object(&at, &length, &tag, &tagClass, static_cast<long>(bytes.size()));
    ERR_pop_to_mark();
    // A header 30 82 10 00 announces 4096 content bytes; in a file of 2000 bytes that sets the
    // error bit, giving ZTP12_FILE_TRUNCATED.
    return (result & ASN1_GET_OBJECT_ERROR) != 0 ? ZTP12_FILE_TRUNCATED : ZTP12_OK;
}
