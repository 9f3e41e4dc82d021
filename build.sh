#!/usr/bin/env bash
# Sets up, builds and runs Tessaview on Debian 12. Installs what is missing (needs root or sudo),
# configures with CMake and Ninja, builds, then does what the command asks:
#   ./build.sh play             build and start the player on the bundled samples; without a
#                               display, on a virtual X server: a screenshot after two seconds,
#                               then File > Exit
#   ./build.sh test             build and run every test
#   ./build.sh test-sanitized   the same under AddressSanitizer, UndefinedBehaviorSanitizer and
#                               LeakSanitizer, and the tests that run threads under ThreadSanitizer
#   ./build.sh smoke            build and check the real player under a virtual X server
#   ./build.sh bench            build in Release and run the benchmarks
#   ./build.sh fuzz [SECONDS]   build the fuzz targets with clang and run the three together for
#                               SECONDS (60); fails on any finding
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libgif-dev libpng-dev libtbb-dev libgdk-pixbuf-2.0-dev qt6-base-dev xvfb xdotool x11-xserver-utils imagemagick
          help2man man-db appstream desktop-file-utils dpkg-dev file openbox
          libglib2.0-bin)

# install_missing_packages [EXTRA_PACKAGE...]
install_missing_packages() {
    local missing=()
    for package in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build DIR [cmake options...]
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}

# run_tests DIR [ctest options...]
run_tests() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@"
}

# The tests that run more than one thread, which test-sanitized runs under ThreadSanitizer: one
# CTest regular expression per part of the program, each of which must match at least one test.
# A part that starts threads adds its own line.
THREADED_TESTS=(
    '^WindowSurface\.'                                              # platform: the window surface
    '^(AnimationThreadTest|DrawCurrentFrame|Close)\.|ScheduleTest'  # display: the animation scheduler
    '^(MainWindow|MainThread|AboutBox|PlayTest|Desktop)\.'  # app: the player window, and the real player
    '^ConcurrentOpen\.'                                             # decode and display: opening on every core
    '^FramesOnDemandTest\.|^DisplayerTest\.FramesPastTheSurfaceBudget'   # display: frames made on demand
    '^ParseWithoutMemory\.'                                         # decode: handing out decodes without memory
    '^DecodesAhead\.'                                               # decode: the decodes ahead of the parse
    '^ParallelWorkDeathTest\.'                                      # platform: work spread over the cores
)

# run_threaded_tests DIR: the tests of THREADED_TESTS, after checking that every pattern matches.
run_threaded_tests() {
    local dir=$1 pattern
    for pattern in "${THREADED_TESTS[@]}"; do
        # grep reads all of ctest's output: quitting at the first match would end ctest by
        # SIGPIPE, which pipefail reports as a failure.
        if ! ctest --test-dir "$dir" -N -R "$pattern" | grep '^ *Test *#' >/dev/null; then
            echo "THREADED_TESTS: no test matches $pattern" >&2
            return 1
        fi
    done
    local joined
    joined=$(IFS='|'; echo "${THREADED_TESTS[*]}")
    run_tests "$dir" -R "$joined" --no-tests=error
}

# The fuzz targets of fuzz/ and the form of their seeds (see fuzz/README.md).
FUZZERS=(parseStreamFuzzer:parse decompressFuzzer:decompress openFuzzer:open)
# The bounds every fuzz run holds each input to; the limits of platform/limits.h keep every input
# within them, the sanitizer's own bookkeeping included (platform/README.md).
FUZZ_LIMITS=(-rss_limit_mb=3072 -timeout=5 -max_len=131072)

