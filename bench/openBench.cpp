// Opening a large animation as the player does: read the file, decode every image, compose every
// frame, then release it all. Per file, beside the same work done by giflib (DGifSlurp) and a
// plain compositor on the same images (the blocks our parse reads), in the same run:
//   first  the first open of a fresh process: each sample is a new process of this program that
//          opens the file once, so every page it touches comes new from the kernel; the samples
//          of the three are taken in rounds, one of each a round (see SampleRounds)
//   warm   opens repeated in one process
// The table at the end gives, per file, both times of each, our time over the yardstick's, and the
// peak memory of a first open against the surfaces and the model it holds.
//
// Files: noise-8, gradient-8 and plasma-8 (1920 x 1080, eight frames), which ./build.sh bench
// writes into bench-gifs/ of the build tree, and sample_big of the corpus ($TESSAVIEW_CORPUS/real,
// else ../shared/corpus/real beside the project). Each one absent is skipped.
//
// Run: build-release/bench/tessaview-bench-open [Google Benchmark flags].

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/benchSupport.h"
#include "bench/giflibStreams.h"
#include "display/gifDisplayer.h"
#include "platform/messageBox.h"
#include "tests/support/corpus.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* GENERATED_FILES[] = {"noise-8", "gradient-8", "plasma-8"};
constexpr const char* CORPUS_FILES[] = {"sample_big"};
constexpr const char* ONE_OPEN = "--one-open";
constexpr int FIRST_OPENS_PER_RUN = 3;

// Ours as built, ours with every stage on the calling thread alone, and the yardstick.
enum class Engine { parallel, sequential, giflib };
constexpr Engine ENGINES[] = {Engine::parallel, Engine::sequential, Engine::giflib};

const char* nameOf(Engine engine) {
    switch (engine) {
        case Engine::parallel:
            return "parallel";
        case Engine::sequential:
            return "sequential";
        case Engine::giflib:
            break;
    }
    return "giflib";
}

std::optional<Engine> engineNamed(std::string_view name) {
    for (const Engine engine : ENGINES) {
        if (name == nameOf(engine)) return engine;
    }
    return std::nullopt;
}

struct Input {
    std::string name;
    fs::path file;
    // Where our parse stops reading the file's blocks: giflib reads that far, so that both decode
    // and compose the same images.
    size_t blocksEnd = 0;
};

std::vector<uint8_t> wholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Input> gatherInputs() {
    std::vector<Input> inputs;
    const auto add = [&](const fs::path& folder, const char* name) {
        const fs::path file = folder / (std::string(name) + ".gif");
        std::error_code error;
        if (fs::is_regular_file(file, error)) {
            inputs.push_back({name, file, blocksOurParseReads(wholeFile(file))});
        } else {
            std::fprintf(stderr, "%s: not in %s; skipped\n", name, folder.c_str());
        }
    };
    for (const char* name : GENERATED_FILES) add(TESSAVIEW_BENCH_GIFS, name);
    if (const auto corpus = corpusDirectory()) {
        for (const char* name : CORPUS_FILES) add(*corpus / "real", name);
    } else {
        std::fprintf(stderr, "no GIF corpus found; corpus files skipped\n");
    }
    return inputs;
}

// ---- one open by each engine ----

// What an open held at its fullest: its surfaces (the scratch surfaces of the build included)
// and its model (compressed data and rasters).
struct Holdings {
    uint64_t surfaceBytes = 0;
    uint64_t modelBytes = 0;
};

// The logical screen's size from the header of `file`; 0 x 0 when it is too short.
SurfaceSize screenOf(const fs::path& file) {
    uint8_t header[10] = {};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(header), sizeof header);
    return {header[6] | header[7] << 8, header[8] | header[9] << 8};
}

Holdings openWithTessaview(const fs::path& file, Engine engine) {
    const SurfaceSize screen = screenOf(file);
    WindowSurface target(screen.width, screen.height);
    gifDisplayer displayer;
    if (engine == Engine::sequential) {
        displayer.concurrentDecodeFrom = UINT64_MAX;
        displayer.concurrentReadFrom = UINT64_MAX;
        displayer.concurrentComposeFrom = INT64_MAX;
    }
    displayer.open({file, target.dc(), 1, nullptr, 1});
    Holdings holdings;
    const uint64_t scratchBytes =
        2 * uint64_t(displayer.areaWidth()) * uint64_t(displayer.areaHeight()) * sizeof(Pixel);
    holdings.surfaceBytes = displayer.surfaceBudget.bytesInUse() + scratchBytes;
    for (const ByteBuffer& raster : displayer.decodedRasters) holdings.modelBytes += raster.size();
    for (const uint32_t size : displayer.compressedSizes) holdings.modelBytes += size;
    displayer.close();
    return holdings;
}

