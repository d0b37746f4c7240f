#pragma once

#include "TokenStore.h"

// Holds a slot for the length of one change and lets it go again; a slot this process already
// held, for its sessions, stays held.
class CSlotHold {
public:
    CSlotHold(CTokenStore& tokens, CK_SLOT_ID slot)
        : store(tokens),
          slotId(slot),
          heldBefore(tokens.Holds(slot)),
          outcome(heldBefore ? LockOutcome::Acquired : tokens.Hold(slot)) {}
    ~CSlotHold() {
        if (!heldBefore && IsHeld()) store.Release(slotId);
    }
    CSlotHold(const CSlotHold&) = delete;
    CSlotHold& operator=(const CSlotHold&) = delete;

    bool IsHeld() const { return outcome == LockOutcome::Acquired; }
    LockOutcome Outcome() const { return outcome; }

private:
    CTokenStore& store;
    CK_SLOT_ID slotId;
    bool heldBefore;
    LockOutcome outcome;
};
