// An LZW encoder that speaks the decoder's dialect for any minimum code size: the root count and
// the code-width rule follow the decoder, so every stream it writes decodes to its pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct LzwOptions {
    bool leadingClear = true;   // start with a clear code
    bool endCode = true;        // finish with the end-of-information code
    bool clearWhenFull = true;  // clear once 4096 entries exist; otherwise stop adding entries
};

// For minimum code sizes 0 and 1 (whose codes are too narrow for table codes) each pixel becomes
// one root code and no clear or end code is written; pixels must fit the code width.
std::vector<uint8_t> encodeLzw(std::span<const uint8_t> pixels, unsigned minimumCodeSize,
                               LzwOptions options = {});

// Packs codes least significant bit first, each with its own width.
class BitPacker {
public:
    void put(uint32_t code, unsigned width);
    std::vector<uint8_t> finish();

private:
    std::vector<uint8_t> bytes_;
    uint64_t pending_ = 0;
    unsigned pendingBits_ = 0;
};
