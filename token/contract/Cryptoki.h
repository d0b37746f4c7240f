/*
 * Declares the types, packed structures and constants shared by the program and the token library.
 * They form a binary interface: field order, field widths and numeric values must match what the
 * library was built with, and the compiler can check only the sizes asserted below. Most of the
 * names are aliases of one 32-bit integer, so mixing up a slot, a session and a return code
 * compiles without complaint.
 */
#pragma once

// The token library speaks the 2.01 shapes of the standard with a 32-bit CK_ULONG and byte-packed
// structures, whatever the host's word size. These declarations are the program's own and cover
// only what it uses.

#include <cstdint>

using CK_BYTE = std::uint8_t;
using CK_CHAR = std::uint8_t;
using CK_UTF8CHAR = std::uint8_t;
using CK_BBOOL = std::uint8_t;
using CK_ULONG = std::uint32_t;
using CK_LONG = std::int32_t;
using CK_FLAGS = CK_ULONG;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_KEY_TYPE = CK_ULONG;
using CK_CERTIFICATE_TYPE = CK_ULONG;
using CK_NOTIFICATION = CK_ULONG;
using CK_NOTIFY = CK_RV (*)(CK_SESSION_HANDLE, CK_NOTIFICATION, void*);

// One byte wide, so an attribute that holds a CK_BBOOL has a length of 1.
inline constexpr CK_BBOOL CK_TRUE = 1;
inline constexpr CK_BBOOL CK_FALSE = 0;

#pragma pack(push, 1)

// Two single bytes, which keeps the packed structures that embed it free of padding.
struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};

// The text fields have no terminator in the standard and are padded with blanks, so read them by
// their size and not as C strings.
struct CK_SLOT_INFO {
    CK_CHAR slotDescription[64];
    CK_CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
};

// ulMaxPinLen stands before ulMinPinLen; swapping them would keep the size, pass the assertion and
// exchange the limits.
struct CK_TOKEN_INFO {
    CK_CHAR label[32];
    CK_CHAR manufacturerID[32];
    CK_CHAR model[16];
    CK_CHAR serialNumber[16];
    CK_FLAGS flags;
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    CK_CHAR utcTime[16];
};

// Packing matters here: with 8-byte pointers this takes 4 + 8 + 4 = 16 bytes, where natural
// alignment would give 24. An array of attributes laid out otherwise would be misread from the
// first pointer on.
struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    // Not owned by the attribute; the buffer must stay alive while the template is in use.
    void* pValue;
    CK_ULONG ulValueLen;
};

// Has the same packed layout as CK_ATTRIBUTE, with the pointer at offset 4.
struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    void* pParameter;
    CK_ULONG ulParameterLen;
};

#pragma pack(pop)

// 64 + 32 characters, 4 bytes of flags and two 2-byte versions make 104.
static_assert(sizeof(CK_SLOT_INFO) == 104);
// 96 characters of text, eleven 4-byte numbers, two versions and 16 characters of time make 96 +
// 44 + 4 + 16 = 160.
static_assert(sizeof(CK_TOKEN_INFO) == 160);

// Session flags.
inline constexpr CK_FLAGS CKF_RW_SESSION = 0x00000002;
// The standard requires this flag on every session; with CKF_RW_SESSION the value passed is 0x6.
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x00000004;

// User types; 2 is the maker's user type that logs in with the SO PIN.
inline constexpr CK_USER_TYPE CKU_SO = 0;
inline constexpr CK_USER_TYPE CKU_USER = 1;
inline constexpr CK_USER_TYPE CKU_ZT_PIN_FILE_USER = 2;

// Mechanisms.
inline constexpr CK_MECHANISM_TYPE CKM_SHA_1 = 0x00000220;

// Object classes, key and certificate types.
inline constexpr CK_OBJECT_CLASS CKO_DATA = 0;
// The one class whose CKA_VALUE is fingerprinted by WrittenRecord::Add.
inline constexpr CK_OBJECT_CLASS CKO_CERTIFICATE = 1;
inline constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 2;
inline constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 3;
inline constexpr CK_KEY_TYPE CKK_RSA = 0;
inline constexpr CK_CERTIFICATE_TYPE CKC_X_509 = 0;

