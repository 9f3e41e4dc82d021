#!/usr/bin/env bash
# The real player as a user meets it, on a virtual X server of the test's own (Xvfb, with no
# window manager unless a case names one), driven by key presses and watched through the server's
# frame buffer, which Xvfb keeps in a file, so that a screenshot is a copy of that file.
#   tests/app/desktopTest.sh CASE PLAYER GIF_MAKER
# Cases:
#   no-display          with no display to open, one line on standard error and exit code 1
#   plays-while-opening [WINDOW_MANAGER]
#                       the first image animates on screen while the second, a large file, is
#                       still opening; File > Exit (and, under a window manager, the window's
#                       close) then ends the player within END_SECONDS, code 0
#   exit-with-notice-up [WINDOW_MANAGER]
#                       with the first of four notices up, File > Exit (and, under a window
#                       manager, the window's close) ends the player with code 0 within
#                       END_SECONDS
#   keys-after-notice [WINDOW_MANAGER]
#                       after a start-up notice dismissed with Enter, and after the About box,
#                       Alt+F, X ends the player with code 0
#   display-ends        the X server ends while the samples play, while a notice is up and while
#                       a large file opens: the player ends with code 1, as when no display can
#                       be opened, within END_SECONDS, and does not abort
#   opened-from-file-manager
#                       the desktop entry launched with four files, as a file manager launches
#                       it: the player gets all four, says in a notice that it shows three,
#                       plays the first three, and Alt+F, X ends it with code 0
#   past-budget         an image over another whose last frames the surface budget leaves
#                       unbuilt stays on screen through every frame of its loop
#   pause-and-step [WINDOW_MANAGER]
#                       Space holds the samples still on screen; the Right arrow and '.' then
#                       move them on, and Space again plays them on
#   as-stored           --as-stored plays all 200 frames of a file, where without it the first
#                       63 play; its frames of 30 ms advance every 30 ms (+-10 ms); a loop count
#                       of 1 plays twice and stops on the last frame, which without the option
#                       loops on
#   reasons             a missing file, a folder and a GIF87a file each give the notice and, while
#                       it is up, one line on standard error naming the file and why; with
#                       --as-stored the GIF87a file plays, and nothing is written
#   ctrl-q-and-ctrl-w [WINDOW_MANAGER]
#                       Ctrl+Q, and Ctrl+W, end the player with code 0 within END_SECONDS
#   held-space          Space held down while the key repeats pauses the samples once: they stay
#                       paused, the title says so, and one more Space plays them on
#   step-back [WINDOW_MANAGER]
#                       while paused, Left and ',' move the samples back: a step back after a
#                       step on shows the frame before it again
#   large-frames-by-default
#                       every frame of a 3840 x 2160 file of 40 frames plays by default, with no
#                       notice
#   long-clip-as-stored every frame of a 1920 x 1080 clip of 300 frames of 40 ms plays as stored,
#                       at about 40 ms a frame, with no notice
# The last two read the screen through tessaview-playback-probe, named by
# TESSAVIEW_PLAYBACK_PROBE.
set -euo pipefail
case=$1
player=$(realpath "$2")
make_gifs=$(realpath "$3")
window_manager=${4:-}

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# The player runs on the X server of the test's own, whatever platform or scaling the caller's
# environment asks for.
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR
# A player built with ThreadSanitizer reports nothing about the toolkit, which is not built for it;
# one built with LeakSanitizer, nothing that the X platform's D-Bus and font libraries keep until
# the end.
export TSAN_OPTIONS=${TSAN_OPTIONS:-ignore_noninstrumented_modules=1}
leaks=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../package/x11-platform.supp")
export LSAN_OPTIONS=suppressions=$leaks${LSAN_OPTIONS:+:$LSAN_OPTIONS}
# How long the player may take to end once asked, generous enough that a loaded machine does not
# fail a player that ends as it should, and short enough that one that hangs fails within seconds.
# The player itself ends within a few hundred milliseconds, also while it opens a large file; a
# sanitized build runs several times slower, and ThreadSanitizer sleeps a second of its own as the
# program exits.
if grep -qa __tsan_init "$player"; then
    END_SECONDS=5
elif grep -qa __asan_init "$player"; then
    END_SECONDS=3
else
    END_SECONDS=2
fi

