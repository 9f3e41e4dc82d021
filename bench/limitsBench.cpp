// What the limits of platform/limits.h let one file cost: the time to open (parse, decode and
// compose every frame) the crafted files of tests/support/hostileGifs, which ask for as much as
// the limits allow (those made for it played as stored), and the largest corpus files, at scales
// 1 to 4, the two longest also played as stored. Each open reads a file and
// builds every surface afresh; closing between opens is not timed. The table at the end gives per
// file and scale the median open time, the frames built, the surface and raster bytes held once
// open, and whether the open stays within a second.
//
// Run: build-release/bench/tessaview-bench-limits [Google Benchmark flags]. Corpus files come from
// $TESSAVIEW_CORPUS/real, else ../shared/corpus/real beside the project, and are skipped when
// absent.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchSupport.h"
#include "display/gifDisplayer.h"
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

double milliseconds(const benchmark::BenchmarkReporter::Run& run) {
    return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit) /
           benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond);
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
}

}  // namespace

int main(int argc, char** argv) {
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
    };
    return runBenchmarks(argc, argv, registerBenchmarks, milliseconds, printTable);
}
