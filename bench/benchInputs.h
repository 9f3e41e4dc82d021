// The streams both benchmarks run on: the larger corpus files, and four 1920 x 1080 images made at
// start-up with giflib's encoder (noise and a smooth gradient, one frame and eight).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchStream {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The corpus files present (each missing one, or the whole corpus, is reported on standard error
// and skipped), then the generated images.
std::vector<BenchStream> benchStreams();
