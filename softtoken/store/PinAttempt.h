#pragma once

#include <functional>

#include "PinProof.h"
#include "TokenStore.h"

enum class PinRole { So, User };

// Judges a PIN against its record: CKR_OK, CKR_PIN_INCORRECT, or why it could not judge.
using PinCheck = std::function<CK_RV(const PinRecord&)>;
using TokenChange = std::function<CK_RV(VirtualToken&)>;

// The check of pin that unwraps the key its record wraps into key when it is right.
PinCheck UnlockingCheck(ByteView pin, SecureBytes& key);

// UnlockingCheck through proof: a PIN proven before against the same record costs no derivation,
// and a right one is remembered.
PinCheck ProvingCheck(CPinProof& proof, ByteView pin, SecureBytes& key);

// One counted try of a PIN on a token this process holds, in an order that no kill, fork or
// full disk can race: the token as its file is now, one more failure saved and flushed, only
// then the check; a right PIN clears the count in the same save as change, if one is given.
// When the count cannot be saved the PIN is not checked at all. Answers CKR_PIN_LOCKED without
// a try once the limit is reached, CKR_DEVICE_MEMORY or CKR_DEVICE_ERROR when the state cannot
// be saved (the store's LastError says why), and otherwise what check, then change, answers.
CK_RV TryPin(CTokenStore& store, CK_SLOT_ID slotId, PinRole role, const PinCheck& check,
             const TokenChange& change = {});

// The code a store outcome answers through the library.
CK_RV StoreResult(StoreStatus status);
