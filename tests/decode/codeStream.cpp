/*
 * Packs codes while following the width and entry count the decoder will have reached. code()
 * writes at the current width, then updates both from the value as the decoder reads it, so the
 * order of calls decides later widths.
 */
#include "tests/decode/codeStream.h"

#include <algorithm>

uint32_t rootCountFor(unsigned minimumCodeSize) {
    return minimumCodeSize >= 2 && minimumCodeSize <= 7 ? 1u << minimumCodeSize : 256u;
}

CodeStream::CodeStream(unsigned minimumCodeSize)
    : rootCount(rootCountFor(minimumCodeSize)),
      clearCode(rootCount),
      endCode(rootCount + 1),
      firstWidth_(minimumCodeSize + 1),
      width_(firstWidth_),
      count_(rootCount + 2) {}

void CodeStream::put(uint64_t value, unsigned width) {
    for (unsigned done = 0; done < width; done += 32) {
        const unsigned piece = std::min(32u, width - done);
        // Shifting a 64-bit value by 64 or more is undefined, so higher bits go out as zero: width
        // 70 gives pieces of 32, 32 and 6.
        packer_.put(done < 64 ? static_cast<uint32_t>(value >> done) : 0u, piece);
    }
}

CodeStream& CodeStream::code(uint64_t value) {
    put(value, width_);
    // What the decoder reads: the bits that fit the width, of which it keeps the low 16.
    const uint64_t read = (width_ >= 64 ? value : value & ((uint64_t{1} << width_) - 1)) & 0xFFFF;
    if (read == clearCode) {
        opening_ = true;
        width_ = firstWidth_;
        count_ = rootCount + 2;
    } else if (read == endCode) {
        // Decoding stops here; nothing to track.
    } else if (opening_) {
        opening_ = false;
    } else {
        ++count_;
        // With minimum code size 2, count_ starts at 6 and width_ at 3; the opening code adds
        // nothing, two more make 8, and width_ becomes 4.
        if (count_ >= 4 && count_ <= 2048 && (count_ & (count_ - 1)) == 0) ++width_;
    }
    return *this;
}

CodeStream& CodeStream::codes(std::initializer_list<uint64_t> values) {
    for (uint64_t value : values) code(value);
    return *this;
}

CodeStream& CodeStream::codeAtWidth(uint64_t value, unsigned width) {
    put(value, width);
    return *this;
}
