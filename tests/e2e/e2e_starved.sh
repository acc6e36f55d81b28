#!/usr/bin/env bash
# A process short of descriptors or threads never hangs: it ends with one line on stderr and
# exit code 1, or, where what it has is enough, shows its window and ends when that is closed.
#   fd-8, fd-9   ulimit -n 8 and 9 (soft and hard): too few descriptors, one line, exit code 1
#   fd-soft      only the soft limit low: raised to the hard one, and the window works
#   threads      ulimit -u 2 for a user of its own (made here when run as root): Qt cannot start
#                its D-Bus thread, one line, exit code 1
#   address      ulimit -v 100000: one line and exit code 1, or the window; never a hang
#   address-tight  ulimit -v 80000: too little to map Qt's window-system plugin, where Qt would
#                abort with advice to reinstall: one line and exit code 1 (or, tighter still on
#                some machine, the dynamic loader's refusal before the program runs)
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

CASES=(fd-8 fd-9 fd-soft threads address address-tight)
e2e_run_cases "$0" "$@"
E2E_CASE=$2
e2e_need_display

STARVED_USER=udpchat-starved
MADE_USER=0
# The program ends first: a user that still runs a process (one that hung) cannot be removed.
cleanup_starved() {
    e2e_cleanup
    if ((MADE_USER)); then
        for _ in $(seq 50); do
            userdel "$STARVED_USER" 2>/dev/null && break
            sleep 0.1
        done
    fi
}
trap cleanup_starved EXIT

# Starts the program under the limits set by the shell commands $1, as user $2 when given, and
# waits (a hang guard of 20 s) until it has ended or shown a window. Sets STARVED_PID and, once
# it has ended, STARVED_RC; STARVED_WIN is its window when it shows one.
start_starved() {
    local limits=$1 user=${2:-}
    local -a as_user=()
    [ -z "$user" ] || as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
    "${as_user[@]}" env LC_ALL=C.UTF-8 LANG=C.UTF-8 bash -c "$limits; exec \"\$0\"" "$E2E_BIN" \
        >"$E2E_TMP/out" 2>"$E2E_TMP/err" </dev/null &
    STARVED_PID=$!
    e2e_track "$STARVED_PID"
    STARVED_WIN= STARVED_RC=
    local deadline=$(($(now_ms) + 20000))
    while running "$STARVED_PID"; do
        STARVED_WIN=$(xdotool search --all --onlyvisible --pid "$STARVED_PID" 2>/dev/null | head -1 || true)
        [ -z "$STARVED_WIN" ] || return 0
        (($(now_ms) < deadline)) || fail "[$limits] neither ended nor showed a window in 20 s; stderr: $(cat "$E2E_TMP/err")"
        sleep 0.05
    done
    STARVED_RC=0
    wait "$STARVED_PID" || STARVED_RC=$?
}

# The program ended with exit code 1 and its last line on stderr matches the pattern $1, with no
# thread warning of Qt's before it. Qt may say other things first (XDG_RUNTIME_DIR, say).
expect_refusal() {
    local pattern=$1
    [ -n "$STARVED_RC" ] || fail "the window opened instead of a refusal matching '$pattern'"
    ((STARVED_RC == 1)) || fail "exit code $STARVED_RC, expected 1; stderr: $(cat "$E2E_TMP/err")"
    tail -n 1 "$E2E_TMP/err" | grep -qxE "$pattern" ||
        fail "the last line on stderr does not match '$pattern': $(shown "$E2E_TMP/err")"
    [ "$(grep -c 'cannot start' "$E2E_TMP/err")" = 1 ] || fail "more than one refusal: $(cat "$E2E_TMP/err")"
    ! grep -q 'QThread::start' "$E2E_TMP/err" || fail "Qt's own warning came through: $(cat "$E2E_TMP/err")"
    [ ! -s "$E2E_TMP/out" ] || fail "printed to stdout: $(cat "$E2E_TMP/out")"
    note "exit code 1: $(tail -n 1 "$E2E_TMP/err")"
}

expect_window_then_close() {
    [ -n "$STARVED_WIN" ] || fail "ended with exit code $STARVED_RC instead of showing its window; stderr: $(cat "$E2E_TMP/err")"
    wait_mapped "$STARVED_WIN"
    close_and_expect_exit "$STARVED_PID" "$STARVED_WIN"
}

