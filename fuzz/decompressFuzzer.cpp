// Feeds arbitrary code streams to the LZW decoder alone: the first byte is the minimum code size,
// the rest the data. Two decodes run on one object (the first on half the data) so that the
// carried-over capacity is exercised too.
#include <cstddef>
#include <cstdint>

#include "decode/gifDecompressor.h"
#include "tests/support/messageRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    MessageRecorder notices;
    gifDecompressor decoder;
    const uint32_t codes = static_cast<uint32_t>(size - 1);
    for (int pass = 0; pass < 2; ++pass) {
        ByteBuffer raster;
        uint32_t rasterSize = 0;
        decoder.decompress(data[0], data + 1, codes / (2 - pass), raster, rasterSize);
        if (rasterSize > raster.size()) __builtin_trap();
        if (rasterSize > gifDecompressor::MAX_RASTER_BYTES) __builtin_trap();
    }
    return 0;
}
