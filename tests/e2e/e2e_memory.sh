#!/usr/bin/env bash
# Out of memory under a flood: with its address space limited to about 300 MB (ulimit -v), the
# program is sent 20,000 datagrams a second, in rounds until its log is full, and keeps running,
# opens no box, keeps its log within what is left by dropping the oldest lines (the log then
# starts with the notice that counts them), and its last lines are the last datagrams sent,
# whole. The log is read back by select
# all and copy, which must not fail for the size either.
#
#   UDPCHAT_FLOOD_SECONDS   how long one round of the flood lasts (10 s by default; 60 s for the
#                           long form)
#   E2E_FLOOD_SENDER        the sender (the build's tests/flood_sender by default)
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_display

SENDER=${E2E_FLOOD_SENDER:-$(dirname "$E2E_BIN")/tests/flood_sender}
[ -x "$SENDER" ] || fail "no flood sender at $SENDER (it is built with the tests)"
SECONDS_OF_FLOOD=${UDPCHAT_FLOOD_SECONDS:-10}
RATE=20000
PAYLOAD=100
E2E_MEMORY_LIMIT_KB=300000

start_app APP_PID APP_WIN
port=$(free_udp_port)
start_server "$APP_PID" "$APP_WIN" "$port"
note "address space at start: $(awk '/^VmSize/ {print $2, $3}' "/proc/$APP_PID/status") of ${E2E_MEMORY_LIMIT_KB} kB"

socket_drops() {
    awk -v local="$(printf ':%04X' "$port")" '$2 ~ local"$" {print $NF}' /proc/net/udp
}
rx_queue() {
    awk -v local="$(printf ':%04X' "$port")" '$2 ~ local"$" {split($5, q, ":"); print q[2] == "00000000" ? 0 : q[2]}' /proc/net/udp
}
# The kernel keeps only what fits the socket's queue; once the program has emptied it, every
# datagram sent was either taken or counted as dropped.
wait_queue_empty() {
    local deadline=$(($(now_ms) + 30000))
    until [ "$(rx_queue)" = 0 ]; do
        running "$APP_PID" || fail "the program ended; it printed: $(cat "$E2E_APP_LOG")"
        (($(now_ms) < deadline)) || fail "the program has not emptied its socket's queue 30 s after the flood$(describe_boxes)"
        sleep 0.1
    done
}
log="$E2E_TMP/log"
notice_re='^Удалено старых сообщений: [0-9]+ \(журнал достиг предела памяти\)$'

# How much reaches the log depends on how fast this machine lets the program take datagrams:
# on a loaded one the socket drops most of a round. So the flood goes on round after round
# until the log has dropped its oldest lines. The log's budget is at most a quarter of the
# address space, so a log that has taken more than that and dropped nothing is a fault; one
# that has not taken that much yet gets another round, up to the guard.
# "Сообщение с адреса 127.0.0.1:PORT: " in 1251 with the shortest port, the payload, CR LF.
LINE_BYTES=$((35 + PAYLOAD + 2))
BUDGET_CEILING=$((E2E_MEMORY_LIMIT_KB * 1024 / 4))
FLOOD_GUARD_SECONDS=150
taken=0 flooded=0 round=0
while :; do
    round=$((round + 1))
    drops_before=$(socket_drops)
    "$SENDER" "$port" "$RATE" "$SECONDS_OF_FLOOD" "$PAYLOAD" flood >"$E2E_TMP/sender.out" 2>&1 &
    sender=$!
    e2e_track "$sender"
    while running "$sender"; do
        running "$APP_PID" || fail "the program ended during the flood; it printed: $(cat "$E2E_APP_LOG")"
        sleep 0.5
    done
    wait "$sender" || fail "the sender failed: $(cat "$E2E_TMP/sender.out")"
    wait_queue_empty
    sent=$(sed -n 's/^sent \([0-9]*\).*/\1/p' "$E2E_TMP/sender.out")
    dropped=$(($(socket_drops) - drops_before))
    taken=$((taken + sent - dropped)) flooded=$((flooded + SECONDS_OF_FLOOD))
    note "round $round: $(cat "$E2E_TMP/sender.out") at $RATE/s, $PAYLOAD bytes each; the socket dropped $dropped; $taken taken in all"
    read_log "$APP_WIN" "$log" || fail "the log could not be read back after round $round"
    [[ $(head -1 "$log" | tr -d '\r') =~ $notice_re ]] && break
    ((taken * LINE_BYTES <= BUDGET_CEILING)) ||
        fail "the log does not start with the notice of dropped lines after taking $taken lines ($((taken * LINE_BYTES / 1048576)) MB, more than a quarter of the address space), but: $(head -c 120 "$log")"
    ((flooded < FLOOD_GUARD_SECONDS)) ||
        fail "after $flooded s of flood the program had taken only $taken lines ($((taken * LINE_BYTES / 1048576)) MB), and its log had dropped none; too slow to reach its budget"
