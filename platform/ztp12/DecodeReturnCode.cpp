/*
 * Turns a result code of the PKCS#12 reader into a fixed English phrase; the phrases are string
 * literals, so the caller never frees them.
 */
#include "ztp12.h"

extern "C" const char* DecodeP12ReturnCode(int32_t code) {
    switch (code) {
        case ZTP12_OK:
            return "no error";
        case ZTP12_BAD_ARGUMENT:
            return "no file name or no record was given";
        case ZTP12_FILE_NOT_FOUND:
            return "the file does not exist";
        case ZTP12_FILE_UNREADABLE:
            return "the file cannot be read";
        case ZTP12_FILE_IS_DIRECTORY:
            return "the name is a folder, not a file";
        case ZTP12_FILE_EMPTY:
            return "the file is empty";
        case ZTP12_FILE_TRUNCATED:
            return "the file is cut short";
        case ZTP12_NOT_PKCS12:
            return "the file is not a PKCS#12 file";
        // One phrase for both causes: a failed MAC check cannot tell them apart, and without a MAC
        // a wrong password shows only as a failed decryption.
        case ZTP12_WRONG_PASSWORD:
            return "wrong password or damaged file";
        // Takes precedence over the wrong-password code when the legacy provider did not load and
        // OpenSSL reported an unsupported algorithm.
        case ZTP12_LEGACY_UNAVAILABLE:
            return "the file uses old encryption that needs OpenSSL's legacy provider, which is "
                   "not installed";
        // Given only after a present MAC has accepted the password, so the password is not blamed.
        case ZTP12_UNDECODABLE:
            return "the file's contents cannot be decrypted or decoded";
        case ZTP12_NO_PRIVATE_KEY:
            return "the file holds no private key";
        case ZTP12_NOT_RSA_KEY:
            return "the file holds no RSA private key";
        // Also the answer when certificates are present but none matches the key.
        case ZTP12_NO_KEY_CERTIFICATE:
            return "the file holds no certificate for its private key";
        case ZTP12_INCOMPLETE_KEY:
            return "the RSA private key lacks some of its parts";
        case ZTP12_OUT_OF_MEMORY:
            return "not enough memory";
        case ZTP12_OPENSSL_UNAVAILABLE:
            return "OpenSSL's default provider cannot be loaded";
        // The limit is spelled out here, while the reading uses ZTP12_MAX_FILE_SIZE; change both
        // together.
        case ZTP12_FILE_TOO_LARGE:
            return "the file is larger than 16 MB, too large for a PKCS#12 file";
        case ZTP12_NOT_REGULAR_FILE:
            return "the name is a device or a pipe, not a regular file";
        case ZTP12_MORE_THAN_ONE_KEY:
            return "the file holds more than one private key; give a file with one key and its "
                   "certificates";
        default:
            return "unknown error of the PKCS#12 library";
    }
}