// giflib reads the file whole and decodes the blocks of it that our parse reads, up to
// `blocksEnd`; each frame is then composed into a surface of its own: the previous frame's picture
// (or the background), the frame's pixels through its color map with its transparent index left
// out, and disposal 2 restoring the background afterwards.
Holdings openWithGiflib(const fs::path& file, size_t blocksEnd) {
    const std::vector<uint8_t> bytes = giflibStream(wholeFile(file), blocksEnd);
    const GiflibInMemory giflib(bytes);
    GifFileType* gif = giflib.gif();
    if (gif == nullptr) return {};
    Holdings holdings;
    if (DGifSlurp(gif) == GIF_OK) {
        const size_t width = size_t(gif->SWidth);
        const size_t height = size_t(gif->SHeight);
        const ColorMapObject* global = gif->SColorMap;
        const Pixel background =
            global && gif->SBackGroundColor < global->ColorCount
                ? pixelOfColor(rgbColor(global->Colors[gif->SBackGroundColor].Red,
                                        global->Colors[gif->SBackGroundColor].Green,
                                        global->Colors[gif->SBackGroundColor].Blue))
                : 0;
        std::vector<std::unique_ptr<Pixel[]>> frames;
        std::unique_ptr<Pixel[]> start = std::make_unique_for_overwrite<Pixel[]>(width * height);
        std::fill_n(start.get(), width * height, background);
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            const GifImageDesc& d = image.ImageDesc;
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            DGifSavedExtensionToGCB(gif, i, &control);
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : global;
            if (map == nullptr) continue;
            Pixel palette[256] = {};
            for (int c = 0; c < map->ColorCount && c < 256; ++c) {
                palette[c] = pixelOfColor(
                    rgbColor(map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue));
            }
            auto frame = std::make_unique_for_overwrite<Pixel[]>(width * height);
            std::memcpy(frame.get(), start.get(), width * height * sizeof(Pixel));
            const size_t left = std::min<size_t>(size_t(d.Left), width);
            const size_t columns = std::min<size_t>(size_t(d.Width), width - left);
            for (size_t y = 0; y < size_t(d.Height) && size_t(d.Top) + y < height; ++y) {
                const GifByteType* indexes = image.RasterBits + y * size_t(d.Width);
                Pixel* out = frame.get() + (size_t(d.Top) + y) * width + left;
                for (size_t x = 0; x < columns; ++x) {
                    if (indexes[x] != control.TransparentColor) out[x] = palette[indexes[x]];
                }
            }
            if (control.DisposalMode == DISPOSE_BACKGROUND) {
                for (size_t y = 0; y < size_t(d.Height) && size_t(d.Top) + y < height; ++y) {
                    std::fill_n(start.get() + (size_t(d.Top) + y) * width + left, columns,
                                background);
                }
            } else if (control.DisposalMode != DISPOSE_PREVIOUS) {
                std::memcpy(start.get(), frame.get(), width * height * sizeof(Pixel));
            }
            holdings.modelBytes += size_t(d.Width) * size_t(d.Height);
            frames.push_back(std::move(frame));
        }
        holdings.surfaceBytes = (frames.size() + 1) * width * height * sizeof(Pixel);
    }
    return holdings;
}

Holdings openOnce(Engine engine, const Input& input) {
    return engine == Engine::giflib ? openWithGiflib(input.file, input.blocksEnd)
                                    : openWithTessaview(input.file, engine);
}

// ---- first opens, each in a process of its own ----

// What a first open reports: its time, the most memory it held above what the process held
// before it, and what it held by count.
struct FirstOpen {
    double seconds = 0;
    uint64_t peakBytes = 0;
    Holdings holdings;
};

// The child's side: one open, timed, then one line "seconds peak surfaces model" on stdout.
int runOneOpen(Engine engine, const Input& input) {
    setMessageBoxPresenter([](std::string_view, std::string_view) {});
    const uint64_t before = statusBytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const Holdings holdings = openOnce(engine, input);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const uint64_t peak = statusBytes("VmHWM");
    std::printf("%.9f %llu %llu %llu\n", elapsed.count(),
                static_cast<unsigned long long>(peak > before ? peak - before : 0),
                static_cast<unsigned long long>(holdings.surfaceBytes),
                static_cast<unsigned long long>(holdings.modelBytes));
    return 0;
}

// Runs this program once more to open `file` with `engine`; nothing when it fails.
std::optional<FirstOpen> firstOpenInNewProcess(Engine engine, const Input& input) {
    const std::optional<std::string> reply = runSelfInNewProcess(
        {ONE_OPEN, nameOf(engine), input.file, std::to_string(input.blocksEnd)});
    if (!reply) return std::nullopt;
    FirstOpen open;
    unsigned long long peak = 0, surfaces = 0, model = 0;
    if (std::sscanf(reply->c_str(), "%lf %llu %llu %llu", &open.seconds, &peak, &surfaces,
                    &model) != 4) {
        return std::nullopt;
    }
    open.peakBytes = peak;
    open.holdings = {surfaces, model};
    return open;
}

