// Feeds arbitrary code streams to the LZW decoder: the first byte is the minimum code size, and
// two decodes run on one object so that the carried-over capacity is exercised too.
#include <cstddef>
#include <cstdint>

#include "decode/gifDecompressor.h"
#include "platform/messageBox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        setMessageBoxPresenter([](std::string_view, std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    gifDecompressor decoder;
    const uint32_t codes = static_cast<uint32_t>(size - 1);
    for (int pass = 0; pass < 2; ++pass) {
        ByteBuffer raster;
        uint32_t rasterSize = 0;
        decoder.decompress(data[0], data + 1, codes / (2 - pass), raster, rasterSize);
        if (rasterSize > raster.size()) __builtin_trap();
    }
    return 0;
}
