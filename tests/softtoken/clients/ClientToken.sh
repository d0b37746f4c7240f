# Sourced by the standard module's client tests: a private home and token state, two PKCS#12
# files made with openssl, and slot 1 personalized from them by mintrova-personalize.
#   MODULE        the built libztck201-pkcs11.so
#   PERSONALIZE   the built mintrova-personalize
# Leaves WORK (the private folder), USER_PIN, TOKEN (the token's pkcs11: URI) and the files
# identity.p12, utility.p12, identity.pem and utility.pem in WORK.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
}

need openssl
[ -r "$MODULE" ] || fail "no module at $MODULE"
[ -x "$PERSONALIZE" ] || fail "no mintrova-personalize at $PERSONALIZE"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" ZTCK201_SIM_HOME="$WORK/sim" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME"
cd "$WORK" || fail "no work folder"

USER_PIN=Labuser12
TOKEN="pkcs11:manufacturer=Zentaro;serial=VT000001"

make_p12() {
  local who=$1
  printf '[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\nCN=Lab %s\nO=Example Lab\n' \
    "$who" >"$who.cnf"
  openssl req -x509 -newkey rsa:2048 -nodes -config "$who.cnf" -keyout "$who.key" \
    -out "$who.pem" -days 2 2>/dev/null || fail "openssl cannot make the $who key"
  openssl pkcs12 -export -inkey "$who.key" -in "$who.pem" -out "$who.p12" \
    -passout "pass:$who-pass" || fail "openssl cannot make $who.p12"
  rm -f "$who.key"
}
make_p12 identity
make_p12 utility

cat >settings.json <<'JSON'
{
  "format": "mintrova-settings",
  "version": 1,
  "identityKey": { "file": "identity.p12", "password": { "env": "IDENTITY_P12_PASS" } },
  "utilityKey": { "file": "utility.p12", "password": { "env": "UTILITY_P12_PASS" } },
  "userPin": { "pin": { "env": "LAB_USER_PIN" } }
}
JSON
chmod 600 settings.json
IDENTITY_P12_PASS=identity-pass UTILITY_P12_PASS=utility-pass LAB_USER_PIN=$USER_PIN \
  "$PERSONALIZE" personalize settings.json --slot 1 --yes >personalize.out 2>&1 ||
  fail "mintrova-personalize: $(cat personalize.out)"
