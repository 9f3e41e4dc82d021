/*
 * Appends the pieces of a GIF stream to one growing byte vector, in exactly the order the calls
 * are made. The block methods return the writer itself so that calls chain, and they end in the
 * raw overloads or put16, except for the header text, which is copied straight in. Nothing checks
 * order, sizes or flags against each other, so a caller wanting a well-formed file must keep these
 * consistent, and can break them on purpose.
 */
#include "encode/gifWriter.h"

#include <algorithm>
#include <iterator>

GifWriter& GifWriter::header(std::string_view text) {
    // Appended byte by byte: g++ 12 at -O3 mistakes a range insert into the empty vector for an
    // overflow.
    std::copy(text.begin(), text.end(), std::back_inserter(bytes_));
    return *this;
}

GifWriter& GifWriter::screen(uint16_t width, uint16_t height, uint8_t packed, uint8_t background,
                             uint8_t aspect) {
    put16(width);
    put16(height);
    return raw({packed, background, aspect});
}

GifWriter& GifWriter::colorTable(std::span<const RgbTriple> table) {
    for (const RgbTriple& entry : table) raw({entry.red, entry.green, entry.blue});
    return *this;
}

// Entry 1 is (1, 254, 0x5B). Past 256 entries the index wraps in its byte and the colors repeat.
GifWriter& GifWriter::testColorTable(unsigned entries) {
    for (unsigned i = 0; i < entries; ++i) {
        raw({uint8_t(i), uint8_t(255 - i), uint8_t(i ^ 0x5A)});
    }
    return *this;
}

// blockSize is only written out: the same four data bytes follow whatever it says.
GifWriter& GifWriter::graphicControl(uint8_t packed, uint16_t delay, uint8_t transparentIndex,
                                     uint8_t introducer, uint8_t blockSize, uint8_t terminator) {
    raw({introducer, 0xF9, blockSize, packed});
    put16(delay);
    return raw({transparentIndex, terminator});
}

GifWriter& GifWriter::imageDescriptor(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                                      uint8_t packed, uint8_t separator) {
    raw({separator});
    put16(left);
    put16(top);
    put16(width);
    put16(height);
    return raw({packed});
}

GifWriter& GifWriter::minimumCodeSize(uint8_t size) {
    return raw({size});
}

// An empty payload gives only the terminator. With a chunk of 255, 600 bytes become blocks of 255,
// 255 and 90. The chunk must be 1 to 255: 0 would never advance, and a larger length does not fit
// the size byte.
GifWriter& GifWriter::subBlocks(std::span<const uint8_t> payload, unsigned chunk) {
    for (size_t at = 0; at < payload.size(); at += chunk) {
        const size_t length = std::min<size_t>(chunk, payload.size() - at);
        raw({uint8_t(length)});
        raw(payload.subspan(at, length));
    }
    return raw({0});
}

// The same minimumCode goes into the stream and to the encoder, so a decoder starts at the code
// width the data was packed with.
GifWriter& GifWriter::imageData(std::span<const uint8_t> pixels, uint8_t minimumCode,
                                LzwOptions options) {
    minimumCodeSize(minimumCode);
    return subBlocks(encodeLzw(pixels, minimumCode, options));
}

GifWriter& GifWriter::image(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                            std::span<const uint8_t> pixels, uint8_t minimumCode) {
    imageDescriptor(left, top, width, height);
    return imageData(pixels, minimumCode);
}

GifWriter& GifWriter::comment(std::string_view text) {
    raw({0x21, 0xFE});
    return subBlocks({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

GifWriter& GifWriter::plainText(std::string_view text) {
    raw({0x21, 0x01, 0x0C, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0});
    return subBlocks({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

GifWriter& GifWriter::application(std::string_view identifier, std::span<const uint8_t> data) {
    raw({0x21, 0xFF, 0x0B});
    // The size byte above promises 11 bytes, so a shorter identifier is padded with spaces and a
    // longer one cut.
    for (size_t i = 0; i < 11; ++i) raw({uint8_t(i < identifier.size() ? identifier[i] : ' ')});
    return subBlocks(data);
}

GifWriter& GifWriter::trailer() {
    return raw({0x3B});
}

GifWriter& GifWriter::raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// The span must not view this writer's own bytes, since the insert may reallocate them.
GifWriter& GifWriter::raw(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// GIF stores 16-bit values low byte first: 0x0140 is written as 0x40, 0x01.
void GifWriter::put16(uint16_t value) {
    raw({uint8_t(value & 0xFF), uint8_t(value >> 8)});
}

GifWriter gifWithGlobalTable(uint16_t width, uint16_t height, uint8_t background) {
    GifWriter gif;
    // The low three bits of 0xF7 are 7, which declares 2^(7+1) = 256 entries; the table size must
    // change with them.
    gif.header().screen(width, height, 0xF7, background).testColorTable(256);
    return gif;
}
