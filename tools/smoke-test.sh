#!/usr/bin/env bash
# The real player under a virtual X server: it must exit with code 0 through File > Exit, its
# screenshot must show the squares' color where no image lies and an image in each image's area,
# and Alt+? must open the About box.
#   tools/smoke-test.sh PLAYER SCREENSHOT
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
player=$1
screenshot=$2

# about_by_accelerator WINDOW: Alt+? as a US keyboard sends it, Alt+Shift+/, opens the About box,
# and Escape closes it. headless-play.sh runs it.
# shellcheck disable=SC2317
about_by_accelerator() {
    local tries
    xdotool windowfocus --sync "$1" key alt+shift+slash
    for tries in $(seq 50) none; do
        xdotool search --onlyvisible --name '^About$' >/dev/null 2>&1 && break
        sleep 0.1
    done
    [ "$tries" != none ] || { echo "smoke test: Alt+Shift+/ opened no About box" >&2; return 1; }
    xdotool key Escape
    for tries in $(seq 50) none; do
        xdotool search --onlyvisible --name '^About$' >/dev/null 2>&1 || break
        sleep 0.1
    done
    [ "$tries" != none ] || { echo "smoke test: Escape left the About box up" >&2; return 1; }
}
export -f about_by_accelerator
tools/headless-play.sh "$player" "$screenshot" about_by_accelerator

failed=0
fail() {
    echo "smoke test: $*" >&2
    failed=1
}

# Without a window manager the window stands at the screen's corner; its client area starts below
# the menu bar, at the first row of column 60 that shows the first square (client row 50).
square=$(convert "$screenshot" -crop 1x200+60+0 +repage txt:- |
    awk -F'[,:]' '/#467DC8/ && !found { print $2; found = 1 }')
[ -n "$square" ] || { echo "smoke test: no square in $screenshot" >&2; exit 1; }
top=$((square - 50))

# pixel X Y: the color at client point (X, Y), as RRGGBB.
pixel() {
    convert "$screenshot" -format "%[hex:p{$1,$(($2 + top))}]" info:
}
for point in "100 60" "140 90" "230 170" "300 340"; do
    # shellcheck disable=SC2086
    [ "$(pixel $point)" = 467DC8 ] || fail "no square color at ($point)"
done

# colors X Y WIDTH HEIGHT: how many colors the client area's rectangle shows.
colors() {
    convert "$screenshot" -crop "$3x$4+$1+$(($2 + top))" +repage -format %k info:
}
# Parts of each image's area that no other image covers; squares and background alone give two
# colors at most. The first image's part takes in its grass, which stays while the ball comes and
# goes.
for area in "50 100 100 120" "210 220 90 104" "300 100 128 100"; do
    # shellcheck disable=SC2086
    [ "$(colors $area)" -gt 4 ] || fail "no image in the area ($area)"
done
[ "$failed" -eq 0 ] && echo "smoke test passed: $screenshot"
exit "$failed"
