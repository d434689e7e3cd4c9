#!/usr/bin/env bash
# tendwell.exe from the portable folder, run under Wine on Xvfb as a Windows user runs it: the window drawn (and
# photographed into build/screenshots/windows-*.png), services started through CreateProcess in their job objects,
# their output on the log page and in logs/<id>.log (GBK output decoded), the service center's six routes and the API
# answering curl from Linux, 开机自动运行 writing and removing the Run value, a second tendwell.exe showing its notice
# and ending, 退出 in the tray icon's menu ending every service, and a killed tendwell.exe leaving none behind.
#
# usage: tests/win/e2e.sh BUILD_DIR      (from tests/win/run-windows-tests.sh; BUILD_DIR is build-win64)
#   Runs in a network namespace of its own, with the prefix BUILD_DIR/wine-e2e/prefix and its own wineserver.
set -euo pipefail

case ${1:-} in
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -eq 1 ] || { echo "usage: tests/win/e2e.sh BUILD_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
if [ -z "${TENDWELL_E2E_NAMESPACE:-}" ]; then
    exec env TENDWELL_E2E_NAMESPACE=1 unshare -n "$0" "$@"
fi
ip link set lo up

work=$build/wine-e2e
app=$work/Tendwell
shots=$root/build/screenshots
mkdir -p "$work" "$shots"
rm -f "$shots"/windows-*.png
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

fail() {
    echo "Windows e2e FAILED: $*"
    [ -s "$work/tendwell.log" ] && { echo "tendwell.exe's output ends:"; tail -n 20 "$work/tendwell.log"; }
    import -window root "$shots/windows-failure.png" 2>/dev/null || true
    exit 1
}
step() { echo "-- $*"; }
# shellcheck source=tests/win/wine-session.sh
. "$here/wine-session.sh"

# Wine runs each Windows process as a Linux process whose command line starts with the program's path, in Linux's
# form or in Windows' (Z:\\…) for one that a Windows process started.
app_pattern=${app//\//.}
processes_of() { pgrep -f "$app_pattern.$1" || true; }
runs() { [ -n "$(processes_of "$1")" ]; }
gone() { [ -z "$(processes_of "$1")" ]; }
services_gone() { gone tendwell-heartbeat.exe && gone tendwell_child.exe; }
windows_named() { xdotool search --name "$1" 2>/dev/null || true; }
has_window() { [ -n "$(windows_named "$1")" ]; }
# Wine's locale here is not Chinese, so the program speaks English: its question to quit is titled in either.
quit_question='^(退出程序|Quit)$'
alive() { kill -0 "$1" 2>/dev/null; }

step "Xvfb and the Wine prefix $WINEPREFIX"
start_wine_session "$work"
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

step "a portable folder with three services"
rm -rf "$app" "$work"/*.log
cp -r "$build/Tendwell" "$app"
cp "$build/tests/tendwell_child.exe" "$app/"
heartbeat_id='{6f1c3a52-8d47-4e0b-9a61-2c5e7b9d0f18}'
gbk_id='{aaaaaaaa-0000-4000-8000-000000000002}'
tree_id='{aaaaaaaa-0000-4000-8000-000000000003}'
# 中文 in GBK is d6d0 cec4. The tree's grandchildren: one sharing its console, one detached in a group of its own.
cat >"$app/etc/service.conf" <<EOF
{
    "service": [
        {"args": "", "autorestart": false, "autostart": true, "bin": "tendwell-heartbeat.exe", "encode": "UTF-8",
         "id": "$heartbeat_id", "name": "示例服务"},
        {"args": "--hex d6d0cec40a --sleep -1", "autorestart": false, "autostart": true, "bin": "tendwell_child.exe",
         "encode": "GBK", "id": "$gbk_id", "name": "国标输出"},
        {"args": "--spawn grandchild.pid --escape escaped.pid --out tree\\\\n --sleep -1", "autorestart": false,
         "autostart": true, "bin": "tendwell_child.exe", "encode": "UTF-8", "id": "$tree_id", "name": "进程树"}
    ]
}
EOF
token=$(wine "$app/tendwell-passwd.exe" --token e2e </dev/null 2>/dev/null | tr -d '\r\n')
[ -n "$token" ] || fail "tendwell-passwd.exe --token made no token"
printf 'secret\n' | wine "$app/tendwell-passwd.exe" ada >/dev/null 2>&1 || fail "tendwell-passwd.exe ada set no password"

step "where the window's parts are (its twin, never shown, on a folder of its own whose service does not start)"
rm -rf "$work/twin" && cp -r "$build/Tendwell" "$work/twin"
layout=$(wine "$build/tests/tendwell_window_layout.exe" "Z:$work/twin" 2>/dev/null | tr -d '\r' | tail -n 1)
value() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]).get(sys.argv[2]); print(" ".join(map(str,v)) if isinstance(v,list) else ("" if v is None else v))' "$layout" "$1"; }
[ -z "$(value missing)" ] || fail "the window has changed: $(value missing)"
[ -n "$(value size)" ] || fail "the window's twin printed no layout: $layout"

start_tendwell() {
    wine "$app/tendwell.exe" </dev/null >>"$work/tendwell.log" 2>&1 &
    tendwell=$!
}
http() { curl -s -m 10 "$@"; }
appinfo() { [ "$(http http://127.0.0.1:7799/appinfo)" = '{"code":0,"desc":"ok","path":""}' ]; }

step "tendwell.exe starts, draws its window and its services"
start_tendwell
wait_for 30 appinfo || fail "no answer to GET /appinfo on 127.0.0.1:7799"
title='Tendwell 服务监护 v1\.0'
wait_for 20 has_window "$title" || fail "no window titled $title"
window=$(windows_named "$title" | head -n 1)
size=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p;s/^HEIGHT=//p' | paste -sd' ')
[ "$size" = "$(value size)" ] || fail "the window is $size, its twin $(value size): the clicks would miss"
wait_for 20 runs tendwell-heartbeat.exe || fail "the example service did not start"
wait_for 20 test -s "$app/escaped.pid" || fail "the tree's detached grandchild did not start"
click() { xdotool mousemove --window "$window" $1 click "${2:-1}"; }
sleep 1
import -window root "$shots/windows-main.png"

step "each service's output in logs/<id>.log, GBK decoded"
log_of() { local id=${1#\{}; echo "$app/logs/${id%\}}.log"; }
wait_for 10 grep -q '中文' "$(log_of "$gbk_id")" 2>/dev/null ||
    fail "the GBK service's log does not hold 中文: $(cat "$(log_of "$gbk_id")" 2>&1)"
wait_for 10 grep -q '心跳' "$(log_of "$heartbeat_id")" 2>/dev/null || fail "the example's log holds no 心跳 line"

step "the log page, photographed"
# Its lines are looked at in the picture: Wine hands the copied lines to X without any target a tool could read.
click "$(value logPage)"
sleep 1
import -window root "$shots/windows-log-page.png"
click "$(value servicePage)"

step "the service center's six routes, from Linux curl"
expect() {
    local what=$1 want=$2 got
    shift 2
    got=$(http "$@") || true
    [ "$got" = "$want" ] || fail "$what answered '$got', not '$want'"
}
expect "GET /hi" "Hello World!" http://127.0.0.1:7799/hi
expect "GET /appinfo" '{"code":0,"desc":"ok","path":""}' http://127.0.0.1:7799/appinfo
expect "POST /test" "done" -X POST http://127.0.0.1:7799/test
hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
password=$(printf %s secret | openssl enc -aes-128-cbc -K "$(hex Vq7mZt3RbW9xLp2d)" -iv "$(hex Tw8kP2xQm5Rv9Lc3)" |
    od -An -tx1 | tr -d ' \n')
expect "POST /client/login" '{"code":0,"desc":"ok","rdp_port":0}' -d "username=ada&password=$password" \
    http://127.0.0.1:7799/client/login
expect "POST /client/app" '{"code":0,"desc":"ok"}' -X POST http://127.0.0.1:7799/client/app
expect "POST /client/appconnect" '{"code":0,"desc":"ok"}' -d "token=$token" http://127.0.0.1:7799/client/appconnect

step "开机自动运行 writes and removes the Run value"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { wine reg query "$run_key" /v Tendwell </dev/null 2>/dev/null | tr -d '\r' | grep -i 'Tendwell'; }
run_value >/dev/null && fail "a Run value Tendwell is there before the box is ticked"
click "$(value autorun)"
wait_for 10 run_value >/dev/null || fail "ticking 开机自动运行 wrote no Run value"
run_value | grep -qiF 'tendwell.exe"' || fail "the Run value does not name tendwell.exe: $(run_value)"
click "$(value autorun)"
wait_for 10 eval '! run_value >/dev/null' || fail "unticking 开机自动运行 left the Run value: $(run_value)"

step "a second tendwell.exe shows the notice and ends"
wine "$app/tendwell.exe" </dev/null >>"$work/second.log" 2>&1 &
second=$!
wait_for 20 has_window "$(printf '^Orlemo：$')" || fail "the second tendwell.exe showed no notice"
notice=$(windows_named '^Orlemo：$' | head -n 1)
import -window root "$shots/windows-second-instance.png"
xdotool windowfocus "$notice" key Return
wait_for 10 eval '! alive "$second"' || fail "the second tendwell.exe did not end after its notice"
wait "$second" || fail "the second tendwell.exe ended with exit code $?"
alive "$tendwell" || fail "the first tendwell.exe ended with the second"

step "the API: the services and their logs"
api() { http -H "Authorization: Bearer $token" "$@"; }
state_of() {
    api http://127.0.0.1:7799/api/v1/services | python3 -c '
import json, sys
for service in json.load(sys.stdin)["services"]:
    if service["id"] == sys.argv[1]:
        print(service["state"], service["pid"] is not None)' "$1"
}
for id in "$heartbeat_id" "$gbk_id" "$tree_id"; do
    [ "$(state_of "$id")" = "running True" ] || fail "the API does not show $id running: $(state_of "$id")"
done
lines=$(api "http://127.0.0.1:7799/api/v1/services/${gbk_id:1:36}/log?lines=5")
grep -q '中文' <<<"$lines" || fail "the API's log of the GBK service holds no 中文: $lines"
status=$(curl -s -o /dev/null -w '%{http_code}' -m 10 http://127.0.0.1:7799/api/v1/services)
[ "$status" = 401 ] || fail "the API answered $status without a token, not 401"

before=
menu_open() {
    local id
    for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
        grep -qx "$id" <<<"$before" && continue
        [ "$(xdotool getwindowgeometry --shell "$id" | sed -n 's/^HEIGHT=//p')" -ge 90 ] && return 0
    done
    return 1
}

# Without a notification area on the display, Wine shows its tray icons in a window of its own, the first one left.
# Down as often as it takes to reach 退出, then Return: the question 退出程序 comes, answered with the key given.
quit_through_the_tray() {
    local tray keys=() question attempt opened=false
    tray=$(windows_named '^Wine System Tray$' | head -n 1)
    [ -n "$tray" ] || fail "no tray window of Wine's"
    # The balloon shown at the start sits over the icon for a while, and a click on it only dismisses it: click
    # until the menu, a new window as high as its five entries, is mapped.
    for ((attempt = 0; attempt < 5; attempt++)); do
        before=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort)
        xdotool mousemove --window "$tray" 9 9 click 3
        if wait_for 3 menu_open; then
            opened=true
            break
        fi
        sleep 1
    done
    $opened || fail "a right click on the tray icon opened no menu"
    sleep 0.5
    import -window root "$shots/windows-tray-menu.png"
    for ((i = 0; i <= $(value trayMenuExit); i++)); do keys+=(Down); done
    xdotool key "${keys[@]}" Return
    wait_for 10 has_window "$quit_question" || fail "退出 in the tray menu asked nothing"
    question=$(windows_named "$quit_question" | head -n 1)
    import -window root "$shots/windows-exit-question.png"
    xdotool windowfocus "$question" key "$1"
}

step "退出 in the tray icon's menu asks 退出程序; 否 keeps everything running"
quit_through_the_tray n
wait_for 10 eval '! has_window "$quit_question"' || fail "否 left the question 退出程序 open"
sleep 1
alive "$tendwell" && runs tendwell-heartbeat.exe || fail "否 to 退出程序 ended tendwell.exe or its services"

step "a killed tendwell.exe leaves no process of any service, grandchildren included"
wait_for 10 eval 'test -s "$app/escaped.pid" && test -s "$app/grandchild.pid"' || fail "the tree's grandchildren are gone"
kill -KILL "$tendwell"
wait "$tendwell" 2>/dev/null || true
tendwell=
wait_for 15 services_gone || fail "processes outlived the killed tendwell.exe: $(pgrep -af "$app_pattern")"

step "a stop and a start through the API"
rm -f "$app"/*.pid
start_tendwell
wait_for 30 appinfo || fail "the second start answered no GET /appinfo"
wait_for 20 runs tendwell-heartbeat.exe || fail "the example did not start again"
window=$(windows_named "$title" | head -n 1)
expect "POST …/stop" '{"code":0,"desc":"ok"}' -H "Authorization: Bearer $token" -X POST \
    "http://127.0.0.1:7799/api/v1/services/${heartbeat_id:1:36}/stop"
wait_for 10 gone tendwell-heartbeat.exe || fail "the example still runs after its stop through the API"
stopped() { [ "$(state_of "$heartbeat_id")" = "stopped False" ]; }
wait_for 10 stopped || fail "the API shows the stopped example $(state_of "$heartbeat_id")"
expect "POST …/start" '{"code":0,"desc":"ok"}' -H "Authorization: Bearer $token" -X POST \
    "http://127.0.0.1:7799/api/v1/services/${heartbeat_id:1:36}/start"
wait_for 10 runs tendwell-heartbeat.exe || fail "the example did not start again through the API"

step "退出程序 → 是 ends every service"
quit_through_the_tray Return
wait_for 20 eval '! alive "$tendwell"' || fail "tendwell.exe did not end after 退出程序"
wait "$tendwell" || fail "tendwell.exe ended with exit code $? after 退出程序"
tendwell=
wait_for 10 services_gone || fail "services outlived 退出程序: $(pgrep -af "$app_pattern")"
echo "tendwell.exe under Wine: window, GBK, log page, routes, API, Run value, second instance, tray exit, job objects"
