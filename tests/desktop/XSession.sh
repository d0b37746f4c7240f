# Sourced by the desktop tests: a private X server (and window manager, when one is named), a
# private home, and helpers to wait for windows. Exits 77, a skip, when a tool is missing.
SKIP=77
need() {
    command -v "$1" >/dev/null || { echo "$1 is not installed (scripts/deps.sh installs it)"; exit $SKIP; }
}
need Xvfb
need xdotool

work=$(mktemp -d)
children=()
cleanup() {
    for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the descriptor. Without -noreset it resets
# when its last client leaves, and a program started in that moment cannot connect.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
children+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
if [ -n "${WINDOW_MANAGER:-}" ]; then
    need "$WINDOW_MANAGER"
    "$WINDOW_MANAGER" >/dev/null 2>&1 &
    children+=($!)
    sleep 1
fi

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state"
export XDG_RUNTIME_DIR="$work/run" ZTCK201_SIM_HOME="$work/sim"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Says what the screen showed and what the program said, so that a failure far away can be read.
fail() {
    echo "FAILED: $*"
    echo "windows shown:"
    for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
        echo "  $(xdotool getwindowname "$id" 2>/dev/null)"
    done
    for file in "$work/out" "$work/err"; do
        [ -s "$file" ] && { echo "$(basename "$file"):"; sed 's/^/  /' "$file"; }
    done
    exit 1
}

wait_window() {
    # A start on a loaded machine may take a while: wait up to 30 s.
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "no window \"$1\""
}
window_count() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l
}
# Longer than the time a message box takes no key after it appears.
settle() {
    sleep 1
}
