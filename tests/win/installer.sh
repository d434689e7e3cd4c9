#!/usr/bin/env bash
# The installer under Wine, as an administrator runs it silently: /S installs into Program Files with the Start-menu
# entry and the uninstaller; the installed tendwell.exe starts, makes the user's %APPDATA%\Tendwell\etc and answers
# on port 7799; the silent uninstall removes the program, the entry and its registration, and leaves the user's
# configuration alone.
#
# usage: tests/win/installer.sh BUILD_DIR      (from tests/win/run-windows-tests.sh; BUILD_DIR is build-win64)
#   Runs in a network namespace of its own, in a fresh prefix BUILD_DIR/wine-installer/prefix.
set -euo pipefail

case ${1:-} in
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -eq 1 ] || { echo "usage: tests/win/installer.sh BUILD_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
if [ -z "${TENDWELL_INSTALLER_NAMESPACE:-}" ]; then
    exec env TENDWELL_INSTALLER_NAMESPACE=1 unshare -n "$0" "$@"
fi
ip link set lo up

setup=$(ls "$build"/tendwell-*-win64-setup.exe 2>/dev/null | head -n 1)
[ -n "$setup" ] || { echo "installer check FAILED: no tendwell-*-win64-setup.exe in $build"; exit 1; }
work=$build/wine-installer
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
drive=$WINEPREFIX/drive_c
program_dir="$drive/Program Files/Tendwell"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Tendwell.lnk"
user_etc="$drive/users/$(id -un)/AppData/Roaming/Tendwell/etc"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tendwell'

fail() {
    echo "installer check FAILED: $*"
    exit 1
}
# shellcheck source=tests/win/wine-session.sh
. "$here/wine-session.sh"
# Windows lists a 64-bit program in the 64-bit view, where the installer writes with SetRegView 64; Wine 8 puts a 32-bit
# installer's writes in the 32-bit view all the same, so either view counts here.
registered() {
    wine reg query "$uninstall_key" /v DisplayName /reg:64 </dev/null >/dev/null 2>&1 ||
        wine reg query "$uninstall_key" /v DisplayName /reg:32 </dev/null >/dev/null 2>&1
}
appinfo() { [ "$(curl -s -m 5 http://127.0.0.1:7799/appinfo)" = '{"code":0,"desc":"ok","path":""}' ]; }

# A machine that has never seen Tendwell: a fresh prefix each time.
wineserver -k 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work"
# The installed folder holds the one platform a user needs, Windows' own: the program draws on X.
start_wine_session "$work"

echo "-- silent install of $(basename "$setup")"
wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer ended with exit code $?"
for file in tendwell.exe tendwell-passwd.exe tendwell-ctl.exe tendwell-heartbeat.exe Qt5Core.dll libsodium-23.dll \
    libstdc++-6.dll platforms/qwindows.dll translations/qtbase_zh_CN.qm qt.conf uninstall.exe; do
    [ -f "$program_dir/$file" ] || fail "the installed folder lacks $file"
done
[ ! -e "$program_dir/etc" ] || fail "the installed folder has an etc\\, which would make it a portable one"
[ -f "$shortcut" ] || fail "no Start-menu entry Tendwell.lnk"
registered || fail "no uninstall registration under $uninstall_key"

echo "-- the installed tendwell.exe starts with a configuration of the user's own"
wine "C:\\Program Files\\Tendwell\\tendwell.exe" </dev/null >"$work/tendwell.log" 2>&1 &
tendwell=$!
wait_for 30 appinfo || fail "the installed tendwell.exe answers no GET /appinfo; its output: $(tail -n 20 "$work/tendwell.log")"
[ -f "$user_etc/comm.conf" ] && [ -f "$user_etc/service.conf" ] || fail "no comm.conf and service.conf in $user_etc"
grep -qF '"bin": "C:\\Program Files\\Tendwell\\tendwell-heartbeat.exe"' "$user_etc/service.conf" ||
    fail "service.conf does not name the installed example: $(cat "$user_etc/service.conf")"
kill -KILL "$tendwell"
wait "$tendwell" 2>/dev/null || true
tendwell=

echo "-- silent uninstall"
wine "C:\\Program Files\\Tendwell\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller ended with exit code $?"
# The uninstaller runs on from a copy of itself once the first one has returned.
wait_for 30 test ! -e "$program_dir" || fail "the program folder is still there: $(ls "$program_dir")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
wait_for 10 eval '! registered' || fail "the uninstall registration is still there"
[ -f "$user_etc/service.conf" ] || fail "the uninstall removed the user's configuration"
echo "the installer installed, the installed program ran and answered, the uninstaller removed it"
