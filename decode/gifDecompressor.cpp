#include "decode/gifDecompressor.h"

#include <algorithm>
#include <string>

#include "platform/messageBox.h"

namespace {

// Bytes past the writable end of the output that short copies may scribble on; they are zeroed
// again before the buffer is handed over.
constexpr size_t OUTPUT_SLACK = 32;
constexpr uint32_t SHORT_COPY = 16;

uint16_t rootCountFor(uint16_t minimumCodeSize) {
    return minimumCodeSize >= 2 && minimumCodeSize <= 7 ? uint16_t(1u << minimumCodeSize) : 256;
}

// The code width grows by one when the entry count reaches one of these.
bool widensAt(uint32_t entryCount) {
    return entryCount >= 4 && entryCount <= 2048 && (entryCount & (entryCount - 1)) == 0;
}

// Copies `length` bytes from `from` to `to` within `out`, where the source ends at or before the
// destination begins. Short strings move as one fixed-size block, which the slack makes safe.
inline void copyEarlierString(uint8_t* out, uint64_t from, uint64_t to, uint32_t length) {
    if (length <= SHORT_COPY) {
        std::memmove(out + to, out + from, SHORT_COPY);
    } else {
        std::memcpy(out + to, out + from, length);
    }
}

}  // namespace

gifDecompressor::gifDecompressor()
    : stringTable(std::make_unique_for_overwrite<uint32_t[]>(NAMEABLE_ENTRIES)),
      stringLengths(std::make_unique_for_overwrite<uint32_t[]>(NAMEABLE_ENTRIES)) {
    reset();
}

void gifDecompressor::reset() {
    ready = 1;
    entryCount = 0;
    outputLength = 0;
    bitPosition = 0;
    currentCode = 0;
    previousCode = 0;
    outputBuffer = ByteBuffer{};
    outputBuffer = ByteBuffer::zeroed(outputCapacity, OUTPUT_SLACK);
    if (!outputBuffer) ready = 0;
}

void gifDecompressor::initStringTable(uint16_t rootCount) {
    const uint16_t roots = std::clamp<uint16_t>(rootCount, 4, 256);
    clearCode = static_cast<int16_t>(roots);
    endCode = static_cast<int16_t>(roots + 1);
    entryCount = roots + 2u;
}

int32_t gifDecompressor::ensureOutputCapacity(uint64_t needed) {
    if (needed > rasterLimit || !growBufferTo(needed)) {
        showMessageBox("failed - could not reallocate enough memory", "gifDecompressor");
        return 0;
    }
    outputCapacity = static_cast<uint32_t>(std::max<uint64_t>(outputCapacity, needed));
    return 1;
}

bool gifDecompressor::growBufferTo(uint64_t needed) {
    if (needed <= outputBuffer.size()) return true;
    const uint64_t room =
        std::min(std::max(needed, uint64_t{outputBuffer.size()} * 2), rasterLimit);
    ByteBuffer grown = ByteBuffer::zeroed(room, OUTPUT_SLACK);
    if (!grown) return false;
    std::memcpy(grown.data(), outputBuffer.data(), outputLength);
    outputBuffer = std::move(grown);
    return true;
}

int32_t gifDecompressor::decompress(uint16_t minimumCodeSize, const uint8_t* data,
                                    uint32_t dataSize, ByteBuffer& raster, uint32_t& rasterSize) {
    reset();
    if (ready != 1) {
        showMessageBox("failed to init string table", "gifDecompressor");
        reset();
        return 0;
    }
    const uint16_t rootCount = rootCountFor(minimumCodeSize);
    initStringTable(rootCount);
    codeWidth = static_cast<uint16_t>(minimumCodeSize + 1);
    const int32_t result = decodeCodes(rootCount, data, dataSize);
    handOver(raster, rasterSize);
    reset();
    return result;
}

void gifDecompressor::handOver(ByteBuffer& raster, uint32_t& rasterSize) {
    outputCapacity = std::max(outputCapacity, outputLength);
    const size_t dirtyEnd =
        std::min(outputBuffer.size() + OUTPUT_SLACK, size_t{outputLength} + OUTPUT_SLACK);
    std::memset(outputBuffer.data() + outputLength, 0, dirtyEnd - outputLength);
    raster = std::move(outputBuffer);
    raster.shrinkTo(outputCapacity);
    rasterSize = outputLength;
}