fail() {
    echo "FAILED ($case): $*" >&2
    exit 1
}

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# start_x_server: Xvfb on a free display, with the window manager if one is named.
start_x_server() {
    mkdir "$work/fb"
    # The server picks a free display itself and tells its number. -noreset: the server would
    # reset its keyboard when its last client leaves.
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -fbdir "$work/fb" 3>"$work/display" \
        >/dev/null 2>&1 &
    pids+=($!)
    wait_for 10 "Xvfb to start" test -s "$work/display"
    local display
    display=:$(head -n 1 "$work/display")
    export DISPLAY=$display
    for _ in $(seq 100); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && break
        sleep 0.1
    done
    xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start on $display"
    if [ "$window_manager" = openbox ]; then
        # A configuration of the test's own, whatever the user's: its defaults, and Alt+F4 to
        # close the active window.
        cat >"$work/openbox.xml" <<'CONFIG'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
</openbox_config>
CONFIG
        openbox --config-file "$work/openbox.xml" --startup "touch $work/wm-ready" \
            >/dev/null 2>&1 &
        pids+=($!)
        wait_for 10 "openbox to start" test -e "$work/wm-ready"
    elif [ -n "$window_manager" ]; then
        fail "unknown window manager $window_manager"
    fi
}

# fail_unless_player_runs WHAT: fails the test at once, saying how, when the player has ended
# while the test waits for WHAT.
fail_unless_player_runs() {
    local status=0
    if [ -n "${player_pid:-}" ] && ! kill -0 "$player_pid" 2>/dev/null; then
        wait "$player_pid" || status=$?
    elif [ -s "$work/status" ]; then
        status=$(cat "$work/status")
    else
        return 0
    fi
    fail "the player ended with exit code $status while the test waited for $1;" \
        "$(cat "$work/player.err" 2>/dev/null)"
}

# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds; fails the test after SECONDS, or at
# once when the player has ended, saying why with what the player wrote on standard error.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$(($(now_ms) + seconds * 1000))
    until "$@"; do
        fail_unless_player_runs "$what"
        [ "$(now_ms)" -lt "$deadline" ] ||
            fail "gave up waiting for $what after $seconds s, the player running;" \
                "$(cat "$work/player.err" 2>/dev/null)"
        sleep 0.02
    done
}

# paused COMMAND...: COMMAND with the player stopped, so that the time the test takes to look does
# not count as the player's: it goes on only between the looks.
paused() {
    local status=0
    kill -STOP "$player_pid"
    "$@" || status=$?
    kill -CONT "$player_pid"
    return "$status"
}

# PLAYER_CPU: when set, the player runs on that one processor alone.
start_player() {
    ${PLAYER_CPU:+taskset -c "$PLAYER_CPU"} "$player" "$@" 2>"$work/player.err" &
    player_pid=$!
    pids+=("$player_pid")
}

# expect_exit_code_within CODE SECONDS: the player must end within SECONDS with exit code CODE.
expect_exit_code_within() {
    local deadline=$(($(now_ms) + $2 * 1000)) status=0
    while kill -0 "$player_pid" 2>/dev/null; do
        [ "$(now_ms)" -lt "$deadline" ] || fail "${way:+$way: }the player did not end within $2 s"
        sleep 0.01
    done
    wait "$player_pid" || status=$?
    player_pid=
    [ "$status" -eq "$1" ] || fail "exit code $status instead of $1; $(cat "$work/player.err")"
}

# expect_exit_within SECONDS: the player must end within SECONDS with exit code 0.
expect_exit_within() {
    expect_exit_code_within 0 "$1"
}

# snapshot NAME: the screen as it is now, in $work/NAME.xwd.
snapshot() {
    cp "$work/fb/Xvfb_screen0" "$work/$1.xwd"
}

# The client area's origin on the screen: the window's left edge, and the first row of column 60
# that shows the first square, which is client row 50.
SQUARE=467DC8
client_origin() {
    local window x y row
    window=$(xdotool search --onlyvisible --class TESSAVIEW 2>/dev/null | head -n 1)
    [ -n "$window" ] || return 1
    local X=0 Y=0 WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$window")"
    x=$X
    y=$Y
    snapshot origin
    row=$(convert "xwd:$work/origin.xwd" -crop "1x300+$((x + 60))+$y" +repage txt:- |
        awk -F'[,:]' "/#$SQUARE/ && !found { print \$2; found = 1 }")
    [ -n "$row" ] || return 1
    left=$x
    top=$((y + row - 50))
}

# pixel NAME X Y: the color at client point (X, Y) of snapshot NAME, as RRGGBB.
pixel() {
    convert "xwd:$work/$1.xwd" -format "%[hex:p{$(($2 + left)),$(($3 + top))}]" info:
}

