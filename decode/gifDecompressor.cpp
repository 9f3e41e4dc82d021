#include "decode/gifDecompressor.h"

#include <algorithm>
#include <string>

#include "platform/messageBox.h"

namespace {

// Bytes past the writable end of the output that short copies may scribble on; they are zeroed
// again before the buffer is handed over.
constexpr size_t OUTPUT_SLACK = 32;
constexpr uint32_t BLOCK_COPY = 16;
constexpr uint32_t LONG_COPY = 128;
constexpr uint32_t HEAD_BYTES = 8;

uint16_t rootCountFor(uint16_t minimumCodeSize) {
    return static_cast<uint16_t>(
        minimumCodeSize >= 2 && minimumCodeSize <= 7 ? 1u << minimumCodeSize : 256u);
}

// Copies `length` bytes from `from` to `to` within `out`, where the source ends at or before the
// destination begins. Moderate strings move in fixed-size blocks, which the slack makes safe: a
// block may read past the source's end, but what it carries there lands past the copy's end.
inline void copyEarlierString(uint8_t* out, uint64_t from, uint64_t to, uint32_t length) {
    if (length > LONG_COPY) {
        std::memcpy(out + to, out + from, length);
        return;
    }
    for (uint32_t done = 0; done < length; done += BLOCK_COPY) {
        std::memmove(out + to + done, out + from + done, BLOCK_COPY);
    }
}

}  // namespace

gifDecompressor::gifDecompressor() {
    reset();
}

void gifDecompressor::reset() {
    entryCount = 0;
    outputLength = 0;
    bitPosition = 0;
    currentCode = 0;
    previousCode = 0;
    outputBuffer = ByteBuffer{};
}

