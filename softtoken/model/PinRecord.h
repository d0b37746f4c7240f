#pragma once

#include <cstdint>
#include <optional>

#include "Cryptoki.h"
#include "SecureBytes.h"

// What a token keeps of one PIN: a salted PBKDF2 verifier and the token key wrapped under a key
// derived from the same PIN. The PIN itself is never kept.
struct PinRecord {
    Bytes salt;
    std::uint32_t iterations = 0;
    Bytes verifier;
    Bytes wrappedKey;
};

inline constexpr std::size_t TOKEN_KEY_SIZE = 32;
inline constexpr std::size_t PIN_SALT_SIZE = 16;
inline constexpr std::size_t PIN_VERIFIER_SIZE = 32;
// Enough to make every guess cost, few enough that a personalization with its ten or so logins
// stays far below a second.
inline constexpr std::uint32_t PIN_ITERATIONS = 10000;
inline constexpr std::uint32_t PIN_ITERATIONS_LIMIT = 10000000;

// A fresh random key that encrypts a token's secret attribute values.
std::optional<SecureBytes> NewTokenKey();

// The record of pin, with a fresh salt, wrapping tokenKey.
std::optional<PinRecord> MakePinRecord(ByteView pin, ByteView tokenKey);

// The token key when pin is right. CKR_PIN_INCORRECT when it is not, CKR_DEVICE_ERROR when the
// record does not unwrap, CKR_GENERAL_ERROR when the crypto library fails.
CK_RV UnlockPinRecord(const PinRecord& record, ByteView pin, SecureBytes& tokenKey);

// True when the record's sizes are those this library writes.
bool IsWellFormed(const PinRecord& record);
