#!/usr/bin/env bash
# pkcs11-tool (opensc) on the standard module: list, log in, sign, decrypt, and its own tests.
#   Pkcs11ToolTest.sh MODULE PERSONALIZE
MODULE=$1 PERSONALIZE=$2
. "$(dirname "$0")/ClientToken.sh"
need pkcs11-tool

p11() { pkcs11-tool --module "$MODULE" --slot 1 "$@"; }

p11 -L >slots.out 2>&1 || fail "pkcs11-tool -L: $(cat slots.out)"
grep -q "token manufacturer : Zentaro" slots.out || fail "no Zentaro token listed: $(cat slots.out)"
grep -q "serial num         : VT000001" slots.out || fail "slot 1's serial is missing"

p11 -O >public.out 2>&1 || fail "listing objects: $(cat public.out)"
grep -q "Certificate Object" public.out || fail "no certificate before the login"
! grep -q "Private Key Object" public.out || fail "a private key is listed before the login"
p11 --login --pin "$USER_PIN" -O >objects.out 2>&1 || fail "listing after the login: $(cat objects.out)"
[ "$(grep -c "Private Key Object" objects.out)" = 2 ] || fail "not two private keys: $(cat objects.out)"

# The identity key signs; the signature verifies with the certificate from its PKCS#12 file.
echo "a document the lab signs" >data.txt
p11 --login --pin "$USER_PIN" --sign --mechanism SHA256-RSA-PKCS --label "Lab identity" \
  -i data.txt -o data.sig >sign.out 2>&1 || fail "signing: $(cat sign.out)"
openssl pkcs12 -in identity.p12 -passin pass:identity-pass -nokeys -clcerts -out from-p12.pem
openssl x509 -in from-p12.pem -pubkey -noout >identity.pub
openssl dgst -sha256 -verify identity.pub -signature data.sig data.txt >/dev/null ||
  fail "the token's signature does not verify"

# The utility key decrypts what its certificate encrypted, chosen by the id clients pair by.
utility_id=$(awk '/^Certificate Object/ {c=1} c && /label:/ {l=$2" "$3} c && /ID:/ {if (l == "Lab utility") print $2; c=0}' objects.out)
[ -n "$utility_id" ] || fail "no id for the utility certificate"
openssl pkeyutl -encrypt -certin -inkey utility.pem -in data.txt -out data.enc
p11 --login --pin "$USER_PIN" --decrypt --mechanism RSA-PKCS --id "$utility_id" -i data.enc \
  -o data.dec >decrypt.out 2>&1 || fail "decrypting: $(cat decrypt.out)"
cmp -s data.txt data.dec || fail "the decryption differs from the plain text"
openssl pkeyutl -encrypt -certin -inkey utility.pem -in data.txt -out data.oaep \
  -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256
p11 --login --pin "$USER_PIN" --decrypt --mechanism RSA-PKCS-OAEP --hash-algorithm SHA256 \
  --mgf MGF1-SHA256 --id "$utility_id" -i data.oaep -o oaep.dec >oaep.out 2>&1 ||
  fail "decrypting OAEP: $(cat oaep.out)"
cmp -s data.txt oaep.dec || fail "the OAEP decryption differs from the plain text"

p11 --login --pin "$USER_PIN" --test >test.out 2>&1 || fail "pkcs11-tool --test: $(cat test.out)"
grep -q "^No errors" test.out || fail "pkcs11-tool --test found errors: $(cat test.out)"
grep -q "RSA-PKCS-OAEP" test.out || fail "pkcs11-tool --test did not decrypt: $(cat test.out)"
grep -q "SHA256-RSA-PKCS: OK" test.out || fail "pkcs11-tool --test did not sign: $(cat test.out)"
echo "pkcs11-tool: listed, logged in, signed, decrypted and tested"
