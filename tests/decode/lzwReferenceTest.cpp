// The production decoder against the literal reference model: the same result, the same bytes
// in the whole buffer handed over, the same raster size and capacity, the same notices.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encode/lzwEncoder.h"
#include "tests/decode/codeStream.h"
#include "tests/decode/decodeOutcome.h"

namespace {

// 32-bit draws from a seeded generator.
struct Random {
    explicit Random(uint32_t seed) : engine(seed) {}
    uint32_t operator()() { return static_cast<uint32_t>(engine()); }
    std::mt19937 engine;
};

enum class Pattern { Noise, Runs, Gradient, OneValue, OnePixel, Empty };

const char* nameOf(Pattern pattern) {
    switch (pattern) {
        case Pattern::Noise:
            return "noise";
        case Pattern::Runs:
            return "runs";
        case Pattern::Gradient:
            return "gradient";
        case Pattern::OneValue:
            return "one value";
        case Pattern::OnePixel:
            return "one pixel";
        case Pattern::Empty:
            return "empty";
    }
    return "?";
}

// Pixels of a pattern that the stream for `m` can carry. For m of 0 and 1 every pixel is one
// root code, so each must fit the width its code is read with (it grows at 512, 1024, 2048
// entries); otherwise pixels stay below the root count. Noise is long enough to fill the table
// past 4096 entries.
std::vector<uint8_t> pixelsFor(Pattern pattern, unsigned m, uint32_t seed) {
    const uint32_t roots = rootCountFor(m);
    size_t count = 0;
    switch (pattern) {
        case Pattern::Noise:
            count = m < 2 ? 3000 : m == 2 ? 24000 : m == 3 ? 16000 : 12000;
            break;
        case Pattern::Runs:
        case Pattern::Gradient:
            count = 9000;
            break;
        case Pattern::OneValue:
            count = 5000;
            break;
        case Pattern::OnePixel:
            count = 1;
            break;
        case Pattern::Empty:
            count = 0;
            break;
    }
    Random rng(seed);
    std::vector<uint8_t> pixels(count);
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        switch (pattern) {
            case Pattern::Noise:
                value = rng();
                break;
            case Pattern::Runs:
                if (rng() % 40 == 0) value = rng();
                break;
            case Pattern::Gradient:
                value = uint32_t(i % 300) * 7 / 10 + uint32_t(i / 300);
                break;
            default:
                value = roots - 1;
        }
        pixels[i] = static_cast<uint8_t>(value % roots);
    }
    if (m < 2) {
        CodeStream widths(m);
        for (uint8_t& pixel : pixels) {
            pixel = static_cast<uint8_t>(pixel & ((1u << widths.width()) - 1));
            widths.code(pixel);
        }
    }
    return pixels;
}

class WellFormedStreams : public testing::TestWithParam<unsigned> {};

TEST_P(WellFormedStreams, DecodeAlikeAndGiveTheirPixels) {
    const unsigned m = GetParam();
    const Pattern patterns[] = {Pattern::Noise,    Pattern::Runs,     Pattern::Gradient,
                                Pattern::OneValue, Pattern::OnePixel, Pattern::Empty};
    for (Pattern pattern : patterns) {
        // The options matter only where the stream has table codes.
        for (unsigned variant = 0; variant < (m < 2 ? 1u : 8u); ++variant) {
            const LzwOptions options{(variant & 1) != 0, (variant & 2) != 0, (variant & 4) != 0};
            SCOPED_TRACE(std::string(nameOf(pattern)) + ", leading clear " +
                         std::to_string(options.leadingClear) + ", end code " +
                         std::to_string(options.endCode) + ", clear when full " +
                         std::to_string(options.clearWhenFull));
            const std::vector<uint8_t> pixels = pixelsFor(pattern, m, 17 * m + variant);
            const std::vector<uint8_t> data = encodeLzw(pixels, m, options);
            gifDecompressor production;
            ReferenceDecoder reference;
            const DecodeOutcome actual = decodeWith(production, uint16_t(m), data);
            expectSameDecode(actual, decodeWith(reference, uint16_t(m), data));

            EXPECT_EQ(actual.result, 1);
            ASSERT_GE(actual.rasterSize, pixels.size());
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), actual.buffer.begin()));
            // Without an end code the padding bits of the last byte decode as further codes.
            if (m >= 2 && options.endCode) {
                EXPECT_EQ(actual.rasterSize, pixels.size());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMinimumCodeSize, WellFormedStreams, testing::Range(0u, 13u));

