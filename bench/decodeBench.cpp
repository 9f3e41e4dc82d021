// Decode time of gifReader::parseStream against giflib's DGifSlurp on the same bytes in the same
// run, for the larger corpus files, the smallest, and the generated 1920 x 1080 images. Each
// input is decoded whole, from memory to indices, in two ways: in a loop in one process
// ("loop/"), and as the first decode of a fresh process ("first/": every sample runs in a new
// process of this program, which reads the file, times one decode and reports it), where every
// page the decode touches comes new from the kernel; the two decoders' first decodes are taken
// in rounds, one of each a round (see SampleRounds). After the runs a table gives both times per
// input and mode, their ratios and the ratios' geometric means.
//
// Run: build-release/bench/tessaview-bench-decode [Google Benchmark flags]. It repeats each loop
// five times unless --benchmark_repetitions says otherwise, takes FIRST_DECODE_SAMPLES first
// decodes, and reports medians; corpus files come from $TESSAVIEW_CORPUS/real, else
// ../shared/corpus/real beside the project, and the generated images from bench-gifs/ of the build
// tree (./build.sh bench writes them); absent ones are skipped.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/benchInputs.h"
#include "bench/benchSupport.h"
#include "bench/giflibStreams.h"
#include "decode/gifReader.h"
#include "tests/support/corpus.h"

namespace {

// Processes started for a first-decode benchmark, one a repetition, so that the median is that
// of single samples: a few of them meet the system compacting memory and take far longer.
constexpr int FIRST_DECODE_SAMPLES = 21;
// The argument that makes this program a first-decode sample: DECODER FILE GIFLIB_PREFIX.
constexpr std::string_view FIRST_DECODE_FLAG = "--first-decode";

enum class Decoder { ours, giflib };

constexpr const char* decoderName(Decoder decoder) {
    return decoder == Decoder::ours ? "ours" : "giflib";
}

struct Input;
// Runs one first-decode sample of `input` in a new process of this program; its decode time in
// seconds, or nothing when the process could not run or failed.
std::optional<double> firstDecodeSample(const Input& input, Decoder decoder);

struct Input {
    std::string name;
    std::filesystem::path file;
    std::vector<uint8_t> bytes;  // the whole stream, for our parser
    // For giflib: the first `giflibPrefix` bytes, the blocks our parser reads (it stops after
    // MAX_FRAMES blocks), then a trailer when that is not the whole stream, so that both decode
    // the same images.
    size_t giflibPrefix = 0;
    std::vector<uint8_t> giflibBytes;
    uint64_t pixels = 0;  // decoded by either
    // First decodes, in seconds, by both decoders in rounds (index: Decoder).
    SampleRounds<double> firstDecodes{
        2, [this](size_t decoder) { return firstDecodeSample(*this, Decoder(decoder)); }};
};

// ---- one decode, as every benchmark times it ----

bool decodeOnceWithOurs(const std::vector<uint8_t>& bytes) {
    gifReader reader;
    return reader.parseStream(bytes.data(), static_cast<uint32_t>(bytes.size())) == 1;
}

bool decodeOnceWithGiflib(const std::vector<uint8_t>& bytes) {
    const GiflibInMemory giflib(bytes);
    return giflib.gif() && DGifSlurp(giflib.gif()) == GIF_OK;
}

bool decodeOnce(Decoder decoder, const std::vector<uint8_t>& bytes) {
    return decoder == Decoder::ours ? decodeOnceWithOurs(bytes) : decodeOnceWithGiflib(bytes);
}

// ---- inputs: both decoders must agree on every raster ----

using Rasters = std::vector<std::vector<uint8_t>>;

std::optional<Rasters> rastersOfGiflib(const std::vector<uint8_t>& bytes) {
    const GiflibInMemory giflib(bytes);
    GifFileType* gif = giflib.gif();
    if (gif == nullptr) return std::nullopt;
    std::optional<Rasters> rasters;
    if (DGifSlurp(gif) == GIF_OK) {
        rasters.emplace();
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            const auto* bits = image.RasterBits;
            rasters->emplace_back(
                bits, bits + size_t(image.ImageDesc.Width) * size_t(image.ImageDesc.Height));
        }
    }
    return rasters;
}

