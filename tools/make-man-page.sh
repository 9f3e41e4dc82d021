#!/usr/bin/env bash
# Writes a program's manual page from its own --help and --version, so that the two cannot
# differ, gzipped as installed manual pages are.
#   tools/make-man-page.sh PROGRAM 'WHAT IT DOES' INCLUDE OUTPUT.gz
# INCLUDE holds the page's sections that --help does not give, in help2man's include format.
set -euo pipefail
program=$1
name=$2
include=$3
output=$4

# help2man runs the program it is given; this stand-in gives it the program's answers, the
# usage line spelt "Usage:", the form help2man reads as the synopsis.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stand_in=$work/$(basename "$program")
cat >"$stand_in" <<SCRIPT
#!/usr/bin/env bash
set -o pipefail
"$program" "\$1" | sed '1s/^usage:/Usage:/'
SCRIPT
chmod +x "$stand_in"
help2man --no-info --name "$name" --include "$include" \
    --output "$work/page" "$stand_in"
gzip -9n <"$work/page" >"$output"
