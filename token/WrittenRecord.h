#pragma once

#include <string>
#include <vector>

#include "Cryptoki.h"

// What one personalization wrote to its token, for a lab's record: labels and GUIDs, the
// certificates' SHA-256 fingerprints, the PIN files and how many unblocking PINs each holds.
// Never a PIN, a digest or key material.
struct WrittenObject {
    CK_OBJECT_CLASS objectClass = 0;
    std::string label;
    std::string guid;
    std::string sha256;  // of a certificate's DER, in lower-case hex; empty for a key
};

struct StoredPinFile {
    CK_ULONG which = 0;
    int unblockPins = 0;
};

struct WrittenRecord {
    std::vector<WrittenObject> objects;
    std::vector<StoredPinFile> pinFiles;

    void Clear() {
        objects.clear();
        pinFiles.clear();
    }
    // An object created from this template, as far as the record keeps it.
    void Add(const CK_ATTRIBUTE* attributes, CK_ULONG count);
};