// The rows of an interlaced raster, stored in the order the codes give them, moved to the order
// of the picture, as giflib stores them.
std::vector<uint8_t> deinterlaced(const uint8_t* raster, size_t width, size_t height) {
    std::vector<uint8_t> picture(width * height);
    size_t stored = 0;
    for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (size_t row = first; row < height; row += step, ++stored) {
            std::memcpy(picture.data() + row * width, raster + stored * width, width);
        }
    }
    return picture;
}

// Decodes `input` once with both and fills in giflib's bytes and the pixel count; false, with a
// reason on standard error, when either fails or they disagree, in which case the input is not
// benchmarked.
bool prepare(Input& input) {
    gifReader reader;
    if (reader.parseStream(input.bytes.data(), static_cast<uint32_t>(input.bytes.size())) != 1) {
        std::fprintf(stderr, "%s: our parser refused it; not benchmarked\n", input.name.c_str());
        return false;
    }
    Rasters ours;
    for (size_t k = 0; k < reader.decodedRasters.size(); ++k) {
        const uint8_t* raster = reader.decodedRasters[k].data();
        const ImageDescriptorRecord& descriptor = reader.imageDescriptors[k];
        if (descriptor.interlaceFlag == 1 &&
            reader.decodedSizes[k] == uint32_t{descriptor.width} * descriptor.height) {
            ours.push_back(deinterlaced(raster, descriptor.width, descriptor.height));
        } else {
            ours.emplace_back(raster, raster + reader.decodedSizes[k]);
        }
        input.pixels += reader.decodedSizes[k];
    }
    input.giflibPrefix = reader.readPosition;
    input.giflibBytes = giflibStream(input.bytes, input.giflibPrefix);
    const std::optional<Rasters> theirs = rastersOfGiflib(input.giflibBytes);
    if (!theirs) {
        std::fprintf(stderr, "%s: giflib refused it; not benchmarked\n", input.name.c_str());
        return false;
    }
    if (ours != *theirs) {
        std::fprintf(stderr, "%s: the decoders disagree (%zu and %zu images); not benchmarked\n",
                     input.name.c_str(), ours.size(), theirs->size());
        return false;
    }
    if (input.giflibPrefix < input.bytes.size()) {
        std::fprintf(stderr, "%s: both decode the first %zu images (%zu of %zu bytes)\n",
                     input.name.c_str(), ours.size(), input.giflibPrefix, input.bytes.size());
    }
    return true;
}

std::vector<std::unique_ptr<Input>> gatherInputs() {
    std::vector<std::unique_ptr<Input>> inputs;
    for (BenchStream& stream : benchStreams()) {
        auto input = std::make_unique<Input>();
        input->name = stream.name;
        input->file = stream.file;
        input->bytes = std::move(stream.bytes);
        inputs.push_back(std::move(input));
    }
    std::erase_if(inputs, [](const auto& input) { return !prepare(*input); });
    return inputs;
}

// ---- a first-decode sample: this program started with FIRST_DECODE_FLAG ----

// Reads the file, times one decode with the decoder named and writes the nanoseconds it took to
// standard output. Returns the exit status.
int runFirstDecode(std::string_view decoderArgument, const char* file, const char* prefix) {
    const Decoder decoder =
        decoderArgument == decoderName(Decoder::ours) ? Decoder::ours : Decoder::giflib;
    std::vector<uint8_t> bytes = readBytes(file);
    if (decoder == Decoder::giflib) bytes = giflibStream(std::move(bytes), std::stoull(prefix));
    const auto start = std::chrono::steady_clock::now();
    const bool ok = decodeOnce(decoder, bytes);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!ok) return 1;
    std::printf("%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    return 0;
}

std::optional<double> firstDecodeSample(const Input& input, Decoder decoder) {
    const std::optional<std::string> reported =
        runSelfInNewProcess({std::string(FIRST_DECODE_FLAG), decoderName(decoder), input.file,
                             std::to_string(input.giflibPrefix)});
    if (!reported || reported->empty()) return std::nullopt;
    return std::stod(*reported) * 1e-9;
}