done

# The last datagrams, from a known port, so that their lines are known to the byte. They are
# sent once the program has emptied its socket's queue, so the kernel cannot drop them for a
# queue still full.
tail_port=$(free_udp_port)
expected="$E2E_TMP/tail.expected"
: >"$expected"
for i in 1 2 3; do
    to_1251 "Последнее сообщение $i" | socat -u STDIN "UDP4-SENDTO:127.0.0.1:$port,sourceport=$tail_port"
    printf 'Сообщение с адреса 127.0.0.1:%s: Последнее сообщение %s\r\n' "$tail_port" "$i" >>"$expected"
done

deadline=$(($(now_ms) + 30000))
until read_log "$APP_WIN" "$log" && [ "$(tail -c "$(stat -c %s "$expected")" "$log" | cmp -s - "$expected" && echo y)" = y ]; do
    running "$APP_PID" || fail "the program ended; it printed: $(cat "$E2E_APP_LOG")"
    (($(now_ms) < deadline)) || fail "the log does not end with the last datagrams after 30 s$(describe_boxes)
  expected: $(shown "$expected")
  got:      $(tail -c 400 "$log" | od -An -c | tr -s ' \n' ' ')"
    sleep 0.5
done

running "$APP_PID" || fail "the program ended; it printed: $(cat "$E2E_APP_LOG")"
[ -z "$(boxes_of "$APP_PID" "$APP_WIN")" ] || fail "a box is open:$(describe_boxes)"

# The oldest lines went, and the notice says how many.
first=$(head -1 "$log" | tr -d '\r')
[[ $first =~ $notice_re ]] ||
    fail "the log does not start with the notice of dropped lines, but: ${first:0:120}"

# Before the last datagrams, the flood's newest lines: whole, from the flood's socket, in order.
flood_line="^Сообщение с адреса 127\\.0\\.0\\.1:[0-9]+: flood ([0-9]+) "
tail -n 104 "$log" | head -n 100 | tr -d '\r' >"$E2E_TMP/flood.tail"
previous=-1 count=0
while IFS= read -r line; do
    [[ $line =~ $flood_line ]] || fail "not a whole flood line before the last datagrams: ${line:0:160}"
    number=${BASH_REMATCH[1]}
    ((number > previous)) || fail "flood line $number comes after $previous"
    payload=${line#*: }
    ((${#payload} == PAYLOAD)) || fail "flood line $number holds ${#payload} bytes of its $PAYLOAD"
    previous=$number count=$((count + 1))
done <"$E2E_TMP/flood.tail"
((count == 100)) || fail "only $count flood lines before the last datagrams"
note "${first%% (*}; the log's $(wc -l <"$log") lines end with flood line $previous and the last datagrams; peak address space $(awk '/^VmPeak/ {print $2, $3}' "/proc/$APP_PID/status")"

close_and_expect_exit "$APP_PID" "$APP_WIN"
