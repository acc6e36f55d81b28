#!/usr/bin/env bash
# The Windows build under Wine ends promptly and cleanly when its window is closed, whatever it
# is doing: idle, with its receive thread blocked in the receive call, while a flood of
# datagrams from the Linux side keeps it handing lines over, and while an error box or the
# default error display is open (with and without the flood). Each case starts a fresh copy,
# closes it through the window manager (wmctrl -c) or with a WM_CLOSE posted to the window, and
# expects the process to end with exit code 0. The guard is 15 s; the time taken is printed.
#
#   e2e_close.sh path/to/udpchat.exe [CASE...]      a CASE is "state:closer", e.g. flood:wm
set -euo pipefail
WIN_EXE=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
DRIVER="$(dirname "$WIN_EXE")/tests/win32/windriver.exe"
# shellcheck source=../e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh" "$WIN_EXE"
e2e_need_display
[ -f "$DRIVER" ] || fail "no $DRIVER: build the Windows tests first (scripts/windows --test)"
command -v wmctrl >/dev/null || fail "wmctrl is not installed (scripts/test installs it)"
FLOOD="$E2E_TMP/flood"
cc -O2 -o "$FLOOD" "$(dirname "$0")/flood.c" || fail "the flood sender does not build"

inspect() { "$E2E_ROOT/tests/wine/run" "$DRIVER" "$@"; }
# An action on the window; one that fails ends the test saying which, not silently. Once, on a
# loaded machine, the tool did not find the window by its X window for a moment, between two
# actions that found it: it did nothing then, so it looks again, a few times.
act() {
    local tries=0 err rc
    while :; do
        rc=0
        err=$(inspect "$@" 2>&1 >/dev/null) || rc=$?
        ((rc != 0)) || return 0
        if [[ $err == *"has that X window"* ]] && ((++tries < 5)); then
            sleep 0.5
            continue
        fi
        fail "windriver $* failed (exit code $rc): $err"
    done
}

descends_from() {
    local pid=$1 ancestor=$2
    while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
        [ "$pid" = "$ancestor" ] && return 0
        pid=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')
    done
    return 1
}

# Waits until $1 (a command) prints a line matching the extended regex $2; fails after $3 ms.
wait_for_line() {
    local what=$1 pattern=$2 limit=$3 deadline
    deadline=$(($(now_ms) + limit))
    until eval "$what" 2>/dev/null | grep -qE "$pattern"; do
        (($(now_ms) < deadline)) || fail "no line /$pattern/ from '$what' within $((limit / 1000)) s: $(eval "$what" 2>&1 | tr '\n\t' '| ')"
        sleep 0.1
    done
}

# Starts a copy of the Windows build and waits until its window shows its sending port:
# sets WRAPPER (our child, tests/wine/run), PID_W (the program's process) and WIN_W.
start_copy() {
    "$E2E_ROOT/tests/wine/run" "$WIN_EXE" >"$E2E_TMP/wine.log" 2>&1 &
    WRAPPER=$!
    e2e_track "$WRAPPER"
    WIN_W= PID_W=
    local deadline=$(($(now_ms) + 60000)) w pid
    while [ -z "$WIN_W" ]; do
        for w in $(xdotool search --onlyvisible --name "^Tervik's Lesson" 2>/dev/null); do
            pid=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
            descends_from "$pid" "$WRAPPER" && { WIN_W=$w PID_W=$pid; }
        done
        (($(now_ms) < deadline)) || fail "no window of the Windows copy within 60 s: $(cat "$E2E_TMP/wine.log")"
        [ -n "$WIN_W" ] || sleep 0.2
    done
    wait_mapped "$WIN_W"
    wait_for_line "inspect controls $WIN_W" $'^Static\tПорт отправки: [0-9]+$' 10000
}

start_server() {
    SERVER_PORT=$(free_udp_port)
    act settext "$WIN_W" 1 "$SERVER_PORT"
    act press "$WIN_W" "Запустить"
    wait_for_line "inspect controls $WIN_W" $'^Static\tСервер работает$' 10000
}

FLOOD_PID=
start_flood() {
    "$FLOOD" "$SERVER_PORT" >"$E2E_TMP/flood.log" 2>&1 &
    FLOOD_PID=$!
    e2e_track "$FLOOD_PID"
    wait_for_line "cat $E2E_TMP/flood.log" 'datagrams in the first second' 10000
    # The window is handing lines over: its log grows.
    local first
    first=$(inspect loglength "$WIN_W") || fail "windriver could not read the log's length"
    wait_for_line "inspect loglength $WIN_W | awk -v f=$first '\$1 > f + 1000'" . 10000
    note "flood: $(cat "$E2E_TMP/flood.log")"
}

open_box() {
    local address=$1 port=$2 caption=$3
    act settext "$WIN_W" 3 "$address"
    act settext "$WIN_W" 4 "$port"
    act press "$WIN_W" "Отправить"
    wait_for_line "inspect boxes $WIN_W" "^$caption"$'\t' 10000
}

close_by() {
    case $1 in
        wm) wmctrl -i -c "$WIN_W" || fail "wmctrl could not ask the window manager to close $WIN_W" ;;
        message) act close "$WIN_W" ;;
        *) fail "unknown closer $1" ;;
    esac
}

run_case() {
    local state=${1%%:*} closer=${1#*:}
    E2E_CASE=$1
    start_copy
    case $state in
        idle) ;;
        receiving) start_server ;;
        flood) start_server; start_flood ;;
        errorbox) open_box "адрес" 12345 Error ;;
        errorbox-flood) start_server; start_flood; open_box "адрес" 12345 Error ;;
        default-error) open_box 127.0.0.1 12x "DEMO by Tervik - Простейший UPD-чат" ;;
        default-error-flood) start_server; start_flood; open_box 127.0.0.1 12x "DEMO by Tervik - Простейший UPD-чат" ;;
        *) fail "unknown state $state" ;;
    esac
    local start
    start=$(now_ms)
    close_by "$closer"
    while running "$PID_W"; do
        (($(now_ms) - start < 15000)) || fail "the Windows copy still runs 15 s after its window was closed$( [ -z "$FLOOD_PID" ] || echo ' (flood on)')"
        sleep 0.02
    done
    local elapsed=$(($(now_ms) - start)) rc=0
    wait "$WRAPPER" || rc=$?
    if [ -n "$FLOOD_PID" ]; then
        kill "$FLOOD_PID" 2>/dev/null || true
        wait "$FLOOD_PID" 2>/dev/null || true
        FLOOD_PID=
    fi
    PID_W=
    ((rc == 0)) || fail "the Windows copy ended ${elapsed} ms after the close, with exit code $rc: $(cat "$E2E_TMP/wine.log")"
    note "ended ${elapsed} ms after the close, exit code 0"
}

# A copy left running by a failure is not our child: it is ended here, by its PID.
trap '[ -z "${PID_W:-}" ] || kill "$PID_W" 2>/dev/null || true; e2e_cleanup' EXIT

CASES=("$@")
((${#CASES[@]})) || CASES=(idle:wm idle:message receiving:wm receiving:message flood:wm flood:message
    errorbox:message default-error:message errorbox-flood:message default-error-flood:message)
for c in "${CASES[@]}"; do run_case "$c"; done
E2E_CASE=
note "passed: ${CASES[*]}"
