// Decode throughput, in decoded megapixels per second, of gifReader::parseStream against giflib's
// DGifSlurp on the same bytes in the same run: the larger corpus files and four images made at
// start-up with giflib's encoder. Every iteration decodes a whole stream from memory to indices.
// After the runs a table gives both rates per input, their ratio and the ratios' geometric mean.
//
// Run: build-release/bench/tessaview-bench-decode [Google Benchmark flags]. It repeats each run
// five times and reports medians unless --benchmark_repetitions says otherwise; corpus files come
// from $TESSAVIEW_CORPUS/real, else ../shared/corpus/real beside the project, and are skipped
// when absent.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/benchInputs.h"
#include "bench/benchSupport.h"
#include "decode/gifReader.h"

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;  // the whole stream, for our parser
    // For giflib: the blocks our parser reads (it stops after MAX_FRAMES blocks) and a trailer,
    // so that both decode the same images.
    std::vector<uint8_t> giflibBytes;
};

// ---- giflib, reading from and writing to memory ----

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int readFromMemory(GifFileType* gif, GifByteType* into, int wanted) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const size_t count =
        std::min(static_cast<size_t>(std::max(wanted, 0)), reader->size - reader->position);
    std::memcpy(into, reader->data + reader->position, count);
    reader->position += count;
    return static_cast<int>(count);
}

struct Decoded {
    bool ok = false;
    std::vector<std::vector<uint8_t>> rasters;
};

