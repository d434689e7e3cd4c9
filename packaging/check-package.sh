#!/usr/bin/env bash
# Checks a Tendwell package as a user's machine would see it: lintian, the desktop entry, the AppStream metadata,
# and the program unpacked into a temporary root and started from there with a private HOME, in a network namespace
# of its own (port 7799 and the single-instance name are then ours alone). Nothing is installed into the machine.
#
# usage: packaging/check-package.sh PACKAGE.deb
set -euo pipefail

app_id=org.tendwell.tendwell
icon_sizes=(16 22 24 32 48 64 128 256)

fail() {
    echo "package check FAILED: $*"
    exit 1
}

# The processes whose executable is the given file: the unpacked programs are told from any other copy by path.
pids_of() {
    local exe=$1 proc
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/exe" 2>/dev/null)" = "$exe" ] && echo "${proc#/proc/}"
    done
    return 0
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_for() {
    local until=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $until ] || return 1
        sleep 0.1
    done
}

# One plain HTTP request on the loopback, as a remote client would make it.
appinfo() {
    local reply
    { exec 3<>/dev/tcp/127.0.0.1/7799; } 2>/dev/null || return 1
    printf 'GET /appinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    reply=$(timeout 5 cat <&3) || true
    exec 3<&-
    [[ $reply == "HTTP/1.1 200"* && $reply == *'"code":0'* ]]
}

log_has() { grep -qF -- "$2" "$1"; }
alive() { kill -0 "$1" 2>/dev/null; }
gone() { [ -z "$(pids_of "$1")" ]; }
running() { [ -n "$(pids_of "$1")" ]; }

# start_tendwell LOG: the unpacked program, as a desktop session would start it, but offscreen and logging at once.
start_tendwell() {
    env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" \
        QT_QPA_PLATFORM=offscreen CORVANE_LOG_LEVEL=debug "$root/usr/bin/tendwell" </dev/null >"$1" 2>&1 &
    tendwell=$!
}

# end_tendwell LOG: SIGTERM, then an orderly end with exit code 0.
end_tendwell() {
    local status=0
    kill -TERM "$tendwell"
    wait_for 30 eval '! alive "$tendwell"' || fail "tendwell did not end within 30 s of SIGTERM; its log: $(tail -n 20 "$1")"
    wait "$tendwell" || status=$?
    tendwell=
    [ "$status" -eq 0 ] || fail "tendwell ended with exit code $status on SIGTERM; its log ends: $(tail -n 20 "$1")"
}

