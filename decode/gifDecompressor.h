// Decoder of the variable-width LZW code stream of one GIF image into its raster of color-table
// indices, one byte per pixel, in the order the codes give them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/byteBuffer.h"
#include "platform/limits.h"
#include "platform/messageBox.h"

// The eight bytes at `bytes` as a little-endian value.
inline uint64_t loadLittleEndian64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// At least 57 bits of `data` from bit `bitPosition` on, least significant first. Bits at or past
// the end of the data read as zero; nothing outside the data is read.
inline uint64_t peekBits(const uint8_t* data, uint32_t dataSize, uint64_t bitPosition) {
    const uint64_t first = bitPosition >> 3;
    uint64_t word = 0;
    if (first + 8 <= dataSize) [[likely]] {
        word = loadLittleEndian64(data + first);
    } else {
        for (uint64_t i = first; i < dataSize && i < first + 8; ++i) {
            word |= uint64_t{data[i]} << (8 * (i - first));
        }
    }
    return word >> (bitPosition & 7);
}

// The bits a code of `codeWidth` bits keeps: codes are 16-bit values, so at most the low 16.
inline uint32_t codeMask(unsigned codeWidth) {
    return codeWidth >= 16 ? 0xFFFFu : (1u << codeWidth) - 1;
}

// One decode as a value: the raster it made and the notices it raised, which nobody has shown yet.
struct DecodedImage {
    int32_t result = 0;
    // The output buffer as the decode left it, at least `rasterSize` bytes; none when the decode
    // could not begin for want of memory.
    ByteBuffer raster;
    uint32_t rasterSize = 0;
    // Whether the buffer was obtained zero, so that past the raster only what short copies
    // scribbled on may be written; else it was left for the decode to write.
    bool obtainedZero = false;
    // Whether the decode could not begin, or ended, because its output could not grow: past its
    // raster limit, or for want of memory. A decode with more room might have gone further.
    bool ranOutOfRoom = false;
    Notices notices;
};

class gifDecompressor {
public:
    static constexpr uint32_t INITIAL_OUTPUT_CAPACITY = 10000;
    // The largest raster one decode may produce (platform/limits.h). A few kilobytes of hostile
    // codes can ask for many gigabytes; past this the growth fails as if the memory could not be
    // had.
    static constexpr uint64_t MAX_RASTER_BYTES = ::MAX_RASTER_BYTES;

    gifDecompressor();
    virtual ~gifDecompressor() = default;
    gifDecompressor(const gifDecompressor&) = delete;
    gifDecompressor& operator=(const gifDecompressor&) = delete;

    // Decodes `dataSize` bytes of LZW codes and shows the notices the decode raised. Returns 1 on
    // success, 0 on failure. Except when no output buffer can be had at all, `raster` receives the
    // output buffer (of `outputCapacity` bytes, zero past the raster) and `rasterSize` the
    // raster's length, on failure too.
    int32_t decompress(uint16_t minimumCodeSize, const uint8_t* data, uint32_t dataSize,
                       ByteBuffer& raster, uint32_t& rasterSize);
    // The same decode as a value, its notices not shown. Once `stop` is asked to stop, a decode
    // under way ends early, with result 0 and no notice of its own.
    DecodedImage decodeImage(uint16_t minimumCodeSize, const uint8_t* data, uint32_t dataSize,
                             const std::stop_token& stop = {});
    // Hands the raster of `image`, made by this decoder or any other, over as this decoder hands
    // its own over: its capacity grows to the raster, and the buffer goes out as `outputCapacity`
    // bytes, zero past the raster. False, leaving `raster` and `rasterSize` as they were, when
    // `image` holds no buffer or the buffer cannot be brought to that size.
    bool handOver(DecodedImage& image, ByteBuffer& raster, uint32_t& rasterSize);

    // Back to the between-decodes state: empty table, no output buffer held (each decode obtains
    // its own when it starts, `ready` telling whether it could).
    void reset();
    // Rebuilds the table with `rootCount` (clamped to 4..256) roots and the two reserved codes.
    void initStringTable(uint16_t rootCount);
    // Whether the output can take `needed` bytes, after growing if need be; raises a notice and
    // returns 0 when it cannot, or when `needed` passes `rasterLimit`.
    int32_t ensureOutputCapacity(uint64_t needed);

    int16_t clearCode = 0;
    int16_t endCode = 0;
    // The string table. Every string made while decoding has already been written to the output,
    // so an entry is kept as the offset of such a copy in `outputBuffer` and its length, with the
    // string's first eight bytes at hand (the whole string when it is that short); the lengths
    // live in the entries themselves. `entryCount` is the next free code; it goes on counting
    // past the entries the codes of the stream can name, which are not stored. The table holds
    // `tableEntries` of them: as many as the widest code of the streams decoded so far can name,
    // obtained by the first decode that needs them and kept.
    struct StringEntry {
        uint64_t head;  // the first bytes of the string, the first in the lowest byte
        uint32_t offset;
        uint32_t length;
    };
    struct ReleaseTable {
        void operator()(StringEntry* entries) const { ::operator delete(entries); }
    };
    std::unique_ptr<StringEntry[], ReleaseTable> stringTable;
    uint32_t tableEntries = 0;
    uint32_t entryCount = 0;
    uint16_t codeWidth = 0;
    // 64 bits wide so that data of 512 MiB and more cannot wrap it.
    uint64_t bitPosition = 0;
    // The raster being built, held only during a decode. It is obtained as large as the raster is
    // expected to be, grows ahead of need and keeps writable slack past its end; what callers see
    // is `outputCapacity`, which grows to exactly the largest raster asked for.
    ByteBuffer outputBuffer;
    uint32_t outputCapacity = INITIAL_OUTPUT_CAPACITY;
    uint32_t outputLength = 0;
    uint16_t currentCode = 0;
    uint16_t previousCode = 0;
    int32_t ready = 0;
    // The most bytes the next decode may output: MAX_RASTER_BYTES, or less when the caller
    // budgets the rasters of a whole file.
    uint64_t rasterLimit = MAX_RASTER_BYTES;
    // The raster size the next decode is expected to reach (the image's width x height), 0 when
    // unknown. Its output is obtained that large up front, so that a consistent image never grows
    // it; what the decode yields does not depend on it.
    uint64_t rasterSizeHint = 0;

private:
    class CodeLoop;
    // Whether the output buffer was obtained zero rather than left for the decode to write.
    bool outputObtainedZero = false;
    // Obtains what a decode of `dataSize` bytes of codes of `minimumCodeSize` starts with: the
    // output buffer and a table that its codes cannot outgrow. Sets `ready`.
    void obtainDecodeMemory(uint16_t minimumCodeSize, uint32_t dataSize);
    int32_t decodeCodes(uint16_t rootCount, const uint8_t* data, uint32_t dataSize,
                        const std::stop_token& stop);
    // Adds a notice to those of the decode under way.
    void raise(std::string text, std::string caption);
    // Where the output is and how much it can take once it holds `needed` bytes, if it can.
    struct OutputRoom {
        uint8_t* out;
        uint64_t room;
    };
    [[gnu::noinline]] OutputRoom growOutput(uint64_t length, uint64_t needed);
    bool growBufferTo(uint64_t needed);
    // The notices raised by the decode under way, and whether its output ran out of room.
    Notices raised_;
    bool ranOutOfRoom_ = false;
};
