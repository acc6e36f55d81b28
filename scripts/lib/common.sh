# Shared by the project's scripts: installing what is missing, and the build folders.
# shellcheck shell=bash
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Installs the Debian packages among "$@" that are not installed yet: directly as root, else
# through sudo (one password prompt). Without either it installs nothing and says what to run.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        # Lists joined for one run name some packages twice.
        [[ " ${missing[*]} " != *" $package "* ]] || continue
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    ((${#missing[@]})) || return 0

    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        # Debian's sudoers lets the sudo group in; asking anyone else for a password would only
        # end in sudo's refusal.
        if ! command -v sudo >/dev/null ||
            { ! sudo -n true 2>/dev/null && ! [[ " $(id -nG) " =~ \ (sudo|admin|wheel)\  ]]; } ||
            ! sudo -v; then
            {
                echo "Missing Debian packages: ${missing[*]}"
                echo "This script is not root and cannot use sudo. Run this as root, then run it again:"
                echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
            } >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    # dpkg prints a few lines for every package even with -qq: they go to a log, shown only when
    # the install fails.
    local log
    log=$(mktemp)
    # sudo drops variables set in front of it; env passes this one to apt-get itself.
    if ! { "${as_root[@]}" apt-get update -qq &&
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
            -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "Installing ${missing[*]} failed" >&2
        exit 1
    fi
    rm -f "$log"
}

# Stops unless every command named is on PATH. Arguments are COMMAND:PACKAGE pairs, so that a
# package list that lost an entry, or a package that no longer brings a command, is named here
# instead of failing later in a test that only sees the command missing.
require_commands() {
    local pair
    for pair in "$@"; do
        command -v "${pair%%:*}" >/dev/null ||
            { echo "The command ${pair%%:*} is missing: install the Debian package ${pair#*:}" >&2; exit 1; }
    done
}

BUILD_COMMANDS=(g++:g++ cmake:cmake make:make)

# libgtest-dev: the default build configures the tests too, and the log editor's table is a GoogleTest one.
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libgl-dev libgtest-dev fonts-dejavu-core fonts-liberation2)
TEST_PACKAGES=(xvfb xauth xdotool xclip x11-utils imagemagick openbox wmctrl socat netcat-openbsd
               iproute2 desktop-file-utils appstream weston qt6-wayland wl-clipboard python3)
TEST_COMMANDS=(Xvfb:xvfb xauth:xauth xdotool:xdotool xclip:xclip xprop:x11-utils xwininfo:x11-utils
               import:imagemagick convert:imagemagick openbox:openbox wmctrl:wmctrl socat:socat
               nc:netcat-openbsd ss:iproute2 ip:iproute2 iconv:libc-bin
               desktop-file-validate:desktop-file-utils appstreamcli:appstream
               weston:weston weston-debug:weston wl-copy:wl-clipboard wl-paste:wl-clipboard
               unshare:util-linux python3:python3)

# Configures a preset. Cheap when nothing changed, and it repairs a build folder that an earlier
# failed configure left without its build files. Its output is shown only when it fails.
configure_preset() {
    local output
    if ! output=$(cd "$ROOT" && cmake --preset "$1" 2>&1); then
        echo "$output" >&2
        return 1
    fi
}

# Passes on a build's output without the lines every build prints, rebuilding or not: what is
# left is what was rebuilt (compiles, links, warnings, errors), and nothing when all is current.
only_rebuilt() {
    awk '!/(Built target|Automatic [A-Za-z ]+ for target|Consolidate compiler generated dependencies of target) / { print; fflush() }'
}

# Configures and builds a preset; further arguments go to `cmake --build`.
build_preset() {
    local preset=$1
    shift
    configure_preset "$preset"
    (cd "$ROOT" && cmake --build --preset "$preset" -j "$JOBS" "$@") 2>&1 | only_rebuilt
}

# Starts a virtual X server and a window manager on it and points DISPLAY at them; their PIDs
# are XVFB_PID and WM_PID, for the caller's cleanup. Either one's output is shown if it fails.
# -noreset: by default the server resets when its last client leaves, and a client connecting
# during the reset is refused; the window manager, racing the first xprop below, was one.
start_virtual_display() {
    local dir fifo number
    dir=$(mktemp -d)
    fifo=$dir/displayfd
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
    XVFB_PID=$!
    if ! read -r -t 20 number <"$fifo"; then
        echo "Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        rm -rf "$dir"
        exit 1
    fi
    export DISPLAY=":$number"
    openbox >"$dir/openbox.log" 2>&1 &
    WM_PID=$!
    # A window mapped before the window manager has taken over stays unmanaged: wait for it.
    local tries
    for tries in $(seq 200); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
            rm -rf "$dir"
            return 0
        fi
        kill -0 "$WM_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "the window manager did not start:" >&2
    cat "$dir/openbox.log" >&2
    rm -rf "$dir"
    exit 1
}