// ---- the benchmarks ----

// The counter "pixels", as a rate: decoded pixels per second.
void setPixelRate(benchmark::State& state, uint64_t pixels) {
    state.counters["pixels"] =
        benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
}

void decodeInLoop(benchmark::State& state, const Input* input, Decoder decoder) {
    const std::vector<uint8_t>& bytes =
        decoder == Decoder::ours ? input->bytes : input->giflibBytes;
    uint64_t pixels = 0;
    for ([[maybe_unused]] auto _ : state) {
        if (!decodeOnce(decoder, bytes)) {
            state.SkipWithError("the decode failed");
            break;
        }
        pixels += input->pixels;
    }
    setPixelRate(state, pixels);
}

void decodeFirstInProcess(benchmark::State& state, Input* input, Decoder decoder) {
    uint64_t pixels = 0;
    for ([[maybe_unused]] auto _ : state) {
        const std::optional<double> seconds = input->firstDecodes.next(size_t(decoder));
        if (!seconds) {
            state.SkipWithError("the first-decode process failed");
            break;
        }
        state.SetIterationTime(*seconds);
        pixels += input->pixels;
    }
    setPixelRate(state, pixels);
}

// ---- the summary ----

// A run's time per iteration, in the unit it was registered with (microseconds).
double iterationTime(const benchmark::BenchmarkReporter::Run& run) {
    return run.GetAdjustedRealTime();
}

// Per input, both decoders' times in both modes and the ratios giflib / ours; then the ratios'
// geometric means.
void printTable(const MedianCollector& medians, FILE* out) {
    std::fprintf(out, "\n%-20s %13s %13s %8s %13s %13s %8s\n", "file", "loop ours us", "giflib us",
                 "ratio", "first ours us", "giflib us", "ratio");
    const char* modes[] = {"loop", "first"};
    double logSums[2] = {0, 0};
    int counts[2] = {0, 0};
    std::set<std::string> done;
    for (const std::string& name : medians.names()) {
        // Names are "<mode>/<input>/<decoder>"; a row per input, in the order they ran.
        const size_t first = name.find('/');
        const size_t last = name.rfind('/');
        const std::string input = name.substr(first + 1, last - first - 1);
        if (!done.insert(input).second) continue;
        std::fprintf(out, "%-20s", input.c_str());
        for (int mode = 0; mode < 2; ++mode) {
            const std::string prefix = std::string(modes[mode]) + "/" + input + "/";
            const double ours = medians.median(prefix + "ours");
            const double giflib = medians.median(prefix + "giflib");
            if (ours <= 0 || giflib <= 0) {
                std::fprintf(out, " %13s %13s %8s", "-", "-", "-");
                continue;
            }
            std::fprintf(out, " %13.1f %13.1f %7.2fx", ours, giflib, giflib / ours);
            logSums[mode] += std::log(giflib / ours);
            ++counts[mode];
        }
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "%-20s", "geometric mean");
    for (int mode = 0; mode < 2; ++mode) {
        if (counts[mode] == 0) {
            std::fprintf(out, " %13s %13s %8s", "", "", "-");
        } else {
            std::fprintf(out, " %13s %13s %7.2fx", "", "", std::exp(logSums[mode] / counts[mode]));
        }
    }
    std::fprintf(out, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && argv[1] == FIRST_DECODE_FLAG) return runFirstDecode(argv[2], argv[3], argv[4]);
    std::vector<std::unique_ptr<Input>> inputs;
    const auto registerBenchmarks = [&] {
        inputs = gatherInputs();
        for (const auto& input : inputs) {
            for (const Decoder decoder : {Decoder::ours, Decoder::giflib}) {
                const std::string suffix = "/" + input->name + "/" + decoderName(decoder);
                benchmark::RegisterBenchmark(("loop" + suffix).c_str(), decodeInLoop, input.get(),
                                             decoder)
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark(("first" + suffix).c_str(), decodeFirstInProcess,
                                             input.get(), decoder)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Repetitions(FIRST_DECODE_SAMPLES);
            }
        }
    };
    return runBenchmarks(argc, argv, registerBenchmarks, iterationTime, printTable);
}
