# Sourced by the whole-process benchmarks.

# Milliseconds the command takes as a whole.
timed() {
    local start=$EPOCHREALTIME
    "$@"
    local end=$EPOCHREALTIME
    echo "($end - $start) * 1000" | bc -l
}

median() {
    printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"
}
