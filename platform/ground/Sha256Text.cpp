/*
 * Hashes the data in one call and spells each digest byte as two digits, high half first: 0xA7
 * gives "a7".
 */
#include "Sha256Text.h"

#include <openssl/evp.h>

std::string Sha256Text(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0x0F];
    }
    return text;
}
