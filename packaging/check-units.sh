#!/bin/sh
# Checks the systemd units with systemd-analyze verify, as installed but for two paths: PROGRAM stands in for
# /usr/bin/tendwell and MAN_DIR's tendwell.1 for the installed manual page, which need not exist here. The template
# is checked as an instance for an account that exists on every machine.
#   check-units.sh SOURCE_DIR PROGRAM MAN_DIR
set -eu
source_dir=$1
program=$2
man_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man/man1"
cp "$man_dir/tendwell.1" "$work/man/man1/"
export MANPATH="$work/man"
sed "s#/usr/bin/tendwell#$program#" "$source_dir/tendwell.service" > "$work/tendwell.service"
sed "s#/usr/bin/tendwell#$program#" "$source_dir/tendwell@.service" > "$work/tendwell@.service"
ln -s tendwell@.service "$work/tendwell@root.service"
status=0
for unit in tendwell.service tendwell@root.service; do
    output=$(cd "$work" && systemd-analyze verify "./$unit" 2>&1) || status=1
    # verify reports some problems without failing: anything it says about our unit is one.
    if printf '%s\n' "$output" | grep -q "tendwell"; then
        printf '%s\n' "$output"
        status=1
    fi
done
grep -q '^ExecStart=/usr/bin/tendwell --headless$' "$source_dir/tendwell.service" || { echo "user unit: ExecStart"; status=1; }
grep -q '^Restart=on-failure$' "$source_dir/tendwell.service" || { echo "user unit: Restart"; status=1; }
exit $status