// The code loop. Its state lives in locals so that the compiler can keep it in registers across
// the byte stores into the output; the fields are written back once the loop ends.
int32_t gifDecompressor::decodeCodes(uint16_t rootCount, const uint8_t* data, uint32_t dataSize) {
    const uint64_t bitEnd = uint64_t{dataSize} * 8;
    const uint16_t firstWidth = codeWidth;
    const uint32_t roots = rootCount;
    const uint32_t clear = static_cast<uint16_t>(clearCode);
    const uint32_t end = static_cast<uint16_t>(endCode);
    uint32_t* const offsets = stringTable.get();
    uint32_t* const lengths = stringLengths.get();

    uint64_t bitPos = 0;
    unsigned width = firstWidth;
    uint32_t count = entryCount;
    uint8_t* out = outputBuffer.data();
    uint64_t room = std::min<uint64_t>(outputBuffer.size(), rasterLimit);
    uint64_t outLen = 0;
    uint32_t code = 0;
    uint32_t previous = 0;
    uint64_t previousStart = 0;  // where the previous code's string was written
    uint32_t previousLength = 0;
    int32_t result = 1;
    bool stop = false;

    auto nextCode = [&] {
        code = readCode(data, dataSize, bitPos, width);
        bitPos += width;
    };
    auto lengthOf = [&](uint32_t c) { return c < roots ? 1u : lengths[c]; };
    auto makeRoom = [&](uint32_t length) {
        if (outLen + length <= room) return true;
        outputLength = static_cast<uint32_t>(outLen);
        if (!ensureOutputCapacity(outLen + length)) return false;
        out = outputBuffer.data();
        room = std::min<uint64_t>(outputBuffer.size(), rasterLimit);
        return true;
    };
    auto addEntry = [&](uint64_t start, uint32_t length) {
        if (count < NAMEABLE_ENTRIES) {
            offsets[count] = static_cast<uint32_t>(start);
            lengths[count] = length;
        }
        ++count;
    };
    // Writes the string of a code that has one; the caller has made room for it.
    auto emit = [&](uint32_t c, uint32_t length) {
        if (c < roots) {
            out[outLen] = static_cast<uint8_t>(c);
        } else {
            copyEarlierString(out, offsets[c], outLen, length);
        }
        previousStart = outLen;
        previousLength = length;
        outLen += length;
    };
    // The first code of the stream or after a clear code: clear codes rebuild the table, the end
    // code stops, any other code must have a string and is output without making an entry.
    auto restart = [&] {
        while (code == clear) {
            count = roots + 2;
            width = firstWidth;
            nextCode();
        }
        if (code == end) {
            stop = true;
        } else if (code >= count || !makeRoom(1)) {
            result = 0;
            stop = true;
        } else {
            emit(code, 1);
            previous = code;
        }
    };

    nextCode();
    restart();
    if (!stop) {
        do {
            nextCode();
            if (code == clear) {
                restart();
                continue;
            }
            if (code == end) {
                stop = true;
                continue;
            }
            if (code < count) {
                const uint32_t length = lengthOf(code);
                if (!makeRoom(length)) {
                    result = 0;
                    stop = true;
                } else {
                    const uint64_t start = previousStart;
                    const uint32_t grownLength = previousLength + 1;
                    emit(code, length);
                    if (previous >= count) {
                        result = 0;
                        stop = true;
                    } else {
                        // The previous string followed by this one's first byte, as just written.
                        addEntry(start, grownLength);
                        previous = code;
                    }
                }
            } else if (previous >= count) {
                showMessageBox(std::to_string(previous), "gifDecompressor - error - no string at:");
                result = 0;
                stop = true;
            } else {
                // The code being defined: the previous string followed by its own first byte.
                const uint32_t grownLength = previousLength + 1;
                const uint64_t start = outLen;
                addEntry(start, grownLength);
                previous = code;
                if (!makeRoom(grownLength)) {
                    result = 0;
                    stop = true;
                } else {
                    copyEarlierString(out, previousStart, start, previousLength);
                    out[start + previousLength] = out[previousStart];
                    previousStart = start;
                    previousLength = grownLength;
                    outLen += grownLength;
                }
            }
            if (widensAt(count)) ++width;
        } while (!stop && bitPos < bitEnd);
    }

    entryCount = count;
    codeWidth = static_cast<uint16_t>(width);
    bitPosition = bitPos;
    currentCode = static_cast<uint16_t>(code);
    previousCode = static_cast<uint16_t>(previous);
    outputLength = static_cast<uint32_t>(outLen);
    return result;
}
