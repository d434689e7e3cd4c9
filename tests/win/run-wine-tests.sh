#!/usr/bin/env bash
# Cross-builds the Windows pieces of the platform layer with mingw-w64, 32- and 64-bit, and runs their tests
# under Wine. Installs what it needs when run as root.
#
# usage: tests/win/run-wine-tests.sh
#   WIN_BUILD_DIR   build folder (default: build); holds win32/, win64/ and the Wine prefix wine-prefix/
#   CI=true         warnings are errors
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

case ${1:-} in
    "") ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: tests/win/run-wine-tests.sh   (no arguments; see --help)"; exit 2 ;;
esac

packages=(cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64)
jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${CI:-}" = true ] && werror=ON

is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

apt_install() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "$@" \
        >/dev/null
}

apt_update() { apt-get update -o DPkg::Lock::Timeout=600 >/dev/null; }

install_packages() {
    local missing=() p
    for p in "${packages[@]}"; do
        is_installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run this once, then try again:"
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt_install "${missing[@]}" || { apt_update && apt_install "${missing[@]}"; }
}

# Succeeds when 32-bit Wine is there, installing it first where the i386 architecture can be added.
ensure_wine32() {
    is_installed wine32:i386 && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "32-bit Wine is missing. To run the 32-bit tests too, run once:"
        echo "  sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
            "sudo apt-get install -y --no-install-recommends wine32:i386"
        return 1
    fi
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386 && apt_update || return 1
    fi
    echo "Installing: wine32:i386"
    apt_install wine32:i386 || { apt_update && apt_install wine32:i386; }
}

configure_and_build() {
    local dir=$1 toolchain=$2
    shift 2
    cmake -S "$root/tests/win" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DWITH_WERROR=$werror "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

install_packages
with32=true
if ! ensure_wine32; then
    with32=false
    echo "32-bit Windows tests SKIPPED: 32-bit Wine (wine32:i386) is not available here; the 32-bit build is" \
        "still compiled."
fi

mkdir -p "${WIN_BUILD_DIR:-build}"
build=$(cd "${WIN_BUILD_DIR:-build}" && pwd)
configure_and_build "$build/win32" toolchain-mingw-i686.cmake
peer=""
$with32 && peer=$build/win32/win_helper.exe
configure_and_build "$build/win64" toolchain-mingw-x86_64.cmake -DPEER_HELPER="$peer"

export WINEPREFIX=$build/wine-prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# A prefix made before 32-bit Wine was installed lacks the 32-bit system folder; start it afresh.
if $with32 && [ -d "$WINEPREFIX/drive_c" ] && [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    rm -rf "$WINEPREFIX"
fi
if [ ! -e "$WINEPREFIX/.null-graphics-driver" ]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    # Let this first session end, so that every Wine process from now on starts with the null driver.
    wineserver -w
    touch "$WINEPREFIX/.null-graphics-driver"
fi

# Wine's helper processes inherit the standard output of the Wine call that starts them, and ctest would wait
# for it to close: start them here, from a call whose output goes nowhere.
server_status=0
wineserver -p || server_status=$?
if [ $server_status -ne 0 ] && [ $server_status -ne 2 ]; then # 2: a server already runs
    echo "wineserver -p failed with status $server_status"
    exit 1
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

status=0
if $with32; then
    echo "== 32-bit Windows tests"
    ctest --test-dir "$build/win32" --output-on-failure --no-tests=error -j "$jobs" --timeout 300 || status=1
fi
echo "== 64-bit Windows tests"
ctest --test-dir "$build/win64" --output-on-failure --no-tests=error -j "$jobs" --timeout 300 || status=1
exit $status
