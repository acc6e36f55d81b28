#!/usr/bin/env bash
# The window in a Wayland session, with an X server beside the compositor and without one.
#   x-server-first: in a Wayland session with an X server, as GNOME's with XWayland, the window
#     opens on the X server, and nothing is printed.
#   no-x-server: under a headless weston, a start with Qt's Wayland plugin opens the window with
#     nothing on stderr; with the plugin gone, or with no compositor behind WAYLAND_DISPLAY, one
#     line says what is missing and the exit code is 1.
#   box, chat: no DISPLAY for the program, and a weston of the test's own, nested in a virtual
#     X server only so that xdotool can type and click into it, as a person at a Wayland desktop
#     would. Where weston put each window is read from weston's own scene graph, the clipboard
#     through wl-paste.
# Each case runs as its own child script; every process started here is ended by its PID.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

e2e_need_commands weston weston-debug wl-paste wl-copy Xvfb xdotool import convert socat ss unshare

CASES=(x-server-first no-x-server box chat)
e2e_run_cases "$0" "$@"
E2E_CASE=$2

TITLE_MAIN="Tervik's Lesson - простейщий UDP-чат"
TITLE_APP="DEMO by Tervik - Простейший UPD-чат"
PLATFORMS=$(dirname "$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' -print -quit)")
[ -d "$PLATFORMS" ] && [ "$PLATFORMS" != . ] || fail "Qt's platform plugin folder was not found"

# --- the compositor --------------------------------------------------------------------------

RUNTIME="$E2E_TMP/runtime"
mkdir -m 700 "$RUNTIME"
SOCKET="udpchat-e2e-$$"

wl() { env -u DISPLAY XDG_RUNTIME_DIR="$RUNTIME" WAYLAND_DISPLAY="$SOCKET" "$@"; }
scene() { wl timeout 10 weston-debug scene-graph 2>/dev/null; }

# Starts weston on the headless back end, or nested in a private X server, and waits until its
# shell has put up the background.
start_weston() {
    local backend=$1 width=$2 height=$3
    # No panel, and no on-screen keyboard popping up over the window when an edit has the focus.
    printf '[core]\nidle-time=0\n[shell]\npanel-position=none\nbackground-color=0xff204060\n[input-method]\npath=\n' \
        >"$E2E_TMP/weston.ini"
    if [ "$backend" = x11 ]; then
        local fifo="$E2E_TMP/displayfd" number
        mkfifo "$fifo"
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
        e2e_track $!
        read -r -t 20 number <"$fifo" || fail "Xvfb did not start"
        export DISPLAY=":$number"
    fi
    # --debug lets weston-debug read the scene graph.
    XDG_RUNTIME_DIR="$RUNTIME" weston --backend="$backend-backend.so" --socket="$SOCKET" \
        --config="$E2E_TMP/weston.ini" --width="$width" --height="$height" --debug \
        >"$E2E_TMP/weston.log" 2>&1 &
    WESTON_PID=$!
    e2e_track "$WESTON_PID"
    local deadline=$(($(now_ms) + 10000))
    until scene | grep -q 'background for output'; do
        running "$WESTON_PID" || fail "weston ended at start: $(tail -5 "$E2E_TMP/weston.log")"
        (($(now_ms) < deadline)) || fail "weston's shell was not up after 10 s"
        sleep 0.1
    done
    if [ "$backend" = x11 ]; then
        WESTON_WIN=$(xdotool search --sync --class weston | head -1)
        xdotool windowfocus "$WESTON_WIN"
    fi
}

