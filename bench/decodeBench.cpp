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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/benchInputs.h"
#include "decode/gifReader.h"
#include "platform/messageBox.h"

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;  // the whole stream, for our parser
    // For giflib: the blocks our parser reads (it stops after MAX_FRAMES blocks) and a trailer,
    // so that both decode the same images.
    std::vector<uint8_t> giflibBytes;
};

// Notices raised while benchmarking; they are counted, not shown, so that they cost nothing.
size_t noticeCount = 0;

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

// Passes every report on to the display reporter that the flags chose, and keeps each run's pixel
// rate by input and decoder: the median when repetitions give one, else the median of the runs.
class RateCollector : public benchmark::BenchmarkReporter {
public:
    explicit RateCollector(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto counter = run.counters.find("pixels");
            if (counter == run.counters.end()) continue;
            // Names are "decode/<input>/<decoder>".
            const std::string& name = run.run_name.function_name;
            const size_t first = name.find('/');
            const size_t last = name.rfind('/');
            if (first == std::string::npos || last <= first) continue;
            const std::string input = name.substr(first + 1, last - first - 1);
            const std::string decoder = name.substr(last + 1);
            if (std::find(order_.begin(), order_.end(), input) == order_.end()) {
                order_.push_back(input);
            }
            Rates& rates = rates_[input][decoder];
            if (run.run_type == Run::RT_Iteration) {
                rates.runs.push_back(counter->second.value);
            } else if (run.aggregate_name == "median") {
                rates.median = counter->second.value;
            }
        }
        display_->ReportRuns(runs);
    }

    void Finalize() override { display_->Finalize(); }

    // The table goes after the console report; after JSON or CSV it goes to standard error, to
    // leave standard output parseable.
    void printTable() const {
        if (order_.empty()) return;
        FILE* out = dynamic_cast<benchmark::ConsoleReporter*>(display_) ? stdout : stderr;
        std::fflush(stdout);
        std::fprintf(out, "\n%-24s %12s %12s %8s\n", "file", "ours MP/s", "giflib MP/s", "ratio");
        double logSum = 0;
        int count = 0;
        for (const std::string& input : order_) {
            const auto& decoders = rates_.at(input);
            const auto ours = decoders.find("ours");
            const auto giflib = decoders.find("giflib");
            if (ours == decoders.end() || giflib == decoders.end()) continue;
            const double oursRate = ours->second.rate() / 1e6;
            const double giflibRate = giflib->second.rate() / 1e6;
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
        std::fflush(out);
    }

private:
    struct Rates {
        std::optional<double> median;
        std::vector<double> runs;
        double rate() const {
            if (median) return *median;
            if (runs.empty()) return 0;
            std::vector<double> sorted = runs;
            std::sort(sorted.begin(), sorted.end());
            const size_t middle = sorted.size() / 2;
            return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
        }
    };
    benchmark::BenchmarkReporter* display_;
    std::vector<std::string> order_;
    std::map<std::string, std::map<std::string, Rates>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults first, so that the same flags given on the command line win.
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregatesOnly = "--benchmark_display_aggregates_only=true";
    std::vector<char*> args{argv[0], repetitions.data(), aggregatesOnly.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    setMessageBoxPresenter([](std::string_view, std::string_view) { ++noticeCount; });
    const std::vector<std::unique_ptr<Input>> inputs = gatherInputs();
    for (const auto& input : inputs) {
        benchmark::RegisterBenchmark(("decode/" + input->name + "/ours").c_str(), decodeOurs,
                                     input.get())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + input->name + "/giflib").c_str(), decodeGiflib,
                                     input.get())
            ->Unit(benchmark::kMillisecond);
    }

    // The flags' display reporter; the library owns it.
    RateCollector reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable();
    if (noticeCount > 0) std::fprintf(stderr, "%zu notices were raised\n", noticeCount);
    benchmark::Shutdown();
    return 0;
}
