/*
 * Builds streams in which a few bytes stand for many pixels. encodeRun writes the LZW codes
 * directly instead of compressing real pixels, addRun wraps them in a frame and addDot adds the
 * smallest frame there is. hostileGifs combines these after a global table and closes each stream
 * with its trailer.
 */
#include "tests/support/hostileGifs.h"

#include "encode/gifWriter.h"
#include "encode/lzwEncoder.h"

namespace {

constexpr uint32_t CLEAR = 256;
constexpr uint32_t END = 257;
constexpr uint32_t TABLE_SIZE = 4096;

// The one-pixel image at the top-left corner, of index 0.
void addDot(GifWriter& gif) {
    gif.graphicControl(0).image(0, 0, 1, 1, std::vector<uint8_t>{0});
}

void addRun(GifWriter& gif, uint16_t width, uint16_t height) {
    gif.graphicControl(0).imageDescriptor(0, 0, width, height);
    gif.minimumCodeSize(8).subBlocks(encodeRun(7, uint64_t{width} * height));
}

}  // namespace

// For a count of 6 the codes are clear, color, 258 (two pixels), 259 (three) and end. For 7 the
// next run of four would overshoot, so a clear and a single color follow 259. At least one pixel
// is written, even for a count of 0.
std::vector<uint8_t> encodeRun(uint8_t color, uint64_t count) {
    BitPacker packer;
    unsigned width = 9;
    uint32_t entries = 0;
    uint64_t written = 0;
    uint64_t runLength = 0;
    // The decoder's width rule: one bit more when the entry count reaches 512, 1024 and 2048.
    auto restart = [&] {
        // The clear still goes out at the old width; only the codes after it use 9 bits.
        packer.put(CLEAR, width);
        width = 9;
        entries = 258;
        packer.put(color, width);
        written += 1;
        runLength = 1;
    };
    restart();
    while (written < count) {
        if (entries == TABLE_SIZE || written + runLength + 1 > count) {
            restart();
            continue;
        }
        // The code of the entry being defined: the run so far and one more of its byte.
        packer.put(entries, width);
        ++runLength;
        written += runLength;
        ++entries;
        // Code 511 is the last of 9 bits; the count is then 512 and the next code takes 10. The
        // width stays at 12 until the table is full.
        if (entries == 1u << width && width < 12) ++width;
    }
    packer.put(END, width);
    return packer.finish();
}

std::vector<HostileGif> hostileGifs() {
    std::vector<HostileGif> gifs;
    {
        GifWriter gif = gifWithGlobalTable(2048, 2048);
        for (int i = 0; i < 63; ++i) addDot(gif);
        gifs.push_back({"screen-2048", gif.trailer().bytes()});
    }
    {
        GifWriter gif = gifWithGlobalTable(1024, 1024);
        for (int i = 0; i < 63; ++i) addRun(gif, 1024, 1024);
        gifs.push_back({"screen-1024", gif.trailer().bytes()});
    }
    {
        GifWriter gif = gifWithGlobalTable(16, 16);
        for (int i = 0; i < 3; ++i) addRun(gif, 8192, 8192);
        gifs.push_back({"rasters", gif.trailer().bytes()});
    }
    {
        GifWriter gif = gifWithGlobalTable(1024, 1024);
        addRun(gif, 8192, 8192);
        addRun(gif, 8192, 8000);
        for (int i = 0; i < 61; ++i) addDot(gif);
        gifs.push_back({"rasters-and-surfaces", gif.trailer().bytes()});
    }
    {
        GifWriter gif = gifWithGlobalTable(1, 1);
        for (int i = 0; i < 20000; ++i) gif.image(0, 0, 1, 1, std::vector<uint8_t>{0});
        gifs.push_back({"dots-stored", gif.trailer().bytes(), true});
    }
    {
        GifWriter gif = gifWithGlobalTable(2048, 2048);
        for (int i = 0; i < 5000; ++i) addDot(gif);
        gifs.push_back({"screen-2048-stored", gif.trailer().bytes(), true});
    }
    {
        GifWriter gif = gifWithGlobalTable(1, 1);
        for (int i = 0; i < 5000; ++i) {
            gif.imageDescriptor(0, 0, 8192, 8192).minimumCodeSize(8);
            // The data holds one pixel, three codes of 9 bits, against the 67108864 that the
            // descriptor claims.
            gif.subBlocks(encodeRun(0, 1));
        }
        gifs.push_back({"claims-stored", gif.trailer().bytes(), true});
    }
    return gifs;
}
