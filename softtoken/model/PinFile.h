#pragma once

#include <optional>

#include "Cryptoki.h"
#include "SecureBytes.h"

// A PIN file as a token keeps it: its header in the clear, its digests sealed under the token
// key. Files of earlier versions hold their digests in the clear until the token is initialised
// again.
struct PinFile {
    Bytes header;  // the record's first PIN_FILE_HEADER_SIZE bytes
    CK_ULONG entryCount = 0;
    Bytes digests;  // sealed, or in the clear when sealed is false
    bool sealed = true;
};

// The record of entryCount digests, its digests sealed under tokenKey for the file which.
std::optional<PinFile> SealPinFile(ByteView record, CK_ULONG entryCount, CK_ULONG which,
                                   ByteView tokenKey);
// The whole record again; nothing when tokenKey is not the token's or the file was altered.
std::optional<Bytes> OpenPinFile(const PinFile& file, CK_ULONG which, ByteView tokenKey);

// True when header, entry count and digests have the sizes of a PIN file record.
bool IsWellFormed(const PinFile& file);
