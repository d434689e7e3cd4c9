#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX (64-bit, Windows 10) once, for a graphics driver:
#   null   no display at all: the test programs, offscreen
#   x11    the X display in $DISPLAY: the real program's windows and its tray icon
# A prefix made for the other driver is switched over. Needs WINEPREFIX; uses the running wineserver, if any.
set -euo pipefail

driver=${1:-}
case $driver in
    null | x11) ;;
    *) echo "usage: tests/win/wine-prefix.sh null|x11" >&2; exit 2 ;;
esac
: "${WINEPREFIX:?}"
export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# A prefix made before 32-bit Wine was installed lacks the 32-bit system folder, and Wine then loads nothing.
if [ -e "$WINEPREFIX/.made" ] && dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' &&
    [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    rm -f "$WINEPREFIX/.made"
fi
if [ ! -e "$WINEPREFIX/.made" ]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot --init </dev/null >/dev/null 2>&1
    # Wine 8 says Windows 7 by default.
    wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f </dev/null >/dev/null 2>&1
    # The Latin UI font ("MS Shell Dlg 2" is Tahoma) falls back to a serif without Wine's own fonts in place.
    for font in /usr/share/wine/fonts/*.ttf; do
        [ -e "$font" ] && ln -sf "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
    done
    wineserver -w
    touch "$WINEPREFIX/.made"
fi
if [ "$(cat "$WINEPREFIX/.driver" 2>/dev/null)" != "$driver" ]; then
    if [ "$driver" = null ]; then
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    else
        wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f </dev/null >/dev/null 2>&1 || true
    fi
    # Every Wine process from now on starts with the driver set here.
    wineserver -w
    echo "$driver" >"$WINEPREFIX/.driver"
fi
