/*
 * Decodes GIF LZW data in the plainest way, with a full string stored for each code. decompress
 * drives the rest: it resets the state, builds the root strings, then takes codes from the bit
 * stream, appends their strings to the output and adds a table entry per code. The helpers share
 * the table, the code width and the bit position through members, so their order matters: the
 * width rule has to run after an entry is added and before the next code is read. reset leaves
 * outputCapacity alone, so a decoder used again starts with the capacity it had grown to.
 */
#include "tests/decode/referenceDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/messageBox.h"

namespace {

// Sizes outside 2 to 7 get 256 roots, while the caller still starts with codes of minimumCodeSize
// + 1 bits. Size 1 therefore means 256 roots read with 2-bit codes.
uint16_t rootCountFor(uint16_t minimumCodeSize) {
    switch (minimumCodeSize) {
        case 2:
            return 4;
        case 3:
            return 8;
        case 4:
            return 16;
        case 5:
            return 32;
        case 6:
            return 64;
        case 7:
            return 128;
        default:
            return 256;
    }
}

// Table sizes at which codes become one bit wider. 4096 is not among them, so a width of 12,
// reached at 2048 in a stream that began with 9 bits, stays at 12 while the table grows on.
constexpr uint32_t WIDENING_COUNTS[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};

}  // namespace

ReferenceDecoder::ReferenceDecoder() {
    reset();
}

void ReferenceDecoder::reset() {
    ready = 1;
    stringTable.clear();
    stringLengths.clear();
    outputLength = 0;
    bitPosition = 0;
    currentCode = 0;
    previousCode = 0;
    outputBuffer.reset();
    // The trailing parentheses zero the buffer, so the bytes behind the raster have a fixed value
    // when the whole buffer is handed out. A failed allocation gives null here, which clears
    // `ready`.
    outputBuffer.reset(new (std::nothrow) uint8_t[outputCapacity]());
    if (!outputBuffer) ready = 0;
}

void ReferenceDecoder::initStringTable(uint16_t rootCount) {
    const uint16_t n = std::clamp<uint16_t>(rootCount, 4, 256);
    stringTable.clear();
    stringLengths.clear();
    for (uint16_t i = 0; i < n; ++i) {
        stringTable.push_back({static_cast<uint8_t>(i)});
        stringLengths.push_back(1);
    }
    clearCode = static_cast<int16_t>(n);
    // Empty strings hold the places of the clear and end codes, so that an entry's index is its
    // code. With 4 roots these are 4 and 5, and the first new entry is 6.
    stringTable.emplace_back();
    stringLengths.push_back(0);
    endCode = static_cast<int16_t>(n + 1);
    stringTable.emplace_back();
    stringLengths.push_back(0);
}

uint16_t ReferenceDecoder::readCode(const uint8_t* data, uint32_t dataSize) {
    // Bit j of the code is data bit bitPosition + j; bits past the data read as zero and only
    // the low 16 bits of the code are kept.
    uint32_t code = 0;
    for (uint32_t j = 0; j < codeWidth; ++j) {
        const uint64_t bit = uint64_t{bitPosition} + j;
        if (bit >= uint64_t{dataSize} * 8) continue;
        const uint32_t value = (data[bit / 8] >> (bit % 8)) & 1u;
        // The test also keeps the shift in range, as `codeWidth` may exceed 32.
        if (j < 16) code |= value << j;
    }
    currentCode = static_cast<uint16_t>(code);
    return currentCode;
}

int32_t ReferenceDecoder::ensureOutputCapacity(uint64_t needed) {
    if (needed <= outputCapacity) return 1;
    std::unique_ptr<uint8_t[]> grown;
    // A request above the limit leaves `grown` null and so fails in the same way as an allocation
    // without memory.
    if (needed <= gifDecompressor::MAX_RASTER_BYTES) {
        grown.reset(new (std::nothrow) uint8_t[needed]());
    }
    if (!grown) {
        showMessageBox("failed - could not reallocate enough memory", "gifDecompressor");
        return 0;
    }
    // Copies by the old capacity, so `outputCapacity` may change only afterwards.
    std::memcpy(grown.get(), outputBuffer.get(), outputCapacity);
    outputBuffer = std::move(grown);
    outputCapacity = static_cast<uint32_t>(needed);
    return 1;
}

bool ReferenceDecoder::appendToOutput(const std::vector<uint8_t>& string) {
    if (!ensureOutputCapacity(uint64_t{outputLength} + string.size())) return false;
    std::copy(string.begin(), string.end(), outputBuffer.get() + outputLength);
    outputLength += static_cast<uint32_t>(string.size());
    return true;
}