# area NAME X Y WIDTH HEIGHT: the client area's rectangle of snapshot NAME, as text.
area() {
    convert "xwd:$work/$1.xwd" -crop "$4x$5+$(($2 + left))+$(($3 + top))" +repage txt:- |
        tail -n +2
}

# The background where no image or square lies: the system window color, white.
BACKGROUND=FFFFFF

shows_an_image_at() {
    snapshot now
    local color
    color=$(pixel now "$1" "$2")
    [ "$color" != "$BACKGROUND" ] && [ "$color" != "$SQUARE" ] && [ "$color" != 000000 ]
}

case_no_display() {
    local setting status
    # No display named, and one that no server serves.
    for setting in "" "DISPLAY=:2917"; do
        status=0
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
            ${setting:+"$setting"} "$player" >"$work/out" 2>"$work/err" || status=$?
        local environment=${setting:-"no DISPLAY"}
        [ "$status" -eq 1 ] || fail "$environment: exit code $status instead of 1"
        [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$environment: not one line: $(cat "$work/err")"
        grep -q "no display could be opened" "$work/err" ||
            fail "$environment: $(cat "$work/err")"
        grep -q "xvfb-run" "$work/err" || fail "$environment: no way to run it: $(cat "$work/err")"
    done
}

# The ways a user ends the window: File > Exit by its keys, and under a window manager its Close,
# as the window's close button gives it.
ways_to_end() {
    echo exit ${window_manager:+close}
}

# begin_to_end WAY WINDOW: all of WAY but its last key. WINDOW gets the keys as a click on it
# would give them, through the window manager when one runs; for File > Exit, the menu opens.
begin_to_end() {
    if [ -n "$window_manager" ]; then
        xdotool windowactivate --sync "$2"
    else
        xdotool windowfocus --sync "$2"
    fi
    if [ "$1" = exit ]; then
        xdotool key alt+f
        sleep 0.2
    fi
}

# finish_ending WAY: the last key of WAY.
finish_ending() {
    if [ "$1" = exit ]; then xdotool key x; else xdotool key alt+F4; fi
}

case_plays_while_opening() {
    "$make_gifs" "$work/gifs"
    start_x_server
    # The large file opens in about a second on a whole processor: until it is ended, the player
    # is given a third of one, shared with two busy loops, so that it opens long and surely so.
    # What the test does meanwhile is done with the player paused, so that however long it takes
    # to look, the player has had no more than the time between the looks. Once the loops end,
    # the player has a whole processor to end on.
    PLAYER_CPU=$(taskset -cp $$ | sed 's/.*: //; s/[,-].*//')
    local way window pressed loops
    for way in $(ways_to_end); do
        loops=()
        for _ in 1 2; do
            taskset -c "$PLAYER_CPU" bash -c 'while :; do :; done' &
            loops+=($!)
            pids+=($!)
        done
        # The second and third open long; the third is never begun.
        start_player "$work/gifs/playing.gif" "$work/gifs/large.gif" "$work/gifs/large.gif"
        wait_for 10 "the window" paused client_origin
        wait_for 10 "the first image" paused shows_an_image_at 100 150
        snapshot first
        sleep 0.25
        snapshot later
        kill -STOP "$player_pid"
        [ "$(area first 50 100 100 100)" != "$(area later 50 100 100 100)" ] ||
            fail "the first image did not change on screen within 250 ms"
        # The part of the second image's place that no other image covers.
        [ "$(pixel later 200 300)" = "$BACKGROUND" ] ||
            fail "the second image was on screen by the time the first had changed: the first did not play while the second opened"
        window=$(xdotool search --onlyvisible --class TESSAVIEW | head -n 1)
        kill -CONT "$player_pid"
        begin_to_end "$way" "$window"
        kill -STOP "$player_pid"
        snapshot before
        [ "$(pixel before 200 300)" = "$BACKGROUND" ] ||
            fail "the second image opened before the player was ended: it opened too fast ($(pixel before 200 300))"
        kill "${loops[@]}"
        kill -CONT "$player_pid"
        pressed=$(now_ms)
        finish_ending "$way"
        expect_exit_within "$END_SECONDS"
        echo "$way: ended $(($(now_ms) - pressed)) ms after the key, while the second image opened"
    done
}

notice_up() {
    xdotool search --onlyvisible --name '^error$' >/dev/null 2>&1
}

no_notice() {
    ! notice_up
}

about_box_up() {
    xdotool search --onlyvisible --name '^About$' >/dev/null 2>&1
}

no_about_box() {
    ! about_box_up
}

case_keys_after_notice() {
    start_x_server
    start_player /nonexistent/tessaview.gif
    # No window is focused by the test: the player gives its keys where they belong.
    wait_for 10 "the notice" notice_up
    xdotool key Return
    wait_for 10 "the notice to close" no_notice
    xdotool key alt+h
    sleep 0.2
    xdotool key a
    wait_for 10 "the About box" about_box_up
    xdotool key Return
    wait_for 10 "the About box to close" no_about_box
    xdotool key alt+f
    sleep 0.2
    xdotool key x
    expect_exit_within 10
}

case_exit_with_notice_up() {
    start_x_server
    local way pressed window
    for way in $(ways_to_end); do
        # Three files that cannot be read and one too many: four notices, one after another.
        start_player /nonexistent/1.gif /nonexistent/2.gif /nonexistent/3.gif /nonexistent/4.gif
        wait_for 10 "the notice" notice_up
        window=$(xdotool search --onlyvisible --name '^Tessaview$' | head -n 1)
        [ -n "$window" ] || fail "$way: no window beside the notice"
        begin_to_end "$way" "$window"
        notice_up || fail "$way: the notice went before the window was ended"
        pressed=$(now_ms)
        finish_ending "$way"
        expect_exit_within "$END_SECONDS"
        echo "$way: ended $(($(now_ms) - pressed)) ms after the key, with a notice up"
    done
}

# windows_shown COUNT: the player shows COUNT windows (the window, and a notice over it).
windows_shown() {
    [ "$(xdotool search --onlyvisible --class TESSAVIEW 2>/dev/null | wc -l)" -eq "$1" ]
}

# stop_x_server: ends the X server and the window manager, not the player.
stop_x_server() {
    local pid
    for pid in "${pids[@]}"; do
        [ "$pid" = "$player_pid" ] || kill "$pid" 2>/dev/null || true
    done
    pids=("$player_pid")
    rm -rf "$work/fb" "$work/display"
}

case_display_ends() {
    "$make_gifs" "$work/gifs"
    local large=$work/gifs/large.gif
    # Each line: what the player is doing when the server ends, and the files that make it so.
    local situation files ended
    while IFS='|' read -r situation files; do
        start_x_server
        # shellcheck disable=SC2086
        start_player $files
        wait_for 10 "the window" client_origin
        case $situation in
            playing) wait_for 10 "the first image" shows_an_image_at 100 210 ;;
            notice) wait_for 10 "the notice" notice_up ;;
        esac
        stop_x_server
        ended=$(now_ms)
        expect_exit_code_within 1 "$END_SECONDS"
        echo "$situation: ended $(($(now_ms) - ended)) ms after the X server"
    done <<CASES
