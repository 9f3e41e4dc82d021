// What the limits of platform/limits.h let one file cost: the time to open (parse, decode and
// compose every frame) the crafted files of tests/support/hostileGifs, which ask for as much as
// the limits allow (those made for it played as stored), and the largest corpus files, at scales
// 1 to 4, the two longest also played as stored. Each open reads a file and
// builds every surface afresh; closing between opens is not timed. The table at the end gives per
// file and scale the median open time, the frames built, the surface and raster bytes held once
// open, and whether the open stays within a second. A second table gives the peak resident memory
// (VmHWM) of a process that opens the largest file the load reads, of random pixels, and plays it
// for a few seconds, at scales 1 to 4, by default and as stored: each in a process of its own,
// on a small target, so that only the file's own memory counts.
//
// Run: build-release/bench/tessaview-bench-limits [Google Benchmark flags]. Corpus files come from
// $TESSAVIEW_CORPUS/real, else ../shared/corpus/real beside the project, and are skipped when
// absent.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/benchSupport.h"
#include "display/animationScheduler.h"
#include "display/gifDisplayer.h"
#include "encode/gifWriter.h"
#include "encode/lzwEncoder.h"
#include "platform/messageBox.h"
#include "tests/support/corpus.h"
#include "tests/support/hostileGifs.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* CORPUS_FILES[] = {"sample_big", "note", "gifplayer-muybridge", "harvesters"};
// Longer than the 128-block bound reads.
constexpr const char* LONG_CORPUS_FILES[] = {"sample_big", "gifplayer-muybridge"};
constexpr double OPEN_BOUND_MS = 1000;

