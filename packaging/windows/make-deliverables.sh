#!/usr/bin/env bash
# Lays out the portable Windows folder and packs it twice: as tendwell-<version>-win64.zip and as the installer
# tendwell-<version>-win64-setup.exe (NSIS).
#
# usage: packaging/windows/make-deliverables.sh BUILD_DIR QT_PREFIX SODIUM_PREFIX VERSION
#   BUILD_DIR holds the Windows build (bin/); the folder Tendwell/ and both files are made in it.
#
# The DLLs are the ones the programs import, followed from import to import (x86_64-w64-mingw32-objdump -p) through
# Qt's, libsodium's and the compiler's folders; what none of them holds is Windows' own.
set -euo pipefail

case ${1:-} in
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -eq 4 ] || { echo "usage: packaging/windows/make-deliverables.sh BUILD_DIR QT_PREFIX SODIUM_PREFIX VERSION" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
qt=$2
sodium=$3
version=$4
triplet=x86_64-w64-mingw32

programs=(tendwell.exe tendwell-passwd.exe tendwell-ctl.exe tendwell-heartbeat.exe)
# Plugins are loaded, not imported: named here. The style plugin gives the widgets the look of Windows 10.
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll)

# Where an imported DLL may come from, in this order.
gcc_dir=$(dirname "$("$triplet-g++-posix" -print-libgcc-file-name)")
dll_dirs=("$qt/bin" "$sodium/bin" "$gcc_dir" "/usr/$triplet/lib")

find_dll() {
    local name=$1 dir
    for dir in "${dll_dirs[@]}"; do
        # Windows matches names without regard to case.
        local found
        found=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
        [ -n "$found" ] && { echo "$found"; return 0; }
    done
    return 1
}

imports() {
    "$triplet-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

folder=$build/Tendwell
rm -rf "$folder"
mkdir -p "$folder/etc" "$folder/translations"

queue=()
for program in "${programs[@]}"; do
    # Without the debugging information the build keeps: a tenth of the size.
    "$triplet-strip" -o "$folder/$program" "$build/bin/$program"
    queue+=("$folder/$program")
done
for plugin in "${plugins[@]}"; do
    mkdir -p "$folder/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin" "$folder/$plugin"
    queue+=("$folder/$plugin")
done

declare -A copied=()
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while IFS= read -r name; do
        key=${name,,}
        [ -n "${copied[$key]:-}" ] && continue
        copied[$key]=1
        if dll=$(find_dll "$name"); then
            cp "$dll" "$folder/"
            queue+=("$folder/$(basename "$dll")")
        fi
    done < <(imports "$file")
done

# The configuration of a portable folder: the default files, the example service named beside the program.
cp "$build/bin/etc/comm.conf" "$build/bin/etc/service.conf" "$folder/etc/"
# Qt's own texts in Chinese, from the host's qttranslations5-l10n (the .qm files are the same on every system).
cp /usr/share/qt5/translations/qtbase_zh_CN.qm "$folder/translations/"
# Qt's compiled-in folders are those of the build machine's cache: the folder itself is Qt's prefix.
printf '[Paths]\r\nPrefix=.\r\nPlugins=.\r\nTranslations=translations\r\n' >"$folder/qt.conf"

zip=$build/tendwell-$version-win64.zip
rm -f "$zip"
(cd "$build" && cmake -E tar cf "$zip" --format=zip Tendwell)

# The installer's program folder has no etc/: an installed Tendwell keeps each user's configuration in the profile.
icon=$build/tendwell.ico
python3 "$here/make-ico.py" "$icon" "$root"/resources/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/tendwell.png
setup=$build/tendwell-$version-win64-setup.exe
rm -f "$setup"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSOURCE="$folder" -DICON="$icon" -DOUTFILE="$setup" \
    "$here/tendwell.nsi"

echo "$zip"
echo "$setup"