# The frame of the program's window with that title, as "left top right bottom", and its
# client area (what weston calls its opaque part) in WIN_CLIENT; fails when it is not on screen.
window_rect() {
    local pid=$1 title=$2 rect
    rect=$(scene | awk -v who="PID $pid," -v what="top-level window '$title' of" '
        index($0, who) && index($0, what) { found = 1; next }
        found && /position:|opaque:/ { gsub(/[(),]|->|\[|\]/, " "); out = out " " $2 " " $3 " " $4 " " $5 }
        found && /outputs:/ { print out; exit }')
    [ -n "$rect" ] || return 1
    read -r WIN_LEFT WIN_TOP WIN_RIGHT _ c1 c2 c3 c4 <<<"$rect"
    WIN_CLIENT="$((c3 - c1))x$((c4 - c2))"
}

wait_window() {
    local pid=$1 title=$2 deadline=$(($(now_ms) + 10000))
    until window_rect "$pid" "$title"; do
        running "$pid" || fail "the program ended; stderr: $(cat "$E2E_TMP/app.err")"
        (($(now_ms) < deadline)) || fail "no window '$title' of process $pid on weston's screen after 10 s"
        sleep 0.1
    done
}

wait_window_gone() {
    local pid=$1 title=$2 deadline=$(($(now_ms) + 5000))
    while window_rect "$pid" "$title"; do
        (($(now_ms) < deadline)) || fail "the window '$title' is still on screen 5 s later"
        sleep 0.1
    done
}

start_app_wayland() {
    # env execs the program, so that $! is the program's own PID, as weston reports it.
    env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$RUNTIME" WAYLAND_DISPLAY="$SOCKET" \
        LC_ALL=C.UTF-8 LANG=C.UTF-8 "$@" "$E2E_BIN" >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err" </dev/null &
    APP_PID=$!
    e2e_track "$APP_PID"
}

# --- input, through the nested weston --------------------------------------------------------

# Weston's X11 back end moves its pointer by how far the X pointer moved, and stops it at the
# edges: pushed into the top left corner first, it then lands where it is sent.
click_at() {
    xdotool mousemove 1000 700
    sleep 0.05
    xdotool mousemove 1 1
    sleep 0.05
    xdotool mousemove 0 0
    sleep 0.05
    xdotool mousemove "$1" "$2"
    sleep 0.1
    xdotool click 1
}

# Clicks the middle of a control of the main window: its designed place, inside the frame that
# Qt draws on Wayland (3 pixels at the sides, a 30-pixel title bar).
click_control_wl() {
    local left top width height
    read -r left top width height <<<"${E2E_CONTROL[$1]:?unknown control $1}"
    window_rect "$APP_PID" "$TITLE_MAIN" || fail "the main window is not on screen"
    local x=$((WIN_LEFT + 3 + left + width / 2)) y=$((WIN_TOP + 30 + top + height / 2))
    [ "$1" = MemoMessages ] && x=$((WIN_LEFT + 3 + left + 200))
    click_at "$x" "$y"
}

type_into() {
    click_control_wl "$1"
    xdotool key ctrl+a
    xdotool type --delay 20 -- "$2"
}

# What the focused control puts on the clipboard for Ctrl+C, into $1. Nothing is put there
# first to tell a stale clipboard from a fresh one: wl-copy would take the keyboard to do it.
# The callers compare with what they expect, which an earlier copy never was.
copy_focused_wl() {
    local out=$1 deadline=$(($(now_ms) + 5000))
    xdotool key ctrl+c
    while :; do
        wl timeout 10 wl-paste -n >"$out" 2>/dev/null || true
        [ -s "$out" ] && return 0
        (($(now_ms) < deadline)) || fail "Ctrl+C put nothing on the clipboard within 5 s"
        sleep 0.1
    done
}

expect_log_wl() {
    local expected=$1 got="$E2E_TMP/log.got" deadline=$(($(now_ms) + 5000))
    while :; do
        click_control_wl MemoMessages
        xdotool key ctrl+a
        copy_focused_wl "$got"
        cmp -s "$got" "$expected" && return 0
        (($(now_ms) < deadline)) || fail "the log is not as expected after 5 s
  expected: $(shown "$expected")
  got:      $(shown "$got")"
        sleep 0.2
    done
}

# The program ends, with exit code 0, after the close described by $1. The 10 s are a guard
# against a hang, not a time limit.
expect_exit() {
    local deadline=$(($(now_ms) + 10000))
    while running "$APP_PID"; do
        (($(now_ms) < deadline)) || fail "the program still runs 10 s after it was $1"
        sleep 0.05
    done
    local rc=0
    wait "$APP_PID" || rc=$?
    ((rc == 0)) || fail "the program ended with exit code $rc after it was $1"
    note "$1: exit code 0"
}

close_main_wl() {
    window_rect "$APP_PID" "$TITLE_MAIN" || fail "the main window is not on screen"
    # Qt's title bar: the close button is the rightmost, 8 pixels in, 18 wide, in a 30-pixel bar.
    click_at $((WIN_RIGHT - 8 - 9)) $((WIN_TOP + 15))
    expect_exit "closed by its title bar's close button"
}

# --- the cases -------------------------------------------------------------------------------

case "$E2E_CASE" in
x-server-first)
    start_weston headless 1024 768
    e2e_private_display
    export XDG_RUNTIME_DIR="$RUNTIME" WAYLAND_DISPLAY="$SOCKET" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
    start_app APP_PID APP_WIN
    ! window_rect "$APP_PID" "$TITLE_MAIN" || fail "the window opened on weston, not on the X server"
    [ ! -s "$E2E_APP_LOG" ] || fail "a start with an X server printed: $(cat "$E2E_APP_LOG")"
    note "with DISPLAY and WAYLAND_DISPLAY both answering, the window is on the X server, nothing printed"
    activate "$APP_WIN"
    xdotool key alt+F4
    expect_exit "closed by the window manager (Alt+F4)"
    ;;