// A file written for the run and removed after it.
struct Input {
    Input(std::string inputName, const std::vector<uint8_t>& bytes, bool playedAsStored)
        : name(std::move(inputName)),
          file(fs::temp_directory_path() /
               ("tessaview-bench-limits-" + std::to_string(getpid()) + "-" + name + ".gif")),
          removeAfter(true),
          asStored(playedAsStored) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Input(std::string inputName, fs::path existing, bool playedAsStored)
        : name(std::move(inputName)), file(std::move(existing)), asStored(playedAsStored) {}
    ~Input() {
        if (removeAfter) fs::remove(file);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    std::string name;
    fs::path file;
    bool removeAfter = false;
    bool asStored = false;
};

// The largest file the load reads, of pixels that compress least: 32 frames of 4000 x 1000
// random pixels. Each pixel is a 9-bit root code, and a clear code follows five pixels of every
// six, so that the data take 2 bytes a pixel and the file, 253 MiB, nears MAX_FILE_BYTES.
std::vector<uint8_t> largestRandomFile() {
    constexpr uint16_t WIDTH = 4000;
    constexpr uint16_t HEIGHT = 1000;
    constexpr uint32_t CLEAR = 256;
    constexpr uint32_t END = 257;
    constexpr unsigned CODE_BITS = 9;
    GifWriter gif;
    gif.header().screen(WIDTH, HEIGHT, 0xF7).testColorTable(256);
    std::mt19937 random(4000);
    for (int frame = 0; frame < 32; ++frame) {
        BitPacker codes;
        codes.put(CLEAR, CODE_BITS);
        for (uint32_t p = 0; p < uint32_t{WIDTH} * HEIGHT; ++p) {
            codes.put(random() & 0xFF, CODE_BITS);
            if (p % 6 != 4) codes.put(CLEAR, CODE_BITS);
        }
        codes.put(END, CODE_BITS);
        gif.graphicControl(0x04, 10)
            .imageDescriptor(0, 0, WIDTH, HEIGHT)
            .minimumCodeSize(8)
            .subBlocks(codes.finish());
    }
    return gif.trailer().bytes();
}
constexpr const char* LARGEST_RANDOM = "random-4000x1000x32";

std::vector<std::unique_ptr<Input>> gatherInputs() {
    std::vector<std::unique_ptr<Input>> inputs;
    for (const HostileGif& gif : hostileGifs()) {
        inputs.push_back(std::make_unique<Input>(gif.name, gif.bytes, gif.asStored));
    }
    const auto corpus = corpusDirectory();
    if (!corpus) std::fprintf(stderr, "no GIF corpus found; corpus files skipped\n");
    for (const char* name : CORPUS_FILES) {
        if (!corpus) break;
        const fs::path file = *corpus / "real" / (std::string(name) + ".gif");
        if (fs::exists(file)) inputs.push_back(std::make_unique<Input>(name, file, false));
    }
    for (const char* name : LONG_CORPUS_FILES) {
        if (!corpus) break;
        const fs::path file = *corpus / "real" / (std::string(name) + ".gif");
        if (fs::exists(file)) {
            inputs.push_back(std::make_unique<Input>(std::string(name) + "-stored", file, true));
        }
    }
    return inputs;
}

void openFile(benchmark::State& state, const Input* input, int32_t scale) {
    WindowSurface target(64, 64);
    for (auto _ : state) {
        gifDisplayer displayer;
        displayer.open({input->file, target.dc(), 1, nullptr, scale, 0, 0, input->asStored});
        state.PauseTiming();
        displayer.close();
        state.ResumeTiming();
    }
}

// What one open leaves built.
struct OpenSummary {
    int built = 0;
    int32_t frames = 0;
    double surfaceMiB = 0;
    double rasterMiB = 0;
};

OpenSummary summarize(const Input& input, int32_t scale) {
    gifDisplayer displayer;
    displayer.open({input.file, nullptr, 1, nullptr, scale, 0, 0, input.asStored});
    OpenSummary summary;
    for (const BitmapHandle& bitmap : displayer.frameBitmaps) summary.built += bitmap != nullptr;
    summary.frames = displayer.frameCount;
    summary.surfaceMiB = double(displayer.surfaceBudget.bytesInUse()) / (1 << 20);
    uint64_t rasterBytes = 0;
    for (const uint32_t size : displayer.decodedSizes) rasterBytes += size;
    summary.rasterMiB = double(rasterBytes) / (1 << 20);
    return summary;
}

std::string benchmarkName(const Input& input, int32_t scale) {
    return "open/" + input.name + "/s" + std::to_string(scale);
}

// The peak for the peak benchmarks, else the time in milliseconds.
double milliseconds(const benchmark::BenchmarkReporter::Run& run) {
    const auto peak = run.counters.find("peak_MiB");
    if (peak != run.counters.end()) return peak->second;
    return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit) /
           benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond);
}

// ---- peak resident memory, each open in a process of its own ----

constexpr const char* PEAK_OF_PLAY = "--peak-of-play";
constexpr auto PLAYING = std::chrono::seconds(3);

class NoWindow : public PlatformWindow {
public:
    void postPaintMessage() override {}
};

// The child's side: opens `file` at `scale`, plays it on the animation thread for PLAYING, then
// writes the process's peak resident bytes and the frames made up front and in all.
int runPeakOfPlay(const fs::path& file, int32_t scale, bool asStored) {
    setMessageBoxPresenter([](std::string_view, std::string_view) {});
    WindowSurface target(64, 64);
    NoWindow window;
    gifDisplayer displayer;
    if (displayer.open({file, target.dc(), 1, &window, scale, 0, 0, {.asStored = asStored}}) != 1) {
        return 1;
    }
    displayer.startAnimation();
    std::this_thread::sleep_for(PLAYING);
    const uint64_t peak = statusBytes("VmHWM");
    std::printf("%llu %d %d\n", static_cast<unsigned long long>(peak), displayer.framesUpFront(),
                displayer.frameCount);
    displayer.close();
    waitForAnimationThreads();
    return 0;
}

struct PeakOfPlay {
    double peakMiB = 0;
    int upFront = 0;
    int frames = 0;
};

