# Sourced by the checks that run tendwell.exe on X under Wine (e2e.sh, installer.sh): their X server and Wine
# session, and the end of both. Expects WINEPREFIX, here (this folder) and a function fail.
#   wait_for SECONDS COMMAND...   runs COMMAND until it succeeds, for SECONDS at most
#   start_wine_session DIR        Xvfb on a display of its own (DISPLAY exported, its log in DIR/xvfb.log), the prefix
#                                 made for X and a wineserver of this network namespace
# On exit, tendwell.exe (when the pid in tendwell is set), the wineserver and Xvfb are ended.

tendwell=
xvfb=
end_wine_session() {
    [ -n "$tendwell" ] && kill -KILL "$tendwell" 2>/dev/null
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    true
}
trap end_wine_session EXIT

wait_for() {
    local until=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $until ] || return 1
        sleep 0.2
    done
}

start_wine_session() {
    local dir=$1
    rm -f "$dir/display"
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb=$!
    wait_for 10 test -s "$dir/display" || fail "Xvfb did not start: $(cat "$dir/xvfb.log")"
    export DISPLAY=:$(cat "$dir/display")
    # Sockets belong to the wineserver's namespace: any server of this prefix outside this one must go first.
    wineserver -k 2>/dev/null || true
    "$here/wine-prefix.sh" x11
    wineserver -p
}
