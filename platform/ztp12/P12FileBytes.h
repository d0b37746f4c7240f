#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes of one PKCS#12 file, wiped when released: a file without a password holds its key
// in the clear.
class CP12FileBytes {
public:
    CP12FileBytes() = default;
    ~CP12FileBytes();
    CP12FileBytes(const CP12FileBytes&) = delete;
    CP12FileBytes& operator=(const CP12FileBytes&) = delete;

    // ZTP12_OK, or the failure code that says why the file could not be read.
    std::int32_t Read(const char* fileName);
    // ZTP12_FILE_TRUNCATED when the outer DER element announces more bytes than the file holds,
    // else ZTP12_OK: whether the bytes are PKCS#12 is the decoder's question.
    std::int32_t CheckOuterElement() const;

    const unsigned char* Data() const {
        return reinterpret_cast<const unsigned char*>(bytes.data());
    }
    std::size_t Size() const { return bytes.size(); }

private:
    std::string bytes;
};
