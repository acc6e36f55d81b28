#!/usr/bin/env bash
# The program built with a sanitizer, in a real X window with the xcb platform: start the server,
# receive a few datagrams from socat while the window repaints, close the window. Any report of
# the sanitizer fails the test, and so does a process that does not end or ends with an error.
# Under the address sanitizer a program that leaks on purpose is run too, to show that the
# suppressions still let a leak of ours through.
#
#   sanitizer_window.sh thread|address path/to/udpchat [path/to/planted_leak]
set -euo pipefail
SANITIZER=$1
PLANTED=${3:-}
shift
# shellcheck source=../e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh"
e2e_need_display

# The offscreen platform the other tests use never starts the xcb and D-Bus threads: this run is
# about them.
export QT_QPA_PLATFORM=xcb
# Reports go to files of their own, so the program's other output cannot hide or fake one.
REPORTS="$E2E_TMP/reports"
case $SANITIZER in
thread)
    export TSAN_OPTIONS="${TSAN_OPTIONS:-}${TSAN_OPTIONS:+:}log_path=$REPORTS:exitcode=66"
    REPORT_START='^WARNING: ThreadSanitizer'
    ;;
address)
    # libdbus is built without frame pointers: only the unwind tables take an allocation's stack
    # through it to the function the suppressions name.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}log_path=$REPORTS:fast_unwind_on_malloc=0"
    REPORT_START='^==[0-9]+==ERROR: '
    ;;
*) fail "unknown sanitizer '$SANITIZER'" ;;
esac
start_app APP_PID APP_WIN
port=$(free_udp_port)
start_server "$APP_PID" "$APP_WIN" "$port"

for i in 1 2 3 4 5; do
    printf 'Проверка потоков %s' "$i" | iconv -f UTF-8 -t CP1251 |
        timeout 10 socat -u - "UDP4-SENDTO:127.0.0.1:$port" || fail "socat could not send datagram $i"
done
printf '%s\r\n' "Проверка потоков "{1..5} >"$E2E_TMP/received"
sed -i "s/^/Сообщение с адреса 127.0.0.1:[0-9]*: /" "$E2E_TMP/received"
deadline=$(($(now_ms) + 10000))
until read_log "$APP_WIN" "$E2E_TMP/log" && [ "$(grep -c . "$E2E_TMP/log")" -ge 5 ]; do
    (($(now_ms) < deadline)) || fail "the log holds $(grep -c . "$E2E_TMP/log") lines 10 s after five datagrams"
    sleep 0.1
done
tr -d '\r' <"$E2E_TMP/log" | grep -cE "^Сообщение с адреса 127\.0\.0\.1:[0-9]+: Проверка потоков [1-5]$" |
    grep -qx 5 || fail "the log is not the five received lines: $(shown "$E2E_TMP/log")"
note "five datagrams shown"

# Then what a hostile peer sends: every byte value, NULs, line breaks of every kind, a forged
# line, a long run without a space, the largest datagram there is. The window takes them all
# (until the socket's queue is empty) and closes as before.
# From a file, in one block as large as the datagram: from a pipe socat may send a read's worth.
hostile() {
    cat >"$E2E_TMP/hostile"
    timeout 10 socat -u -b 65536 "OPEN:$E2E_TMP/hostile" "UDP4-SENDTO:127.0.0.1:$port" ||
        fail "socat could not send a hostile datagram"
}
for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done | hostile
printf 'a\0b\0\0c' | hostile
printf 'ok\r\n%s\rlone CR\nlone LF\r\n\r\n' "$(to_1251 'Сообщение с адреса 10.1.2.3:4444: поддельная строка')" | hostile
head -c 4000 /dev/zero | tr '\0' 'x' | hostile
head -c 65507 /dev/zero | tr '\0' '\240' | hostile
rx_queue() {
    awk -v local="$(printf ':%04X' "$port")" '$2 ~ local"$" {split($5, q, ":"); print q[2] == "00000000" ? 0 : q[2]}' /proc/net/udp
}
deadline=$(($(now_ms) + 20000))
until [ "$(rx_queue)" = 0 ]; do
    running "$APP_PID" || fail "the program ended while taking the hostile datagrams"
    (($(now_ms) < deadline)) || fail "the program has not emptied its socket's queue 20 s after the hostile datagrams"
    sleep 0.1
done
deadline=$(($(now_ms) + 10000))
until read_log "$APP_WIN" "$E2E_TMP/log" && grep -q 'lone LF' "$E2E_TMP/log" && grep -q 'xxxx' "$E2E_TMP/log"; do
    (($(now_ms) < deadline)) || fail "the hostile datagrams are not in the log 10 s after they were taken"
    sleep 0.1
done
note "hostile datagrams taken and shown: the log holds $(wc -c <"$E2E_TMP/log") bytes"

activate "$APP_WIN"
xdotool key alt+F4
# A hang guard, not a figure: how fast the window closes is the end-to-end tests' concern. The
# thread sanitizer alone holds a process that ends with threads still running for a second
# (its atexit_sleep_ms), to catch their last races: under a flood that is every close.
deadline=$(($(now_ms) + 20000))
while running "$APP_PID"; do
    (($(now_ms) < deadline)) || fail "process $APP_PID still runs 20 s after its window was closed"
    sleep 0.05
done
rc=0
wait "$APP_PID" || rc=$?

shopt -s nullglob
reports=("$REPORTS".*)
if ((${#reports[@]})); then
    cat "${reports[@]}" >&2
    fail "$(grep -h -c -E "$REPORT_START" "${reports[@]}" | awk '{n += $1} END {print n}') sanitizer reports (exit code $rc)"
fi
((rc == 0)) || fail "the program ended with exit code $rc"
note "no sanitizer report, exit code 0"

if [ -n "$PLANTED" ]; then
    rm -f "$REPORTS".*
    rc=0
    timeout 60 "$PLANTED" >"$E2E_TMP/planted.out" 2>&1 || rc=$?
    ((rc != 124)) || fail "the planted leak's program still ran after 60 s"
    reports=("$REPORTS".*)
    ((${#reports[@]})) || fail "no report of the planted leak (exit code $rc): $(cat "$E2E_TMP/planted.out")"
    grep -q 'in PlantedLeak' "${reports[@]}" || { cat "${reports[@]}" >&2; fail "the report does not name PlantedLeak"; }
    ! grep -q 'libdbus' "${reports[@]}" || { cat "${reports[@]}" >&2; fail "a leak of libdbus was reported beside the planted one"; }
    ((rc != 0)) || fail "the planted leak was reported, but the exit code is 0"
    note "the planted leak is reported: $(grep -h -m1 -E '^(Direct|Indirect) leak' "${reports[@]}")"
fi
note "passed"
