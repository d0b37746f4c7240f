#pragma once

#include <optional>

#include "Cryptoki.h"
#include "SecureBytes.h"

// How a PIN file's digests are kept: sealed to the token's PIN-file key, whose private half only
// the user key gives, so that the SO can write them but only the user read them. Files of earlier
// versions were sealed under the one token key, or older still, kept in the clear.
enum class PinFileSeal { PinFileKey, TokenKey, Clear };

// A PIN file as a token keeps it: its header in the clear, its digests sealed.
struct PinFile {
    Bytes header;  // the record's first PIN_FILE_HEADER_SIZE bytes
    CK_ULONG entryCount = 0;
    Bytes digests;  // sealed as seal says
    PinFileSeal seal = PinFileSeal::PinFileKey;
};

// The public half of the PIN-file key the user key gives; nothing when the crypto library fails.
std::optional<Bytes> PinFilePublicKey(ByteView userKey);
bool IsPinFilePublicKey(ByteView key);

// The record of entryCount digests, its digests sealed to publicKey for the file which.
std::optional<PinFile> SealPinFile(ByteView record, CK_ULONG entryCount, CK_ULONG which,
                                   ByteView publicKey);
// The whole record again; nothing when userKey is not the token's or the file was altered.
std::optional<Bytes> OpenPinFile(const PinFile& file, CK_ULONG which, ByteView userKey);

// True when header, entry count and digests have the sizes of a PIN file record.
bool IsWellFormed(const PinFile& file);
