#!/usr/bin/env bash
# p11tool (gnutls-bin) finds the virtual tokens through p11-kit's module registry: the module
# file in the user's own configuration, as the packaged one is in the system's.
#   P11ToolTest.sh MODULE PERSONALIZE
MODULE=$1 PERSONALIZE=$2
. "$(dirname "$0")/ClientToken.sh"
need p11tool

# p11-kit reads no user's configuration in a program run as root: the tool runs as nobody, on
# the token and a copy of the module that nobody owns.
as_user() { "$@"; }
if [ "$(id -u)" = 0 ]; then
  need setpriv
  cp "$MODULE" "$WORK/libztck201-pkcs11.so"
  MODULE=$WORK/libztck201-pkcs11.so
  chown -R nobody:nogroup "$WORK" || skip "the work folder cannot be given to nobody"
  as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
fi

modules=$XDG_CONFIG_HOME/pkcs11/modules
as_user mkdir -p "$modules"
as_user sh -c 'printf "module: %s\\n" "$1" >"$2"' - "$MODULE" "$modules/ztck201-sim.module"

as_user p11tool --list-tokens >tokens.out 2>&1 || fail "p11tool --list-tokens: $(cat tokens.out)"
grep -q "URL: pkcs11:model=.*manufacturer=Zentaro;serial=VT000001" tokens.out ||
  fail "the personalized token is not listed: $(cat tokens.out)"
grep -q "Module: $MODULE" tokens.out || fail "the tokens do not come from the module"

as_user p11tool --list-all "$TOKEN" >objects.out 2>&1 || fail "p11tool --list-all: $(cat objects.out)"
for label in "Lab identity" "Lab utility"; do
  grep -q "Label: $label" objects.out || fail "no objects labelled $label: $(cat objects.out)"
done
grep -q "Type: X.509 Certificate (RSA-2048)" objects.out || fail "no certificate listed"
grep -q "Private key" objects.out && fail "a private key is listed without the login"

GNUTLS_PIN=$USER_PIN as_user p11tool --login --list-privkeys "$TOKEN" >keys.out 2>&1 ||
  fail "p11tool --login --list-privkeys: $(cat keys.out)"
[ "$(grep -c "Type: Private key" keys.out)" = 2 ] || fail "not two private keys: $(cat keys.out)"
grep -q "CKA_SENSITIVE" keys.out || fail "the keys are not marked sensitive: $(cat keys.out)"

# The certificate the token holds is the PKCS#12 file's.
as_user p11tool --export "$TOKEN;object=Lab%20identity;type=cert" >exported.pem 2>/dev/null ||
  fail "p11tool --export failed"
cmp -s <(openssl x509 -in exported.pem -outform DER) <(openssl x509 -in identity.pem -outform DER) ||
  fail "the exported certificate is not the identity certificate"
echo "p11tool: the module's tokens and objects listed through p11-kit"
