#!/usr/bin/env bash
# Plays the long and large animations of solid frames on a virtual X server, with the player of
# BUILD by default and as stored, and with gifview, and tells for each run how it played: the
# frames seen on a screen pixel read every 3 ms, their median and longest time on screen, the
# frames held past twice their delay after the first loop, the time to the first frame, the peak
# and steady resident memory and the share of a processor taken while playing.
#   tools/measure-playback.sh BUILD [PATTERN]
# BUILD is a build folder (a Release build, for figures worth comparing); PATTERN, an extended
# regular expression, picks the runs whose names match (such as '1920x1080x300' or 'gifview').
# Each run's record of pixel changes goes to BUILD/playback-measure/RUN.txt; the table, in
# Markdown, to standard output.
# The player runs alone on processor PLAYER_CPU (11), the X server and the probe on PROBE_CPU
# (10): one processor each, so that the figures are those of one core. TESSAVIEW_PLAYER names
# another build's player to measure with BUILD's files and probe, such as one of another branch.
set -euo pipefail
build=$(realpath "$1")
pattern=${2:-.}
PLAYER_CPU=${PLAYER_CPU:-11}
PROBE_CPU=${PROBE_CPU:-10}
tessaview=$(realpath "${TESSAVIEW_PLAYER:-$build/tessaview}")
source=$(realpath "$(dirname "${BASH_SOURCE[0]}")/..")
source "$source/tools/xvfb.sh"
samples=$source/samples
out=$build/playback-measure
gifs=$out/gifs
mkdir -p "$gifs"
"$build/tessaview-make-playback-gifs" "$gifs"
command -v gifview >/dev/null || { echo "gifview not found (Debian package gifsicle)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A screen as large as a common desktop's, so that the part of a large image the server draws is
# what a user's would be.
start_xvfb 1920x1200x24 "$work/display" taskset -c "$PROBE_CPU"
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR

# The client area's origin on the screen, from the samples: the window's left edge, and the first
# row of column 60 that shows the first square, which is client row 50. Without a window manager
# every window of the player opens at the same place.
client_origin() {
    "$tessaview" 2>/dev/null &
    local player=$! window="" row="" X=0 Y=0
    # shellcheck disable=SC2034 # set by getwindowgeometry, not read
    local WIDTH HEIGHT SCREEN WINDOW
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --class TESSAVIEW 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "the player showed no window" >&2; exit 1; }
    eval "$(xdotool getwindowgeometry --shell "$window")"
    for _ in $(seq 50); do
        row=$(import -window root -crop "1x300+$((X + 60))+$Y" +repage -depth 8 txt:- |
            awk -F'[,:]' '/#467DC8/ && !found { print $2; found = 1 }')
        [ -n "$row" ] && break
        sleep 0.1
    done
    kill "$player"
    wait "$player" 2>/dev/null || true
    [ -n "$row" ] || { echo "the first square was not found" >&2; exit 1; }
    left=$X
    top=$((Y + row - 50))
}

# A notice, whatever its caption, is a second window of our player's.
notice_up() {
    [ "$(xdotool search --onlyvisible --class TESSAVIEW 2>/dev/null | wc -l)" -gt 1 ]
}

# measure RUN SECONDS DELAY_MS FRAMES X,Y PLAYER...: one run, its record in $out/RUN.txt, and
# whether a notice of the player's came up in $out/RUN.notices.
measure() {
    local run=$1 seconds=$2 delay=$3 frames=$4 point=$5
    shift 5
    rm -f "$work/notice"
    (
        end=$(($(date +%s) + ${seconds%.*} + 1))
        while [ "$(date +%s)" -lt "$end" ]; do
            notice_up && { touch "$work/notice"; break; }
            sleep 0.5
        done
    ) &
    local watcher=$!
    echo "$run: $*" >&2
    taskset -c "$PROBE_CPU" "$build/tessaview-playback-probe" "$point" "$seconds" "$delay" \
        "$frames" -- taskset -c "$PLAYER_CPU" "$@" >"$out/$run.txt"
    wait "$watcher" || true
    if [ -e "$work/notice" ]; then echo yes; else echo no; fi >"$out/$run.notices"
}

# figure RUN NAME: the value of the figure NAME in the record of RUN.
figure() {
    sed -n "s/^$2: //p" "$out/$1.txt"
}

row() {
    local run=$1 notices
    notices=$(cat "$out/$run.notices")
    printf '| %s | %s | %s / %s | %s | %s | %s / %s | %s | %s |\n' "$run" \
        "$(figure "$run" "frames seen")" "$(figure "$run" "median shown ms")" \
        "$(figure "$run" "max shown ms")" \
        "$(figure "$run" "held past twice the delay after the first loop")" \
        "$(figure "$run" "first frame ms")" "$(figure "$run" "peak resident MB")" \
        "$(figure "$run" "steady resident MB")" "$(figure "$run" "cpu share while playing %")" \
        "${notices/yes/notice up}"
}

client_origin
# Points of the client area that only the image shown first, or shown third, covers.
first_point="$((left + 80)),$((top + 155))"
third_point="$((left + 400)),$((top + 300))"
# gifview opens its window at the screen's top left, the image filling it.
gifview_point="10,10"

# Each line: the file, its frames, their delay in ms, its plays as stored (0 for ever), and
# where our player shows it.
runs=()
while read -r name frames delay plays place; do
    loop_ms=$((frames * delay))
    # Two loops and a few seconds; as stored, past the last of a file's plays.
    if [ "$plays" -gt 0 ]; then stored_ms=$((plays * loop_ms + 4000)); else stored_ms=$((2 * loop_ms + 4000)); fi
    # By default every delay is on the 100 ms tick, and at most 63 of these files' images play.
    tick_delay=$(((delay + 99) / 100 * 100))
    default_ms=$((2 * (frames < 63 ? frames : 63) * tick_delay + 4000))
    file=$gifs/$name.gif
    case $place in
        first) point=$first_point files=("$file") ;;
        third) point=$third_point files=("$samples/forGif.GIF" "$samples/forGif2.GIF" "$file") ;;
    esac
    for way in default as-stored gifview; do
        [ "$way" != gifview ] || [ "$place" = first ] || continue
        run=$name-$place-$way
        [[ $run =~ $pattern ]] || continue
        case $way in
            default) measure "$run" "$((default_ms / 1000))" "$tick_delay" "$frames" "$point" \
                "$tessaview" "${files[@]}" ;;
            as-stored) measure "$run" "$((stored_ms / 1000))" "$delay" "$frames" "$point" \
                "$tessaview" --as-stored "${files[@]}" ;;
            gifview) measure "$run" "$((stored_ms / 1000))" "$delay" "$frames" "$gifview_point" \
                gifview -a "$file" ;;
        esac
        runs+=("$run")
    done
done <<RUNS
3840x2160x40 40 100 0 first
2560x1440x60 60 100 0 first
1920x1080x300 300 40 0 first
1920x1080x1000 1000 20 3 first
1280x720x300 300 40 0 first
640x360x300 300 40 0 third
1920x1080x300 300 40 0 third
RUNS

echo "| run | frames seen | median / max shown ms | held past 2x delay after loop 1 | first frame ms | peak / steady MB | CPU % playing | notice |"
echo "|---|---|---|---|---|---|---|---|"
for run in "${runs[@]}"; do row "$run"; done
