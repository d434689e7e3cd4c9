#!/bin/sh
# Renders each man page as man does and fails on any warning groff gives (a bad macro, a line it cannot fill).
#   check-man-pages.sh PAGE...
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page:"
        echo "$warnings"
        status=1
    fi
done
exit $status
