// Playing a long file whose frames are made on demand: the time the worker takes to compose a frame
// ahead, against the frame's delay, and the process's CPU time while the file plays on the real
// animation thread. The files are written here: solid frames of one color each, and frames that
// change a rectangle of varied pixels over the previous one, both played as stored.
//
// Run: build-release/bench/tessaview-bench-on-demand [Google Benchmark flags].

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchSupport.h"
#include "display/animationScheduler.h"
#include "display/gifDisplayer.h"
#include "encode/gifWriter.h"
#include "platform/messageBox.h"
#include "platform/surface.h"

namespace {

struct Clip {
    const char* name;
    uint16_t width;
    uint16_t height;
    int frames;
    uint16_t delay;   // hundredths of a second
    bool rectangles;  // each frame a rectangle over the previous, else a solid frame
};
constexpr Clip CLIPS[] = {
    {"solid_1920x1080x300", 1920, 1080, 300, 4, false},
    {"rectangles_1280x720x300", 1280, 720, 300, 4, true},
};

// The frames of `clip`: a full first frame, then solid frames, or rectangles of a quarter of the
// screen whose pixels vary along the row, kept over the frame before (disposal 1).
GifWriter clipStream(const Clip& clip) {
    GifWriter gif;
    gif.header().screen(clip.width, clip.height, 0xF7, 0).testColorTable(256);
    std::vector<uint8_t> pixels(size_t{clip.width} * clip.height);
    for (int i = 0; i < clip.frames; ++i) {
        const bool whole = !clip.rectangles || i == 0;
        const uint16_t width = whole ? clip.width : uint16_t(clip.width / 2);
        const uint16_t height = whole ? clip.height : uint16_t(clip.height / 2);
        const uint16_t left = whole ? 0 : uint16_t((i * 37) % (clip.width - width));
        const uint16_t top = whole ? 0 : uint16_t((i * 23) % (clip.height - height));
        pixels.resize(size_t{width} * height);
        for (size_t p = 0; p < pixels.size(); ++p) {
            pixels[p] = clip.rectangles ? uint8_t((p / 16 + size_t(i)) % 251) : uint8_t(i);
        }
        gif.graphicControl(0x04, clip.delay).image(left, top, width, height, pixels);
    }
    return gif.trailer();
}

std::filesystem::path writeClip(const Clip& clip) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("tessaview-bench-" + std::to_string(getpid()) + "-" + clip.name + ".gif");
    const GifWriter gif = clipStream(clip);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(gif.bytes().data()), std::streamsize(gif.size()));
    return file;
}

class NoWindow : public PlatformWindow {
public:
    void postPaintMessage() override {}
};

// The clip opened as stored on a window surface of its size, its file gone again.
struct Opened {
    explicit Opened(const Clip& clip) : window(clip.width, clip.height) {
        const std::filesystem::path file = writeClip(clip);
        loaded = displayer.open({file, window.dc(), 1, &noWindow, 1, 0, 0, {.asStored = true}});
        std::filesystem::remove(file);
    }
    ~Opened() {
        displayer.close();
        waitForAnimationThreads();
    }

    WindowSurface window;
    NoWindow noWindow;
    gifDisplayer displayer;
    int32_t loaded = 0;
};

// Each iteration asks for the next frame made on demand, as the animation does when a frame falls
// due, and waits for it: in the steady state the worker composes one frame ahead per iteration.
void composeAhead(benchmark::State& state, const Clip& clip) {
    Opened opened(clip);
    gifDisplayer& gif = opened.displayer;
    if (opened.loaded != 1 || !gif.framesOnDemand) {
        state.SkipWithError("the clip did not open with frames made on demand");
        return;
    }
    int32_t frame = gif.framesUpFront();
    for (auto _ : state) {
        gif.useFrame(frame, [](DeviceContext* dc) { benchmark::DoNotOptimize(dc); });
        frame = frame + 1 < gif.frameCount ? frame + 1 : gif.framesUpFront();
    }
    state.counters["delay_ms"] = 10.0 * clip.delay;
    state.counters["frames_on_demand"] = gif.frameCount - gif.framesUpFront();
}

// The clip plays on the real animation thread for a while after a second of warming up; the
// process's CPU time is then the animation thread's and the worker's.
void playCpu(benchmark::State& state, const Clip& clip) {
    constexpr auto WARMING = std::chrono::seconds(1);
    constexpr auto PLAYING = std::chrono::seconds(4);
    for (auto _ : state) {
        Opened opened(clip);
        opened.displayer.startAnimation();
        std::this_thread::sleep_for(WARMING);
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(PLAYING);
        const double used = processCpuSeconds() - before;
        state.counters["cpu_percent"] =
            100 * used / static_cast<double>(std::chrono::seconds(PLAYING).count());
    }
}

double valueOf(const benchmark::BenchmarkReporter::Run& run) {
    const auto percent = run.counters.find("cpu_percent");
    if (percent != run.counters.end()) return percent->second;
    return run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

void printTable(const MedianCollector& medians, FILE* out) {
    std::fprintf(out, "\n%-26s %14s %10s %12s\n", "clip (as stored)", "frame made ms", "delay ms",
                 "CPU % core");
    for (const Clip& clip : CLIPS) {
        std::fprintf(out, "%-26s %14.2f %10d %12.1f\n", clip.name,
                     medians.median(std::string("compose_ahead/") + clip.name),
                     10 * int{clip.delay}, medians.median(std::string("play_cpu/") + clip.name));
    }
}

}  // namespace

int main(int argc, char** argv) {
    setMessageBoxPresenter([](std::string_view text, std::string_view caption) {
        std::fprintf(stderr, "notice: %.*s: %.*s\n", static_cast<int>(caption.size()),
                     caption.data(), static_cast<int>(text.size()), text.data());
    });
    const auto registerBenchmarks = [] {
        for (const Clip& clip : CLIPS) {
            benchmark::RegisterBenchmark((std::string("compose_ahead/") + clip.name).c_str(),
                                         composeAhead, clip)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("play_cpu/") + clip.name).c_str(), playCpu,
                                         clip)
                ->Iterations(1)
                ->UseRealTime();
        }
    };
    return runBenchmarks(argc, argv, registerBenchmarks, valueOf, printTable);
}
