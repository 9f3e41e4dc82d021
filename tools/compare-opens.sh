#!/usr/bin/env bash
# compare-opens.sh REV [FILE...]: the first open of each FILE in a fresh process, by this tree and
# by revision REV built beside it, the two alternating round by round, pinned to the same CPUs.
# Prints, for each file and set of CPUs, each tree's median and worst round in milliseconds and the
# median round's page faults. A fresh process depends on what the one before it left behind, so
# the order of the trees turns each round.
#
# REV is checked out as a git worktree under build-release/compare/ and built in Release there,
# as this tree is in build-release/; both are kept, so a second run builds only what changed.
# FILEs default to the generated 1920 x 1080 images of eight frames (./build.sh bench writes
# them) and the corpus's sample_big.gif.
#
# Settings, from the environment:
#   CPUS     the CPU lists to pin to, one run each (default: "0 0-1 0-N", N the last CPU)
#   ROUNDS   rounds of each file and CPU list (default 7)
#   CADENCE  seconds to wait before each open, as a person opening files one by one leaves
#            between them; 0, the default, opens back to back
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ -x /usr/bin/time ] || { echo "compare-opens: needs GNU time (Debian's package time)" >&2; exit 2; }

rev=${1:?usage: tools/compare-opens.sh REV [FILE...]}
shift
last_cpu=$(($(nproc) - 1))
cpus_lists=${CPUS:-"0 0-1 0-$last_cpu"}
rounds=${ROUNDS:-7}
cadence=${CADENCE:-0}
corpus=${TESSAVIEW_CORPUS:-../shared/corpus}

if [ $# -eq 0 ]; then
    set -- build-release/bench-gifs/{gradient,noise,plasma}-8.gif "$corpus/real/sample_big.gif"
fi
for file in "$@"; do
    [ -r "$file" ] || { echo "compare-opens: cannot read $file" >&2; exit 2; }
done

# build_open_bench SOURCE_DIR: the Release open benchmark of the tree at SOURCE_DIR.
build_open_bench() {
    cmake -S "$1" -B "$1/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$1/build-release" --target tessaview-bench-open >/dev/null
}

other=build-release/compare/$(git rev-parse --short "$rev")
if [ ! -d "$other" ]; then
    mkdir -p build-release/compare
    git worktree add --detach "$other" "$rev" >/dev/null
fi
build_open_bench .
build_open_bench "$other"
trees=(. "$other")
names=(this "$(git -C "$other" log -1 --format=%h)")

samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT

# open_once TREE CPUS FILE: "SECONDS PAGE_FAULTS" of one first open (GNU time counts the faults).
open_once() {
    /usr/bin/time -f "faults %R" taskset -c "$2" \
        "$1/build-release/bench/tessaview-bench-open" --one-open parallel "$3" 0 2>&1 |
        awk 'NF == 4 && $1 ~ /^[0-9.]+$/ {seconds = $1} $1 == "faults" {faults = $2}
             END {if (seconds == "") exit 1; print seconds, faults}' ||
        { echo "compare-opens: $1 did not open $3" >&2; exit 1; }
}

printf '%-14s %-8s' file cpus
for name in "${names[@]}"; do printf ' | %-30s' "$name: median / worst ms (faults)"; done
echo
for file in "$@"; do
    for cpus in $cpus_lists; do
        for k in "${!trees[@]}"; do : >"$samples/$k"; done
        for ((round = 0; round < rounds; round++)); do
            for ((turn = 0; turn < ${#trees[@]}; turn++)); do
                k=$(((turn + round) % ${#trees[@]}))
                sleep "$cadence"
                open_once "${trees[$k]}" "$cpus" "$file" >>"$samples/$k"
            done
        done
        printf '%-14s %-8s' "$(basename "$file" .gif)" "$cpus"
        for k in "${!trees[@]}"; do
            sort -n "$samples/$k" | awk '{ms[NR] = $1 * 1000; pf[NR] = $2}
                END {m = int((NR + 1) / 2); printf " | %8.2f / %8.2f (%6d)        ", ms[m], ms[NR], pf[m]}'
        done
        echo
    done
done
