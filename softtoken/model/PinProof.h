#pragma once

#include <optional>

#include "Cryptoki.h"
#include "PinRecord.h"
#include "SecureBytes.h"

// One PIN a library instance has proven or set on a token, so that the same PIN given again
// against the same record costs no second derivation. Only a keyed digest of the PIN is kept,
// under a random key of this object's own, and the key the record wrapped; both are wiped when
// the proof is forgotten or destroyed.
class CPinProof {
public:
    // As UnlockPinRecord answers; a right PIN is remembered.
    CK_RV Unlock(const PinRecord& record, ByteView pin, SecureBytes& key);
    // pin is right for record, which wraps key (empty when it wraps none).
    void Remember(const PinRecord& record, ByteView pin, ByteView key);
    void Forget() { proven.reset(); }

private:
    struct Proven {
        Bytes salt;
        Bytes verifier;
        Bytes wrappedKey;
        SecureBytes tagKey;
        SecureBytes pinTag;
        SecureBytes key;
    };

    bool Matches(const PinRecord& record, ByteView pin) const;

    std::optional<Proven> proven;
};

// The proofs of a token's two PINs.
struct TokenProofs {
    CPinProof so;
    CPinProof user;
};