FD_REFUSAL='udpchat cannot start: [0-9]+ file descriptors are free \(ulimit -n %s\), the window needs 32'
THREAD_REFUSAL='udpchat cannot start: the system refused the window a thread \([^;]+; see ulimit -u and -v\)'
PLUGIN_REFUSAL='udpchat cannot start: Qt could not load its window-system plugin \(too little memory, see ulimit -v, or a damaged Qt installation\)'

case $E2E_CASE in
fd-8 | fd-9)
    n=${E2E_CASE#fd-}
    start_starved "ulimit -n $n"
    # shellcheck disable=SC2059  # the pattern is the format
    expect_refusal "$(printf "$FD_REFUSAL" "$n")"
    ;;
fd-soft)
    hard=$(ulimit -Hn)
    [ "$hard" = unlimited ] || ((hard >= 64)) || { note "skipped: the hard limit is $hard"; exit 77; }
    start_starved "ulimit -Sn 8"
    [ -n "$STARVED_WIN" ] || fail "ended with exit code $STARVED_RC under a soft limit of 8; stderr: $(cat "$E2E_TMP/err")"
    read -r soft now_hard <<<"$(awk '/^Max open files/ {print $4, $5}' "/proc/$STARVED_PID/limits")"
    [ "$soft" = "$now_hard" ] || fail "the soft descriptor limit is $soft, the hard one $now_hard"
    note "soft descriptor limit raised from 8 to $soft"
    expect_window_then_close
    ;;
threads)
    # The limit counts every process of the user, so it must be one of its own: the root user is
    # not held to it at all.
    user=
    if ((EUID == 0)); then
        if ! id "$STARVED_USER" >/dev/null 2>&1; then
            useradd --system --no-create-home --shell /usr/sbin/nologin "$STARVED_USER" ||
                fail "could not create the user $STARVED_USER"
            MADE_USER=1
        fi
        user=$STARVED_USER
        # A clone under a private home (Debian's /root is 0700) is out of that user's reach:
        # it runs a copy of the program from a folder it may read.
        if ! setpriv --reuid="$user" --regid="$user" --clear-groups test -x "$E2E_BIN"; then
            chmod 755 "$E2E_TMP"
            cp "$E2E_BIN" "$E2E_TMP/udpchat"
            chmod 755 "$E2E_TMP/udpchat"
            E2E_BIN=$E2E_TMP/udpchat
            setpriv --reuid="$user" --regid="$user" --clear-groups test -x "$E2E_BIN" ||
                fail "$user cannot run even a copy of the program in $E2E_TMP"
        fi
        setpriv --reuid="$user" --regid="$user" --clear-groups xprop -root >/dev/null 2>&1 ||
            { note "skipped: $user may not use the display $DISPLAY"; exit 77; }
        limits="ulimit -u 2"
    else
        # This user already runs more processes than that, so no thread can start.
        limits="ulimit -u 1"
    fi
    start_starved "$limits" "$user"
    expect_refusal "$THREAD_REFUSAL"
    ;;
address)
    # What 100 MB of address space leaves depends on the libraries' sizes: either outcome is
    # sound, a hang or a crash is not.
    start_starved "ulimit -v 100000"
    if [ -n "$STARVED_WIN" ]; then
        expect_window_then_close
    else
        # shellcheck disable=SC2059  # the pattern is the format
        expect_refusal "$THREAD_REFUSAL|$PLUGIN_REFUSAL|$(printf "$FD_REFUSAL" '[0-9]+')"
    fi
    ;;
address-tight)
    start_starved "ulimit -v 80000"
    [ -z "$STARVED_WIN" ] || fail "the window opened in 80 MB of address space"
    if ((STARVED_RC == 127)) && grep -q 'error while loading shared libraries' "$E2E_TMP/err"; then
        note "the dynamic loader refused first: $(tail -n 1 "$E2E_TMP/err")"
    else
        # shellcheck disable=SC2059  # the pattern is the format
        expect_refusal "$THREAD_REFUSAL|$PLUGIN_REFUSAL|$(printf "$FD_REFUSAL" '[0-9]+')"
    fi
    ;;
esac
note "passed"
