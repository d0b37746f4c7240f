/*
 * Makes PIN records and checks PINs against them. A slow salted derivation turns the PIN into a
 * verifier, which is stored, and a wrapping key, which seals the token key. MakePinRecord and
 * UnlockPinRecord must agree on derivation, split and wrap context, so they share the helpers for
 * these. Each record carries its own cost and derivation, so older records open beside newer ones.
 */
#include "PinRecord.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <climits>
#include <string_view>

#include "SealedValue.h"

namespace {

// One derivation: the first half verifies the PIN, the second half wraps the token key and is
// never stored.
constexpr std::size_t DERIVED_SIZE = PIN_VERIFIER_SIZE + SEAL_KEY_SIZE;
// Bound into each wrapped key; with other text, existing keys no longer unwrap even for the right
// PIN.
constexpr std::string_view WRAP_CONTEXT = "ztck201 token key";
constexpr std::uint32_t MAX_ARGON2_PASSES = 4;
// The upper limits bound the time and memory that a cost read from a stored record can demand.
constexpr std::uint32_t MAX_ARGON2_MEMORY_KIB = 2 * DEFAULT_PIN_COST.memoryKib;
constexpr std::uint32_t MAX_PBKDF2_ITERATIONS = 210000;
// Deeper than the derivations' own frames reach, so no intermediate state of them stays behind.
constexpr std::size_t DERIVATION_STACK_BYTES = 16 * 1024;

// crypto_pwhash takes the salt without a length and reads exactly this many bytes.
static_assert(PIN_SALT_SIZE == crypto_pwhash_SALTBYTES);

ByteView WrapContext() {
    return ByteView(reinterpret_cast<const std::uint8_t*>(WRAP_CONTEXT.data()),
                    WRAP_CONTEXT.size());
}

// The lengths are narrowed to int, so callers must refuse a PIN longer than INT_MAX first, as both
// public functions do.
bool DerivePbkdf2(ByteView pin, const Bytes& salt, std::uint32_t iterations, SecureBytes& out) {
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin.data()),
                             static_cast<int>(pin.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations),
                             EVP_sha512(), static_cast<int>(out.size()), out.data()) == 1;
}

// Memory is kept in KiB but passed in bytes: 1024 KiB becomes 1,048,576.
bool DeriveArgon2id(ByteView pin, const Bytes& salt, const PinCost& cost, SecureBytes& out) {
    return sodium_init() >= 0 &&
           crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(pin.data()),
                         pin.size(), salt.data(), cost.passes,
                         static_cast<std::size_t>(cost.memoryKib) * 1024,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// For PBKDF2 the cost's passes are its iteration count. The stack is cleared before the result is
// looked at, so a failed derivation is cleaned up too.
std::optional<SecureBytes> Derive(ByteView pin, const Bytes& salt, const PinCost& cost) {
    SecureBytes derived(DERIVED_SIZE);
    const bool done = cost.kdf == PinKdf::Argon2id ? DeriveArgon2id(pin, salt, cost, derived)
                                                   : DerivePbkdf2(pin, salt, cost.passes, derived);
    // The derivations leave their last blocks, the output among them, in stack frames now gone.
    sodium_stackzero(DERIVATION_STACK_BYTES);
    if (!done) return std::nullopt;
    return derived;
}

// This view and the next point into derived and must not outlive it.
ByteView VerifierPart(const SecureBytes& derived) {
    return ByteView(derived).first(PIN_VERIFIER_SIZE);
}

ByteView WrappingPart(const SecureBytes& derived) {
    return ByteView(derived).subspan(PIN_VERIFIER_SIZE);
}

}  // namespace

