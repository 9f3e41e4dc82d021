// The streams the benchmarks run on: the larger corpus files (and the smallest, whose cost is all
// fixed), and six 1920 x 1080 images that ../shared/corpus/make-bench-gifs.sh writes with
// ImageMagick into the build tree (`./build.sh bench` runs it first): noise, a smooth gradient and
// a photo-like plasma, each of one frame and of eight.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct BenchStream {
    std::string name;
    std::filesystem::path file;
    std::vector<uint8_t> bytes;
};

// The corpus files present, then the generated images present; each missing one (or the whole
// corpus, or every generated image) is reported on standard error and skipped.
std::vector<BenchStream> benchStreams();
