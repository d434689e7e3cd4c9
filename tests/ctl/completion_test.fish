#!/usr/bin/env fish
# Loads tendwell-ctl's fish completion as fish does and checks the words `complete -C` offers for a line, the
# services' names from a stand-in for tendwell-ctl that prints a status table.
#   completion_test.fish COMPLETION_FILE
set -l work (mktemp -d)
mkdir $work/bin
printf '%s\n' '#!/bin/sh' '[ "$1" = status ] || exit 2' \
    'echo "NAME  ID                                      STATE    PID"' \
    'echo "web   {aaaaaaaa-0000-4000-8000-000000000001}  running   42"' \
    'echo "worker {aaaaaaaa-0000-4000-8000-000000000002}  stopped    -"' >$work/bin/tendwell-ctl
chmod +x $work/bin/tendwell-ctl
set -gx PATH $work/bin $PATH
source $argv[1]

set -g failures 0
# offers LINE EXPECTED: the words offered for LINE, without their descriptions, sorted and each once.
function offers -a line expected
    set -l got (complete -C "$line" | string replace -r '\t.*' '' | sort -u | string join ' ')
    if test "$got" != "$expected"
        echo "\"$line\": offered \"$got\", expected \"$expected\""
        set -g failures (math $failures + 1)
    end
end

offers "tendwell-ctl st" "start status stop"
offers "tendwell-ctl re" "reload remove restart"
offers "tendwell-ctl status --j" "--json"
offers "tendwell-ctl add web --st" "--stop-signal --stop-timeout"
offers "tendwell-ctl add web --d" "--depends-on"
offers "tendwell-ctl add web --stop-signal SIGQ" "SIGQUIT"
offers "tendwell-ctl add web --stop-signal W" "WM_CLOSE"
offers "tendwell-ctl add web --depends-on w" "web worker"
offers "tendwell-ctl tail --r" "--raw"
offers "tendwell-ctl edit web --s" "--set"
offers "tendwell-ctl start --st" ""
rm -rf $work
test $failures -eq 0
