# Shared by the project's scripts: installing what is missing, and the build folder.
# shellcheck shell=bash
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Installs the Debian packages among "$@" that are not installed yet (sudo when not root).
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(g++ cmake make qt6-base-dev libgl-dev fonts-dejavu-core fonts-liberation2)
TEST_PACKAGES=(xvfb xauth xdotool xclip x11-utils imagemagick openbox socat iproute2
               desktop-file-utils appstream dpkg-dev clang libclang-rt-14-dev)

# Configures (once) and builds a preset.
build_preset() {
    local preset=$1
    shift
    [ -f "$ROOT/build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" -S "$ROOT" >/dev/null
    cmake --build --preset "$preset" -j "$JOBS" "$@"
}
