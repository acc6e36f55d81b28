#!/usr/bin/env bash
# The terminal peer commands that README.md and the manual page show, run exactly as written there
# against the real window: each receiving command prints every message the window sends at once,
# on its own line; each sending command adds one entry to the log, holding the bytes that the
# command's pipeline puts out before its last stage (the sending tool). The commands are read
# from the documents, so an example that stops working fails here.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_display nc setsid

README=$E2E_ROOT/README.md
MANPAGE=$E2E_ROOT/packaging/udpchat.1

# The lines of the ```sh blocks in the README's section on terminal peers.
readme_commands() {
    awk '/^## / { inside = ($0 ~ /^## Talking to it from a terminal/) }
         inside && /^```/ { block = !block; next }
         inside && block && NF' "$README"
}

# The example lines of the manual page (between .nf and .fi), with roff's escapes undone. Any
# other escape would make the line on the page differ from what is run here, so it fails.
manpage_commands() {
    local line
    while IFS= read -r line; do
        line=${line//\\-/-}
        line=${line//\\e/\\}
        [[ $line != *\\* ]] || fail "the manual page example '$line' holds a roff escape this test does not undo"
        printf '%s\n' "$line"
    done < <(awk '/^\.SH/ { inside = ($0 ~ /^\.SH EXAMPLES/) }
                  inside && /^\.nf/ { block = 1; next }
                  inside && /^\.fi/ { block = 0 }
                  inside && block && NF' "$MANPAGE")
}

receivers=() senders=()
classify() {
    local source=$1 line count=0
    while IFS= read -r line; do
        count=$((count + 1))
        if [[ $line == *UDP4-RECV* ]]; then receivers+=("$source|$line"); else senders+=("$source|$line"); fi
    done
    ((count)) || fail "no terminal examples found in $source"
}
classify README.md < <(readme_commands)
classify udpchat.1 < <(manpage_commands)
((${#receivers[@]})) || fail "no receiving example (one with UDP4-RECV) found"
((${#senders[@]})) || fail "no sending example found"

# Every sending example goes to one server port: the window's, which is filled in at start.
server_port=
for entry in "${senders[@]}"; do
    line=${entry#*|}
    [[ $line =~ 127\.0\.0\.1[:\ ]([0-9]+) ]] || fail "no 127.0.0.1 port in '$line'"
    [ -z "$server_port" ] || [ "$server_port" = "${BASH_REMATCH[1]}" ] ||
        fail "the sending examples go to different ports ($server_port, ${BASH_REMATCH[1]})"
    server_port=${BASH_REMATCH[1]}
done
[ -z "$(ss -Huan "sport = :$server_port")" ] || fail "UDP port $server_port, which the examples use, is taken: $(ss -Huanp "sport = :$server_port")"

start_app APP_PID APP_WIN
# The examples say nothing about the server port: it is the one the window starts with.
click_control "$APP_WIN" BtnStartServer
wait_bound "$APP_PID" "$server_port"
note "server started on the filled-in port $server_port"

# The log as select-all and copy gives it, with the sending ports of received lines, which the
# system chooses, written as N.
expected_log="$E2E_TMP/log.expected"
: >"$expected_log"
normalized_log() {
    read_log "$APP_WIN" "$E2E_TMP/log.raw"
    sed -E 's/^(Сообщение с адреса 127\.0\.0\.1:)[0-9]+:/\1N:/' "$E2E_TMP/log.raw" >"$1"
}
expect_normalized_log() {
    local got="$E2E_TMP/log.got" deadline=$(($(now_ms) + 5000))
    until normalized_log "$got" && cmp -s "$got" "$expected_log"; do
        (($(now_ms) < deadline)) || fail "after '$1' the log is not as expected$(describe_boxes)
  expected: $(shown "$expected_log")
  got:      $(shown "$got")"
        sleep 0.1
    done
}

# --- receiving: the window sends, the example prints --------------------------------------------

messages=('Привет из окна, №1' 'second message')
# A receiving example is a pipeline or forks helpers: it runs in a process group of its own, and
# that whole group is ended, however this script ends.
receiver=
stop_receiver() {
    [ -n "$receiver" ] || return 0
    kill -- "-$receiver" 2>/dev/null || true
    wait "$receiver" 2>/dev/null || true
    receiver=
}
trap 'stop_receiver; e2e_cleanup' EXIT
for entry in "${receivers[@]}"; do
    source=${entry%%|*} line=${entry#*|}
    [[ $line =~ UDP4-RECV[A-Z]*:([0-9]+) ]] || fail "no port in the receiving example '$line'"
    port=${BASH_REMATCH[1]}
    [ -z "$(ss -Huan "sport = :$port")" ] || fail "UDP port $port, which '$line' uses, is taken"
    out="$E2E_TMP/receiver.out"
    : >"$out"
    setsid bash -c "$line" >"$out" 2>"$E2E_TMP/receiver.err" </dev/null &
    receiver=$!
    deadline=$(($(now_ms) + 5000))
    until [ -n "$(ss -Huan "sport = :$port")" ]; do
        running "$receiver" || fail "'$line' ended at once: $(cat "$E2E_TMP/receiver.err")"
        (($(now_ms) < deadline)) || fail "'$line' did not bind port $port within 5 s"
        sleep 0.05
    done
    printed=
    for message in "${messages[@]}"; do
        send_message "$APP_WIN" "$message" "$port"
        printf '%s\r\n' "Для 127.0.0.1:$port отправлено сообщение: $message" >>"$expected_log"
        # Each message must show by itself, before the next one is sent and while it still runs.
        printed+="$message"$'\n'
        deadline=$(($(now_ms) + 5000))
        until [ "$(cat "$out"; echo .)" = "$printed." ]; do
            (($(now_ms) < deadline)) || fail "$source: '$line' printed
  $(shown "$out")
  expected
  $(printf '%s' "$printed" | od -An -c | tr -s ' \n' ' ')"
            sleep 0.05
        done
    done
    running "$receiver" || fail "'$line' ended after the messages"
    stop_receiver
    expect_normalized_log "$line"
    note "$source: '$line' printed each of ${#messages[@]} messages at once on its own line"
done

# --- sending: the example sends, the window logs -------------------------------------------------

for entry in "${senders[@]}"; do
    source=${entry%%|*} line=${entry#*|}
    # The pipeline without its last stage makes the payload; its comment is not part of it.
    command=$(sed -E 's/[[:space:]]+#.*$//' <<<"$line")
    [[ $command == *'|'* ]] || fail "'$line' is not a pipeline into a sending tool"
    producer=${command%|*}
    bash -c "$producer" >"$E2E_TMP/payload.bin" || fail "'$producer' failed"
    iconv -f CP1251 -t UTF-8 "$E2E_TMP/payload.bin" >"$E2E_TMP/payload.txt"
    { printf 'Сообщение с адреса 127.0.0.1:N: '; cat "$E2E_TMP/payload.txt"; printf '\r\n'; } >>"$expected_log"
    timeout 10 bash -c "$line" </dev/null || fail "$source: '$line' failed with exit code $?"
    expect_normalized_log "$line"
    note "$source: '$line' logged $(stat -c %s "$E2E_TMP/payload.bin") bytes: $(shown "$E2E_TMP/payload.txt")"
done

close_and_expect_exit "$APP_PID" "$APP_WIN"
note "passed"