std::optional<PeakOfPlay> peakOfPlayInNewProcess(const Input& input, int32_t scale, bool asStored) {
    const std::optional<std::string> reply = runSelfInNewProcess(
        {PEAK_OF_PLAY, input.file, std::to_string(scale), asStored ? "stored" : "default"});
    unsigned long long peak = 0;
    PeakOfPlay play;
    if (!reply ||
        std::sscanf(reply->c_str(), "%llu %d %d", &peak, &play.upFront, &play.frames) != 3) {
        return std::nullopt;
    }
    play.peakMiB = double(peak) / (1 << 20);
    return play;
}

std::unique_ptr<Input>& largestRandomInput() {
    static std::unique_ptr<Input> input;
    return input;
}

std::string peakName(int32_t scale, bool asStored) {
    return std::string("peak/") + LARGEST_RANDOM + "/s" + std::to_string(scale) +
           (asStored ? "/stored" : "/default");
}

// One open and play per iteration, timed whole; the peak is reported as a counter.
void peakOfPlay(benchmark::State& state, int32_t scale, bool asStored) {
    for (auto _ : state) {
        const std::optional<PeakOfPlay> play =
            peakOfPlayInNewProcess(*largestRandomInput(), scale, asStored);
        if (!play) {
            state.SkipWithError("the child process failed");
            return;
        }
        state.counters["peak_MiB"] = play->peakMiB;
        state.counters["up_front"] = play->upFront;
        state.counters["frames"] = play->frames;
    }
}

std::vector<std::unique_ptr<Input>>& inputs() {
    static std::vector<std::unique_ptr<Input>> gathered;
    return gathered;
}

void printTable(const MedianCollector& medians, FILE* out) {
    std::fprintf(out, "\n%-26s %5s %9s %12s %12s %11s  %s\n", "input", "scale", "open ms",
                 "built/frames", "surface MiB", "raster MiB", "within 1 s");
    for (const auto& input : inputs()) {
        for (int32_t scale = 1; scale <= 4; ++scale) {
            const double ms = medians.median(benchmarkName(*input, scale));
            if (ms <= 0) continue;
            const OpenSummary summary = summarize(*input, scale);
            std::fprintf(out, "%-26s %5d %9.1f %5d/%-6d %12.1f %11.1f  %s\n", input->name.c_str(),
                         scale, ms, summary.built, summary.frames, summary.surfaceMiB,
                         summary.rasterMiB, ms <= OPEN_BOUND_MS ? "yes" : "NO");
        }
    }
    std::fprintf(out, "\n%-26s %5s %18s %18s\n", "peak resident, open + 3 s", "scale",
                 "default MiB", "as stored MiB");
    for (int32_t scale = 1; scale <= 4; ++scale) {
        const double byDefault = medians.median(peakName(scale, false));
        const double asStored = medians.median(peakName(scale, true));
        if (byDefault <= 0 && asStored <= 0) continue;
        std::fprintf(out, "%-26s %5d %18.0f %18.0f\n", LARGEST_RANDOM, scale, byDefault, asStored);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == PEAK_OF_PLAY) {
        return runPeakOfPlay(argv[2], std::atoi(argv[3]), std::string_view(argv[4]) == "stored");
    }
    const auto registerBenchmarks = [] {
        inputs() = gatherInputs();
        for (const auto& input : inputs()) {
            for (int32_t scale = 1; scale <= 4; ++scale) {
                benchmark::RegisterBenchmark(benchmarkName(*input, scale).c_str(), openFile,
                                             input.get(), scale)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
        largestRandomInput() = std::make_unique<Input>(LARGEST_RANDOM, largestRandomFile(), false);
        for (int32_t scale = 1; scale <= 4; ++scale) {
            for (const bool asStored : {false, true}) {
                benchmark::RegisterBenchmark(peakName(scale, asStored).c_str(), peakOfPlay, scale,
                                             asStored)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(1)
                    ->Repetitions(1);
            }
        }
    };
    return runBenchmarks(argc, argv, registerBenchmarks, milliseconds, printTable);
}
