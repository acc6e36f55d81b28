# Shared by the end-to-end scripts: a display with a window manager, the program in a real
# window, its controls by their designed places, typing, and reading the log and the boxes back
# through the clipboard as a person would. Every process started here is ended by its PID.
# shellcheck shell=bash

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_NAME=$(basename "$0" .sh)
E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/$E2E_NAME.XXXXXX")

# Each entry is "owner:pid", so a script that runs its cases as child scripts ends only its own.
E2E_PIDS=()

e2e_track() { E2E_PIDS+=("$BASHPID:$1"); }

e2e_cleanup() {
    local entry pid
    for entry in "${E2E_PIDS[@]}"; do
        [ "${entry%%:*}" = "$BASHPID" ] || continue
        pid=${entry#*:}
        # A process that ended long ago may have left its PID to a stranger: only our children.
        [ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$BASHPID" ] || continue
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# Saves the whole screen next to the binary, so a failure can be looked at afterwards.
e2e_failure_shot() {
    [ -n "${DISPLAY:-}" ] && [ -n "${E2E_BIN:-}" ] || return 0
    local dir shot
    dir="$(dirname "$E2E_BIN")/e2e-artifacts"
    mkdir -p "$dir" 2>/dev/null || return 0
    shot="$dir/$E2E_NAME${E2E_CASE:+-$E2E_CASE}-failure.png"
    import -window root "$shot" 2>/dev/null && echo "screen at the failure: $shot" >&2
}

fail() {
    echo "FAIL ($E2E_NAME${E2E_CASE:+, $E2E_CASE}): $*" >&2
    e2e_failure_shot
    exit 1
}

note() { echo "$E2E_NAME${E2E_CASE:+ [$E2E_CASE]}: $*"; }

# Called as `e2e_run_cases "$0" "$@"`: with only the binary given, runs the script once for each
# name in CASES, each in a process of its own so that one case's window cannot spoil the next,
# reports, and exits; with a case named, returns, and the script goes on to run that case.
e2e_run_cases() {
    local script=$1
    shift
    [ $# -lt 2 ] || return 0
    local failed=() name
    for name in "${CASES[@]}"; do
        bash "$script" "$E2E_BIN" "$name" || failed+=("$name")
    done
    ((${#failed[@]} == 0)) || { echo "FAIL ($E2E_NAME): failed cases: ${failed[*]}" >&2; exit 1; }
    note "passed: ${CASES[*]}"
    exit 0
}

# Bytes of a file, escaped, for messages.
shown() { od -An -c "$1" | tr -s ' \n' ' '; }

# --- the display -----------------------------------------------------------------------------

# Uses $DISPLAY when it is set (scripts/test provides one), else starts a private X server with
# a window manager. Either way waits until a window manager runs: closing a window as a person
# does goes through it.
e2e_need_display() {
    e2e_need_tools "$@"
    if [ -z "${DISPLAY:-}" ]; then
        e2e_private_display
    else
        e2e_wait_wm
    fi
}

# The tools every window test drives the window with, and those a test names besides.
e2e_need_tools() {
    e2e_need_commands xdotool xclip xprop xwininfo import socat ss iconv "$@"
}

e2e_need_commands() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/test installs it)"
    done
}

# Starts an X server of this script's own with a window manager, whatever $DISPLAY was, and
# points $DISPLAY at it. E2E_XVFB_PID is the server's PID, for a test that takes the display away.
e2e_private_display() {
    if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
        fail "no Xvfb or openbox to start a display with"
    fi
    local fifo="$E2E_TMP/displayfd.$RANDOM" number
    # -noreset: a client connecting while the server resets after its last one left is refused;
    # the window manager, racing e2e_wait_wm's first xprop, was one.
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >"$fifo.xvfb.log" 2>&1 &
    E2E_XVFB_PID=$!
    e2e_track "$E2E_XVFB_PID"
    read -r -t 20 number <"$fifo" || fail "Xvfb did not start: $(cat "$fifo.xvfb.log")"
    rm -f "$fifo"
    export DISPLAY=":$number"
    openbox >"$fifo.openbox.log" 2>&1 &
    e2e_track $!
    E2E_WM_LOG=$fifo.openbox.log e2e_wait_wm
}

e2e_wait_wm() {
    local deadline=$(($(now_ms) + 10000))
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        (($(now_ms) < deadline)) ||
            fail "no window manager on $DISPLAY after 10 s${E2E_WM_LOG:+: $(cat "$E2E_WM_LOG")}"
        sleep 0.05
    done
}

# --- the program -----------------------------------------------------------------------------

# Running, not a zombie waiting for us.
running() {
    local state
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 1
    [ "$state" != Z ]
}

# "pid:window" of every copy of the program started, for failure messages.
E2E_APPS=()

# Starts the program and puts its PID and its main window into the caller's variables named by
# $1 and $2. What it prints goes to the file named by E2E_APP_LOG.
start_app() {
    local -n pid_out=$1 win_out=$2
    local log="$E2E_TMP/app.$RANDOM.log"
    E2E_APP_LOG=$log
    # A fixed locale keeps the texts that depend on it (the default error display's button) known.
    # E2E_MEMORY_LIMIT_KB, when set, limits the program's address space (ulimit -v).
    (
        [ -z "${E2E_MEMORY_LIMIT_KB:-}" ] || ulimit -v "$E2E_MEMORY_LIMIT_KB"
        LC_ALL=C.UTF-8 LANG=C.UTF-8 exec "$E2E_BIN"
    ) >"$log" 2>&1 &
    pid_out=$!
    e2e_track "$pid_out"
    local found
    found=$(timeout 10 xdotool search --sync --all --onlyvisible --pid "$pid_out" 2>/dev/null | head -1) ||
        true
    running "$pid_out" || fail "the program ended at start; its output: $(cat "$log")"
    [ -n "$found" ] || fail "no window of process $pid_out appeared within 10 s"
    win_out=$found
    wait_mapped "$win_out"
    E2E_APPS+=("$pid_out:$win_out")
    # The client width against the designed 680 tells the density the window was scaled for.
    if [ -z "${E2E_SCALE:-}" ]; then
        local width height
        read -r width height <<<"$(window_size "$win_out")"
        E2E_SCALE=$((width * 1000 / 680))
    fi
}

wait_mapped() {
    local deadline=$(($(now_ms) + 5000))
    until xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; do
        (($(now_ms) < deadline)) || fail "window $1 is not on screen after 5 s"
        sleep 0.05
    done
}

activate() {
    timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    local deadline=$(($(now_ms) + 5000))
    until [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; do
        (($(now_ms) < deadline)) || fail "window $1 ($(xdotool getwindowname "$1" 2>/dev/null)) cannot be activated"
        xdotool windowactivate "$1" >/dev/null 2>&1 || true
        sleep 0.05
    done
}

# Closes the window as a person does, through the window manager (Alt+F4 under openbox), and
# checks that the process ends with exit code 0. The guard only stops a hang: a busy machine may
# take its time, and how long the end takes is noted for the reader, not judged.
close_and_expect_exit() {
    local pid=$1 win=$2 limit_ms=10000
    activate "$win"
    local start
    start=$(now_ms)
    xdotool key alt+F4
    while running "$pid"; do
        (($(now_ms) - start <= limit_ms)) || fail "process $pid still runs ${limit_ms} ms after its window was closed"
        sleep 0.01
    done
    local elapsed=$(($(now_ms) - start)) rc=0
    wait "$pid" || rc=$?
    ((rc == 0)) || {
        local why=""
        ((rc > 128)) && why=" (signal $((rc - 128)): $(kill -l $((rc - 128)) 2>/dev/null))"
        fail "process ended ${elapsed} ms after the close, but with exit code $rc$why"
    }
    note "closed: process ended after ${elapsed} ms with exit code 0"
}

# --- the controls ----------------------------------------------------------------------------

# Left, top, width, height in the window's client area as designed at 96 dpi: the group boxes
# sit at (8,8) and (8,364), and their children's places are added to that.
declare -A E2E_CONTROL=(
    [EditServerPort]="88 24 121 21"
    [BtnStartServer]="220 24 75 25"
    [MemoMessages]="8 68 673 289"
    [EditMessage]="52 380 621 21"
    [EditSendAddr]="52 416 121 21"
    [EditSendPort]="220 416 81 21"
    [BtnSend]="316 416 75 25"
)

window_size() { xwininfo -id "$1" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}'; }

# Clicks the middle of a control. The controls it knows are anchored left and top in their group
# boxes, so only the density the window was scaled for moves them. The log is clicked near its
# left end, which stays inside it however narrow the window is made.
click_control() {
    local win=$1 name=$2 left top width height
    read -r left top width height <<<"${E2E_CONTROL[$name]:?unknown control $name}"
    local x=$((left + width / 2)) y=$((top + height / 2))
    [ "$name" = MemoMessages ] && x=$((left + 200))
    x=$((x * ${E2E_SCALE:-1000} / 1000)) y=$((y * ${E2E_SCALE:-1000} / 1000))
    xdotool mousemove --window "$win" "$x" "$y" click 1
}

# --- the clipboard ---------------------------------------------------------------------------

# Owns the clipboard with the given UTF-8 text until another program takes it over.
clip_put() {
    printf '%s' "$1" | xclip -quiet -i -selection clipboard >/dev/null 2>&1 &
    e2e_track $!
    local deadline=$(($(now_ms) + 5000))
    until [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; do
        (($(now_ms) < deadline)) || fail "could not put text on the clipboard"
        sleep 0.02
    done
}

# Presses Ctrl+C in the focused control and writes what it put on the clipboard into $1.
copy_focused_to() {
    local out=$1 mark="e2e-mark-$RANDOM$RANDOM"
    clip_put "$mark"
    xdotool key ctrl+c
    local deadline=$(($(now_ms) + 5000))
    while :; do
        xclip -o -selection clipboard >"$out" 2>/dev/null || true
        [ "$(cat "$out")" != "$mark" ] && return 0
        (($(now_ms) < deadline)) || fail "Ctrl+C in the focused control put nothing on the clipboard within 5 s"
        sleep 0.05
    done
}

# Writes the whole log, as select-all and copy give it (Unicode, CR LF after each line), into $2.
read_log() {
    local win=$1 out=$2
    activate "$win"
    click_control "$win" MemoMessages
    xdotool key ctrl+a
    copy_focused_to "$out"
}

# Polls the log of $1 until it is exactly the file $2, for up to 5 s.
expect_log() {
    local win=$1 expected=$2 got="$E2E_TMP/log.got"
    local deadline=$(($(now_ms) + 5000))
    until read_log "$win" "$got" && cmp -s "$got" "$expected"; do
        (($(now_ms) < deadline)) || fail "the log is not as expected after 5 s$(describe_boxes)
  expected: $(shown "$expected")
  got:      $(shown "$got")"
        sleep 0.1
    done
}

# Replaces an edit's text the way a person does: click, select all, type (or paste, for text the
# keyboard map has no keys for), then reads it back by select-all and copy.
set_edit() {
    local win=$1 name=$2 text=$3
    activate "$win"
    click_control "$win" "$name"
    xdotool key ctrl+a
    if [ -z "$(printf '%s' "$text" | LC_ALL=C tr -d ' -~')" ]; then
        xdotool type --delay 10 -- "$text"
    else
        clip_put "$text"
        xdotool key ctrl+v
    fi
    xdotool key ctrl+a
    local got="$E2E_TMP/edit.got"
    copy_focused_to "$got"
    [ "$(cat "$got")" = "$text" ] || fail "$name holds '$(cat "$got")' after typing '$text'"
}

# --- boxes -----------------------------------------------------------------------------------

# The program's windows other than the main one that are on screen: its boxes.
boxes_of() {
    local pid=$1 main=$2 w
    for w in $(xdotool search --all --onlyvisible --pid "$pid" 2>/dev/null); do
        [ "$w" = "$main" ] || echo "$w"
    done
}

# For failure messages: the caption of any box that is open instead of what was expected.
describe_boxes() {
    local app w
    for app in "${E2E_APPS[@]}"; do
        running "${app%%:*}" || continue
        for w in $(boxes_of "${app%%:*}" "${app#*:}"); do
            printf '\n  open box of process %s: "%s"' "${app%%:*}" "$(xdotool getwindowname "$w" 2>/dev/null)"
        done
    done
}

# Waits for one box of the program to open and prints its window.
wait_box() {
    local pid=$1 main=$2 deadline=$(($(now_ms) + 5000)) found
    while :; do
        found=$(boxes_of "$pid" "$main" | head -1)
        [ -n "$found" ] && { echo "$found"; return 0; }
        (($(now_ms) < deadline)) || fail "no box opened within 5 s"
        sleep 0.05
    done
}

wait_box_closed() {
    local box=$1 deadline=$(($(now_ms) + 5000))
    while xwininfo -id "$box" 2>/dev/null | grep -q 'Map State: IsViewable'; do
        (($(now_ms) < deadline)) || fail "the box is still open 5 s later"
        sleep 0.05
    done
}

# The text that Ctrl+C in a box copies: caption, text and button between rules, CR LF each.
box_copy_text() {
    local rule='---------------------------'
    printf '%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' "$rule" "$1" "$rule" "$2" "$rule" "$3" "$rule"
}

# --- sockets ---------------------------------------------------------------------------------

# A UDP port nobody holds, below the kernel's ephemeral range, so that no socket bound to port 0
# (the program's sending sockets) takes it in the meantime.
free_udp_port() {
    local port
    for _ in $(seq 200); do
        port=$((20000 + RANDOM % 12000))
        [ -z "$(ss -Huan "sport = :$port")" ] && { echo "$port"; return 0; }
    done
    fail "no free UDP port found"
}

# The local ports of the UDP sockets that process $1 holds, one a line.
udp_ports_of() {
    ss -Huanp | awk -v pid="pid=$1," 'index($0, pid) { n = split($4, a, ":"); print a[n] }' | sort -n
}

# Waits until process $1 holds a UDP socket on port $2.
wait_bound() {
    local deadline=$(($(now_ms) + 5000))
    until udp_ports_of "$1" | grep -qx "$2"; do
        (($(now_ms) < deadline)) || fail "process $1 holds no socket on UDP port $2 after 5 s$(describe_boxes)"
        sleep 0.05
    done
}

# The port of the program's sending socket: its one UDP socket that is not the server's.
sending_port_of() {
    local pid=$1 server=${2:-} ports
    ports=$(udp_ports_of "$pid" | grep -vx "${server:-none}" || true)
    [ "$(echo "$ports" | grep -c .)" = 1 ] || fail "process $pid should hold exactly one sending socket, holds: $(udp_ports_of "$pid" | tr '\n' ' ')"
    echo "$ports"
}

# Starts the server of the window on port $3 and waits until it is bound.
start_server() {
    local pid=$1 win=$2 port=$3
    set_edit "$win" EditServerPort "$port"
    click_control "$win" BtnStartServer
    wait_bound "$pid" "$port"
}

# Sends the message $3 from the window to 127.0.0.1:$4 by typing and pressing "Отправить".
send_message() {
    local win=$1 text=$2 port=$3
    set_edit "$win" EditMessage "$text"
    set_edit "$win" EditSendAddr 127.0.0.1
    set_edit "$win" EditSendPort "$port"
    click_control "$win" BtnSend
}

# --- screenshots -----------------------------------------------------------------------------

# The window's frame on the screen, as "width height x y", title bar and borders included.
frame_geometry() {
    local x y w h l r t b
    x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
    read -r w h <<<"$(window_size "$1")"
    read -r l r t b <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
    echo "$((w + l + r)) $((h + t + b)) $((x - l)) $((y - t))"
}

# Moves a window so that its frame's top left corner is at ($2, $3), and waits until it is there.
# Where a move request puts the frame depends on the window's gravity, so this corrects by what
# it sees.
place_frame() {
    local win=$1 x=$2 y=$3 w h fx fy cx cy deadline=$(($(now_ms) + 5000))
    while :; do
        read -r w h fx fy <<<"$(frame_geometry "$win")"
        ((fx == x && fy == y)) && return 0
        (($(now_ms) < deadline)) || fail "window $win stays at $fx,$fy instead of $x,$y"
        cx=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print $4}')
        cy=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print $4}')
        xdotool windowmove "$win" $((cx + x - fx)) $((cy + y - fy))
        sleep 0.1
    done
}

# Saves the part of the screen that holds the given windows' frames into $1.
shoot_windows() {
    local out=$1 minx=100000 miny=100000 maxx=0 maxy=0 w h x y win
    shift
    for win in "$@"; do
        read -r w h x y <<<"$(frame_geometry "$win")"
        ((x < minx)) && minx=$x
        ((y < miny)) && miny=$y
        ((x + w > maxx)) && maxx=$((x + w))
        ((y + h > maxy)) && maxy=$((y + h))
    done
    ((minx < 0)) && minx=0
    ((miny < 0)) && miny=0
    import -window root -crop "$((maxx - minx))x$((maxy - miny))+$minx+$miny" +repage "$out" ||
        fail "import could not take a screenshot"
    # A window that failed to paint is one flat colour; text and frames give hundreds.
    local colours
    colours=$(convert "$out" -format '%k' info:)
    ((colours > 50)) || fail "the screenshot $out holds only $colours colours: the window is not painted"
}

# Keeps a screenshot in docs/ when asked to (UDPCHAT_SAVE_SCREENSHOTS=1).
keep_screenshot() {
    [ "${UDPCHAT_SAVE_SCREENSHOTS:-0}" = 1 ] || return 0
    mkdir -p "$E2E_ROOT/docs"
    cp "$1" "$E2E_ROOT/docs/$2"
    note "saved docs/$2"
}

# Text in code page 1251, as the program puts it on the wire.
to_1251() { printf '%s' "$1" | iconv -f UTF-8 -t CP1251; }

E2E_BIN=${1:-}
if [ -z "$E2E_BIN" ] || [ ! -x "$E2E_BIN" ]; then
    fail "usage: $0 path/to/udpchat (got '${E2E_BIN}')"
fi
E2E_BIN=$(cd "$(dirname "$E2E_BIN")" && pwd)/$(basename "$E2E_BIN")
