// Frame composition time: gifDisplayer::buildFrames composing every frame of a stream parsed once
// beforehand, for the corpus files and generated 1920 x 1080 images of bench/benchInputs.h, at
// scale 1 and 2. Beside each, in the same run, two floors over the same output: a palette lookup
// writing as many pixels as the frame surfaces hold, and one memcpy of every finished frame
// surface, both into memory touched beforehand. After the runs a table gives, per input and scale,
// the three times and the ratio the composition is held to: compose over (lookup + memcpy) at scale
// 1, compose over memcpy at scale 2.
//
// Every compose iteration makes its surfaces afresh, as opening a file does, so first-touch page
// faults are part of it; releasing them between iterations is not timed.
//
// Run: build-release/bench/tessaview-bench-compose [Google Benchmark flags]. It repeats each run
// five times and reports medians unless --benchmark_repetitions says otherwise; corpus files come
// from $TESSAVIEW_CORPUS/real, else ../shared/corpus/real beside the project, and are skipped
// when absent.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchInputs.h"
#include "bench/benchSupport.h"
#include "display/gifDisplayer.h"
#include "platform/surface.h"

namespace {

constexpr int32_t SCALES[] = {1, 2};

// ---- inputs ----

// One stream, parsed and decoded once; every benchmark composes from this model.
struct Input {
    std::string name;
    gifDisplayer parsed;
};

// The input parsed from `bytes`; null, with a reason on standard error, when the parser refuses
// it or it holds no raster.
std::unique_ptr<Input> parse(std::string name, const std::vector<uint8_t>& bytes) {
    auto input = std::make_unique<Input>();
    input->name = std::move(name);
    const int32_t result =
        input->parsed.parseStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (result != 1 || input->parsed.decodedRasters.empty()) {
        std::fprintf(stderr, "%s: our parser refused it; not benchmarked\n", input->name.c_str());
        return nullptr;
    }
    return input;
}

std::vector<std::unique_ptr<Input>> gatherInputs() {
    std::vector<std::unique_ptr<Input>> inputs;
    const auto add = [&](std::string name, const std::vector<uint8_t>& bytes) {
        if (auto input = parse(std::move(name), bytes)) inputs.push_back(std::move(input));
    };
    for (const BenchStream& stream : benchStreams()) add(stream.name, stream.bytes);
    return inputs;
}

// ---- surfaces ----

// The target an image opens on: a window surface of the scaled logical screen showing a
// picture, every pixel written as a painted window's are.
class Target {
public:
    Target(const gifDisplayer& gif, int32_t scale)
        : width_(int64_t{scale} * gif.screenWidth),
          height_(int64_t{scale} * gif.screenHeight),
          window_(width_, height_) {
        BitmapHandle picture = createBitmap(width_, height_);
        DcHandle dc = createMemoryDc();
        const SavedObject saved = selectObject(dc.get(), picture.get());
        const PixelRows pixels = writeOutPixels(dc.get());
        for (int64_t y = 0; y < pixels.height; ++y) {
            for (int64_t x = 0; x < pixels.width; ++x) {
                pixels.row(y)[x] = 0xFF000000u | static_cast<Pixel>((x ^ y) * 0x010203);
            }
        }
        bitBlt(window_.dc(), 0, 0, width_, height_, dc.get(), 0, 0);
        selectObject(dc.get(), saved);
        deleteDc(dc);
        deleteObject(picture);
    }
    DeviceContext* dc() const { return window_.dc(); }

private:
    int64_t width_;
    int64_t height_;
    WindowSurface window_;
};

// Releases the frame surfaces and the backdrop that buildFrames made, as closing the image does.
void releaseSurfaces(gifDisplayer& gif) {
    for (size_t i = 0; i < gifDisplayer::FRAME_SLOTS; ++i) {
        selectObject(gif.frameDcs[i].get(), gif.frameSavedObjects[i]);
        gif.frameSavedObjects[i] = nullptr;
        deleteDc(gif.frameDcs[i]);
        deleteObject(gif.frameBitmaps[i]);
    }
    selectObject(gif.backdropDc.get(), gif.backdropSavedObject);
    gif.backdropSavedObject = nullptr;
    deleteDc(gif.backdropDc);
    deleteObject(gif.backdropBitmap);
}

// Composes every frame of `gif` at `scale` on `target`.
int32_t compose(gifDisplayer& gif, int32_t scale, const Target& target) {
    gif.targetDc = target.dc();
    gif.scale = scale;
    gif.originX = 0;
    gif.originY = 0;
    return gif.buildFrames(1);
}

// The pixels of every frame surface that composition makes of `gif` at `scale`.
uint64_t outputPixels(const gifDisplayer& gif, int32_t scale) {
    const uint64_t frames = std::min<size_t>(gif.decodedRasters.size(), gifDisplayer::FRAME_SLOTS);
    return frames * uint64_t(scale) * uint64_t(scale) * gif.screenWidth * gif.screenHeight;
}

// Memory of `count` values, every page written once so that the floors pay no first touch.
template <typename T>
std::unique_ptr<T[]> touchedArray(uint64_t count) {
    auto array = std::make_unique_for_overwrite<T[]>(count);
    std::memset(array.get(), 0x5A, count * sizeof(T));
    return array;
}

// ---- the benchmarks ----

void setOutputBytes(benchmark::State& state, uint64_t pixels) {
    state.SetBytesProcessed(static_cast<int64_t>(pixels * sizeof(Pixel) * state.iterations()));
}

void composeFrames(benchmark::State& state, Input* input, int32_t scale) {
    gifDisplayer& gif = input->parsed;
    std::unique_ptr<Target> target;
    for ([[maybe_unused]] auto _ : state) {
        state.PauseTiming();
        releaseSurfaces(gif);
        target.reset();
        target = std::make_unique<Target>(gif, scale);
        state.ResumeTiming();
        if (compose(gif, scale, *target) != 1) {
            state.SkipWithError("buildFrames failed");
            break;
        }
    }
    releaseSurfaces(gif);
    setOutputBytes(state, outputPixels(gif, scale));
}

// dst[i] = palette[src[i]] over as many pixels as the frame surfaces hold; the indices are the
// decoded rasters, one after another, repeated to that length.
void lookupFloor(benchmark::State& state, Input* input, int32_t scale) {
    const gifDisplayer& gif = input->parsed;
    const uint64_t count = outputPixels(gif, scale);
    auto indexes = touchedArray<uint8_t>(count);
    uint64_t filled = 0;
    for (bool progress = true; filled < count && progress;) {
        progress = false;
        for (const auto& raster : gif.decodedRasters) {
            const uint64_t n = std::min<uint64_t>(raster.size(), count - filled);
            std::memcpy(indexes.get() + filled, raster.data(), n);
            filled += n;
            progress = progress || n > 0;
        }
    }
    std::array<Pixel, 256> palette;
    for (size_t i = 0; i < palette.size(); ++i) {
        const RgbTriple& entry = gif.globalColorTable[i];
        palette[i] = pixelOfColor(rgbColor(entry.red, entry.green, entry.blue));
    }
    auto out = touchedArray<Pixel>(count);
    for ([[maybe_unused]] auto _ : state) {
        const uint8_t* src = indexes.get();
        Pixel* dst = out.get();
        for (uint64_t i = 0; i < count; ++i) dst[i] = palette[src[i]];
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    setOutputBytes(state, count);
}

// One memcpy of every frame surface composed at `scale`, into memory touched beforehand.
void memcpyFloor(benchmark::State& state, Input* input, int32_t scale) {
    gifDisplayer& gif = input->parsed;
    const Target target(gif, scale);
    compose(gif, scale, target);
    std::vector<PixelRows> frames;
    uint64_t total = 0;
    for (int32_t i = 0; i < gif.frameCount; ++i) {
        const PixelRows pixels = writeOutPixels(gif.frameDcs[i].get());
        if (!pixels.pixels) continue;
        frames.push_back(pixels);
        total += uint64_t(pixels.width) * uint64_t(pixels.height);
    }
    auto out = touchedArray<Pixel>(total);
    for ([[maybe_unused]] auto _ : state) {
        Pixel* dst = out.get();
        for (const PixelRows& frame : frames) {
            const size_t count = size_t(frame.width) * size_t(frame.height);
            std::memcpy(dst, frame.pixels, count * sizeof(Pixel));
            dst += count;
        }
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    releaseSurfaces(gif);
    setOutputBytes(state, total);
}

// ---- the summary ----

// A run's real time in milliseconds.
double milliseconds(const benchmark::BenchmarkReporter::Run& run) {
    return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit) /
           benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond);
}

// Per input and scale, the three times and the ratio of compose to its floor.
void printTable(const MedianCollector& medians, FILE* out) {
    // Names are "<kind>/<input>/s<scale>"; the rows are "<input>/s<scale>".
    std::vector<std::string> keys;
    for (const std::string& name : medians.names()) {
        const size_t first = name.find('/');
        const size_t last = name.rfind('/');
        if (first == std::string::npos || last <= first) continue;
        const std::string key = name.substr(first + 1);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    std::fprintf(out, "\n%-24s %5s %11s %10s %10s %7s  %s\n", "input", "scale", "compose ms",
                 "lookup ms", "memcpy ms", "ratio", "(target 2)");
    for (const std::string& key : keys) {
        const double composeMs = medians.median("compose/" + key);
        const double lookupMs = medians.median("lookup/" + key);
        const double memcpyMs = medians.median("memcpy/" + key);
        const size_t slash = key.rfind('/');
        const std::string input = key.substr(0, slash);
        const int scale = std::atoi(key.c_str() + slash + 2);
        const double floor = scale == 1 ? lookupMs + memcpyMs : memcpyMs;
        const char* against = scale == 1 ? "compose/(lookup+memcpy)" : "compose/memcpy";
        std::fprintf(out, "%-24s %5d %11.3f %10.3f %10.3f ", input.c_str(), scale, composeMs,
                     lookupMs, memcpyMs);
        if (composeMs > 0 && floor > 0) {
            std::fprintf(out, "%6.2fx  %s\n", composeMs / floor, against);
        } else {
            std::fprintf(out, "%7s\n", "-");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<Input>> inputs;
    const auto registerBenchmarks = [&] {
        inputs = gatherInputs();
        using Body = void (*)(benchmark::State&, Input*, int32_t);
        constexpr std::pair<const char*, Body> KINDS[] = {
            {"compose", composeFrames}, {"lookup", lookupFloor}, {"memcpy", memcpyFloor}};
        for (const auto& input : inputs) {
            for (const int32_t scale : SCALES) {
                for (const auto& [kind, body] : KINDS) {
                    const std::string name =
                        std::string(kind) + "/" + input->name + "/s" + std::to_string(scale);
                    benchmark::RegisterBenchmark(name.c_str(), body, input.get(), scale)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
            }
        }
    };
    return runBenchmarks(argc, argv, registerBenchmarks, milliseconds, printTable);
}