# The part that runs inside the network namespace.
run_unpacked() {
    work=$1
    root=$work/root
    home=$work/home
    tendwell=
    local guard=$root/usr/lib/tendwell/tendwell-guard heartbeat=$root/usr/lib/tendwell/tendwell-heartbeat
    local etc=$home/.config/Tendwell/etc logs=$home/.local/state/Tendwell/logs
    local first=$work/first.log second=$work/second.log
    trap '[ -n "$tendwell" ] && kill -KILL "$tendwell" 2>/dev/null; true' EXIT
    ip link set lo up
    mkdir -p "$home"

    echo "== tendwell-ctl with nothing listening"
    local status=0
    TENDWELL_TOKEN=none "$root/usr/bin/tendwell-ctl" status >/dev/null 2>&1 || status=$?
    [ "$status" -eq 3 ] || fail "tendwell-ctl status with nothing on port 7799 ended with $status, not 3"

    echo "== first start of the unpacked tendwell, HOME=$home"
    start_tendwell "$first"
    wait_for 20 appinfo || fail "no answer to GET /appinfo on 127.0.0.1:7799; the log: $(cat "$first")"
    log_has "$first" "configuration in $etc (per-user: no etc/ beside the executable; made now with the default files)" ||
        fail "the start-up log does not name the per-user folder; the log: $(cat "$first")"
    [ -f "$etc/comm.conf" ] && [ -f "$etc/service.conf" ] || fail "no comm.conf and service.conf in $etc"
    log_has "$first" "services' logs in $logs" || fail "the start-up log does not name $logs; the log: $(cat "$first")"
    [ "$(stat -c %a "$logs")" = 700 ] || fail "$logs is $(stat -c %a "$logs"), not 700: other users read the logs"
    grep -qF "\"bin\": \"$heartbeat\"" "$etc/service.conf" || fail "service.conf does not name $heartbeat: $(cat "$etc/service.conf")"
    grep -qF '"autostart": false' "$etc/service.conf" || fail "the example service is not switched off"
    wait_for 10 running "$guard" || fail "the unpacked guard, $guard, does not run"
    running "$heartbeat" && fail "the example service runs though it is switched off"
    end_tendwell "$first"
    wait_for 10 gone "$guard" || fail "the guard outlived tendwell"

    echo "== second start, the example service switched on in service.conf"
    sed -i 's/"autostart": false/"autostart": true/' "$etc/service.conf"
    local token
    token=$(env -u XDG_CONFIG_HOME HOME="$home" "$root/usr/bin/tendwell-passwd" --token package-check) ||
        fail "the unpacked tendwell-passwd made no token"
    start_tendwell "$second"
    wait_for 20 appinfo || fail "no answer to GET /appinfo on the second start; the log: $(cat "$second")"
    log_has "$second" "configuration in $etc (per-user: no etc/ beside the executable)" ||
        fail "the second start did not take the existing per-user folder; the log: $(cat "$second")"
    wait_for 20 running "$heartbeat" || fail "the example service was not started; the log: $(cat "$second")"
    wait_for 20 log_has "$second" "心跳 2" || fail "the example's output is not in the log: $(cat "$second")"
    local files
    files=$(find "$logs" -type f -name '*.log')
    [ -n "$files" ] || fail "no log file in $logs"
    [ -z "$(find "$logs" -type f ! -perm 600)" ] || fail "log files other users may read: $(ls -l "$logs")"
    local table
    table=$(TENDWELL_TOKEN=$token "$root/usr/bin/tendwell-ctl" status) || fail "tendwell-ctl status failed: $table"
    grep -qE '^示例服务 +\{[0-9a-f-]+\} +running +[0-9]+ ' <<<"$table" ||
        fail "tendwell-ctl status does not show the example running: $table"
    end_tendwell "$second"
    wait_for 10 gone "$heartbeat" || fail "the example service outlived tendwell"
    wait_for 10 gone "$guard" || fail "the guard outlived tendwell"
    echo "the unpacked tendwell made its per-user folder, listened on 7799, ran the example, showed it to tendwell-ctl and ended cleanly"
}

check_package() {
    local deb root version
    deb=$(realpath "$1")
    work=$(mktemp -d)
    # Everything of the run is in the work folder, the private HOME included.
    trap 'rm -rf "$work"' EXIT
    root=$work/root

    echo "== lintian $deb"
    local report status=0
    report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
    grep -v '^running with root privileges' <<<"$report" || true
    [ "$status" -eq 0 ] || fail "lintian reports errors"

    dpkg-deb -x "$deb" "$root"
    local expected=(usr/bin/tendwell usr/bin/tendwell-passwd usr/bin/tendwell-ctl usr/lib/tendwell/tendwell-guard
                    usr/lib/tendwell/tendwell-heartbeat usr/share/applications/$app_id.desktop
                    usr/share/metainfo/$app_id.metainfo.xml usr/share/man/man1/tendwell.1.gz
                    usr/share/man/man1/tendwell-passwd.1.gz usr/share/man/man1/tendwell-ctl.1.gz
                    usr/share/doc/tendwell/copyright
                    usr/share/doc/tendwell/changelog.gz usr/share/icons/hicolor/scalable/apps/tendwell.svg)
    local size file
    for size in "${icon_sizes[@]}"; do
        expected+=("usr/share/icons/hicolor/${size}x$size/apps/tendwell.png")
    done
    for file in "${expected[@]}"; do
        [ -f "$root/$file" ] || fail "$file is not in the package"
    done
    # An installed Tendwell has no etc/ of its own: each user's comes from the first start.
    [ ! -e "$root/usr/bin/etc" ] && [ ! -e "$root/etc" ] || fail "the package carries an etc/ folder"

    echo "== desktop entry and AppStream metadata"
    desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
    appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
    version=$(dpkg-deb -f "$deb" Version)
    [ "$(zcat "$root/usr/share/doc/tendwell/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
        fail "the changelog's last entry is not version $version"

    # As root a network namespace of our own; otherwise one in a user namespace, where the kernel allows it.
    local isolate=(unshare -n)
    [ "$(id -u)" -eq 0 ] || isolate=(unshare -rn)
    "${isolate[@]}" true 2>/dev/null || fail "cannot make a network namespace (${isolate[*]})"
    "${isolate[@]}" "$0" --run-unpacked "$work"
}

case ${1:-} in
    --run-unpacked) run_unpacked "$2" ;;
    "" | -h | --help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    *) check_package "$1" ;;
esac
