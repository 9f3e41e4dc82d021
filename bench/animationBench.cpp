// What playing costs: one tick of the animation thread for the three bundled samples at the
// places and scales the player shows them, beside a memcpy of the same bytes (the floor), and the
// CPU time the animation thread takes per second while the three play (by default and played as
// stored, when the thread wakes at each frame's due time), and while they are paused.
//
// Run: build-release/bench/tessaview-bench-animation [Google Benchmark flags].

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/benchSupport.h"
#include "display/animationScheduler.h"
#include "display/gifDisplayer.h"
#include "platform/messageBox.h"
#include "platform/surface.h"

namespace {

// One row per sample. The Player constructor hands the origin and scale to open() unchanged and
// looks for the file in the samples folder.
struct Placement {
    const char* file;
    int32_t originX;
    int32_t originY;
    int32_t scale;
};
constexpr Placement SHELL_IMAGES[] = {
    {"forGif.GIF", 50, 100, 1}, {"forGif2.GIF", 150, 200, 1}, {"forGif3.GIF", 300, 100, 2}};

// Gives the displayers a window to post paint requests to. Dropping the requests keeps message
// handling out of the measured time.
class NoWindow : public PlatformWindow {
public:
    void postPaintMessage() override {}
};

// The three samples opened on one window surface, as the player opens them (with --as-stored
// when `asStored`).
struct Player {
    explicit Player(bool asStored = false) {
        for (const Placement& place : SHELL_IMAGES) {
            auto& displayer = *displayers.emplace_back(std::make_unique<gifDisplayer>());
            displayer.open({std::filesystem::path(TESSAVIEW_SOURCE_DIR) / "samples" / place.file,
                            window.dc(), 1, &noWindow, place.scale, place.originX, place.originY,
                            asStored});
        }
    }
    ~Player() {
        for (auto& displayer : displayers) displayer->close();
        waitForAnimationThreads();
    }

    // Counts one frame of each displayer that has frames, at 4 bytes a pixel: a 100 x 50 image
    // adds 20000.
    int64_t bytesPerTick() const {
        int64_t bytes = 0;
        for (const auto& displayer : displayers) {
            if (displayer->frameCount > 0) {
                bytes += displayer->imageWidth() * displayer->imageHeight() * 4;
            }
        }
        return bytes;
    }

    // Declared before the displayers because members are destroyed in reverse order: the
    // displayers, which were given this surface and noWindow, go first.
    WindowSurface window{1920, 1080};
    NoWindow noWindow;
    std::vector<std::unique_ptr<gifDisplayer>> displayers;
};

// Built on the first call and kept until the program exits, so tick, memcpyFloor and printTable
// share one opening. Its animation is never started here; tick draws from the benchmark's own
// thread.
Player& player() {
    static Player shared;
    return shared;
}

// The animation thread's walk for the three displayers, lock included.
void tick(benchmark::State& state) {
    Player& play = player();
    // After SkipWithError the loop below runs no iteration, and MedianCollector leaves the failed
    // run out.
    if (play.bytesPerTick() == 0) state.SkipWithError("the samples did not open");
    // Local to this call, so the loop pays for an uncontended lock and unlock, not for waiting.
    std::mutex lock;
    for (auto _ : state) {
        const std::lock_guard guard(lock);
        for (auto& displayer : play.displayers) displayer->drawCurrentFrame();
    }
    state.SetBytesProcessed(state.iterations() * play.bytesPerTick());
}

void memcpyFloor(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(player().bytesPerTick());
    // Filling both buffers touches their pages beforehand, so the timed copies pay no first-touch
    // faults.
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // The compiler must now assume that the copied bytes are read, so it cannot drop the
        // repeated memcpy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The three play (or, `paused`, are held on their frames) on the real thread for a while this
// thread sleeps; the process's CPU time is then the animation thread's.
void threadCpu(benchmark::State& state, bool paused, bool asStored) {
    constexpr auto PLAYING = std::chrono::seconds(5);
    for (auto _ : state) {
        Player play(asStored);
        for (auto& displayer : play.displayers) displayer->startAnimation();
        if (paused) pauseOrResumeAnimation();
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(PLAYING);
        const double used = processCpuSeconds() - before;
        state.counters["cpu_percent"] =
            100 * used / static_cast<double>(std::chrono::seconds(PLAYING).count());
        if (paused) pauseOrResumeAnimation();
    }
}

// The one value kept per run. A run with the cpu_percent counter gives that percentage instead of
// a time; others are converted from their own unit, so 2.5 us becomes 2.5 * 1e9 / 1e6 = 2500.
double nanoseconds(const benchmark::BenchmarkReporter::Run& run) {
    const auto percent = run.counters.find("cpu_percent");
    if (percent != run.counters.end()) return percent->second;
    return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

void printTable(const MedianCollector& medians, FILE* out) {
    const double tickNs = medians.median("tick");
    const double floorNs = medians.median("memcpy");
    std::fprintf(out, "\nbytes copied per tick: %lld\n",
                 static_cast<long long>(player().bytesPerTick()));
    std::fprintf(out, "one tick: %.0f ns; memcpy of the same bytes: %.0f ns; ratio %.2fx\n", tickNs,
                 floorNs, floorNs > 0 ? tickNs / floorNs : 0.0);
    std::fprintf(out, "animation thread CPU while three images play: %.3f%% of a core\n",
                 medians.median("thread_cpu"));
    std::fprintf(out, "animation thread CPU while the three play as stored: %.3f%% of a core\n",
                 medians.median("thread_cpu_as_stored"));
    std::fprintf(out, "animation thread CPU while the three are paused: %.3f%% of a core\n",
                 medians.median("thread_cpu_paused"));
}

}  // namespace

int main(int argc, char** argv) {
    setMessageBoxPresenter([](std::string_view text, std::string_view caption) {
        std::fprintf(stderr, "sample failed to open: %.*s: %.*s\n",
                     static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    });
    const auto registerBenchmarks = [] {
        benchmark::RegisterBenchmark("tick", tick)->UseRealTime();
        benchmark::RegisterBenchmark("memcpy", memcpyFloor)->UseRealTime();
        benchmark::RegisterBenchmark("thread_cpu", threadCpu, false, false)
            ->Iterations(1)
            ->UseRealTime();
        benchmark::RegisterBenchmark("thread_cpu_as_stored", threadCpu, false, true)
            ->Iterations(1)
            ->UseRealTime();
        benchmark::RegisterBenchmark("thread_cpu_paused", threadCpu, true, false)
            ->Iterations(1)
            ->UseRealTime();
    };
    return runBenchmarks(argc, argv, registerBenchmarks, nanoseconds, printTable);
}