playing|
notice|/nonexistent/tessaview.gif
opening|$work/gifs/playing.gif $large $large
CASES
}

case_opened_from_file_manager() {
    start_x_server
    local source samples
    source=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
    samples=$source/samples
    # The launcher finds the entry's program on the PATH and does not wait for it: this stand-in
    # for it keeps the player's arguments and exit code.
    mkdir "$work/bin"
    cat >"$work/bin/tessaview" <<SCRIPT
#!/usr/bin/env bash
echo "\$#" >"$work/arguments"
status=0
"$player" "\$@" 2>"$work/player.err" || status=\$?
echo "\$status" >"$work/status"
SCRIPT
    chmod +x "$work/bin/tessaview"
    PATH=$work/bin:$PATH gio launch "$source/app/tessaview.desktop" "$samples/forGif.GIF" \
        "$samples/forGif2.GIF" "$samples/forGif3.GIF" "$samples/forGif2.GIF"
    wait_for 10 "the notice" windows_shown 2
    [ "$(cat "$work/arguments")" -eq 4 ] ||
        fail "the player was given $(cat "$work/arguments") files of four"
    xdotool key Return
    wait_for 10 "the notice to close" windows_shown 1
    wait_for 10 "the window" client_origin
    # A point of each image that no other image covers and that shows in every frame: the first
    # one's grass, the second one's tiles, the third one's spiral.
    for point in "100 210" "250 300" "360 160"; do
        # shellcheck disable=SC2086
        wait_for 10 "an image at ($point)" shows_an_image_at $point
    done
    xdotool key alt+f
    sleep 0.2
    xdotool key x
    wait_for 10 "the player to end" test -s "$work/status"
    [ "$(cat "$work/status")" -eq 0 ] ||
        fail "exit code $(cat "$work/status"); $(cat "$work/player.err")"
}

# ---- Playing: the surface budget, pausing and stepping ----------------------------------------

# shows_color_at X Y RRGGBB: the client point (X, Y) shows that color now.
shows_color_at() {
    snapshot now
    [ "$(pixel now "$1" "$2")" = "$3" ]
}

