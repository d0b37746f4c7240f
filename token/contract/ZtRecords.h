#pragma once

// The maker's byte records. The program reserves these sizes and reads only the bytes named here;
// everything else in them belongs to the library.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Cryptoki.h"

inline constexpr std::size_t ZT_STATUS_RECORD_SIZE = 56;
inline constexpr std::size_t ZTIS_RECORD_SIZE = 66;
inline constexpr std::size_t SPIF_RECORD_SIZE = 50;
inline constexpr std::size_t UIS_RECORD_SIZE = 68;
inline constexpr std::size_t PIN_FILE_RECORD_SIZE = 150;

inline constexpr std::size_t ZT_STATUS_VERSION_OFFSET = 3;  // 16-bit, little-endian
inline constexpr std::size_t ZT_STATUS_TYPE_OFFSET = 34;
inline constexpr std::size_t ZTIS_SERIAL_OFFSET = 0;
inline constexpr std::size_t ZTIS_SERIAL_SIZE = 8;
inline constexpr std::size_t ZTIS_MAX_PIN_LEN_OFFSET = 48;
inline constexpr std::size_t SPIF_BAD_PIN_LIMIT_OFFSET = 6;
inline constexpr std::size_t SPIF_MIN_PIN_LEN_OFFSET = 7;
inline constexpr std::size_t UIS_LABEL_OFFSET = 0;
inline constexpr std::size_t UIS_LABEL_SIZE = 32;

// A PIN file record: the header, then the SHA-1 digests of the PIN and of its unblocking PINs.
inline constexpr std::size_t PIN_FILE_HEADER_SIZE = 10;
inline constexpr std::size_t PIN_FILE_MIN_LEN_OFFSET = 2;
inline constexpr std::size_t PIN_FILE_MAX_LEN_OFFSET = 3;
inline constexpr std::size_t PIN_FILE_COUNT_OFFSET = 4;
inline constexpr std::size_t PIN_FILE_BAD_PIN_LIMITS_OFFSET = 5;  // three bytes
inline constexpr std::size_t PIN_FILE_IDENTITY_FLAG_OFFSET = 8;
inline constexpr std::size_t PIN_FILE_DIGEST_SIZE = 20;
inline constexpr CK_ULONG PIN_FILE_MAX_ENTRIES =
    (PIN_FILE_RECORD_SIZE - PIN_FILE_HEADER_SIZE) / PIN_FILE_DIGEST_SIZE;
// Z_UPId_SetPIN's which.
inline constexpr CK_ULONG PIN_FILE_IDENTITY = 0;
inline constexpr CK_ULONG PIN_FILE_USER_UNBLOCKING = 1;

// A fixed-size text field of a record, ended early by a zero byte.
inline std::string RecordText(const CK_BYTE* field, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

#pragma pack(push, 1)

struct ZtStatusRecord {
    CK_BYTE bytes[ZT_STATUS_RECORD_SIZE];

    std::uint16_t VersionWord() const {
        return static_cast<std::uint16_t>(bytes[ZT_STATUS_VERSION_OFFSET] |
                                          (bytes[ZT_STATUS_VERSION_OFFSET + 1] << 8));
    }
    CK_BYTE TypeByte() const { return bytes[ZT_STATUS_TYPE_OFFSET]; }
};

struct ZtisRecord {
    CK_BYTE bytes[ZTIS_RECORD_SIZE];
    CK_BYTE MaxPinLen() const { return bytes[ZTIS_MAX_PIN_LEN_OFFSET]; }
    std::string SerialText() const {
        return RecordText(bytes + ZTIS_SERIAL_OFFSET, ZTIS_SERIAL_SIZE);
    }
};

struct SpifRecord {
    CK_BYTE bytes[SPIF_RECORD_SIZE];
    CK_BYTE BadPinLimit() const { return bytes[SPIF_BAD_PIN_LIMIT_OFFSET]; }
    CK_BYTE MinPinLen() const { return bytes[SPIF_MIN_PIN_LEN_OFFSET]; }
};

struct UisRecord {
    CK_BYTE bytes[UIS_RECORD_SIZE];
    std::string LabelText() const { return RecordText(bytes + UIS_LABEL_OFFSET, UIS_LABEL_SIZE); }
};

struct PinFileRecord {
    CK_BYTE bytes[PIN_FILE_RECORD_SIZE];
};

#pragma pack(pop)

// The PIN lengths a token itself takes, as its SPIF and ZTIS records give them. A MAX of zero is
// a token that gives no bounds.
struct TokenPinLengths {
    std::uint32_t minLength = 0;
    std::uint32_t maxLength = 0;
};

inline TokenPinLengths PinLengthsOf(const ZtisRecord& ztis, const SpifRecord& spif) {
    return {spif.MinPinLen(), ztis.MaxPinLen()};
}

static_assert(sizeof(ZtStatusRecord) == 56);
static_assert(sizeof(ZtisRecord) == 66);
static_assert(sizeof(SpifRecord) == 50);
static_assert(sizeof(UisRecord) == 68);
static_assert(sizeof(PinFileRecord) == 150);