// Both ends of each range are accepted: 210000 PBKDF2 iterations pass, 210001 do not. PBKDF2 has
// no memory cost, so a nonzero one marks the record as malformed.
bool IsAcceptedCost(const PinCost& cost) {
    if (cost.kdf == PinKdf::Pbkdf2Sha512) {
        return cost.memoryKib == 0 && cost.passes >= LEGACY_PIN_COST.passes &&
               cost.passes <= MAX_PBKDF2_ITERATIONS;
    }
    return cost.passes >= TEST_PIN_COST.passes && cost.passes <= MAX_ARGON2_PASSES &&
           cost.memoryKib >= TEST_PIN_COST.memoryKib && cost.memoryKib <= MAX_ARGON2_MEMORY_KIB;
}

std::optional<SecureBytes> NewTokenKey() {
    return RandomSecret(TOKEN_KEY_SIZE);
}

// UnlockPinRecord relies on these exact sizes, because the salt and the verifier are later read at
// fixed lengths.
bool IsWellFormed(const PinRecord& record) {
    return record.salt.size() == PIN_SALT_SIZE && record.verifier.size() == PIN_VERIFIER_SIZE &&
           (record.wrappedKey.empty() ||
            record.wrappedKey.size() == TOKEN_KEY_SIZE + SEAL_OVERHEAD) &&
           IsAcceptedCost(record.cost);
}

// A fresh salt each time gives the same PIN a different verifier and wrapping key. The cost must
// be one IsAcceptedCost takes, or UnlockPinRecord will answer CKR_DEVICE_ERROR for the new record.
std::optional<PinRecord> MakePinRecord(ByteView pin, ByteView key, const PinCost& cost) {
    if (pin.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    PinRecord record;
    record.cost = cost;
    record.salt.resize(PIN_SALT_SIZE);
    if (RAND_bytes(record.salt.data(), static_cast<int>(record.salt.size())) != 1) {
        return std::nullopt;
    }
    const auto derived = Derive(pin, record.salt, record.cost);
    if (!derived) return std::nullopt;
    const ByteView verifier = VerifierPart(*derived);
    record.verifier.assign(verifier.begin(), verifier.end());
    // Without a key the record only proves the PIN, as the SO's current record does.
    if (key.empty()) return record;
    auto wrapped = SealValue(WrappingPart(*derived), key, WrapContext());
    if (!wrapped) return std::nullopt;
    record.wrappedKey = std::move(*wrapped);
    return record;
}

// CKR_PIN_INCORRECT speaks of the PIN alone; a damaged record gives CKR_DEVICE_ERROR and a failed
// derivation CKR_GENERAL_ERROR. key is changed only when the answer is CKR_OK.
CK_RV UnlockPinRecord(const PinRecord& record, ByteView pin, SecureBytes& key) {
    if (!IsWellFormed(record)) return CKR_DEVICE_ERROR;
    if (pin.size() > static_cast<std::size_t>(INT_MAX)) return CKR_PIN_INCORRECT;
    // HMAC pads its key with zero bytes, so "1234" and "1234\0" derive the same key under the old
    // derivation; a PIN is its bytes and its length, so such a PIN is not the stored one.
    if (record.cost.kdf == PinKdf::Pbkdf2Sha512 && !pin.empty() && pin.back() == 0) {
        return CKR_PIN_INCORRECT;
    }
    const auto derived = Derive(pin, record.salt, record.cost);
    if (!derived) return CKR_GENERAL_ERROR;
    // Compared in constant time, so the duration doesn't tell how many leading bytes matched.
    if (CRYPTO_memcmp(VerifierPart(*derived).data(), record.verifier.data(), PIN_VERIFIER_SIZE) !=
        0) {
        return CKR_PIN_INCORRECT;
    }
    if (record.wrappedKey.empty()) {
        // Cleared so that a key left from an earlier call isn't taken for this record's.
        key.clear();
        return CKR_OK;
    }
    auto unwrapped = OpenSealedValue(WrappingPart(*derived), record.wrappedKey, WrapContext());
    // The verifier has already matched, so a failure here points to the record and not to the PIN.
    if (!unwrapped || unwrapped->size() != TOKEN_KEY_SIZE) return CKR_DEVICE_ERROR;
    key = std::move(*unwrapped);
    return CKR_OK;
}