// Attributes.
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x000;
inline constexpr CK_ATTRIBUTE_TYPE CKA_TOKEN = 0x001;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE = 0x002;
inline constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x003;
inline constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x011;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x080;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SERIAL_NUMBER = 0x082;
inline constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x100;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SUBJECT = 0x101;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SENSITIVE = 0x103;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ENCRYPT = 0x104;
inline constexpr CK_ATTRIBUTE_TYPE CKA_DECRYPT = 0x105;
inline constexpr CK_ATTRIBUTE_TYPE CKA_WRAP = 0x106;
inline constexpr CK_ATTRIBUTE_TYPE CKA_UNWRAP = 0x107;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SIGN = 0x108;
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS = 0x120;
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS_BITS = 0x121;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PUBLIC_EXPONENT = 0x122;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE_EXPONENT = 0x123;
// The two primes have an order: CKA_EXPONENT_1 belongs to the first and CKA_COEFFICIENT is the
// second's inverse modulo the first, so they cannot be swapped alone.
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIME_1 = 0x124;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIME_2 = 0x125;
inline constexpr CK_ATTRIBUTE_TYPE CKA_EXPONENT_1 = 0x126;
inline constexpr CK_ATTRIBUTE_TYPE CKA_EXPONENT_2 = 0x127;
inline constexpr CK_ATTRIBUTE_TYPE CKA_COEFFICIENT = 0x128;
// The top bit marks a maker's own range; the attributes below are this value plus a small number.
inline constexpr CK_ATTRIBUTE_TYPE CKA_VENDOR_DEFINED = 0x80000000;
// The maker's attributes: the credential's GUID text and the identity and utility key markers.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ZT_GUID = 0x80000008;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ZT_IDENTITY_KEY = 0x80000009;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ZT_UTILITY_KEY = 0x8000000A;

// Return codes used by name in the program (the full text table lives with the engine).
inline constexpr CK_RV CKR_OK = 0x000;
inline constexpr CK_RV CKR_SLOT_ID_INVALID = 0x003;
inline constexpr CK_RV CKR_GENERAL_ERROR = 0x005;
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 0x007;
inline constexpr CK_RV CKR_ATTRIBUTE_TYPE_INVALID = 0x012;
inline constexpr CK_RV CKR_ATTRIBUTE_VALUE_INVALID = 0x013;
inline constexpr CK_RV CKR_DATA_LEN_RANGE = 0x021;
inline constexpr CK_RV CKR_DEVICE_ERROR = 0x030;
inline constexpr CK_RV CKR_DEVICE_MEMORY = 0x031;
inline constexpr CK_RV CKR_MECHANISM_INVALID = 0x070;
inline constexpr CK_RV CKR_OPERATION_ACTIVE = 0x090;
inline constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x091;
// The one code that InitTokenAndPins reports as a refused SO PIN; a locked PIN counts as another
// failure.
inline constexpr CK_RV CKR_PIN_INCORRECT = 0x0A0;
inline constexpr CK_RV CKR_PIN_INVALID = 0x0A1;
inline constexpr CK_RV CKR_PIN_LEN_RANGE = 0x0A2;
inline constexpr CK_RV CKR_PIN_LOCKED = 0x0A4;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0x0B3;
inline constexpr CK_RV CKR_SESSION_READ_ONLY = 0x0B5;
// The standard's answer to C_InitToken while a session is still open.
inline constexpr CK_RV CKR_SESSION_EXISTS = 0x0B6;
inline constexpr CK_RV CKR_TEMPLATE_INCOMPLETE = 0x0D0;
inline constexpr CK_RV CKR_TEMPLATE_INCONSISTENT = 0x0D1;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0x0E0;
// InitTokenAndPins accepts this from C_Login as a success.
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
inline constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101;
inline constexpr CK_RV CKR_USER_PIN_NOT_INITIALIZED = 0x102;
inline constexpr CK_RV CKR_USER_TYPE_INVALID = 0x103;
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
inline constexpr CK_RV CKR_VENDOR_DEFINED = 0x80000000;
inline constexpr CK_RV CKR_ZT_INTERNAL_ERROR = 0x80000002;
inline constexpr CK_RV CKR_ZT_SO_NOT_LOGGED_IN = 0x80000003;
inline constexpr CK_RV CKR_ZT_ZSO_NOT_LOGGED_IN = 0x80000006;
// The same number as CKA_ZT_GUID. Codes and attributes are separate ranges, and only the place of
// use tells them apart.
inline constexpr CK_RV CKR_ZT_USER_PIN_ALREADY_INITIALIZED = 0x80000008;
