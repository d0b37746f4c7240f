#pragma once

#include <cstdint>
#include <optional>

#include "Cryptoki.h"
#include "SecureBytes.h"

// The key derivation of a PIN record. Records of earlier versions use PBKDF2-HMAC-SHA512; every
// record written now uses Argon2id.
enum class PinKdf { Pbkdf2Sha512, Argon2id };

// What one derivation costs: PBKDF2's iterations as passes, or Argon2id's passes and memory.
struct PinCost {
    PinKdf kdf = PinKdf::Argon2id;
    std::uint32_t passes = 0;
    std::uint32_t memoryKib = 0;  // Argon2id only

    bool operator==(const PinCost&) const = default;
};

// What a token keeps of one PIN: a salted verifier, for the user PIN the user key wrapped under a
// key derived from the same PIN, and the failed attempts since the last good one. The PIN itself
// is never kept. The SO PIN wraps nothing, so that it opens none of the user's secrets; records
// of earlier versions wrapped one token key under both PINs.
struct PinRecord {
    Bytes salt;
    PinCost cost;
    Bytes verifier;
    Bytes wrappedKey;  // empty when the record wraps no key
    std::uint32_t failures = 0;
};

inline constexpr std::size_t TOKEN_KEY_SIZE = 32;
inline constexpr std::size_t PIN_SALT_SIZE = 16;
inline constexpr std::size_t PIN_VERIFIER_SIZE = 32;
// Current guidance for Argon2id (19 MiB, 2 passes); chosen over PBKDF2-HMAC-SHA512 at its own
// guidance (210 000 iterations) because a personalization stays well under a second with it.
inline constexpr PinCost DEFAULT_PIN_COST = {PinKdf::Argon2id, 2, 19 * 1024};
// For test tokens only (ztck201-sim insert --test-cost): fast, and useless against guessing.
inline constexpr PinCost TEST_PIN_COST = {PinKdf::Argon2id, 1, 64};
// What earlier versions wrote; such records still open and are replaced when the PIN is set.
inline constexpr PinCost LEGACY_PIN_COST = {PinKdf::Pbkdf2Sha512, 10000, 0};
// The consecutive failures that lock a PIN when the token's records give no bad-PIN limit.
inline constexpr std::uint32_t DEFAULT_BAD_PIN_LIMIT = 5;

// True for the costs this library writes or wrote, with a little room; a state file cannot make
// every login take seconds.
bool IsAcceptedCost(const PinCost& cost);

// A fresh random user key, which seals a token's secret attribute values and opens its PIN files.
std::optional<SecureBytes> NewTokenKey();

// The record of pin, with a fresh salt, wrapping key; wrapping nothing when key is empty.
std::optional<PinRecord> MakePinRecord(ByteView pin, ByteView key,
                                       const PinCost& cost = DEFAULT_PIN_COST);

// The wrapped key (empty when the record wraps none) when pin is right. CKR_PIN_INCORRECT when it
// is not, CKR_DEVICE_ERROR when the record does not unwrap, CKR_GENERAL_ERROR when the crypto
// library fails. Counts nothing.
CK_RV UnlockPinRecord(const PinRecord& record, ByteView pin, SecureBytes& key);

// True when the record's sizes and cost are those this library writes.
bool IsWellFormed(const PinRecord& record);