case_past_budget() {
    "$make_gifs" "$work/gifs"
    start_x_server
    # The third image (color 60 of the test table) lies over the second (color 200) at (350, 250).
    local third=3CC366 under=C83792
    start_player "$work/gifs/playing.gif" "$work/gifs/under.gif" "$work/gifs/past-budget.gif"
    wait_for 10 "the window" client_origin
    wait_for 30 "the third image" shows_color_at 350 250 "$third"
    # Two of its loops of 1.6 s, of which at least 0.4 s are frames left unbuilt.
    local k color shots=40
    for k in $(seq "$shots"); do
        snapshot "shot-$k"
        sleep 0.08
    done
    for k in $(seq "$shots"); do
        color=$(pixel "shot-$k" 350 250)
        [ "$color" = "$third" ] ||
            fail "screenshot $k of $shots shows $color where the third image lies (the image under it is $under)"
    done
}

# A part of the client area that only the first, second or third sample covers; the third's
# changes with every frame.
IMAGE_PARTS=("50 100 100 100" "210 220 90 104" "354 100 74 176")

# part_sums NAME: a checksum of each image's part in snapshot NAME, one a line.
part_sums() {
    local part
    for part in "${IMAGE_PARTS[@]}"; do
        # shellcheck disable=SC2086
        set -- "$1" $part
        convert "xwd:$work/$1.xwd" -crop "$4x$5+$(($2 + left))+$(($3 + top))" +repage rgb:- |
            md5sum | cut -d ' ' -f 1
    done
}

# held_still NAME: snapshots NAME and, 0.6 s (six ticks) later, NAME-later; no image's part
# differs between the two.
held_still() {
    snapshot "$1"
    sleep 0.6
    snapshot "$1-later"
    [ "$(part_sums "$1")" = "$(part_sums "$1-later")" ]
}

# third_differs NAME OTHER: the third image's part differs between snapshots NAME and OTHER.
third_differs() {
    [ "$(part_sums "$1" | tail -n 1)" != "$(part_sums "$2" | tail -n 1)" ]
}

third_plays_on_from() {
    snapshot playing
    third_differs "$1" playing
}

case_pause_and_step() {
    start_x_server
    start_player
    wait_for 10 "the window" client_origin
    for point in "100 210" "250 300" "360 160"; do
        # shellcheck disable=SC2086
        wait_for 10 "an image at ($point)" shows_an_image_at $point
    done
    held_still playing && fail "the samples did not play before Space"
    xdotool key space
    sleep 0.3
    held_still paused || fail "an image moved after Space"
    for point in "100 210" "250 300" "360 160"; do
        # shellcheck disable=SC2086
        shows_an_image_at $point || fail "no image at ($point) while paused"
    done
    local key before=paused-later
    for key in Right period; do
        xdotool key "$key"
        sleep 0.3
        held_still "$key" || fail "an image moved on after $key, past its one step"
        third_differs "$before" "$key" || fail "$key did not move the third image on"
        before=$key-later
    done
    xdotool key space
    wait_for 5 "the images to play on after Space" third_plays_on_from "$before"
    xdotool key alt+f
    sleep 0.2
    xdotool key x
    expect_exit_within 10
}

# ---- Played as stored ---------------------------------------------------------------------------

# The test files' frames are of one color of the test table each, whose red is the color's
# index, green 255 minus it. A point of the first image that no square or other image covers.
FIRST_IMAGE_POINT="80 155"