// A random code sequence shaped like a real stream, mostly codes that have a string, with
// clear and end codes at odd places, codes past the entry count, codes written at a wrong width
// and stray trailing bytes. In long runs without clear codes the table passes 4096 entries.
std::vector<uint8_t> randomCodeStream(Random& rng, unsigned m) {
    CodeStream stream(m);
    const bool longRun = rng() % 5 == 0;
    const unsigned length = longRun ? 4300 + rng() % 1200 : 10 + rng() % 900;
    // Per mille chances per code of each kind of oddity.
    // Long runs stay clean until their last few codes.
    const unsigned clearChance = longRun ? 0 : 8;
    const unsigned faultChance = longRun ? 60 : rng() % 3 == 0 ? 6 : 0;
    for (unsigned i = 0; i < length; ++i) {
        const unsigned pick = rng() % 1000;
        const unsigned chance = longRun && i + 20 < length ? 0 : faultChance;
        const unsigned width = stream.width();
        const uint64_t nameable = width >= 16 ? 65536 : uint64_t{1} << width;
        const uint64_t count = stream.entryCount();
        const uint64_t highBits = width > 16 && rng() % 2 ? uint64_t{rng()} << 16 : 0;
        if (stream.atOpening()) {
            if (pick < 30) {
                stream.clear();
            } else if (pick < 30 + chance) {
                stream.code(rng() % nameable);
            } else {
                stream.code(highBits | (rng() % stream.rootCount));
            }
        } else if (pick < clearChance) {
            stream.clear();
        } else if (pick < clearChance + chance / 3) {
            stream.end();
        } else if (pick < clearChance + chance) {
            switch (rng() % 3) {
                case 0:
                    stream.code(std::min(nameable - 1, count + 1 + rng() % 40));
                    break;
                case 1:
                    stream.code(rng() % nameable);
                    break;
                default:
                    stream.codeAtWidth(rng(), width + (rng() % 2 ? 1 : -1));
                    break;
            }
        } else if (pick < 100 && count < nameable) {
            stream.code(highBits | count);  // the code being defined
        } else {
            // A code with a string: often a recent entry, for long strings.
            const uint64_t below = std::min(count, nameable);
            uint64_t value =
                rng() % 2 ? below - 1 - rng() % std::min<uint64_t>(below, 64) : rng() % below;
            if (value == stream.clearCode || value == stream.endCode) value = 0;
            stream.code(highBits | value);
        }
    }
    if (rng() % 2) stream.end();
    std::vector<uint8_t> data = stream.finish();
    for (unsigned extra = rng() % 4; extra > 0; --extra) data.push_back(uint8_t(rng()));
    return data;
}

constexpr unsigned STREAMS_PER_BATCH = 16;

class RandomCodeStreams : public testing::TestWithParam<unsigned> {};

// Each batch runs on one pair of decoders, so the capacity left by one decode carries into the
// next on both sides.
TEST_P(RandomCodeStreams, DecodeAlike) {
    const unsigned sizes[] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  8,  8,
                              9, 10, 11, 12, 13, 15, 16, 17, 24, 40, 255};
    gifDecompressor production;
    ReferenceDecoder reference;
    for (unsigned i = 0; i < STREAMS_PER_BATCH; ++i) {
        const unsigned seed = GetParam() * STREAMS_PER_BATCH + i;
        Random rng(seed);
        const unsigned m = sizes[rng() % std::size(sizes)];
        const std::vector<uint8_t> data = randomCodeStream(rng, m);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", minimum code size " + std::to_string(m) +
                     ", " + std::to_string(data.size()) + " bytes");
        expectSameDecode(decodeWith(production, uint16_t(m), data),
                         decodeWith(reference, uint16_t(m), data));
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomCodeStreams, testing::Range(0u, 12u));

// Capacity and the buffer handed over across decodes of every kind on the same object: growth,
// a smaller raster in the grown buffer, failures, empty data.
TEST(ReferenceDecoderSequence, SeveralDecodesOnOneObjectStayAlike) {
    Random rng(5);
    std::vector<uint8_t> noise(24000);
    for (uint8_t& pixel : noise) pixel = uint8_t(rng());
    const std::vector<uint8_t> small{1, 2, 3, 4, 5, 1, 2, 3, 4, 5};
    struct Step {
        unsigned m;
        std::vector<uint8_t> data;
    };
    const std::vector<Step> steps{
        {8, encodeLzw(small, 8)},
        {8, encodeLzw(noise, 8)},
        {3, encodeLzw(small, 3)},
        {8, CodeStream(8).codes({1, 300, 301}).finish()},  // fails with a notice
        {8, {}},
        {8, encodeLzw(std::span(noise).first(12000), 8)},
        {8, CodeStream(8).codes({1, 300, 5}).finish()},  // fails silently
        {8, encodeLzw(std::vector<uint8_t>(60000, 9), 8)},
        {2, encodeLzw(small, 3)},  // read with too few roots
    };
    gifDecompressor production;
    ReferenceDecoder reference;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        expectSameDecode(decodeWith(production, uint16_t(steps[i].m), steps[i].data),
                         decodeWith(reference, uint16_t(steps[i].m), steps[i].data));
    }
}

}  // namespace
