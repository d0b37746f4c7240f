#include "SealedValue.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "OpenSslPtr.h"

namespace {

using CipherContext = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

CipherContext NewContext() {
    return CipherContext(EVP_CIPHER_CTX_new());
}

bool FitsInt(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

// Starts the cipher in either direction with key and nonce, and feeds the associated data.
bool Start(EVP_CIPHER_CTX* ctx, bool encrypt, ByteView key, const std::uint8_t* nonce,
           ByteView associated) {
    int unused = 0;
    return EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce, encrypt ? 1 : 0) ==
               1 &&
           (associated.empty() || EVP_CipherUpdate(ctx, nullptr, &unused, associated.data(),
                                                   static_cast<int>(associated.size())) == 1);
}

}  // namespace

std::optional<SecureBytes> RandomSecret(std::size_t size) {
    SecureBytes secret(size);
    if (!FitsInt(size) || RAND_bytes(secret.data(), static_cast<int>(size)) != 1) {
        return std::nullopt;
    }
    return secret;
}

std::optional<Bytes> SealValue(ByteView key, ByteView plain, ByteView associated) {
    if (key.size() != SEAL_KEY_SIZE || !FitsInt(plain.size()) || !FitsInt(associated.size())) {
        return std::nullopt;
    }
    Bytes sealed(SEAL_NONCE_SIZE + plain.size() + SEAL_TAG_SIZE);
    auto ctx = NewContext();
    int written = 0;
    int finalWritten = 0;
    if (!ctx || RAND_bytes(sealed.data(), SEAL_NONCE_SIZE) != 1 ||
        !Start(ctx.get(), true, key, sealed.data(), associated) ||
        EVP_EncryptUpdate(ctx.get(), sealed.data() + SEAL_NONCE_SIZE, &written, plain.data(),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), sealed.data() + SEAL_NONCE_SIZE + written, &finalWritten) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, SEAL_TAG_SIZE,
                            sealed.data() + SEAL_NONCE_SIZE + plain.size()) != 1) {
        return std::nullopt;
    }
    return sealed;
}

std::optional<SecureBytes> OpenSealedValue(ByteView key, ByteView sealed, ByteView associated) {
    if (key.size() != SEAL_KEY_SIZE || sealed.size() < SEAL_OVERHEAD || !FitsInt(sealed.size()) ||
        !FitsInt(associated.size())) {
        return std::nullopt;
    }
    const std::size_t plainSize = sealed.size() - SEAL_OVERHEAD;
    SecureBytes plain(plainSize);
    Bytes tag(sealed.end() - SEAL_TAG_SIZE, sealed.end());
    auto ctx = NewContext();
    int written = 0;
    int finalWritten = 0;
    if (!ctx || !Start(ctx.get(), false, key, sealed.data(), associated) ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &written, sealed.data() + SEAL_NONCE_SIZE,
                          static_cast<int>(plainSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, SEAL_TAG_SIZE, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    return plain;
}
