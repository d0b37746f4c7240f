#include "PinRecord.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <string_view>

#include "SealedValue.h"

namespace {

// One PBKDF2-HMAC-SHA512 block: the first half verifies the PIN, the second half wraps the token
// key and is never stored.
constexpr std::size_t DERIVED_SIZE = PIN_VERIFIER_SIZE + SEAL_KEY_SIZE;
constexpr std::string_view WRAP_CONTEXT = "ztck201 token key";

ByteView WrapContext() {
    return ByteView(reinterpret_cast<const std::uint8_t*>(WRAP_CONTEXT.data()),
                    WRAP_CONTEXT.size());
}

std::optional<SecureBytes> Derive(ByteView pin, const Bytes& salt, std::uint32_t iterations) {
    SecureBytes derived(DERIVED_SIZE);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin.data()), static_cast<int>(pin.size()),
                          salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations),
                          EVP_sha512(), static_cast<int>(derived.size()), derived.data()) != 1) {
        return std::nullopt;
    }
    return derived;
}

ByteView VerifierPart(const SecureBytes& derived) {
    return ByteView(derived).first(PIN_VERIFIER_SIZE);
}

ByteView WrappingPart(const SecureBytes& derived) {
    return ByteView(derived).subspan(PIN_VERIFIER_SIZE);
}

}  // namespace

std::optional<SecureBytes> NewTokenKey() {
    return RandomSecret(TOKEN_KEY_SIZE);
}

bool IsWellFormed(const PinRecord& record) {
    return record.salt.size() == PIN_SALT_SIZE && record.verifier.size() == PIN_VERIFIER_SIZE &&
           record.wrappedKey.size() == TOKEN_KEY_SIZE + SEAL_OVERHEAD && record.iterations > 0 &&
           record.iterations <= PIN_ITERATIONS_LIMIT;
}

std::optional<PinRecord> MakePinRecord(ByteView pin, ByteView tokenKey) {
    if (pin.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    PinRecord record;
    record.iterations = PIN_ITERATIONS;
    record.salt.resize(PIN_SALT_SIZE);
    if (RAND_bytes(record.salt.data(), static_cast<int>(record.salt.size())) != 1) {
        return std::nullopt;
    }
    const auto derived = Derive(pin, record.salt, record.iterations);
    if (!derived) return std::nullopt;
    const ByteView verifier = VerifierPart(*derived);
    record.verifier.assign(verifier.begin(), verifier.end());
    auto wrapped = SealValue(WrappingPart(*derived), tokenKey, WrapContext());
    if (!wrapped) return std::nullopt;
    record.wrappedKey = std::move(*wrapped);
    return record;
}

CK_RV UnlockPinRecord(const PinRecord& record, ByteView pin, SecureBytes& tokenKey) {
    if (!IsWellFormed(record)) return CKR_DEVICE_ERROR;
    if (pin.size() > static_cast<std::size_t>(INT_MAX)) return CKR_PIN_INCORRECT;
    const auto derived = Derive(pin, record.salt, record.iterations);
    if (!derived) return CKR_GENERAL_ERROR;
    if (CRYPTO_memcmp(VerifierPart(*derived).data(), record.verifier.data(), PIN_VERIFIER_SIZE) !=
        0) {
        return CKR_PIN_INCORRECT;
    }
    auto key = OpenSealedValue(WrappingPart(*derived), record.wrappedKey, WrapContext());
    if (!key || key->size() != TOKEN_KEY_SIZE) return CKR_DEVICE_ERROR;
    tokenKey = std::move(*key);
    return CKR_OK;
}
