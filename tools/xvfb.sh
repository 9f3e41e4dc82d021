# Sourced by the tools that run the player on a virtual X server of their own.

# start_xvfb SCREEN DISPLAY_FILE [PREFIX...]: Xvfb with one screen of SCREEN (WIDTHxHEIGHTxDEPTH),
# run through PREFIX when one is given (such as taskset -c 3). Returns once the server accepts
# clients, with DISPLAY exported and the server's process in xvfb_pid; exits when it does not
# start. Xvfb picks a free display number itself and writes it to DISPLAY_FILE once it accepts
# clients, so that runs at the same time never share a server. -noreset: the server would reset
# its keyboard when its last client leaves.
start_xvfb() {
    local screen=$1 display_file=$2
    shift 2
    "$@" Xvfb -displayfd 3 -noreset -screen 0 "$screen" 3>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    [ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY=:$(head -n 1 "$display_file")
    export DISPLAY
}