Decoded decodeWithGiflib(const std::vector<uint8_t>& bytes) {
    Decoded decoded;
    MemoryReader reader{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
    if (gif == nullptr) return decoded;
    decoded.ok = DGifSlurp(gif) == GIF_OK;
    for (int i = 0; decoded.ok && i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const auto* bits = image.RasterBits;
        decoded.rasters.emplace_back(
            bits, bits + size_t(image.ImageDesc.Width) * size_t(image.ImageDesc.Height));
    }
    DGifCloseFile(gif, &error);
    return decoded;
}

Decoded decodeWithOurs(const std::vector<uint8_t>& bytes, uint32_t* bytesRead) {
    Decoded decoded;
    gifReader reader;
    decoded.ok = reader.parseStream(bytes.data(), static_cast<uint32_t>(bytes.size())) == 1;
    for (size_t k = 0; k < reader.decodedRasters.size(); ++k) {
        const uint8_t* raster = reader.decodedRasters[k].data();
        decoded.rasters.emplace_back(raster, raster + reader.decodedSizes[k]);
    }
    *bytesRead = reader.readPosition;
    return decoded;
}

// ---- inputs ----

// Decodes `input` once with both and fills in giflib's bytes; false, with a reason on standard
// error, when either fails or they disagree, in which case the input is not benchmarked.
bool prepare(Input& input) {
    uint32_t bytesRead = 0;
    const Decoded ours = decodeWithOurs(input.bytes, &bytesRead);
    if (!ours.ok) {
        std::fprintf(stderr, "%s: our parser refused it; not benchmarked\n", input.name.c_str());
        return false;
    }
    input.giflibBytes = input.bytes;
    if (bytesRead < input.bytes.size()) {
        input.giflibBytes.resize(bytesRead);
        input.giflibBytes.push_back(0x3B);
    }
    const Decoded theirs = decodeWithGiflib(input.giflibBytes);
    if (!theirs.ok) {
        std::fprintf(stderr, "%s: giflib refused it; not benchmarked\n", input.name.c_str());
        return false;
    }
    if (ours.rasters != theirs.rasters) {
        std::fprintf(stderr, "%s: the decoders disagree (%zu and %zu images); not benchmarked\n",
                     input.name.c_str(), ours.rasters.size(), theirs.rasters.size());
        return false;
    }
    if (bytesRead < input.bytes.size()) {
        std::fprintf(stderr, "%s: both decode the first %zu images (%u of %zu bytes)\n",
                     input.name.c_str(), ours.rasters.size(), bytesRead, input.bytes.size());
    }
    return true;
}

std::vector<std::unique_ptr<Input>> gatherInputs() {
    std::vector<std::unique_ptr<Input>> inputs;
    for (BenchStream& stream : benchStreams()) {
        inputs.push_back(std::make_unique<Input>(Input{stream.name, std::move(stream.bytes), {}}));
    }
    std::erase_if(inputs, [](const auto& input) { return !prepare(*input); });
    return inputs;
}

// ---- the benchmarks ----

// The counter "pixels", as a rate: decoded pixels per second.
void setPixelRate(benchmark::State& state, uint64_t pixels) {
    state.counters["pixels"] =
        benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
}

void decodeOurs(benchmark::State& state, const Input* input) {
    const auto size = static_cast<uint32_t>(input->bytes.size());
    uint64_t pixels = 0;
    for ([[maybe_unused]] auto _ : state) {
        gifReader reader;
        const int32_t result = reader.parseStream(input->bytes.data(), size);
        if (result != 1) {
            state.SkipWithError("parseStream failed");
            break;
        }
        for (const uint32_t rasterSize : reader.decodedSizes) pixels += rasterSize;
    }
    setPixelRate(state, pixels);
}

void decodeGiflib(benchmark::State& state, const Input* input) {
    uint64_t pixels = 0;
    for ([[maybe_unused]] auto _ : state) {
        MemoryReader reader{input->giflibBytes.data(), input->giflibBytes.size(), 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
        if (gif == nullptr) {
            state.SkipWithError("DGifOpen failed");
            break;
        }
        const int result = DGifSlurp(gif);
        for (int i = 0; i < gif->ImageCount; ++i) {
            const GifImageDesc& descriptor = gif->SavedImages[i].ImageDesc;
            pixels += uint64_t(descriptor.Width) * uint64_t(descriptor.Height);
        }
        DGifCloseFile(gif, &error);
        if (result != GIF_OK) {
            state.SkipWithError("DGifSlurp failed");
            break;
        }
    }
    setPixelRate(state, pixels);
}

// ---- the summary ----

// A run's pixel rate.
double pixelRate(const benchmark::BenchmarkReporter::Run& run) {
    const auto counter = run.counters.find("pixels");
    return counter == run.counters.end() ? 0 : counter->second.value;
}

// Both rates per input, their ratio and the ratios' geometric mean.
void printTable(const MedianCollector& medians, FILE* out) {
    std::fprintf(out, "\n%-24s %12s %12s %8s\n", "file", "ours MP/s", "giflib MP/s", "ratio");
    double logSum = 0;
    int count = 0;
    std::set<std::string> done;
    for (const std::string& name : medians.names()) {
        // Names are "decode/<input>/<decoder>"; a row per input, in the order they ran.
        const size_t first = name.find('/');
        const size_t last = name.rfind('/');
        const std::string input = name.substr(first + 1, last - first - 1);
        if (!done.insert(input).second) continue;
        const double oursRate = medians.median("decode/" + input + "/ours") / 1e6;
        const double giflibRate = medians.median("decode/" + input + "/giflib") / 1e6;
        if (oursRate <= 0 || giflibRate <= 0) continue;
        const double ratio = oursRate / giflibRate;
        std::fprintf(out, "%-24s %12.1f %12.1f %7.2fx\n", input.c_str(), oursRate, giflibRate,
                     ratio);
        logSum += std::log(ratio);
        ++count;
    }
    if (count > 0) {
        std::fprintf(out, "%-24s %12s %12s %7.2fx\n", "geometric mean", "", "",
                     std::exp(logSum / count));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<Input>> inputs;
    const auto registerBenchmarks = [&] {
        inputs = gatherInputs();
        for (const auto& input : inputs) {
            benchmark::RegisterBenchmark(("decode/" + input->name + "/ours").c_str(), decodeOurs,
                                         input.get())
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("decode/" + input->name + "/giflib").c_str(),
                                         decodeGiflib, input.get())
                ->Unit(benchmark::kMillisecond);
        }
    };
    return runBenchmarks(argc, argv, registerBenchmarks, pixelRate, printTable);
}
