#include "PinProof.h"

#include <sodium.h>

namespace {

constexpr std::size_t TAG_SIZE = crypto_generichash_BYTES;
// Deeper than the digest's own frames, whose last block held the PIN.
constexpr std::size_t TAG_STACK_BYTES = 4096;

// A keyed digest: fast, and worth nothing without the tag key, which never leaves memory.
SecureBytes PinTag(ByteView tagKey, ByteView pin) {
    SecureBytes tag(TAG_SIZE);
    crypto_generichash(tag.data(), tag.size(), pin.data(), pin.size(), tagKey.data(),
                       tagKey.size());
    sodium_stackzero(TAG_STACK_BYTES);
    return tag;
}

}  // namespace

bool CPinProof::Matches(const PinRecord& record, ByteView pin) const {
    // The proof is bound to the whole record: a PIN set again, here or by another process, has a
    // fresh salt, and its proof no longer counts.
    if (!proven || record.salt != proven->salt || record.verifier != proven->verifier ||
        record.wrappedKey != proven->wrappedKey) {
        return false;
    }
    const SecureBytes tag = PinTag(proven->tagKey, pin);
    return sodium_memcmp(tag.data(), proven->pinTag.data(), TAG_SIZE) == 0;
}

CK_RV CPinProof::Unlock(const PinRecord& record, ByteView pin, SecureBytes& key) {
    if (Matches(record, pin)) {
        key = proven->key;
        return CKR_OK;
    }
    const CK_RV rv = UnlockPinRecord(record, pin, key);
    if (rv == CKR_OK) Remember(record, pin, key);
    return rv;
}

void CPinProof::Remember(const PinRecord& record, ByteView pin, ByteView key) {
    if (sodium_init() < 0) {
        proven.reset();
        return;
    }
    Proven made{record.salt,
                record.verifier,
                record.wrappedKey,
                SecureBytes(crypto_generichash_KEYBYTES),
                {},
                SecureBytes(key.begin(), key.end())};
    randombytes_buf(made.tagKey.data(), made.tagKey.size());
    made.pinTag = PinTag(made.tagKey, pin);
    proven = std::move(made);
}