# fuzz SECONDS: builds the targets, writes their seeds, runs the three at once for SECONDS, each
# growing its corpus in build-fuzz/corpus/TARGET and leaving findings in build-fuzz/findings/TARGET;
# fails when any run stopped on a finding or left one.
fuzz() {
    local seconds=$1 entry fuzzer form failed=0
    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTESSAVIEW_FUZZ=ON -DTESSAVIEW_BENCHMARKS=OFF \
        -DTESSAVIEW_SANITIZE=address,undefined >/dev/null
    cmake --build build-fuzz --target tessaview-fuzz-seeds "${FUZZERS[@]%%:*}"
    rm -rf build-fuzz/seeds
    local corpus=${TESSAVIEW_CORPUS:-../shared/corpus} folder gifs=(samples/*.GIF)
    for folder in real damaged; do
        [ -d "$corpus/$folder" ] && gifs+=("$corpus/$folder"/*.gif)
    done
    build-fuzz/fuzz/tessaview-fuzz-seeds build-fuzz/seeds "${gifs[@]}"
    local pids=()
    for entry in "${FUZZERS[@]}"; do
        fuzzer=${entry%%:*}
        form=${entry##*:}
        mkdir -p "build-fuzz/corpus/$fuzzer" "build-fuzz/findings/$fuzzer"
        "build-fuzz/fuzz/$fuzzer" -max_total_time="$seconds" "${FUZZ_LIMITS[@]}" \
            -artifact_prefix="build-fuzz/findings/$fuzzer/" -print_final_stats=1 \
            "build-fuzz/corpus/$fuzzer" "build-fuzz/seeds/$form" >"build-fuzz/$fuzzer.log" 2>&1 &
        pids+=($!)
    done
    for entry in "${!pids[@]}"; do
        fuzzer=${FUZZERS[$entry]%%:*}
        if ! wait "${pids[$entry]}"; then
            echo "$fuzzer stopped on a finding; see build-fuzz/$fuzzer.log" >&2
            tail -n 40 "build-fuzz/$fuzzer.log" >&2
            failed=1
        fi
        grep -E '^#[0-9]+[[:space:]]+DONE' "build-fuzz/$fuzzer.log" | sed "s/^/$fuzzer: /" || true
        if [ -n "$(ls -A "build-fuzz/findings/$fuzzer")" ]; then
            echo "$fuzzer left findings in build-fuzz/findings/$fuzzer" >&2
            failed=1
        fi
    done
    return "$failed"
}

# write_bench_gifs DIR: the generated images the benchmarks run on, written into DIR by the
# corpus's script (with Debian 12's ImageMagick, the same bytes on every machine); skipped without
# the corpus.
write_bench_gifs() {
    local script=${TESSAVIEW_CORPUS:-../shared/corpus}/make-bench-gifs.sh
    if [ -x "$script" ]; then
        "$script" "$1"
    else
        echo "$script not found; the benchmarks skip the generated images" >&2
    fi
}

command=${1:-}
case "$command" in
    play)
        install_missing_packages
        build build
        if [ -n "${DISPLAY:-}" ]; then
            ./build/tessaview
        else
            tools/headless-play.sh build/tessaview build/tessaview-screenshot.png
        fi
        ;;
    smoke)
        install_missing_packages
        build build
        tools/smoke-test.sh build/tessaview build/smoke-screenshot.png
        ;;
    test)
        install_missing_packages
        build build
        run_tests build
        ;;
    test-sanitized)
        install_missing_packages
        build build-asan -DTESSAVIEW_SANITIZE=address,undefined -DTESSAVIEW_BENCHMARKS=OFF
        # AddressSanitizer's leak check runs as each test program exits: any leak fails the test.
        ASAN_OPTIONS=detect_leaks=1 run_tests build-asan
        build build-tsan -DTESSAVIEW_SANITIZE=thread -DTESSAVIEW_BENCHMARKS=OFF
        run_threaded_tests build-tsan
        ;;
    bench)
        install_missing_packages python3 gifsicle
        build build-release -DCMAKE_BUILD_TYPE=Release
        write_bench_gifs build-release/bench-gifs
        for bench in build-release/bench/tessaview-bench-*; do
            "$bench"
        done
        ;;
    fuzz)
        install_missing_packages clang libclang-rt-dev
        fuzz "${2:-60}"
        ;;
    *)
        echo "usage: ./build.sh play | test | test-sanitized | smoke | bench | fuzz [SECONDS]" >&2
        exit 2
        ;;
esac