no-x-server)
    start_weston headless 1024 768
    # With the plugin: the window opens, natively, and nothing is printed.
    start_app_wayland
    wait_window "$APP_PID" "$TITLE_MAIN"
    [ "$WIN_CLIENT" = 680x442 ] || fail "the window's client area is $WIN_CLIENT, not 680x442"
    [ ! -s "$E2E_TMP/app.err" ] || fail "a start on Wayland printed on stderr: $(cat "$E2E_TMP/app.err")"
    kill "$APP_PID"
    wait "$APP_PID" 2>/dev/null || true
    note "with Qt's Wayland plugin: a 680x442 window on weston, nothing on stderr"

    # Without it, or without a compositor: one line, exit code 1. The plugin is taken away as
    # uninstalling it would: a copy of Qt's plugin folder without it is mounted over the folder,
    # in a mount namespace of this test's own.
    mkdir "$E2E_TMP/platforms"
    cp -a "$PLATFORMS"/. "$E2E_TMP/platforms/"
    rm -f "$E2E_TMP"/platforms/libqwayland*
    namespaces=yes
    unshare --user --map-root-user --mount true 2>/dev/null || namespaces=no
    # shellcheck disable=SC2016  # expanded by that sh, from its arguments
    no_plugin=(unshare --user --map-root-user --mount sh -c 'mount --bind "$0" "$1" && exec "$2"'
               "$E2E_TMP/platforms" "$PLATFORMS" "$E2E_BIN")
    # Each row: a name | the environment's changes | the command | the line expected on stderr.
    rows=(
        "no plugin, no DISPLAY|-u DISPLAY|no_plugin|udpchat cannot open a window: DISPLAY is not set, and Qt's Wayland platform plugin is not installed (package qt6-wayland)"
        "no plugin, no X server at DISPLAY|DISPLAY=:$((900 + RANDOM % 90))|no_plugin|udpchat cannot open a window: no X server answers at DISPLAY=:N, and Qt's Wayland platform plugin is not installed (package qt6-wayland)"
        "no X server, no Wayland session|-u WAYLAND_DISPLAY DISPLAY=:$((900 + RANDOM % 90))|plain|udpchat cannot open a window: no X server answers at DISPLAY=:N, and WAYLAND_DISPLAY is not set"
        "no compositor|-u DISPLAY WAYLAND_DISPLAY=nobody-$$|plain|udpchat cannot open a window: DISPLAY is not set, and no Wayland compositor answers at WAYLAND_DISPLAY=nobody-$$"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r name changes how expected <<<"$row"
        if [ "$how" = no_plugin ] && [ "$namespaces" = no ]; then
            echo "SKIP ($E2E_NAME, $E2E_CASE): [$name] needs a user namespace to hide the plugin in" >&2
            continue
        fi
        if [ "$how" = no_plugin ]; then command=("${no_plugin[@]}"); else command=("$E2E_BIN"); fi
        rc=0
        # shellcheck disable=SC2086  # the changes are a list of env arguments
        wl env -u QT_QPA_PLATFORM $changes LC_ALL=C.UTF-8 timeout 20 "${command[@]}" \
            >"$E2E_TMP/out" 2>"$E2E_TMP/err" </dev/null || rc=$?
        ((rc != 124)) || fail "[$name] the program still ran after 20 s"
        ((rc == 1)) || fail "[$name] exit code $rc, expected 1; stderr: $(cat "$E2E_TMP/err")"
        got=$(sed -E 's/DISPLAY=:[0-9]+/DISPLAY=:N/' "$E2E_TMP/err")
        [ "$got" = "$expected" ] && [ "$(wc -l <"$E2E_TMP/err")" = 1 ] ||
            fail "[$name] stderr is not the one line '$expected' but: $(shown "$E2E_TMP/err")"
        [ ! -s "$E2E_TMP/out" ] || fail "[$name] printed to stdout: $(cat "$E2E_TMP/out")"
        note "[$name] one line on stderr, exit code 1"
    done
    ;;

box)
    start_weston x11 1000 700
    # The client's half of the protocol shows what the program asked of the compositor.
    start_app_wayland WAYLAND_DEBUG=client
    wait_window "$APP_PID" "$TITLE_MAIN"
    [ "$WIN_CLIENT" = 680x442 ] || fail "the window's client area is $WIN_CLIENT, not 680x442"
    main_toplevel=$(grep -m1 -o 'get_toplevel(new id xdg_toplevel@[0-9]*' "$E2E_TMP/app.err" | sed 's/.*@//')

    # A port that is no number: the default error display.
    type_into EditServerPort abc
    xdotool key Tab space
    wait_window "$APP_PID" "$TITLE_APP"
    grep -q "xdg_toplevel@[0-9]*\.set_parent(xdg_toplevel@$main_toplevel)" "$E2E_TMP/app.err" ||
        fail "the box was not made a child of the main window (no set_parent to xdg_toplevel@$main_toplevel)"
    copy_focused_wl "$E2E_TMP/box.got"
    box_copy_text "$TITLE_APP" "'abc' is not a valid integer value." OK >"$E2E_TMP/box.expected"
    cmp -s "$E2E_TMP/box.got" "$E2E_TMP/box.expected" ||
        fail "the box copies $(shown "$E2E_TMP/box.got"), expected $(shown "$E2E_TMP/box.expected")"
    note "the default error display opened as a child of the main window, and Ctrl+C copies it"

    # The caption is whole. Qt's title bar centres it over the whole frame and clips it to the
    # room between the icon and the buttons (35 pixels from the left, 77 from the right): a cut
    # caption shows less than all of it, so what shows is off the frame's middle, or runs into
    # an end of the room. Until its second paint the caption may sit a little off the middle:
    # the screen is looked at again for a while.
    window_rect "$APP_PID" "$TITLE_APP"
    room=$((WIN_RIGHT - WIN_LEFT - 35 - 77 + 1))
    deadline=$(($(now_ms) + 5000))
    while :; do
        import -window "$WESTON_WIN" "$E2E_TMP/screen.png"
        convert "$E2E_TMP/screen.png" -crop "${room}x18+$((WIN_LEFT + 35))+$((WIN_TOP + 6))" +repage \
            -colorspace gray -threshold 85% -negate "$E2E_TMP/caption.png"
        read -r cw ch cx <<<"$(convert "$E2E_TMP/caption.png" -trim -format '%w %h %X' info: | tr -d '+')"
        off=$((2 * (35 + cx) + cw - (WIN_RIGHT - WIN_LEFT)))  # twice the distance from the middle
        ((ch > 4 && cx > 1 && cx + cw < room - 1 && off >= -4 && off <= 4)) && break
        (($(now_ms) < deadline)) || fail "the box's caption is cut: it shows at $cx..$((cx + cw)) of the $room \
pixels between icon and buttons, $((off / 2)) pixels off the middle of the $((WIN_RIGHT - WIN_LEFT))-pixel frame"
        sleep 0.2
    done
    note "the caption is whole in Qt's title bar: pixels $cx..$((cx + cw)) of $room, centred"

    # Minimised by its own title bar's button, the box comes back. A Wayland client cannot undo a
    # minimise, only show the window afresh: after the minimise the program asks for a window
    # with the box's caption again, and that window is on the screen.
    click_at $((WIN_RIGHT - 72 + 9)) $((WIN_TOP + 15))
    deadline=$(($(now_ms) + 5000))
    until minimised_at=$(grep -n -m1 'set_minimized()' "$E2E_TMP/app.err" | cut -d: -f1) && [ -n "$minimised_at" ]; do
        (($(now_ms) < deadline)) || fail "clicking the box's minimise button did not minimise it"
        sleep 0.05
    done
    deadline=$(($(now_ms) + 5000))
    until tail -n +"$minimised_at" "$E2E_TMP/app.err" | grep -qF "set_title(\"$TITLE_APP\")" &&
        window_rect "$APP_PID" "$TITLE_APP"; do
        (($(now_ms) < deadline)) || fail "the minimised box did not come back within 5 s"
        sleep 0.1
    done
    note "the box, minimised by its title bar, came back"
    # It has the keyboard again: Esc closes it.
    xdotool key Escape
    wait_window_gone "$APP_PID" "$TITLE_APP"
    note "Esc closed the box that came back"

    # Closing the main window while a box is open ends the program.
    click_control_wl BtnStartServer
    wait_window "$APP_PID" "$TITLE_APP"
    close_main_wl
    ;;

