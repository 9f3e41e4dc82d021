#!/usr/bin/env bash
# Runs the player on a virtual X server of its own: saves a screenshot two seconds after the
# start, ends the player through File > Exit and exits with the player's exit code.
#   tools/headless-play.sh PLAYER SCREENSHOT [CHECK]
# CHECK, a command, runs after the screenshot with the player's window as its argument; when it
# fails, the player is still ended and the run fails.
set -euo pipefail
player=$1
screenshot=$2
check=${3:-}

source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
display_file=$(mktemp)
xvfb_pid=
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
start_xvfb 1024x768x24 "$display_file"

# The player runs on this server, whatever platform or scaling the caller's environment asks for.
env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_AUTO_SCREEN_SCALE_FACTOR \
    QT_QPA_PLATFORM=xcb "$player" &
player_pid=$!
sleep 2
import -window root "$screenshot"

# A player that shows no window within ten seconds fails the run, saying so.
window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --class TESSAVIEW 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$window" ]; then
    if kill -0 "$player_pid" 2>/dev/null; then
        echo "tessaview showed no window within ten seconds" >&2
        kill "$player_pid"
    else
        status=0
        wait "$player_pid" || status=$?
        echo "tessaview ended with exit code $status before it showed a window" >&2
    fi
    exit 1
fi
checked=0
[ -z "$check" ] || "$check" "$window" || checked=$?
xdotool windowfocus --sync "$window" key alt+f
sleep 0.5
xdotool key x
for _ in $(seq 100); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$player_pid" 2>/dev/null; then
    echo "tessaview did not end through File > Exit" >&2
    kill "$player_pid"
    wait "$player_pid" || true
    exit 1
fi
status=0
wait "$player_pid" || status=$?
echo "tessaview exited with code $status; screenshot: $screenshot"
[ "$checked" -eq 0 ] || { echo "$check failed" >&2; exit 1; }
exit "$status"
