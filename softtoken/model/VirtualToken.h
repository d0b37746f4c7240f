#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Cryptoki.h"
#include "PinFile.h"
#include "PinRecord.h"
#include "SecureBytes.h"
#include "ZtRecords.h"

// One attribute as the caller gave it. A secret value is kept only sealed under the user key.
struct StoredAttribute {
    CK_ATTRIBUTE_TYPE type = 0;
    Bytes value;  // the bytes as given, or their sealed form
    bool sealed = false;
    CK_ULONG size = 0;  // the length of the value as given
};

struct StoredObject {
    CK_OBJECT_HANDLE handle = 0;
    std::vector<StoredAttribute> attributes;

    const StoredAttribute* Find(CK_ATTRIBUTE_TYPE type) const {
        for (const auto& attribute : attributes) {
            if (attribute.type == type) return &attribute;
        }
        return nullptr;
    }
};

// A call that answers a chosen return code instead of doing its work.
struct Fault {
    std::string call;
    CK_RV code = 0;
    bool once = false;
    std::uint32_t after = 0;  // calls that pass before the fault answers, so that a fault can
                              // hit one place in a sequence that makes the same call repeatedly
};

// Everything one virtual token keeps between processes.
struct VirtualToken {
    CK_SLOT_ID slotId = 0;
    std::string description;
    std::string model;
    CK_BYTE typeByte = 0;
    std::uint16_t versionWord = 0;
    std::string serial;
    std::string label;
    CK_BYTE maxPinLen = 20;
    CK_BYTE minPinLen = 4;
    CK_BYTE badPinLimit = 5;
    // Some of the maker's tokens keep the user PIN when they are initialised again.
    bool keepsUserPinOnInit = false;
    bool initialized = false;
    PinRecord soPin;
    std::optional<PinRecord> userPin;
    CK_OBJECT_HANDLE nextHandle = 1;
    std::vector<StoredObject> objects;
    std::map<CK_ULONG, PinFile> pinFiles;  // by which
    // The public half of the PIN-file key, given by the user key; empty while there is no user
    // PIN, or a token of an earlier version has not yet had its PINs set.
    Bytes pinFileKey;
    std::vector<Fault> faults;
    // A test token derives its PIN keys at a cost too low for real use.
    bool testPinCost = false;

    PinCost NewPinCost() const { return testPinCost ? TEST_PIN_COST : DEFAULT_PIN_COST; }
    // The consecutive failures that lock a PIN: the token's bad-PIN limit, or the default.
    std::uint32_t PinFailureLimit() const {
        return badPinLimit != 0 ? badPinLimit : DEFAULT_BAD_PIN_LIMIT;
    }

    // A token-policy token takes its PIN files from the SO; the others from the maker's type 2.
    bool StoresPinFilesAsSo() const;
};

// The token's sealing brought to the current form with userKey, the key its user PIN wraps: the
// PIN-file key made, PIN files of earlier versions sealed to it, and the SO record's copy of an
// earlier version's token key dropped. False when the crypto library fails.
bool UpgradeSealing(VirtualToken& token, ByteView userKey);

// What a new user key cannot open, since only the old one sealed it: the private objects and the
// PIN files.
void DropUserSecrets(VirtualToken& token);
