#!/usr/bin/env bash
# Ten million characters pasted into the message edit, with the address space limited to 400 MB
# (ulimit -v): the paste goes in whole, a character typed after it lands at its end, select all
# and copy give the text back, and the window closes with exit code 0.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_display

E2E_MEMORY_LIMIT_KB=400000
start_app APP_PID APP_WIN

# Whole pieces of 28 characters of mixed Cyrillic and Latin words: 10,000,004 characters.
piece="Съешь ещё these soft rolls, "
LENGTH=$((28 * 357143))
text="$E2E_TMP/long.txt"
{ yes "$piece" || true; } | head -n 357143 | tr -d '\n' >"$text"
(($(LC_ALL=C.UTF-8 wc -m <"$text") == LENGTH)) || fail "could not make a text of $LENGTH characters"

xclip -quiet -i -selection clipboard <"$text" >/dev/null 2>&1 &
e2e_track $!
activate "$APP_WIN"
click_control "$APP_WIN" EditMessage
xdotool key ctrl+a ctrl+v
xdotool type --delay 20 "!"
xdotool key ctrl+a
got="$E2E_TMP/got.txt"
deadline=$(($(now_ms) + 30000))
while :; do
    running "$APP_PID" || fail "the program ended after the paste; it printed: $(cat "$E2E_APP_LOG")"
    copy_focused_to "$got"
    (($(LC_ALL=C.UTF-8 wc -m <"$got") == LENGTH + 1)) && break
    (($(now_ms) < deadline)) || fail "the edit holds $(LC_ALL=C.UTF-8 wc -m <"$got") characters 30 s after the paste, not $((LENGTH + 1))"
    sleep 0.2
done
printf '!' | cat "$text" - | cmp -s - "$got" || fail "the edit's text is not the pasted one with the typed character after it"
note "$LENGTH characters pasted and one typed: copied back exactly; $(awk '/^VmHWM/ {print $2, $3}' "/proc/$APP_PID/status") at the peak"
# Another program takes the clipboard over: what Qt does at the end with a clipboard of ten
# million characters that it still owns is not this test's concern.
clip_put "done"
close_and_expect_exit "$APP_PID" "$APP_WIN"
note "passed"
