/*
 * Keeps PIN-file digests in libsodium sealed boxes, so that writing needs only a public key and
 * reading needs the user key. PinFilePublicKey derives the public half for the token to keep,
 * SealPinFile seals to it, and OpenPinFile derives the whole pair again from the user key. New
 * files get the box seal only; the two older forms can still be opened. File number and header
 * travel inside the box and are compared after opening.
 */
#include "PinFile.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <string_view>

#include "SealedValue.h"
#include "TokenRecords.h"

namespace {

constexpr std::string_view FILE_CONTEXT = "ztck201 PIN file";
// The derivation reads exactly crypto_kdf_CONTEXTBYTES characters; the extra one holds the
// terminator. A change here or to KEY_ID gives every user key another pair, and existing boxes no
// longer open.
constexpr char KEY_CONTEXT[crypto_kdf_CONTEXTBYTES + 1] = "ztpinfil";
constexpr std::uint64_t KEY_ID = 1;
constexpr std::size_t WHICH_SIZE = sizeof(std::uint64_t);

// The same user key feeds the key derivation and opens the older TokenKey seals, so both must take
// one key size.
static_assert(crypto_kdf_KEYBYTES == SEAL_KEY_SIZE);

// The whole of which, little-endian, so that no two files share a seal.
std::array<std::uint8_t, WHICH_SIZE> WhichBytes(CK_ULONG which) {
    // For example, 0x0102 becomes 02 01 followed by six zero bytes. Widening to 64 bits first
    // keeps shifts of up to 56 defined where CK_ULONG has 32 bits.
    std::array<std::uint8_t, WHICH_SIZE> bytes{};
    for (std::size_t i = 0; i < WHICH_SIZE; ++i) {
        bytes[i] = static_cast<std::uint8_t>((std::uint64_t{which} >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// A sealed box has no associated data: the file's which and header go inside, checked on opening.
std::size_t BoxedPlainSize(CK_ULONG entryCount) {
    return WHICH_SIZE + PinFileSize(entryCount);
}

// Earlier versions bound the sealed digests to the low byte of which and the header.
constexpr CK_ULONG LEGACY_MAX_WHICH = 0xFF;

Bytes LegacySealContext(CK_ULONG which, ByteView header) {
    Bytes context(FILE_CONTEXT.begin(), FILE_CONTEXT.end());
    context.push_back(static_cast<std::uint8_t>(which));
    context.insert(context.end(), header.begin(), header.end());
    return context;
}

struct PinFileKeyPair {
    Bytes publicKey = Bytes(crypto_box_PUBLICKEYBYTES);
    SecureBytes secretKey = SecureBytes(crypto_box_SECRETKEYBYTES);
};

// The same user key gives the same pair each time, so the secret half need not be stored. The size
// is checked first because the derivation takes a bare pointer and reads a fixed length.
std::optional<PinFileKeyPair> KeyPairOf(ByteView userKey) {
    if (userKey.size() != crypto_kdf_KEYBYTES || sodium_init() < 0) return std::nullopt;
    SecureBytes seed(crypto_box_SEEDBYTES);
    PinFileKeyPair pair;
    if (crypto_kdf_derive_from_key(seed.data(), seed.size(), KEY_ID, KEY_CONTEXT, userKey.data()) !=
            0 ||
        crypto_box_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data()) != 0) {
        return std::nullopt;
    }
    return pair;
}

// The file must have passed IsWellFormed: the box writes as many bytes as its own length implies,
// while plain is sized from entryCount.
std::optional<SecureBytes> OpenBoxed(const PinFile& file, CK_ULONG which, ByteView userKey) {
    const auto pair = KeyPairOf(userKey);
    if (!pair) return std::nullopt;
    SecureBytes plain(BoxedPlainSize(file.entryCount));
    if (crypto_box_seal_open(plain.data(), file.digests.data(), file.digests.size(),
                             pair->publicKey.data(), pair->secretKey.data()) != 0) {
        return std::nullopt;
    }
    const auto whichBytes = WhichBytes(which);
    const ByteView opened(plain);
    // Anyone with the public key can make a box that opens, so opening alone doesn't show that it
    // belongs to this file. A box moved to another file number, or one beside a changed clear
    // header, is refused here.
    if (std::memcmp(opened.data(), whichBytes.data(), WHICH_SIZE) != 0 ||
        std::memcmp(opened.data() + WHICH_SIZE, file.header.data(), PIN_FILE_HEADER_SIZE) != 0) {
        return std::nullopt;
    }
    return SecureBytes(plain.begin() + WHICH_SIZE + PIN_FILE_HEADER_SIZE, plain.end());
}

// What the stored digests measure beyond the bare digests. A box adds its 48 bytes, the 8-byte
// file number and a second copy of the header; a clear file adds nothing.
std::size_t SealOverhead(PinFileSeal seal) {
    switch (seal) {
        case PinFileSeal::PinFileKey:
            return crypto_box_SEALBYTES + WHICH_SIZE + PIN_FILE_HEADER_SIZE;
        case PinFileSeal::TokenKey:
            return SEAL_OVERHEAD;
        case PinFileSeal::Clear:
            break;
    }
    return 0;
}

}  // namespace

std::optional<Bytes> PinFilePublicKey(ByteView userKey) {
    auto pair = KeyPairOf(userKey);
    if (!pair) return std::nullopt;
    return std::move(pair->publicKey);
}

bool IsPinFilePublicKey(ByteView key) {
    return key.size() == crypto_box_PUBLICKEYBYTES;
}

// The entry count is checked before PinFileSize uses it, so the size is computed only for counts
// in range.
bool IsWellFormed(const PinFile& file) {
    if (file.header.size() != PIN_FILE_HEADER_SIZE || file.entryCount < 1 ||
        file.entryCount > PIN_FILE_MAX_ENTRIES) {
        return false;
    }
    const std::size_t digests = PinFileSize(file.entryCount) - PIN_FILE_HEADER_SIZE;
    return file.digests.size() == digests + SealOverhead(file.seal);
}

// Every length is checked before any copying, since the copies below trust them. An empty key, as
// on a token without a user PIN, fails too. The seal field keeps its default, which names the box
// seal made here.
std::optional<PinFile> SealPinFile(ByteView record, CK_ULONG entryCount, CK_ULONG which,
                                   ByteView publicKey) {
    if (entryCount < 1 || entryCount > PIN_FILE_MAX_ENTRIES ||
        record.size() != PinFileSize(entryCount) || !IsPinFilePublicKey(publicKey) ||
        sodium_init() < 0) {
        return std::nullopt;
    }
    PinFile file;
    file.header.assign(record.begin(), record.begin() + PIN_FILE_HEADER_SIZE);
    file.entryCount = entryCount;
    SecureBytes plain(BoxedPlainSize(entryCount));
    const auto whichBytes = WhichBytes(which);
    std::memcpy(plain.data(), whichBytes.data(), WHICH_SIZE);
    std::memcpy(plain.data() + WHICH_SIZE, record.data(), record.size());
    file.digests.resize(plain.size() + crypto_box_SEALBYTES);
    if (crypto_box_seal(file.digests.data(), plain.data(), plain.size(), publicKey.data()) != 0) {
        return std::nullopt;
    }
    return file;
}

std::optional<Bytes> OpenPinFile(const PinFile& file, CK_ULONG which, ByteView userKey) {
    if (!IsWellFormed(file)) return std::nullopt;
    std::optional<SecureBytes> digests;
    switch (file.seal) {
        case PinFileSeal::PinFileKey:
            digests = OpenBoxed(file, which, userKey);
            break;
        case PinFileSeal::TokenKey:
            // Such a seal holds only which's low byte: a larger which would open another file.
            if (which > LEGACY_MAX_WHICH) break;
            digests = OpenSealedValue(userKey, file.digests, LegacySealContext(which, file.header));
            break;
        // Clear digests depend on neither which nor userKey, so a wrong key isn't noticed for
        // them.
        case PinFileSeal::Clear:
            digests.emplace(file.digests.begin(), file.digests.end());
            break;
    }
    if (!digests) return std::nullopt;
    // Header, then digests: the layout of the record that was given to SealPinFile.
    Bytes record = file.header;
    record.insert(record.end(), digests->begin(), digests->end());
    return record;
}