chat)
    start_weston x11 1000 700
    start_app_wayland
    wait_window "$APP_PID" "$TITLE_MAIN"
    PORT=$(free_udp_port)
    type_into EditServerPort "$PORT"
    click_control_wl BtnStartServer
    wait_bound "$APP_PID" "$PORT"
    SEND=$(sending_port_of "$APP_PID" "$PORT")

    # socat to the program: the text in 1251, shown in the log.
    PEER=$(free_udp_port)
    text_in='Привет с Wayland'
    to_1251 "$text_in" | socat -u - "UDP4-SENDTO:127.0.0.1:$PORT,bind=127.0.0.1:$PEER"
    printf '%s\r\n' "Сообщение с адреса 127.0.0.1:$PEER: $text_in" >"$E2E_TMP/log1.expected"
    expect_log_wl "$E2E_TMP/log1.expected"
    note "socat's datagram is in the log"

    # The program to socat: one datagram with the typed text.
    LISTEN=$(free_udp_port)
    socat -u "UDP4-RECVFROM:$LISTEN,bind=127.0.0.1" "OPEN:$E2E_TMP/received,creat,trunc" &
    SOCAT_PID=$!
    e2e_track "$SOCAT_PID"
    deadline=$(($(now_ms) + 5000))
    until [ -n "$(ss -Huan "sport = :$LISTEN")" ]; do
        (($(now_ms) < deadline)) || fail "socat is not listening on port $LISTEN"
        sleep 0.05
    done
    text_out='hello from wayland'
    type_into EditMessage "$text_out"
    type_into EditSendAddr 127.0.0.1
    type_into EditSendPort "$LISTEN"
    click_control_wl BtnSend
    deadline=$(($(now_ms) + 5000))
    until [ "$(cat "$E2E_TMP/received" 2>/dev/null)" = "$text_out" ]; do
        (($(now_ms) < deadline)) || fail "socat received $(shown "$E2E_TMP/received"), not '$text_out'"
        sleep 0.05
    done
    wait "$SOCAT_PID" 2>/dev/null || true
    printf '%s\r\n' "Сообщение с адреса 127.0.0.1:$PEER: $text_in" \
        "Для 127.0.0.1:$LISTEN отправлено сообщение: $text_out" >"$E2E_TMP/log2.expected"
    expect_log_wl "$E2E_TMP/log2.expected"
    note "socat received the typed text from sending port $SEND, and the log holds both lines"
    close_main_wl
    [ ! -s "$E2E_TMP/app.err" ] || fail "the session on Wayland printed on stderr: $(cat "$E2E_TMP/app.err")"
    ;;
esac
note "passed"
