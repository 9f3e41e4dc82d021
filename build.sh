#!/usr/bin/env bash
# Sets up, builds and runs Tessaview on Debian 12. Installs what is missing (needs root or sudo),
# configures with CMake and Ninja, builds, then does what the command asks:
#   ./build.sh play             build and start the player on the bundled samples; without a
#                               display, on a virtual X server: a screenshot after two seconds,
#                               then File > Exit
#   ./build.sh test             build and run every test
#   ./build.sh test-sanitized   the same under AddressSanitizer and UndefinedBehaviorSanitizer,
#                               and the tests that run threads under ThreadSanitizer
#   ./build.sh smoke            build and check the real player under a virtual X server
#   ./build.sh bench            build in Release and run the benchmarks
#   ./build.sh fuzz [SECONDS]   build the fuzz targets with clang and run each for SECONDS (60)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libgif-dev libpng-dev libgdk-pixbuf-2.0-dev qt6-base-dev xvfb xdotool imagemagick)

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

# The suites whose tests run more than one thread.
THREADED_TESTS='^(WindowSurface|AnimationThreadTest|DrawCurrentFrame|Close|MainWindow|AboutBox|PlayTest)\.|ScheduleTest'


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
        run_tests build-asan
        build build-tsan -DTESSAVIEW_SANITIZE=thread -DTESSAVIEW_BENCHMARKS=OFF
        run_tests build-tsan -R "$THREADED_TESTS"
        ;;
    bench)
        install_missing_packages
        build build-release -DCMAKE_BUILD_TYPE=Release
        for bench in build-release/bench/tessaview-bench-*; do
            "$bench"
        done
        ;;
    fuzz)
        install_missing_packages clang libclang-rt-dev
        CXX=clang++ build build-fuzz -DTESSAVIEW_FUZZ=ON -DTESSAVIEW_BENCHMARKS=OFF \
            -DTESSAVIEW_SANITIZE=address,undefined
        seconds=${2:-60}
        for fuzzer in parseStreamFuzzer decompressFuzzer; do
            seeds=$(mktemp -d)
            cp samples/*.GIF "$seeds"/
            for corpus in "${TESSAVIEW_CORPUS:-../shared/corpus}"/{real,damaged}; do
                [ -d "$corpus" ] && cp "$corpus"/*.gif "$seeds"/
            done
            (cd "$seeds" && "$OLDPWD/build-fuzz/fuzz/$fuzzer" -max_total_time="$seconds" \
                -rss_limit_mb=6000 -max_len=300000 .)
            rm -rf "$seeds"
        done
        ;;
    *)
        echo "usage: ./build.sh play | test | test-sanitized | smoke | bench | fuzz [SECONDS]" >&2
        exit 2
        ;;
esac
