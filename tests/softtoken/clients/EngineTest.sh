#!/usr/bin/env bash
# OpenSSL through libengine-pkcs11-openssl: a signature by the identity key's pkcs11: URI that
# the PKCS#12 file's certificate verifies, and TLS client authentication with that key.
#   EngineTest.sh MODULE PERSONALIZE
MODULE=$1 PERSONALIZE=$2
. "$(dirname "$0")/ClientToken.sh"
need python3 timeout
ENGINE=$(find /usr/lib/*/engines-3 -name pkcs11.so 2>/dev/null | head -n 1)
[ -n "$ENGINE" ] || skip "libengine-pkcs11-openssl is not installed"

cat >engine.cnf <<CONF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
dynamic_path = $ENGINE
MODULE_PATH = $MODULE
init = 0
CONF
KEY="$TOKEN;object=Lab%20identity;type=private;pin-value=$USER_PIN"
engine() { OPENSSL_CONF="$WORK/engine.cnf" openssl "$@"; }

echo "a document the lab signs" >data.txt
engine dgst -sha256 -engine pkcs11 -keyform engine -sign "$KEY" -out data.sig data.txt \
  >sign.out 2>&1 || fail "signing by URI: $(cat sign.out)"
openssl pkcs12 -in identity.p12 -passin pass:identity-pass -nokeys -clcerts -out identity-cert.pem
openssl x509 -in identity-cert.pem -pubkey -noout >identity.pub
openssl dgst -sha256 -verify identity.pub -signature data.sig data.txt >/dev/null ||
  fail "the engine's signature does not verify with the PKCS#12 certificate"

# The server asks for a client certificate and trusts only the identity certificate.
printf '[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=localhost\n' >server.cnf
openssl req -x509 -newkey rsa:2048 -nodes -config server.cnf -keyout server.key \
  -out server.pem -days 2 2>/dev/null || fail "no server key"
handshake() {
  local version=$1 port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  timeout 30 openssl s_server -accept "127.0.0.1:$port" -naccept 1 -cert server.pem \
    -key server.key -rev -Verify 1 -CAfile identity-cert.pem -verify_return_error "$version" \
    >"server$version.out" 2>&1 &
  local server=$!
  for _ in $(seq 50); do grep -q ACCEPT "server$version.out" && break; sleep 0.1; done
  echo | timeout 30 env OPENSSL_CONF="$WORK/engine.cnf" openssl s_client \
    -connect "127.0.0.1:$port" -engine pkcs11 -keyform engine -key "$KEY" \
    -cert identity-cert.pem -CAfile server.pem -verify_return_error "$version" \
    >"client$version.out" 2>&1 || fail "s_client $version: $(cat "client$version.out")"
  wait "$server"
  grep -q "^Verification: OK" "server$version.out" ||
    fail "the server did not verify the client $version: $(cat "server$version.out")"
  grep -q "^Peer certificate: CN = Lab identity" "server$version.out" ||
    fail "the client did not authenticate with the identity certificate ($version)"
}
handshake -tls1_3  # the client's signature is RSA-PSS
handshake -tls1_2
echo "engine: signed by pkcs11: URI and authenticated TLS clients with the token's key"
