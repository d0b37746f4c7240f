#ifndef ZTP12_H
#define ZTP12_H

/* The PKCS#12 parsing library: decodes one file into the key's certificate, up to two further
   certificates and the RSA key components. C linkage, so any maker's build can take its place. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Eleven {pointer, length} pairs in this order; an absent item is a null pointer with length 0.
   Every block belongs to the library until FreeP12Memory. */
typedef struct CertAndKeys_tag {
    unsigned char* chainCert1;
    uint32_t chainCert1Len;
    unsigned char* chainCert2;
    uint32_t chainCert2Len;
    unsigned char* cert;
    uint32_t certLen;
    unsigned char* modulus;
    uint32_t modulusLen;
    unsigned char* publicExponent;
    uint32_t publicExponentLen;
    unsigned char* privateExponent;
    uint32_t privateExponentLen;
    unsigned char* prime1;
    uint32_t prime1Len;
    unsigned char* prime2;
    uint32_t prime2Len;
    unsigned char* exponent1;
    uint32_t exponent1Len;
    unsigned char* exponent2;
    uint32_t exponent2Len;
    unsigned char* coefficient;
    uint32_t coefficientLen;
} CertAndKeys_tag;

/* The failure codes of ParseP12File; DecodeP12ReturnCode words each for the operator. */
enum Ztp12ReturnCode {
    ZTP12_OK = 0,
    ZTP12_BAD_ARGUMENT = 1,
    ZTP12_FILE_NOT_FOUND = 2,
    ZTP12_FILE_UNREADABLE = 3,
    ZTP12_FILE_IS_DIRECTORY = 4,
    ZTP12_FILE_EMPTY = 5,
    ZTP12_FILE_TRUNCATED = 6,
    ZTP12_NOT_PKCS12 = 7,
    ZTP12_WRONG_PASSWORD = 8,
    ZTP12_LEGACY_UNAVAILABLE = 9,
    ZTP12_UNDECODABLE = 10,
    ZTP12_NO_PRIVATE_KEY = 11,
    ZTP12_NOT_RSA_KEY = 12,
    ZTP12_NO_KEY_CERTIFICATE = 13,
    ZTP12_INCOMPLETE_KEY = 14,
    ZTP12_OUT_OF_MEMORY = 15,
    ZTP12_OPENSSL_UNAVAILABLE = 16,
    ZTP12_FILE_TOO_LARGE = 17,
    ZTP12_NOT_REGULAR_FILE = 18,
    ZTP12_MORE_THAN_ONE_KEY = 19,
    ZTP12_LAST_CODE = ZTP12_MORE_THAN_ONE_KEY
};

/* Larger files are refused unread: a key with its certificates takes a few kilobytes. */
#define ZTP12_MAX_FILE_SIZE (16L * 1024 * 1024)

/* 0 on success; any other value is a failure code for DecodeP12ReturnCode. */
int32_t ParseP12File(const char* fileName, const char* password, CertAndKeys_tag* record);
/* Wipes and releases whatever ParseP12File put into the record; safe on an all-zero record. */
int32_t FreeP12Memory(CertAndKeys_tag* record);
/* A constant text for a failure code; never freed by the caller. */
const char* DecodeP12ReturnCode(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