void ReferenceDecoder::applyWidthRule() {
    const auto count = static_cast<uint32_t>(stringTable.size());
    if (std::find(std::begin(WIDENING_COUNTS), std::end(WIDENING_COUNTS), count) !=
        std::end(WIDENING_COUNTS)) {
        ++codeWidth;
    }
}

int32_t ReferenceDecoder::decompress(uint16_t minimumCodeSize, const uint8_t* data,
                                     uint32_t dataSize, std::vector<uint8_t>& raster,
                                     uint32_t& rasterSize) {
    int32_t result = 1;
    bool stop = false;
    const uint16_t m = minimumCodeSize;

    reset();
    if (ready != 1) {
        showMessageBox("failed to init string table", "gifDecompressor");
        reset();
        return 0;
    }
    const uint16_t n = rootCountFor(m);
    initStringTable(n);
    codeWidth = static_cast<uint16_t>(m + 1);

    // readCode doesn't move the position, so the advance is made here, by the width the code was
    // read with.
    auto readNext = [&] {
        readCode(data, dataSize);
        bitPosition += codeWidth;
    };
    auto hasString = [&](uint16_t code) { return code < stringTable.size(); };
    // The first code of the stream, or the one after a clear code, already read: further clear
    // codes rebuild the table, the end code ends the decode, any other code must have a string
    // and is output without making an entry. False when the decode ends here.
    auto handleOpeningCode = [&] {
        // Ends even when the data run out: missing bits read as zero, and a clear code is at least
        // 4.
        while (currentCode == clearCode) {
            initStringTable(n);
            codeWidth = static_cast<uint16_t>(m + 1);
            readNext();
        }
        if (currentCode == endCode) return false;
        if (!hasString(currentCode) || !appendToOutput(stringTable[currentCode])) {
            result = 0;
            return false;
        }
        previousCode = currentCode;
        return true;
    };

    readNext();
    if (handleOpeningCode()) {
        // The body runs before the position is tested, and a code cut off by the end is completed
        // with zero bits. The single byte 0x44 with size 2 gives clear, 0, and then 1 from its
        // last two bits.
        do {
            readNext();
            if (currentCode == clearCode) {
                initStringTable(n);
                codeWidth = static_cast<uint16_t>(m + 1);
                readNext();
                stop = !handleOpeningCode();
                // Goes to the loop condition and passes over the width rule, as no entry was
                // added.
                continue;
            }
            if (currentCode == endCode) {
                stop = true;
                continue;
            }
            if (hasString(currentCode)) {
                const std::vector<uint8_t> string = stringTable[currentCode];
                if (!appendToOutput(string)) {
                    result = 0;
                    stop = true;
                } else if (!hasString(previousCode)) {
                    // The previous code can lack a string after the branch for unknown codes
                    // below. The current string has already been output by then.
                    result = 0;
                    stop = true;
                } else {
                    // The new entry is the previous string plus the first byte of the current one:
                    // {1, 2} followed by {3, 4} adds {1, 2, 3}.
                    std::vector<uint8_t> entry = stringTable[previousCode];
                    entry.push_back(string.front());
                    stringLengths.push_back(static_cast<uint32_t>(entry.size()));
                    stringTable.push_back(std::move(entry));
                    previousCode = currentCode;
                }
            } else if (!hasString(previousCode)) {
                showMessageBox(std::to_string(previousCode),
                               "gifDecompressor - error - no string at:");
                result = 0;
                stop = true;
            } else {
                std::vector<uint8_t> entry = stringTable[previousCode];
                // The code has no string yet, so the entry repeats the first byte of the previous
                // string: {1, 2} becomes {1, 2, 1}, which is output below.
                entry.push_back(entry.front());
                stringLengths.push_back(static_cast<uint32_t>(entry.size()));
                stringTable.push_back(std::move(entry));
                // The code needn't be the index of the entry just made. With 6 entries and code 7,
                // the entry becomes 6 and 7 still has no string, so the next code fails unless it
                // is a clear or end code.
                previousCode = currentCode;
                if (!appendToOutput(stringTable.back())) {
                    result = 0;
                    stop = true;
                }
            }
            // With size 2 the table starts at 6 entries; the second new one makes 8, and the next
            // code is read with 4 bits instead of 3.
            applyWidthRule();
        } while (!stop && bitPosition < uint64_t{dataSize} * 8);
    }

    // Also done after a failure in the loop, so the caller gets what was decoded up to there.
    raster.assign(outputBuffer.get(), outputBuffer.get() + outputCapacity);
    rasterSize = outputLength;
    outputBuffer.reset();
    reset();
    return result;
}
