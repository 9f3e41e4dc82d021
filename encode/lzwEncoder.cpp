/*
 * For `m` of 2 or more, encodeLzw grows a prefix through its table until the string is missing,
 * emits the prefix's code and records the longer string. DecoderWidth advances after each emitted
 * code, so the next is packed at the width its reader expects. A clear must reset table, `next`
 * and width together, or the two sides drift apart.
 */
#include "encode/lzwEncoder.h"

#include <stdexcept>
#include <unordered_map>

void BitPacker::put(uint32_t code, unsigned width) {
    for (unsigned bit = 0; bit < width; ++bit) {
        // Code 4 then code 1, both 3 bits wide, leave 001100 pending, which is 12.
        pending_ |= uint64_t((code >> bit) & 1u) << pendingBits_;
        if (++pendingBits_ == 8) {
            bytes_.push_back(static_cast<uint8_t>(pending_));
            pending_ = 0;
            pendingBits_ = 0;
        }
    }
}

std::vector<uint8_t> BitPacker::finish() {
    // The last partial byte goes out with its unused high bits zero.
    if (pendingBits_ > 0) bytes_.push_back(static_cast<uint8_t>(pending_));
    pending_ = 0;
    pendingBits_ = 0;
    return std::move(bytes_);
}

namespace {

constexpr uint32_t TABLE_LIMIT = 4096;

uint32_t rootCountFor(unsigned m) {
    return m >= 2 && m <= 7 ? 1u << m : 256u;
}

bool widensAt(uint32_t count) {
    // With 256 roots and a first width of 9, the width grows at 512, 1024 and 2048 to 12, enough
    // for code 4095.
    return count <= 2048 && (count & (count - 1)) == 0;
}

// Tracks the width the decoder reads the next code with: every code but the first after a clear
// makes one entry there, and the width grows when the entry count reaches a power of two.
struct DecoderWidth {
    unsigned firstWidth;
    uint32_t firstCount;
    unsigned width = firstWidth;
    uint32_t count = firstCount;
    bool first = true;

    void restart() {
        width = firstWidth;
        count = firstCount;
        first = true;
    }
    void afterCode() {
        if (first) {
            // No previous code exists to extend, so `count` trails `next` by one: with `m` = 2,
            // the third code brings `count` to 8 and the width to 4, just as code 8 becomes
            // usable.
            first = false;
            return;
        }
        ++count;
        if (widensAt(count)) ++width;
    }
};

}  // namespace

std::vector<uint8_t> encodeLzw(std::span<const uint8_t> pixels, unsigned m, LzwOptions options) {
    const uint32_t roots = rootCountFor(m);
    const uint32_t clear = roots;
    const uint32_t end = roots + 1;
    DecoderWidth decoder{m + 1, roots + 2};
    BitPacker packer;

    if (m < 2) {
        for (uint8_t pixel : pixels) {
            if (pixel >> decoder.width) throw std::invalid_argument("pixel wider than the code");
            packer.put(pixel, decoder.width);
            decoder.afterCode();
        }
        return packer.finish();
    }

    for (uint8_t pixel : pixels) {
        // A larger value would read as a clear, end or table code.
        if (pixel >= roots) throw std::invalid_argument("pixel outside the root codes");
    }
    std::unordered_map<uint64_t, uint32_t> table;  // (prefix code << 8 | byte) -> code
    uint32_t next = roots + 2;
    auto emit = [&](uint32_t code) {
        packer.put(code, decoder.width);
        decoder.afterCode();
    };
    auto clearTable = [&] {
        packer.put(clear, decoder.width);
        decoder.restart();
        table.clear();
        next = roots + 2;
    };

    if (options.leadingClear) clearTable();
    if (!pixels.empty()) {
        uint32_t prefix = pixels[0];
        for (size_t i = 1; i < pixels.size(); ++i) {
            const uint64_t key = uint64_t{prefix} << 8 | pixels[i];
            if (auto found = table.find(key); found != table.end()) {
                prefix = found->second;
                continue;
            }
            emit(prefix);
            if (next < TABLE_LIMIT) {
                table.emplace(key, next++);
            } else if (options.clearWhenFull) {
                clearTable();
            }
            // The pixel that broke the match starts the next string.
            prefix = pixels[i];
        }
        emit(prefix);
    }
    if (options.endCode) packer.put(end, decoder.width);
    return packer.finish();
}
