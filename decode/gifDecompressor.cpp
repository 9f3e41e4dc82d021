#include "decode/gifDecompressor.h"

#include <algorithm>
#include <new>
#include <string>

#include "platform/messageBox.h"

namespace {

// Bytes past the writable end of the output that short copies may scribble on; they are zeroed
// again before the buffer is handed over.
constexpr size_t OUTPUT_SLACK = 32;
constexpr uint32_t BLOCK_COPY = 16;
constexpr uint32_t LONG_COPY = 128;
constexpr uint32_t HEAD_BYTES = 8;
// A string of at most HEAD_BYTES is written with one store of HEAD_BYTES, and a moderate one in
// blocks of BLOCK_COPY: either may run up to one store less a byte past the string's end, which
// lies within the output, so the slack must take that much.
static_assert(OUTPUT_SLACK >= HEAD_BYTES - 1, "a short string's store passes the output's end");
static_assert(OUTPUT_SLACK >= BLOCK_COPY - 1, "a block copy passes the output's end");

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

// The most indices `dataSize` bytes of codes can yield: each code is at least minimumCodeSize + 1
// bits wide, and the k-th code yields at most k indices, since every string made is one index
// longer than an earlier one at most.
uint64_t mostIndicesOf(uint32_t dataSize, uint16_t minimumCodeSize) {
    const uint64_t codes = uint64_t{dataSize} * 8 / (uint64_t{minimumCodeSize} + 1);
    return codes * (codes + 1) / 2;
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

void gifDecompressor::obtainDecodeMemory(uint16_t minimumCodeSize, uint32_t dataSize) {
    // The output: as large as the raster is expected to be, and its codes can make, when that is
    // at least the capacity, to be written whole by the decode; else (or when that much cannot be
    // had) the capacity, obtained zero, as the raster leaves most of it unwritten.
    const uint64_t expected =
        std::min({rasterSizeHint, rasterLimit, mostIndicesOf(dataSize, minimumCodeSize)});
    if (expected >= outputCapacity) outputBuffer = ByteBuffer::forWriting(expected, OUTPUT_SLACK);
    outputObtainedZero = !outputBuffer;
    if (!outputBuffer) outputBuffer = ByteBuffer::zeroed(outputCapacity, OUTPUT_SLACK);
    // The table: every code the stream can name. Codes are 12 bits at most for the minimum code
    // sizes up to 8; past those the width grows three times from minimumCodeSize + 1, and a code
    // keeps 16 bits at most.
    const uint32_t needed = 1u << std::clamp(minimumCodeSize + 4, 12, 16);
    if (tableEntries < needed) {
        // Through operator new, without throwing, so that tests can make it fail as well.
        stringTable.reset(
            static_cast<StringEntry*>(::operator new(needed * sizeof(StringEntry), std::nothrow)));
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
        raise("failed - could not reallocate enough memory", "gifDecompressor");
        ranOutOfRoom_ = true;
        return 0;
    }
    outputCapacity = static_cast<uint32_t>(std::max<uint64_t>(outputCapacity, needed));
    return 1;
}

void gifDecompressor::raise(std::string text, std::string caption) {
    raised_.push_back({std::move(text), std::move(caption)});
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
    return outputBuffer.grow(room, outputLength);
}

int32_t gifDecompressor::decompress(uint16_t minimumCodeSize, const uint8_t* data,
                                    uint32_t dataSize, ByteBuffer& raster, uint32_t& rasterSize) {
    DecodedImage image = decodeImage(minimumCodeSize, data, dataSize);
    showMessageBoxes(image.notices);
    handOver(image, raster, rasterSize);
    return image.result;
}

DecodedImage gifDecompressor::decodeImage(uint16_t minimumCodeSize, const uint8_t* data,
                                          uint32_t dataSize, const std::stop_token& stop) {
    reset();
    raised_.clear();
    ranOutOfRoom_ = false;
    DecodedImage image;
    obtainDecodeMemory(minimumCodeSize, dataSize);
    if (ready != 1) {
        raise("failed to init string table", "gifDecompressor");
        reset();
        image.ranOutOfRoom = true;
        image.notices = std::move(raised_);
        return image;
    }
    const uint16_t rootCount = rootCountFor(minimumCodeSize);
    initStringTable(rootCount);
    codeWidth = static_cast<uint16_t>(minimumCodeSize + 1);
    image.result = decodeCodes(rootCount, data, dataSize, stop);
    image.rasterSize = outputLength;
    image.raster = std::move(outputBuffer);
    image.obtainedZero = outputObtainedZero;
    image.ranOutOfRoom = ranOutOfRoom_;
    image.notices = std::move(raised_);
    reset();
    return image;
}

// The buffer goes out as `outputCapacity` bytes, zero past the raster. Of a buffer of the
// capacity or more obtained zero (and grown zero), only the bytes right past the raster, which
// short copies may have scribbled on, need clearing; of one left for the decode to write, all of
// them. A smaller one, made by a decoder of smaller capacity, grows into a fresh zero block that
// keeps the raster alone, so that what lies past it stays memory that no one has written: after
// one large image every raster's buffer is that large, however small the image.
bool gifDecompressor::handOver(DecodedImage& image, ByteBuffer& raster, uint32_t& rasterSize) {
    ByteBuffer& bytes = image.raster;
    if (!bytes) return false;
    const uint32_t capacity = std::max(outputCapacity, image.rasterSize);
    if (bytes.size() < capacity) {
        if (!bytes.grow(capacity, image.rasterSize)) return false;
    } else {
        const size_t pastRaster = size_t{capacity} - image.rasterSize;
        std::memset(bytes.data() + image.rasterSize, 0,
                    image.obtainedZero ? std::min(OUTPUT_SLACK, pastRaster) : pastRaster);
    }
    bytes.shrinkTo(capacity);
    outputCapacity = capacity;
    raster = std::move(bytes);
    rasterSize = image.rasterSize;
    return true;
}

// The walk through the codes of one decode. Its state is plain values in one object on the stack
// whose address never escapes, so that the compiler keeps it in registers across the byte stores
// into the output; for that the larger steps are always inlined into run().
//
// Each entry keeps the first eight bytes of its string beside its offset, so that a short string
// is written with one eight-byte store of a value already at hand, and a new entry's head is made
// from registers rather than read back from output that was just written. The previous code's
// string always ends where the output does, so only its head and length are carried.
class gifDecompressor::CodeLoop {
public:
    CodeLoop(gifDecompressor& decoder, uint16_t rootCount, const uint8_t* data, uint32_t dataSize,
             const std::stop_token& stop)
        : decoder_(decoder),
          stop_(stop),
          data_(data),
          dataSize_(dataSize),
          bitEnd_(uint64_t{dataSize} * 8),
          fastBitEnd_(dataSize >= 8 ? (uint64_t{dataSize} - 8) * 8 : 0),
          rootCount_(rootCount),
          clear_(rootCount),
          end_(rootCount + 1u),
          firstWidth_(decoder.codeWidth),
          firstWidening_(std::bit_ceil(rootCount + 2u)),
          entries_(decoder.stringTable.get()),
          tableEntries_(decoder.tableEntries),
          width_(firstWidth_),
          mask_(codeMask(firstWidth_)),
          count_(decoder.entryCount),
          nextWidening_(firstWidening_),
          out_(decoder.outputBuffer.data()),
          room_(std::min<uint64_t>(decoder.outputBuffer.size(), decoder.rasterLimit)) {
        for (uint32_t root = 0; root < rootCount; ++root) entries_[root] = {root, 0, 1};
    }

    // Decodes until the end code, a failure or the end of the data; the result of the decode.
    // The opening code is taken on its own, then the loop runs its first pass without looking at
    // the end of the data.
    [[gnu::always_inline]] int32_t run() {
        if (takeFirstCode(readCode())) {
            do {
                if (takeShortStrings()) {
                    applyWidthRule();
                    if (atEnd()) break;
                }
            } while (takeCode(readCode()) && !atEnd() && !stopped());
        }
        decoder_.codeWidth = static_cast<uint16_t>(width_);
        decoder_.outputLength = static_cast<uint32_t>(outLength_);
        return result_;
    }

private:
    // ---- the codes ----

    // The next code, of the current width, at the bit position, which then moves past it.
    uint32_t readCode() {
        const uint32_t code =
            static_cast<uint32_t>(peekBits(data_, dataSize_, bitPosition_)) & mask_;
        bitPosition_ += width_;
        return code;
    }
    bool atEnd() const { return bitPosition_ >= bitEnd_; }
    // Whether the decode was asked to stop, looked at each time the output has grown by
    // STOP_CHECK_BYTES or the codes read have gone STOP_CHECK_BITS further: often enough to end a
    // long decode within a millisecond or two, seldom enough to cost nothing.
    bool stopped() {
        if (outLength_ < nextStopCheckOutput_ && bitPosition_ < nextStopCheckBit_) [[likely]]
            return false;
        nextStopCheckOutput_ = outLength_ + STOP_CHECK_BYTES;
        nextStopCheckBit_ = bitPosition_ + STOP_CHECK_BITS;
        if (!stop_.stop_requested()) return false;
        result_ = 0;
        return true;
    }
    void setWidth(unsigned width) {
        width_ = width;
        mask_ = codeMask(width);
    }
    // The clear code and the end code sit right above the roots, so one comparison finds both:
    // below the clear code the difference wraps to a large value.
    bool isClearOrEnd(uint32_t code) const { return code - clear_ <= 1; }

    // ---- the table ----

    bool hasString(uint32_t code) const { return code < count_; }
    // The entry made of the previous string followed by `byte`.
    StringEntry previousFollowedBy(uint8_t byte) const {
        const uint64_t head = previousLength_ < HEAD_BYTES
                                  ? previousHead_ | uint64_t{byte} << (8 * previousLength_)
                                  : previousHead_;
        return {head, static_cast<uint32_t>(outLength_ - previousLength_), previousLength_ + 1};
    }
    static uint8_t firstByte(uint64_t head) { return static_cast<uint8_t>(head); }
    void addEntry(const StringEntry& entry) {
        if (count_ < tableEntries_) entries_[count_] = entry;
        ++count_;
    }
    // The width rule after an entry was made: one bit more when the count reaches a power of two
    // up to 2048.
    void applyWidthRule() {
        if (count_ == nextWidening_) {
            setWidth(width_ + 1);
            nextWidening_ = nextWidening_ < 2048 ? nextWidening_ * 2 : 0;
        }
    }
    void clearTable() {
        count_ = rootCount_ + 2u;
        nextWidening_ = firstWidening_;
        setWidth(firstWidth_);
    }

    // ---- the output ----

    // Whether the output can take `length` more bytes, growing it if need be.
    [[gnu::always_inline]] bool makeRoom(uint32_t length) {
        if (outLength_ + length <= room_) [[likely]]
            return true;
        const OutputRoom afterGrowth = decoder_.growOutput(outLength_, outLength_ + length);
        out_ = afterGrowth.out;
        room_ = afterGrowth.room;
        return outLength_ + length <= room_;
    }
    // Writes `string` at the end of the output, where it becomes the previous string; the caller
    // has made room for it.
    [[gnu::always_inline]] void write(const StringEntry& string) {
        if (string.length <= HEAD_BYTES) {
            std::memcpy(out_ + outLength_, &string.head, HEAD_BYTES);
        } else {
            copyEarlierString(out_, string.offset, outLength_, string.length);
        }
        previousHead_ = string.head;
        previousLength_ = string.length;
        outLength_ += string.length;
    }

    // ---- the steps ----

    bool fail() {
        result_ = 0;
        return false;
    }

    // The first code of the stream or after a clear code: clear codes rebuild the table, the end
    // code stops, any other code must have a string and is output without making an entry.
    // Returns whether decoding goes on.
    [[gnu::always_inline]] bool takeFirstCode(uint32_t code) {
        while (code == clear_) {
            clearTable();
            code = readCode();
        }
        if (code == end_) return false;
        if (!hasString(code) || !makeRoom(1)) return fail();
        write(entries_[code]);
        return true;
    }

    // A code with a string, once the output has room for it and the previous code has a string:
    // the string is output, and the new entry is the previous string followed by this one's first
    // byte, which lands right after it.
    [[gnu::always_inline]] void takeString(const StringEntry& string) {
        const StringEntry entry = previousFollowedBy(firstByte(string.head));
        write(string);
        addEntry(entry);
    }

    // One code of the main loop, by the first case that fits; whether decoding goes on.
    [[gnu::always_inline]] bool takeCode(uint32_t code) {
        if (hasString(code) && !isClearOrEnd(code)) [[likely]] {
            const StringEntry string = entries_[code];
            if (!makeRoom(string.length)) return fail();
            if (previousLength_ == 0) {
                write(string);
                return fail();
            }
            takeString(string);
        } else if (code == clear_) {
            clearTable();
            return takeFirstCode(readCode());
        } else if (code == end_) {
            return false;
        } else if (!takeCodePastCount(code)) {
            return false;
        }
        applyWidthRule();
        return true;
    }

    // A code at or past the entry count stands for the entry it defines: the previous string
    // followed by its own first byte. A code past the count leaves a previous code without a
    // string.
    [[gnu::always_inline]] bool takeCodePastCount(uint32_t code) {
        if (previousLength_ == 0) {
            decoder_.raise(std::to_string(previousCode_),
                           "gifDecompressor - error - no string at:");
            return fail();
        }
        const StringEntry entry = previousFollowedBy(firstByte(previousHead_));
        const bool namesItsEntry = code == count_;
        addEntry(entry);
        if (!makeRoom(entry.length)) return fail();
        if (entry.length <= HEAD_BYTES) {
            write(entry);
        } else {
            // The previous string, which the entry begins with, is copied from where it ends the
            // output, then its first byte follows.
            copyEarlierString(out_, entry.offset, outLength_, previousLength_);
            out_[outLength_ + previousLength_] = firstByte(entry.head);
            previousHead_ = entry.head;
            previousLength_ = entry.length;
            outLength_ += entry.length;
        }
        if (!namesItsEntry) {
            previousCode_ = code;
            previousLength_ = 0;
        }
        return true;
    }

    // The common case in a tight loop: codes whose strings have at most eight bytes, each taken by
    // takeString, while the code width stays, the table and the output have room without growing
    // and eight whole bytes of data lie ahead. The first code of any other kind is left unread for
    // takeCode. Returns whether it took any code.
    [[gnu::always_inline]] bool takeShortStrings() {
        if (previousLength_ == 0) return false;
        const uint64_t startedAt = bitPosition_;
        const uint32_t countLimit = nextWidening_ != 0 ? nextWidening_ : tableEntries_;
        while (bitPosition_ < fastBitEnd_ && count_ < countLimit &&
               outLength_ + HEAD_BYTES <= room_) {
            const uint32_t code =
                static_cast<uint32_t>(loadLittleEndian64(data_ + (bitPosition_ >> 3)) >>
                                      (bitPosition_ & 7)) &
                mask_;
            if (!hasString(code) || isClearOrEnd(code)) break;
            const StringEntry string = entries_[code];
            if (string.length > HEAD_BYTES) break;
            takeString(string);
            bitPosition_ += width_;
        }
        return bitPosition_ != startedAt;
    }

    static constexpr uint64_t STOP_CHECK_BYTES = 1 << 20;
    static constexpr uint64_t STOP_CHECK_BITS = 1 << 23;

    gifDecompressor& decoder_;
    const std::stop_token& stop_;
    uint64_t nextStopCheckOutput_ = STOP_CHECK_BYTES;
    uint64_t nextStopCheckBit_ = STOP_CHECK_BITS;
    const uint8_t* const data_;
    const uint32_t dataSize_;
    const uint64_t bitEnd_;
    // Codes that start before this bit have eight whole bytes of data from their first byte on.
    const uint64_t fastBitEnd_;
    const uint32_t rootCount_;
    const uint32_t clear_;
    const uint32_t end_;
    const unsigned firstWidth_;
    const uint32_t firstWidening_;
    StringEntry* const entries_;
    const uint32_t tableEntries_;  // the entries stored; later ones cannot be named

    uint64_t bitPosition_ = 0;
    unsigned width_;
    uint32_t mask_;
    uint32_t count_;
    uint32_t nextWidening_;  // the count at which the width grows next; 0 once it no longer does

    uint8_t* out_;
    uint64_t room_;  // bytes the output may hold before it must grow
    uint64_t outLength_ = 0;

    uint64_t previousHead_ = 0;
    // The length of the previous code's string, the string that ends the output. 0 when the
    // previous code has no string: no code was taken yet, or a code past the entry count was.
    uint32_t previousLength_ = 0;
    // The previous code while it has no string, for the message that names it.
    uint32_t previousCode_ = 0;
    int32_t result_ = 1;
};

int32_t gifDecompressor::decodeCodes(uint16_t rootCount, const uint8_t* data, uint32_t dataSize,
                                     const std::stop_token& stop) {
    return CodeLoop(*this, rootCount, data, dataSize, stop).run();
}
