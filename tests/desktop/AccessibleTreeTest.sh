#!/usr/bin/env bash
# Runs AccessibleTree.py in a private X server with a D-Bus session and accessibility bus of its
# own.   AccessibleTreeTest.sh MINTROVA
set -euo pipefail
mintrova=$1
source "$(dirname "$0")/XSession.sh"
need dbus-run-session
# Debian's python3 has the bindings; another python3 first on PATH may not.
/usr/bin/python3 -c "import pyatspi" 2>/dev/null ||
    { echo "python3-pyatspi is not installed (scripts/deps.sh installs it)"; exit $SKIP; }

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/AccessibleTree.py" "$mintrova" 2>"$work/bus"
