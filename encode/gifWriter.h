// Builds GIF streams block by block, well-formed or not, so that a test states exactly the bytes
// it needs in a few lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "decode/gifPartDefenitions.h"
#include "encode/lzwEncoder.h"

class GifWriter {
public:
    // The six header bytes, "GIF89a" unless a test wants another.
    GifWriter& header(std::string_view text = "GIF89a");
    GifWriter& screen(uint16_t width, uint16_t height, uint8_t packed = 0, uint8_t background = 0,
                      uint8_t aspect = 0);
    // The triples of `table`, as many as given.
    GifWriter& colorTable(std::span<const RgbTriple> table);
    // A table of `entries` triples (r, g, b) = (i, 255 - i, i ^ 0x5A), distinct for every index.
    GifWriter& testColorTable(unsigned entries);
    GifWriter& graphicControl(uint8_t packed, uint16_t delay = 0, uint8_t transparentIndex = 0,
                              uint8_t introducer = 0x21, uint8_t blockSize = 4,
                              uint8_t terminator = 0);
    GifWriter& imageDescriptor(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                               uint8_t packed = 0, uint8_t separator = 0x2C);
    GifWriter& minimumCodeSize(uint8_t size);
    // `payload` cut into sub-blocks of at most `chunk` bytes, then the zero size byte.
    GifWriter& subBlocks(std::span<const uint8_t> payload, unsigned chunk = 255);
    // The code-size byte and the LZW stream of `pixels` in sub-blocks.
    GifWriter& imageData(std::span<const uint8_t> pixels, uint8_t minimumCode = 8,
                         LzwOptions options = {});
    // A whole image: descriptor (no local table) and its data.
    GifWriter& image(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                     std::span<const uint8_t> pixels, uint8_t minimumCode = 8);
    GifWriter& comment(std::string_view text);
    GifWriter& plainText(std::string_view text);
    GifWriter& application(std::string_view identifier, std::span<const uint8_t> data);
    GifWriter& trailer();
    GifWriter& raw(std::initializer_list<uint8_t> bytes);
    GifWriter& raw(std::span<const uint8_t> bytes);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    void put16(uint16_t value);
    std::vector<uint8_t> bytes_;
};

// Header and a screen of `width` × `height` with a global table of 256 test colors.
GifWriter gifWithGlobalTable(uint16_t width, uint16_t height, uint8_t background = 0);
