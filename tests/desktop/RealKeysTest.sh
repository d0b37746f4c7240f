#!/usr/bin/env bash
# Mintrova under a real X server, driven by xdotool as an operator's keyboard: a doubled or held
# Return on "Personalize Token" never answers the question before the token is wiped, only a
# deliberate choice of OK does; Escape ends the program with status 0, and a failing start ends it
# with status 1 and the reason on standard error. Set WINDOW_MANAGER to run it under one.
#   RealKeysTest.sh MINTROVA ZTCK201-SIM
set -euo pipefail
mintrova=$1
simtool=$2
source "$(dirname "$0")/XSession.sh"

BOX='^Mintrova$'
token_state() {
    if "$simtool" list | awk '$1 == 3' | grep -q "not initialised"; then echo fresh; else echo personalized; fi
}

# Only the unblocking token in slot 3, which needs no key files.
for slot in 1 2 4 5; do "$simtool" remove "$slot" >/dev/null; done
fresh=fresh
[ "$(token_state)" = "$fresh" ] || fail "slot 3 starts personalized"

"$mintrova" >"$work/out" 2>"$work/err" &
app=$!
children+=($app)
wait_window "$BOX"
settle
xdotool key Return
sleep 2
# The tabs have the keyboard: the User PIN page is seen, then the Token page is back, and Tab
# walks its fields to "Personalize Token".
xdotool key ctrl+Prior ctrl+Next Tab Tab Tab Tab Tab
sleep 0.5

# The question is still up, and the token as it was.
unanswered() {
    [ "$(window_count "$BOX")" = 1 ] || fail "$1 answered the question"
    [ "$(token_state)" = "$fresh" ] || fail "$1 wiped the token"
}

echo "a doubled Return"
xdotool key --delay 40 Return Return
settle
unanswered "the doubled Return"
xdotool key Return
settle
[ "$(window_count "$BOX")" = 0 ] || fail "a deliberate Return did not take the default"
[ "$(token_state)" = "$fresh" ] || fail "the question's default wiped the token"

echo "a held Return"
xdotool keydown Return
sleep 2
xdotool keyup Return
settle
unanswered "the held Return"
xdotool key Escape
settle
[ "$(window_count "$BOX")" = 0 ] || fail "Escape did not answer the question"

echo "OK chosen on purpose"
xdotool key Return
settle
xdotool key shift+Tab Return
wait_window "$BOX"
settle
[ "$(token_state)" != "$fresh" ] || fail "OK did not personalize the token"
xdotool key Return
settle

echo "Escape ends the program"
xdotool key Escape
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "Mintrova ended with status $status"

echo "a failing start"
ZTCK201_SIM_HOME=relative/sim "$mintrova" >"$work/out" 2>"$work/err" &
app=$!
children+=($app)
wait_window "$BOX"
settle
xdotool key Return
settle
xdotool key Return
status=0
wait "$app" || status=$?
[ "$status" = 1 ] || fail "a failing start ended with status $status"
grep -q "Unable to initialize cryptoki" "$work/err" || fail "nothing said on standard error"
echo "passed"
