#!/usr/bin/env bash
# Each program's manual page, made beside it when it was built, renders without a warning, has a
# synopsis and names every option that the program's --help names.
#   tests/package/manPagesTest.sh PROGRAM...
set -euo pipefail
# A locale that every Debian system has, so that man has nothing to say about the locale itself.
export LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat
failed=0
fail() {
    echo "$*" >&2
    failed=1
}
for program in "$@"; do
    name=$(basename "$program")
    page=$program.1.gz
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
    text=$(man -l "$page" 2>/dev/null)
    grep -q '^SYNOPSIS' <<<"$text" || fail "$page has no synopsis"
    grep -q "^ *$name " <<<"$text" || fail "$page's synopsis does not name $name"
    for option in $("$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        grep -qe "$option" <<<"$text" || fail "$page does not name $option"
    done
done
exit "$failed"
