#!/usr/bin/env bash
# Five wrong PINs through pkcs11-tool lock the user PIN for the contract's side too.
#   LockoutTest.sh MODULE PERSONALIZE ZTCK201-SIM
MODULE=$1 PERSONALIZE=$2 SIMTOOL=$3
. "$(dirname "$0")/ClientToken.sh"
need pkcs11-tool

login() { pkcs11-tool --module "$MODULE" --slot 1 --login --pin "$1" -O 2>&1; }

for try in 1 2 3 4; do
  login Wrong9999 | grep -q CKR_PIN_INCORRECT || fail "wrong PIN $try was not refused as incorrect"
done
pkcs11-tool --module "$MODULE" -L | grep -q "final user PIN try" ||
  fail "the token does not say the next try is the last"
"$SIMTOOL" show 1 | grep -q "user PIN.*locked" && fail "locked before the fifth try"
login Wrong9999 | grep -q CKR_PIN_INCORRECT || fail "wrong PIN 5 was not refused as incorrect"
login "$USER_PIN" | grep -q CKR_PIN_LOCKED || fail "the right PIN passed a locked token"
"$SIMTOOL" show 1 >show.out || fail "ztck201-sim show failed"
grep -q "user PIN.*locked" show.out || fail "the contract's side does not see the lock: $(cat show.out)"
pkcs11-tool --module "$MODULE" -L | grep -q "user PIN locked" || fail "the token's flags do not say locked"
echo "lockout: five wrong PINs through pkcs11-tool locked the user PIN for both sides"