// The most memory a first open took, per file and engine, from the last sample taken.
std::vector<std::pair<std::string, FirstOpen>>& lastFirstOpens() {
    static std::vector<std::pair<std::string, FirstOpen>> opens;
    return opens;
}

std::string benchmarkName(const Input& input, Engine engine, const char* mode) {
    return "open/" + input.name + "/" + nameOf(engine) + "/" + mode;
}

// The first opens of each file, by every engine in rounds.
SampleRounds<FirstOpen>& firstOpensOf(const Input& input) {
    static std::map<std::string, std::unique_ptr<SampleRounds<FirstOpen>>> rounds;
    std::unique_ptr<SampleRounds<FirstOpen>>& file = rounds[input.name];
    if (!file) {
        file = std::make_unique<SampleRounds<FirstOpen>>(
            std::size(ENGINES),
            [&input](size_t engine) { return firstOpenInNewProcess(ENGINES[engine], input); });
    }
    return *file;
}

void firstOpen(benchmark::State& state, const Input* input, Engine engine) {
    std::optional<FirstOpen> last;
    for (auto _ : state) {
        last = firstOpensOf(*input).next(size_t(engine));
        if (!last) {
            state.SkipWithError("the child process failed");
            return;
        }
        state.SetIterationTime(last->seconds);
    }
    auto& opens = lastFirstOpens();
    const std::string name = benchmarkName(*input, engine, "first");
    std::erase_if(opens, [&](const auto& entry) { return entry.first == name; });
    opens.emplace_back(name, *last);
}

void warmOpen(benchmark::State& state, const Input* input, Engine engine) {
    for (auto _ : state) benchmark::DoNotOptimize(openOnce(engine, *input));
}

// ---- the table ----

double milliseconds(const benchmark::BenchmarkReporter::Run& run) {
    return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit) /
           benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond);
}

std::vector<Input>& inputs() {
    static std::vector<Input> gathered;
    return gathered;
}

const FirstOpen* firstOpenOf(const std::string& name) {
    for (const auto& [openName, open] : lastFirstOpens()) {
        if (openName == name) return &open;
    }
    return nullptr;
}

double mebibytes(uint64_t bytes) {
    return double(bytes) / (1 << 20);
}

double ratio(double value, double reference) {
    return reference > 0 ? value / reference : 0;
}

void printTable(const MedianCollector& medians, FILE* out) {
    std::fprintf(out,
                 "\nmedian ms; /g: over giflib's; s/: sequential's over this; peak memory "
                 "of a first open against the surfaces and model it holds\n");
    std::fprintf(out, "%-12s %-10s %8s %8s %8s %8s %8s %8s %9s %9s %6s\n", "file", "engine",
                 "first", "warm", "first/g", "warm/g", "s/first", "s/warm", "peak MiB", "held MiB",
                 "ratio");
    const auto median = [&](const Input& input, Engine engine, const char* mode) {
        return medians.median(benchmarkName(input, engine, mode));
    };
    for (const Input& input : inputs()) {
        for (const Engine engine : ENGINES) {
            const double first = median(input, engine, "first");
            const double warm = median(input, engine, "warm");
            if (first <= 0 && warm <= 0) continue;
            const FirstOpen* open = firstOpenOf(benchmarkName(input, engine, "first"));
            const uint64_t held =
                open ? open->holdings.surfaceBytes + open->holdings.modelBytes : 0;
            std::fprintf(out, "%-12s %-10s %8.1f %8.1f %8.2f %8.2f %8.2f %8.2f %9.1f %9.1f %6.2f\n",
                         input.name.c_str(), nameOf(engine), first, warm,
                         ratio(first, median(input, Engine::giflib, "first")),
                         ratio(warm, median(input, Engine::giflib, "warm")),
                         ratio(median(input, Engine::sequential, "first"), first),
                         ratio(median(input, Engine::sequential, "warm"), warm),
                         open ? mebibytes(open->peakBytes) : 0, mebibytes(held),
                         open ? ratio(double(open->peakBytes), double(held)) : 0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == ONE_OPEN) {
        const std::optional<Engine> engine = engineNamed(argv[2]);
        return engine ? runOneOpen(*engine, {"", argv[3], std::stoull(argv[4])}) : 2;
    }
    const auto registerBenchmarks = [] {
        inputs() = gatherInputs();
        for (const Input& input : inputs()) {
            for (const Engine engine : ENGINES) {
                benchmark::RegisterBenchmark(benchmarkName(input, engine, "first").c_str(),
                                             firstOpen, &input, engine)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(FIRST_OPENS_PER_RUN);
                benchmark::RegisterBenchmark(benchmarkName(input, engine, "warm").c_str(), warmOpen,
                                             &input, engine)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    };
    return runBenchmarks(argc, argv, registerBenchmarks, milliseconds, printTable);
}
