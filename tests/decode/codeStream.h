// Writes LZW codes at the width the decoder will read each one with, so a test can state a code
// sequence (clear and end codes, codes past the entry count) without counting bits by hand.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/lzwEncoder.h"

class CodeStream {
public:
    explicit CodeStream(unsigned minimumCodeSize);

    // One code at the current width; bits of `value` above the width are dropped.
    CodeStream& code(uint64_t value);
    CodeStream& codes(std::initializer_list<uint64_t> values);
    CodeStream& clear() { return code(clearCode); }
    CodeStream& end() { return code(endCode); }
    // A code at a width of the caller's choosing, outside the decoder's rule; the tracked width
    // and entry count are left as they were.
    CodeStream& codeAtWidth(uint64_t value, unsigned width);

    unsigned width() const { return width_; }
    uint32_t entryCount() const { return count_; }
    // Whether the next code is the first one of the stream or after a clear code.
    bool atOpening() const { return opening_; }
    std::vector<uint8_t> finish() { return packer_.finish(); }

    const uint32_t rootCount;
    const uint32_t clearCode;
    const uint32_t endCode;

private:
    void put(uint64_t value, unsigned width);

    BitPacker packer_;
    unsigned firstWidth_;
    unsigned width_;
    uint32_t count_;
    bool opening_ = true;
};

// The root count the decoder uses for a minimum code size.
uint32_t rootCountFor(unsigned minimumCodeSize);
