#!/bin/bash
# Loads tendwell-ctl's bash completion as bash-completion does and checks what it offers, the services' names from a
# stand-in for tendwell-ctl that prints a status table.
#   completion_test.sh COMPLETION_FILE
set -u
source /usr/share/bash-completion/bash_completion
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/tendwell-ctl" <<'STUB'
#!/bin/sh
[ "$1" = status ] || exit 2
echo "NAME  ID                                      STATE    PID"
echo "web   {aaaaaaaa-0000-4000-8000-000000000001}  running   42"
echo "worker {aaaaaaaa-0000-4000-8000-000000000002}  stopped    -"
STUB
chmod +x "$work/tendwell-ctl"

failures=0
# offers LINE EXPECTED: the words of LINE (the last one the one being completed), then the offers, sorted.
offers() {
    local line="$work/$1" expected=$2
    read -r -a COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _tendwell_ctl
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$expected" ]]; then
        echo "\"$1\": offered \"$got\", expected \"$expected\""
        failures=$((failures + 1))
    fi
}

offers "tendwell-ctl re" "reload remove restart"
offers "tendwell-ctl --timeout 5 st" "start status stop"
offers "tendwell-ctl status --j" "--json"
offers "tendwell-ctl add web --auto" "--autorestart --autostart"
offers "tendwell-ctl stop w" "web worker"
offers "tendwell-ctl restart a" "all"
offers "tendwell-ctl remove a" ""
offers "tendwell-ctl enable {aaaaaaaa-0000-4000-8000-000000000002" "{aaaaaaaa-0000-4000-8000-000000000002}"
offers "tendwell-ctl edit web --s" "--set"
offers "tendwell-ctl stop web w" "web worker"
offers "tendwell-ctl status w" "web worker"
offers "tendwell-ctl logs -n 5 wo" "worker"
offers "tendwell-ctl logs --f" "--follow"
offers "tendwell-ctl logs a" ""
offers "tendwell-ctl t" "tail top"
offers "tendwell-ctl top -" "--address --help --timeout --token-file --version"
offers "tendwell-ctl add web --st" "--stop-signal --stop-timeout"
offers "tendwell-ctl add web --d" "--depends-on"
offers "tendwell-ctl add web --stop-signal SIGQ" "SIGQUIT"
offers "tendwell-ctl add web --stop-signal W" "WM_CLOSE"
offers "tendwell-ctl add web --depends-on w" "web worker"
offers "tendwell-ctl add web --depends-on web --auto" "--autorestart --autostart"
offers "tendwell-ctl add web --stop-signal SIGINT --stop-t" "--stop-timeout"
exit $((failures > 0))
