#!/usr/bin/env bash
# Builds the Windows libraries the product links, from Debian's own source packages, once per key, into a cache
# outside the checkout: Qt (qtbase) and libsodium for x86_64-w64-mingw32. Prints the two install folders as
#   qt=PREFIX
#   sodium=PREFIX
# on standard output (everything else goes to standard error).
#
# usage: packaging/windows/build-deps.sh
#   TENDWELL_CACHE   the cache folder (default: ~/.cache/tendwell)
#   QT_JOBS          parallel jobs for Qt (default: 8); SODIUM_JOBS for libsodium (default: 6)
#
# A build is reused while its key holds: the source version (the host's own Qt and libsodium, so that moc, rcc and
# uic from the host match), the cross compiler's version, the host system and the configure flags. The source is
# fetched with apt-get source through a private apt configuration; the machine's apt sources are never changed.
set -euo pipefail

case ${1:-} in
    "") ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: packaging/windows/build-deps.sh   (no arguments; see --help)" >&2; exit 2 ;;
esac

exec 3>&1 1>&2
cache=${TENDWELL_CACHE:-$HOME/.cache/tendwell}
triplet=x86_64-w64-mingw32
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# One build at a time per cache: a second caller waits, then finds the build done.
exec 4>"$cache/.lock"
flock 4

source_version() { dpkg-query -W -f='${source:Version}' "$1"; }

# What a build depends on beyond its own flags: the compiler, the Windows headers and runtime, the host system.
toolchain_id() {
    local host
    host=$(. /etc/os-release && echo "$ID $VERSION_ID")
    printf '%s\n' "$("$triplet-g++-posix" -dumpfullversion)" \
        "$(dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
            binutils-mingw-w64-x86-64)" \
        "$host $(dpkg --print-architecture)"
}

# key NAME VERSION FLAGS...: the folder name of one cached build.
key() {
    local name=$1 version=$2
    shift 2
    local hash
    hash=$({ toolchain_id; printf '%s\n' "$@"; } | sha256sum | cut -c1-12)
    echo "$name-$version-win64-$hash"
}

# Fetches Debian's source package NAME at VERSION into DIR (unpacked in DIR/src) through a private apt setup.
fetch_source() {
    local name=$1 version=$2 dir=$3
    local apt=$cache/apt
    mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/archives/partial"
    local uris
    uris=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    [ -n "$uris" ] || uris=http://deb.debian.org/debian
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    cat >"$apt/parts/source.sources" <<EOF
Types: deb-src
URIs: $uris
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${uris%/debian}/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/parts"
                -o Dir::State::Lists="$apt/lists" -o Dir::Cache::Archives="$apt/archives"
                -o Dir::Cache="$apt" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
    # A list older than a day may lack the version the host has just been updated to.
    if [ -z "$(find "$apt/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
        apt-get "${opts[@]}" update >/dev/null
    fi
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get "${opts[@]}" source --download-only "$name=$version" >/dev/null)
    (cd "$dir" && dpkg-source --no-check -x ./*.dsc src >/dev/null)
}

qt_flags=(-xplatform win32-g++ -device-option CROSS_COMPILE=$triplet- -opensource -confirm-license -release -shared
          -nomake examples -nomake tests -no-opengl -no-direct2d -no-dbus -no-openssl -no-icu -qt-zlib -qt-libpng
          -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -no-feature-tabletevent -no-sql-sqlite)

build_qt() {
    local version prefix
    version=$(source_version libqt5core5a)
    prefix=$cache/$(key qt "$version" "${qt_flags[@]}")
    if [ ! -e "$prefix/.complete" ]; then
        local work=$cache/work/qt started=$SECONDS
        echo "Building Qt $version for Windows into $prefix (once; several minutes)"
        fetch_source qtbase-opensource-src "$version" "$work"
        rm -rf "$prefix" && mkdir -p "$work/build"
        (cd "$work/build" && "$work/src/configure" -prefix "$prefix" "${qt_flags[@]}" >configure.log 2>&1) ||
            { tail -n 40 "$work/build/configure.log"; return 1; }
        (cd "$work/build" && make -j "${QT_JOBS:-8}" >build.log 2>&1 && make install >install.log 2>&1) ||
            { tail -n 40 "$work/build/build.log"; return 1; }
        { toolchain_id; printf '%s\n' "$version" "${qt_flags[@]}"; } >"$prefix/.key"
        touch "$prefix/.complete"
        # The build and source trees (1.6 GB) are of no use once installed.
        rm -rf "$work"
        echo "Qt for Windows built in $((SECONDS - started)) s"
    fi
    echo "qt=$prefix" >&3
}

sodium_flags=(--host=$triplet --enable-shared --disable-static --disable-dependency-tracking)

build_sodium() {
    local version prefix
    version=$(source_version libsodium23)
    prefix=$cache/$(key sodium "$version" "${sodium_flags[@]}")
    if [ ! -e "$prefix/.complete" ]; then
        local work=$cache/work/sodium started=$SECONDS
        echo "Building libsodium $version for Windows into $prefix"
        fetch_source libsodium "$version" "$work"
        rm -rf "$prefix"
        # Debian's source holds configure.ac alone; its build makes configure first, as here.
        (cd "$work/src" && autoreconf -fi >autoreconf.log 2>&1 &&
            ./configure --prefix="$prefix" "${sodium_flags[@]}" >configure.log 2>&1 &&
            make -j "${SODIUM_JOBS:-6}" >build.log 2>&1 && make install >install.log 2>&1) ||
            { tail -n 40 "$work/src"/*.log; return 1; }
        { toolchain_id; printf '%s\n' "$version" "${sodium_flags[@]}"; } >"$prefix/.key"
        touch "$prefix/.complete"
        rm -rf "$work"
        echo "libsodium for Windows built in $((SECONDS - started)) s"
    fi
    echo "sodium=$prefix" >&3
}

build_qt
build_sodium
