#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: every portable test program (ctest, offscreen), then tendwell.exe
# itself on Xvfb (tests/win/e2e.sh) and the installer (tests/win/installer.sh). Each part runs in a network
# namespace of its own with its own wineserver, so that sockets, port 7799 included, stay private.
#
# usage: tests/win/run-windows-tests.sh BUILD_DIR      (./dev windows --test; BUILD_DIR is build-win64)
#   BUILD_DIR holds the Windows build, its Wine prefixes and, after the run, build/screenshots/windows-*.png in the
#   checkout.
set -euo pipefail

case ${1:-} in
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -eq 1 ] || { echo "usage: tests/win/run-windows-tests.sh BUILD_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6

if [ -z "${TENDWELL_IN_NAMESPACE:-}" ]; then
    exec env TENDWELL_IN_NAMESPACE=1 unshare -n "$0" "$@"
fi
ip link set lo up

export WINEPREFIX=$build/wine-prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# A wineserver of this prefix started outside the namespace would hold the tests' sockets there.
wineserver -k 2>/dev/null || true
"$here/wine-prefix.sh" null

# Wine's helper processes inherit the standard output of the Wine call that starts them, and ctest would wait for it
# to close: start them here, from a call whose output goes nowhere.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

status=0
echo "== the Windows test programs under Wine"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" --timeout 300 || status=1
wineserver -k 2>/dev/null || true

echo "== tendwell.exe under Wine on Xvfb"
"$here/e2e.sh" "$build" || status=1
echo "== the installer under Wine"
"$here/installer.sh" "$build" || status=1
exit $status