void gifDecompressor::obtainDecodeMemory(uint16_t minimumCodeSize) {
    // The output: as large as the raster is expected to be when that is more than the capacity,
    // else (or when that much cannot be had) the capacity.
    const uint64_t expected = std::min(rasterSizeHint, rasterLimit);
    if (expected > outputCapacity) {
        outputBuffer = ByteBuffer::obtain(expected, OUTPUT_SLACK, expected);
    }
    if (!outputBuffer) outputBuffer = ByteBuffer::obtain(outputCapacity, OUTPUT_SLACK, expected);
    // The table: every code the stream can name. Codes are 12 bits at most for the minimum code
    // sizes up to 8; past those the width grows three times from minimumCodeSize + 1, and a code
    // keeps 16 bits at most.
    const uint32_t needed = 1u << std::clamp(minimumCodeSize + 4, 12, 16);
    if (tableEntries < needed) {
        stringTable.reset(static_cast<StringEntry*>(std::malloc(needed * sizeof(StringEntry))));
        tableEntries = stringTable ? needed : 0;
    }
    ready = outputBuffer && stringTable && tableEntries >= needed ? 1 : 0;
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

gifDecompressor::OutputRoom gifDecompressor::growOutput(uint64_t length, uint64_t needed) {
    outputLength = static_cast<uint32_t>(length);
    ensureOutputCapacity(needed);
    return {outputBuffer.data(), std::min<uint64_t>(outputBuffer.size(), rasterLimit)};
}

bool gifDecompressor::growBufferTo(uint64_t needed) {
    if (needed <= outputBuffer.size()) return true;
    const uint64_t room =
        std::min(std::max(needed, uint64_t{outputBuffer.size()} * 2), rasterLimit);
    return outputBuffer.grow(room);
}

int32_t gifDecompressor::decompress(uint16_t minimumCodeSize, const uint8_t* data,
                                    uint32_t dataSize, ByteBuffer& raster, uint32_t& rasterSize) {
    reset();
    obtainDecodeMemory(minimumCodeSize);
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

// The buffer goes out as `outputCapacity` bytes, zero past the raster: of what lies past it, only
// the slack this decode scribbled on and what an earlier user of the memory wrote need clearing.
void gifDecompressor::handOver(ByteBuffer& raster, uint32_t& rasterSize) {
    outputCapacity = std::max(outputCapacity, outputLength);
    outputBuffer.markWritten(size_t{outputLength} + OUTPUT_SLACK);
    raster = std::move(outputBuffer);
    raster.shrinkTo(outputCapacity);
    raster.clearFrom(outputLength);
    rasterSize = outputLength;
}

// The code loop. Its state lives in locals so that the compiler can keep it in registers across
// the byte stores into the output; the fields are written back once the loop ends.
//
// Each entry keeps the first eight bytes of its string beside its offset, so that a short string
// is written with one eight-byte store of a value already at hand, and a new entry's head is made
// from registers rather than read back from output that was just written. The previous code's
// string always ends where the output does, so only its head and length are carried; a length of
// 0 marks a previous code that has no string (a code past the entry count was just taken).
int32_t gifDecompressor::decodeCodes(uint16_t rootCount, const uint8_t* data, uint32_t dataSize) {
    const uint64_t bitEnd = uint64_t{dataSize} * 8;
    const unsigned firstWidth = codeWidth;
    const uint32_t clear = rootCount;
    const uint32_t firstWidening = std::bit_ceil(rootCount + 2u);
    StringEntry* const entries = stringTable.get();
    for (uint32_t root = 0; root < rootCount; ++root) entries[root] = {root, 0, 1};

    uint64_t bitPos = 0;
    unsigned width = firstWidth;
    uint32_t count = entryCount;
    uint32_t nextWidening = firstWidening;
    uint8_t* out = outputBuffer.data();
    uint64_t room = std::min<uint64_t>(outputBuffer.size(), rasterLimit);
    uint64_t outLen = 0;
    uint32_t code = 0;
    uint32_t previous = 0;  // kept for the message about a previous code without a string
    uint64_t previousHead = 0;
    uint32_t previousLength = 0;
    int32_t result = 1;

    uint32_t mask = codeMask(width);
    auto setWidth = [&](unsigned newWidth) {
        width = newWidth;
        mask = codeMask(width);
    };
    // The next code, of the current width, at the bit position, which then moves past it.
    auto readCode = [&] {
        code = static_cast<uint32_t>(peekBits(data, dataSize, bitPos)) & mask;
        bitPos += width;
    };
    auto makeRoom = [&](uint32_t length) {
        if (outLen + length <= room) [[likely]]
            return true;
        const OutputRoom grownRoom = growOutput(outLen, outLen + length);
        out = grownRoom.out;
        room = grownRoom.room;
        return outLen + length <= room;
    };
    // The entry made of the previous string followed by `byte`.
    auto grown = [&](uint8_t byte) {
        const uint64_t head = previousLength < HEAD_BYTES
                                  ? previousHead | uint64_t{byte} << (8 * previousLength)
                                  : previousHead;
        return StringEntry{head, static_cast<uint32_t>(outLen - previousLength),
                           previousLength + 1};
    };
    auto addEntry = [&](const StringEntry& entry) {
        if (count < tableEntries) entries[count] = entry;
        ++count;
    };
    // Writes `string` at the end of the output; the caller has made room for it.
    auto emit = [&](const StringEntry& string) {
        if (string.length <= HEAD_BYTES) {
            std::memcpy(out + outLen, &string.head, HEAD_BYTES);
        } else {
            copyEarlierString(out, string.offset, outLen, string.length);
        }
        previousHead = string.head;
        previousLength = string.length;
        outLen += string.length;
    };
    // The width rule after an entry was made: one bit more when the count reaches a power of two
    // up to 2048.
    auto widenAtPowersOfTwo = [&] {
        if (count == nextWidening) {
            setWidth(width + 1);
            nextWidening = nextWidening < 2048 ? nextWidening * 2 : 0;
        }
    };
    // A decode that fails on a code that made no entry still applies the width rule to the
    // entry count as it stands.
    auto failWithoutEntry = [&] {
        if (count >= 4 && count <= 2048 && std::has_single_bit(count)) setWidth(width + 1);
        result = 0;
    };
    // The first code of the stream or after a clear code: clear codes rebuild the table, the end
    // code stops, any other code must have a string and is output without making an entry.
    // Returns whether decoding goes on.
    auto restart = [&] {
        while (code == clear) {
            count = rootCount + 2u;
            nextWidening = firstWidening;
            setWidth(firstWidth);
            readCode();
        }
        if (code == clear + 1) return false;
        if (code >= count || !makeRoom(1)) {
            result = 0;
            return false;
        }
        emit(entries[code]);
        previous = code;
        return true;
    };

    // The common case in a tight loop: codes whose strings have at most eight bytes, while the
    // code width stays, the table and the output have room and the data lasts. The first code of
    // any other kind is left unread for the general step. Returns whether it took any code.
    const uint64_t fastBitEnd = dataSize >= 8 ? (uint64_t{dataSize} - 8) * 8 : 0;
    auto decodeShortStrings = [&] {
        const uint64_t startedAt = bitPos;
        if (previousLength == 0) return false;
        const uint32_t countLimit =
            nextWidening != 0 ? std::min(nextWidening, tableEntries) : tableEntries;
        while (bitPos < fastBitEnd && count < countLimit && outLen + HEAD_BYTES <= room) {
            const uint32_t next =
                static_cast<uint32_t>(loadLittleEndian64(data + (bitPos >> 3)) >> (bitPos & 7)) &
                mask;
            if (next >= count || next - clear <= 1) break;
            const StringEntry string = entries[next];
            if (string.length > HEAD_BYTES) break;
            entries[count++] = grown(static_cast<uint8_t>(string.head));
            emit(string);
            bitPos += width;
            code = next;
        }
        return bitPos != startedAt;
    };

    readCode();
    if (restart()) {
        for (;;) {
            if (decodeShortStrings()) {
                widenAtPowersOfTwo();
                if (bitPos >= bitEnd) break;
            }
            readCode();
            if (code < count && code - clear > 1) [[likely]] {
                // A code with a string: output it; the new entry is the previous string followed
                // by this one's first byte, which lands right after it.
                const StringEntry string = entries[code];
                if (!makeRoom(string.length)) {
                    failWithoutEntry();
                    break;
                }
                const StringEntry entry = grown(static_cast<uint8_t>(string.head));
                const bool previousHadString = previousLength != 0;
                emit(string);
                if (!previousHadString) {
                    failWithoutEntry();
                    break;
                }
                addEntry(entry);
            } else if (code == clear) {
                if (!restart()) break;
            } else if (code == clear + 1) {
                break;
            } else {
                // A code past the entry count stands for the entry it defines: the previous
                // string followed by its own first byte.
                if (previousLength == 0) {
                    showMessageBox(std::to_string(previous),
                                   "gifDecompressor - error - no string at:");
                    failWithoutEntry();
                    break;
                }
                const StringEntry entry = grown(static_cast<uint8_t>(previousHead));
                const bool namesItsEntry = code == count;
                addEntry(entry);
                if (!makeRoom(entry.length)) {
                    result = 0;
                } else if (entry.length <= HEAD_BYTES) {
                    emit(entry);
                } else {
                    copyEarlierString(out, entry.offset, outLen, previousLength);
                    out[outLen + previousLength] = static_cast<uint8_t>(entry.head);
                    previousHead = entry.head;
                    previousLength = entry.length;
                    outLen += entry.length;
                }
                if (!namesItsEntry) {
                    previous = code;
                    previousLength = 0;
                }
            }
            widenAtPowersOfTwo();
            if (result == 0 || bitPos >= bitEnd) break;
        }
    }

    entryCount = count;
    codeWidth = static_cast<uint16_t>(width);
    bitPosition = bitPos;
    currentCode = static_cast<uint16_t>(code);
    previousCode = static_cast<uint16_t>(previousLength == 0 ? previous : code);
    outputLength = static_cast<uint32_t>(outLen);
    return result;
}