# index_in NAME: the test table's index of the first image's color in snapshot NAME; fails when
# it shows none of the table's colors.
index_in() {
    local color red
    # shellcheck disable=SC2086
    color=$(pixel "$1" $FIRST_IMAGE_POINT)
    red=$((16#${color:0:2}))
    [ $((16#${color:2:2})) -eq $((255 - red)) ] || return 1
    echo "$red"
}

shows_a_test_color() {
    snapshot now
    index_in now >/dev/null
}

# held_index: the first image has held the same frame for 0.3 s; its index goes to $work/index.
held_index() {
    local first second
    snapshot held
    first=$(index_in held) || return 1
    sleep 0.3
    snapshot held
    second=$(index_in held) || return 1
    echo "$second" >"$work/index"
    [ "$first" = "$second" ]
}

# holds_index INDEX: the first image holds the frame of INDEX.
holds_index() {
    held_index && [ "$(cat "$work/index")" = "$1" ]
}

# expect_steps FRAMES STEPS: while paused, STEPS presses of the Right arrow move the first image
# on by STEPS frames round its loop of FRAMES. Nothing here is timed, so no load can fail it.
expect_steps() {
    local frames=$1 steps=$2 before expected
    wait_for 10 "the first image to hold still" held_index
    before=$(cat "$work/index")
    xdotool key --delay 5 --repeat "$steps" Right
    expected=$(((before + steps) % frames))
    wait_for 10 "frame $expected, $steps steps on from frame $before round a loop of $frames" \
        holds_index "$expected"
}

# frame_interval SECONDS FRAMES: the mean time, in ms, from one frame of the first image to the
# next, over SECONDS of screenshots, its loop being of FRAMES. Each screenshot tells which frame
# the player showed at its time, so the frames it moved on by over the whole span give the
# player's own pace, however seldom a loaded machine lets the test look: a late look only ends
# the span later. A screenshot's time is the middle of its copy; the frames are read once the
# screenshots are taken.
frame_interval() {
    local seconds=$1 loop=$2 k=0 before after
    local deadline=$(($(now_ms) + seconds * 1000))
    : >"$work/shots"
    while [ "$(now_ms)" -lt "$deadline" ]; do
        before=$(now_ms)
        snapshot "pace-$k"
        after=$(now_ms)
        echo "$(((before + after) / 2)) $k" >>"$work/shots"
        k=$((k + 1))
        sleep 0.03
    done
    local taken index first_time="" last_time frames=0 previous=""
    while read -r taken k; do
        index=$(index_in "pace-$k") || fail "screenshot $k shows no frame of the file"
        if [ -z "$first_time" ]; then
            first_time=$taken
        else
            frames=$((frames + (index - previous + loop) % loop))
        fi
        previous=$index
        last_time=$taken
    done <"$work/shots"
    [ "$frames" -gt 0 ] || fail "the image did not move on over $seconds s"
    echo $(((last_time - first_time) / frames))
}

case_as_stored() {
    "$make_gifs" "$work/gifs"
    start_x_server
    local option frames interval last=32CD68
    for option in "" --as-stored; do
        # shellcheck disable=SC2086
        start_player $option "$work/gifs/stored-200.gif"
        wait_for 10 "the window" client_origin
        wait_for 10 "the first image" shows_a_test_color
        if [ -n "$option" ]; then
            frames=200
            interval=$(frame_interval 3 "$frames")
            echo "as stored: frames of 30 ms advance every $interval ms"
            if [ "$interval" -lt 20 ] || [ "$interval" -gt 40 ]; then
                fail "as stored, frames of 30 ms advanced every $interval ms"
            fi
        else
            frames=63
            interval=$(frame_interval 3 "$frames")
            echo "by default: frames of 30 ms advance every $interval ms, on the 100 ms tick"
        fi
        xdotool key space
        expect_steps "$frames" 63
        expect_steps "$frames" 137
        xdotool key alt+f
        sleep 0.2
        xdotool key x
        expect_exit_within 10
    done
    # Twice round five frames of 100 ms, then held on the last, whose color is index 50; without
    # the option, round and round.
    for option in --as-stored ""; do
        # shellcheck disable=SC2086
        start_player $option "$work/gifs/loop-once.gif"
        wait_for 10 "the window" client_origin
        # shellcheck disable=SC2086
        wait_for 10 "the last frame" shows_color_at $FIRST_IMAGE_POINT "$last"
        if [ -n "$option" ]; then
            # Held for longer than a loop: the player is past its loops, however late a loaded
            # machine let it get there.
            # shellcheck disable=SC2086
            wait_for 10 "the last frame to hold" holds_color_at $FIRST_IMAGE_POINT "$last"
            for _ in 1 2 3 4 5; do
                # shellcheck disable=SC2086
                shows_color_at $FIRST_IMAGE_POINT "$last" ||
                    fail "as stored, a loop count of 1 did not stop on the last frame"
                sleep 0.2
            done
        else
            # shellcheck disable=SC2086
            wait_for 5 "another frame after the last" not_color_at $FIRST_IMAGE_POINT "$last"
        fi
        xdotool key alt+f
        sleep 0.2
        xdotool key x
        expect_exit_within 10
    done
}

# not_color_at X Y RRGGBB: the client point (X, Y) shows another color now.
not_color_at() {
    ! shows_color_at "$@"
}

# holds_color_at X Y RRGGBB: the client point (X, Y) shows that color now and 0.6 s later.
holds_color_at() {
    shows_color_at "$@" && sleep 0.6 && shows_color_at "$@"
}

# ---- What a person reads and presses -------------------------------------------------------------

# told TEXT: of what the player wrote on standard error, the lines of its own are exactly TEXT
# (the toolkit may add lines of its own).
told() {
    [ "$(grep '^tessaview: ' "$work/player.err")" = "$1" ]
}

case_reasons() {
    "$make_gifs" "$work/gifs"
    mkdir "$work/folder.gif"
    start_x_server
    # The files are named as a user in their folder names them.
    cd "$work"
    # Each line: the file as named, and why it does not load.
    local file reason
    while IFS='|' read -r file reason; do
        start_player "$file"
        wait_for 10 "the notice for $file" notice_up
        # The line is there while the notice is up.
        wait_for 5 "the reason for $file on standard error" told "tessaview: $file: $reason"
        xdotool key Return
        wait_for 10 "the notice to close" no_notice
        xdotool key alt+f
        sleep 0.2
        xdotool key x
        expect_exit_within 10
        told "tessaview: $file: $reason" || fail "more on standard error: $(cat "$work/player.err")"
    done <<CASES
missing.gif|No such file or directory
folder.gif|Is a directory
gifs/old.gif|A GIF87a file, which plays with --as-stored
CASES
    # Played as stored, the GIF87a file shows its one image, with no notice and nothing written.
    start_player --as-stored "$work/gifs/old.gif"
    wait_for 10 "the window" client_origin
    # shellcheck disable=SC2086
    wait_for 10 "the GIF87a image" shows_color_at $FIRST_IMAGE_POINT 46B91C
    no_notice || fail "a notice for the GIF87a file played as stored"
    xdotool key ctrl+q
    expect_exit_within "$END_SECONDS"
    told "" || fail "written on standard error: $(cat "$work/player.err")"
}

case_ctrl_q_and_ctrl_w() {
    start_x_server
    local key window pressed
    for key in ctrl+q ctrl+w; do
        start_player
        wait_for 10 "the window" client_origin
        window=$(xdotool search --onlyvisible --class TESSAVIEW | head -n 1)
        if [ -n "$window_manager" ]; then
            xdotool windowactivate --sync "$window"
        else
            xdotool windowfocus --sync "$window"
        fi
        pressed=$(now_ms)
        xdotool key "$key"
        expect_exit_within "$END_SECONDS"
        echo "$key: ended $(($(now_ms) - pressed)) ms after the key"
    done
}

# window_titles: the titles of the player's windows, one a line.
window_titles() {
    xdotool search --onlyvisible --class TESSAVIEW getwindowname %@ 2>/dev/null
}

# title_says_paused: the window's title says that the images are paused.
title_says_paused() {
    xdotool search --onlyvisible --name '^Tessaview .* paused$' >/dev/null 2>&1
}

# start_samples: the player on its samples, all three on screen.
start_samples() {
    start_player
    wait_for 10 "the window" client_origin
    for point in "100 210" "250 300" "360 160"; do
        # shellcheck disable=SC2086
        wait_for 10 "an image at ($point)" shows_an_image_at $point
    done
}

case_held_space() {
    start_x_server
    start_samples
    # The server repeats a key held down, every 40 ms once it has been held 660 ms. Were each
    # repeat to pause or resume the images, the title would say paused at one look in two.
    xset r on r rate 660 25
    xdotool keydown space
    sleep 0.8
    local look
    for look in $(seq 12); do
        title_says_paused ||
            fail "at look $look of 12, while Space is held, the title is: $(window_titles)"
        sleep 0.05
    done
    xdotool keyup space
    sleep 0.3
    held_still held || fail "the samples played on after Space was held: it paused and resumed"
    title_says_paused || fail "the title does not say paused: $(window_titles)"
    xdotool key space
    wait_for 5 "the images to play on after one more Space" third_plays_on_from held-later
    title_says_paused && fail "the title still says paused while the images play"
    xdotool key ctrl+q
    expect_exit_within "$END_SECONDS"
}

case_step_back() {
    start_x_server
    start_samples
    xdotool key space
    sleep 0.3
    held_still paused || fail "an image moved after Space"
    local on back
    for keys in "Right Left" "period comma"; do
        # shellcheck disable=SC2086
        set -- $keys
        on=$1
        back=$2
        xdotool key "$back"
        sleep 0.3
        held_still "$back" || fail "an image moved on after $back, past its one step"
        third_differs paused "$back" || fail "$back did not move the third image"
        xdotool key "$on"
        sleep 0.3
        held_still "$on" || fail "an image moved after $on"
        [ "$(part_sums "$on")" = "$(part_sums paused)" ] ||
            fail "$on after $back did not bring back the frames shown before"
        xdotool key "$on"
        sleep 0.3
        held_still "$on-again" || fail "an image moved after $on"
        xdotool key "$back"
        sleep 0.3
        held_still "$back-again" || fail "an image moved after $back"
        [ "$(part_sums "$back-again")" = "$(part_sums paused)" ] ||
            fail "$back after $on did not bring back the frames shown before"
    done
    xdotool key ctrl+w
    expect_exit_within "$END_SECONDS"
}

# ---- Large and long files ---------------------------------------------------------------------

# play_and_watch FILE SECONDS DELAY_MS FRAMES [OPTION...]: the player plays FILE, after OPTIONs,
# as the first image for SECONDS, while the probe reads the first image's point every 3 ms; its
# record goes to $work/watch, and whether a notice came up meanwhile to $work/notices.
play_and_watch() {
    local file=$1 seconds=$2 delay=$3 frames=$4
    shift 4
    local probe=${TESSAVIEW_PLAYBACK_PROBE:?the probe, tessaview-playback-probe}
    # Where the first image's point is on the screen: every window of the player opens at the
    # same place on a server with no window manager.
    start_player
    wait_for 10 "the window" client_origin
    kill "$player_pid"
    wait "$player_pid" 2>/dev/null || true
    player_pid=
    # shellcheck disable=SC2086
    set -- $FIRST_IMAGE_POINT "$@"
    "$probe" "$(($1 + left)),$(($2 + top))" "$seconds" "$delay" "$frames" -- \
        "$player" "${@:3}" "$file" >"$work/watch" 2>"$work/player.err" &
    local watching=$!
    pids+=("$watching")
    echo no >"$work/notices"
    while kill -0 "$watching" 2>/dev/null; do
        # A notice, whatever its caption, is a second window of the player's.
        windows_shown 2 && echo yes >"$work/notices"
        sleep 0.2
    done
    wait "$watching" || fail "the probe failed: $(cat "$work/player.err")"
    ! grep -q "^player ended by itself" "$work/watch" ||
        fail "$(grep "^player ended" "$work/watch"); $(cat "$work/player.err")"
    grep -v '^change' "$work/watch"
}

# watched NAME: the figure NAME of the probe's record.
watched() {
    sed -n "s/^$1: //p" "$work/watch"
}

expect_every_frame_without_notice() {
    local what=$1 frames=$2
    [ "$(cat "$work/notices")" = no ] || fail "$what: a notice came up"
    [ "$(watched "frames seen")" = "$frames of $frames" ] ||
        fail "$what: $(watched "frames seen") frames seen on the screen"
}

case_large_frames_by_default() {
    "$make_gifs" "$work/gifs"
    start_x_server
    # Three loops of 4 s and its open: each frame has three chances to be seen, so that a look
    # delayed past a frame by a loaded machine does not fail the test.
    play_and_watch "$work/gifs/3840x2160x40.gif" 15 100 40
    expect_every_frame_without_notice "3840 x 2160 by default" 40
}

case_long_clip_as_stored() {
    "$make_gifs" "$work/gifs"
    start_x_server
    # Two loops of 12 s and its open.
    play_and_watch "$work/gifs/1920x1080x300.gif" 27 40 300 --as-stored
    expect_every_frame_without_notice "1920 x 1080 as stored" 300
    # The median of the frames' times on screen, which a few late frames or late looks do not
    # move; frames on a 100 ms tick, or twice as long, are far outside.
    local median
    median=$(watched "median shown ms")
    median=${median%.*}
    if [ "$median" -lt 30 ] || [ "$median" -gt 55 ]; then
        fail "as stored, frames of 40 ms were shown for a median of $median ms"
    fi
}

case "$case" in
    reasons) case_reasons ;;
    ctrl-q-and-ctrl-w) case_ctrl_q_and_ctrl_w ;;
    held-space) case_held_space ;;
    step-back) case_step_back ;;
    large-frames-by-default) case_large_frames_by_default ;;
    long-clip-as-stored) case_long_clip_as_stored ;;
    as-stored) case_as_stored ;;
    past-budget) case_past_budget ;;
    pause-and-step) case_pause_and_step ;;
    no-display) case_no_display ;;
    plays-while-opening) case_plays_while_opening ;;
    exit-with-notice-up) case_exit_with_notice_up ;;
    keys-after-notice) case_keys_after_notice ;;
    display-ends) case_display_ends ;;
    opened-from-file-manager) case_opened_from_file_manager ;;
    *) fail "unknown case" ;;
esac
echo "passed: $case${window_manager:+ with $window_manager}"
