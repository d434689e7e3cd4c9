#!/usr/bin/env zsh
# Loads tendwell-ctl's zsh completion as a user's shell does (compinit, an interactive zsh on a pseudo-terminal, Tab
# pressed) and checks the words it offers: compadd is wrapped to write each match to a file. The services' names come
# from a stand-in for tendwell-ctl that prints a status table.
#   completion_test.zsh COMPLETION_FILE
emulate -L zsh
setopt err_return no_unset
zmodload zsh/zpty

work=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $work' EXIT
mkdir $work/functions $work/bin
cp $1 $work/functions/_tendwell-ctl
cat > $work/bin/tendwell-ctl <<'STUB'
#!/bin/sh
[ "$1" = status ] || exit 2
echo "NAME  ID                                      STATE    PID"
echo "web   {aaaaaaaa-0000-4000-8000-000000000001}  running   42"
echo "worker {aaaaaaaa-0000-4000-8000-000000000002}  stopped    -"
STUB
chmod +x $work/bin/tendwell-ctl
offered=$work/offered
cat > $work/setup.zsh <<SETUP
PATH=$work/bin:\$PATH
fpath=($work/functions \$fpath)
autoload -Uz compinit && compinit -u -d $work/compdump
# Each match once, as the words the line could become; nothing is inserted, so that the next case starts afresh.
compadd() {
    if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
        builtin compadd "\$@"
        return
    fi
    local -a hits
    builtin compadd -O hits "\$@"
    (( \$#hits )) || return 1
    print -rl -- \$hits >> $offered
}
SETUP

TERM=dumb zpty shell zsh -f -i
# Typed before the line editor runs, a Tab could be taken as plain input: the cases wait for the shell to be set up.
zpty -w shell "source $work/setup.zsh; print -r -- ready > $offered"
for i in {1..200}; do
    grep -qx ready $offered 2>/dev/null && break
    zpty -r -t shell junk || true
    sleep 0.05
done

failures=0
count=0
# offers LINE EXPECTED: the words zsh offers for LINE with the cursor at its end, sorted and each once.
offers() {
    local line=$1 expected=$2 got junk
    count=$((count + 1))
    : > $offered
    zpty -n -w shell "$line"$'\t'
    zpty -w shell $'\C-u'"print -r -- end-$count >> $offered"
    local tries=0
    until grep -qx "end-$count" $offered; do
        zpty -r -t shell junk || true
        (( ++tries < 200 )) || { echo "\"$line\": no answer"; failures=$((failures + 1)); return 0 }
        sleep 0.05
    done
    got=$(grep -vx "end-$count" $offered | sort -u | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$expected" ]]; then
        echo "\"$line\": offered \"$got\", expected \"$expected\""
        failures=$((failures + 1))
    fi
    return 0
}

offers "tendwell-ctl st" "start status stop"
offers "tendwell-ctl re" "reload remove restart"
offers "tendwell-ctl status --j" "--json"
offers "tendwell-ctl add web --st" "--stop-signal --stop-timeout"
offers "tendwell-ctl add web --d" "--depends-on"
offers "tendwell-ctl add web --stop-signal SIGQ" "SIGQUIT"
offers "tendwell-ctl add web --stop-signal W" "WM_CLOSE"
offers "tendwell-ctl add web --depends-on w" "web worker"
offers "tendwell-ctl tail -" "--raw -f -n"
offers "tendwell-ctl edit web --s" "--set"
exit $((failures > 0))
