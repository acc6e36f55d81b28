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
    "${as_root[@]}" apt-get update -qq
    # sudo drops variables set in front of it; env passes this one to apt-get itself.
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# libgtest-dev: the default build configures the tests too, and the log editor's table is a GoogleTest one.
BUILD_PACKAGES=(g++ cmake make qt6-base-dev libgl-dev libgtest-dev fonts-dejavu-core fonts-liberation2)
TEST_PACKAGES=(xvfb xauth xdotool xclip x11-utils imagemagick openbox wmctrl socat netcat-openbsd
               iproute2 desktop-file-utils appstream weston qt6-wayland wl-clipboard python3)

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
