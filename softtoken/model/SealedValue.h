#pragma once

#include <cstddef>
#include <optional>

#include "SecureBytes.h"

inline constexpr std::size_t SEAL_KEY_SIZE = 32;
inline constexpr std::size_t SEAL_NONCE_SIZE = 12;
inline constexpr std::size_t SEAL_TAG_SIZE = 16;
inline constexpr std::size_t SEAL_OVERHEAD = SEAL_NONCE_SIZE + SEAL_TAG_SIZE;

// AES-256-GCM under a 32-byte key with a fresh nonce; the sealed form is nonce | ciphertext |
// tag. The associated data binds a sealed value to the place it belongs to.
std::optional<Bytes> SealValue(ByteView key, ByteView plain, ByteView associated);
// Nothing when the key is wrong or the sealed value or its associated data were altered.
std::optional<SecureBytes> OpenSealedValue(ByteView key, ByteView sealed, ByteView associated);

std::optional<SecureBytes> RandomSecret(std::size_t size);
