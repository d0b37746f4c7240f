#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet and quick when all are present.
#   scripts/deps.sh [PACKAGE...]                what ./test needs, and any further packages
#   scripts/deps.sh --build-only [PACKAGE...]   only what building the Debian packages needs
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  libssl-dev openssl
  nlohmann-json3-dev libcli11-dev libsodium-dev
  # The standard module's declarations (p11-kit/pkcs11.h).
  libp11-kit-dev
  dpkg-dev file
)
# The tests, benchmarks (softhsm2 and opensc: the peer a personalization is timed against), the
# package test's checkers, and the bash completions' framework.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  desktop-file-utils lintian appstream bash-completion
  softhsm2 opensc
  # The clients the standard module is tested with: pkcs11-tool (opensc), p11tool and the p11-kit
  # module registry, and OpenSSL's engine for pkcs11: URIs.
  gnutls-bin p11-kit p11-kit-modules libengine-pkcs11-openssl
  # The dialog under a real X server, with and without a window manager, and its accessible tree;
  # the D-Bus session launcher for the test that no session bus outlives the program.
  xvfb xdotool openbox dbus dbus-x11 at-spi2-core python3-pyatspi
)

PACKAGES=("${BUILD_PACKAGES[@]}")
if [ "${1:-}" = "--build-only" ]; then
  shift
else
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}" "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
