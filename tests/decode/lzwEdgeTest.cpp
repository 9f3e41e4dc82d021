// Decoder cases whose expected raster is worked out by hand from the code stream, so they do not
// lean on the reference model: empty data, the opening, clear and end codes, codes without a
// string, the bit reader at the end of the data, code widths, capacity across decodes, and the
// raster limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode/gifDecompressor.h"
#include "encode/lzwEncoder.h"
#include "tests/decode/codeStream.h"
#include "tests/decode/decodeOutcome.h"
#include "tests/support/caseName.h"
#include "tests/support/failingAllocations.h"
#include "tests/support/hostileGifs.h"

namespace {

const RecordedMessage NO_STRING_AT_300{"300", "gifDecompressor - error - no string at:"};

struct EdgeCase {
    const char* name;
    uint16_t minimumCodeSize;
    std::vector<uint8_t> data;
    int32_t result;
    std::vector<uint8_t> raster;
    std::vector<RecordedMessage> messages = {};
};

std::vector<uint8_t> codes(unsigned m, std::initializer_list<uint64_t> values) {
    return CodeStream(m).codes(values).finish();
}

std::vector<EdgeCase> edgeCases() {
    // With a minimum code size of 8: roots 0-255, clear 256, end 257, first entry 258, 9 bits.
    return {
        {"empty data reads code 0 twice", 8, {}, 1, {0, 0}},
        {"end code first", 8, codes(8, {257}), 1, {}},
        {"clear code right before the end code", 8, codes(8, {256, 257}), 1, {}},
        {"clear codes in a row output nothing", 8, codes(8, {256, 256, 256, 7, 8, 257}), 1, {7, 8}},
        {"no leading clear decodes from the roots", 8, codes(8, {7, 8, 258, 257}), 1, {7, 8, 7, 8}},
        {"the code being defined repeats the previous string",
         8,
         codes(8, {7, 258, 259, 257}),
         1,
         {7, 7, 7, 7, 7, 7}},
        {"a code past the entry count is taken as the one being defined",
         8,
         codes(8, {1, 300, 256, 5, 257}),
         1,
         {1, 1, 1, 5}},
        {"a code without a string after a too large code names it",
         8,
         codes(8, {1, 300, 301}),
         0,
         {1, 1, 1},
         {NO_STRING_AT_300}},
        {"a code with a string after a too large code fails silently",
         8,
         codes(8, {1, 300, 5}),
         0,
         {1, 1, 1, 5}},
        {"first code without a string", 8, codes(8, {300, 1, 257}), 0, {}},
        {"code after a clear code without a string", 8, codes(8, {1, 256, 258, 257}), 0, {1}},
        {"first code without a string, four roots", 2, codes(2, {6, 1, 5}), 0, {}},
        // Codes 4 (clear), 1, 2 fill 9 bits; bits 9-11 and then 12-15 (the width is 4 once
        // the table holds 8 entries) read as code 0.
        {"without an end code the padding bits decode as codes",
         2,
         codes(2, {4, 1, 2}),
         1,
         {1, 2, 0, 0}},
        {"an opening code that ends with the data still runs one pass", 7, {5}, 1, {5, 0}},
        {"bits past the last byte read as zero", 8, {0xFF}, 1, {255, 0}},
        // 3 roots then the growing string 3,3 / 3,3,3 / 3,3,3,3: the table reaches 8 entries
        // after code 7, so code 8 and the end code take 4 bits.
        {"the width grows when the table reaches 8 entries", 2, codes(2, {4, 3, 6, 7, 8, 5}), 1,
         std::vector<uint8_t>(10, 3)},
        {"minimum code size 0 reads one-bit roots to the end of the data",
         0,
         {0x16},
         1,
         {0, 1, 1, 0, 1, 0, 0, 0}},
        {"minimum code size 1 reads two-bit roots", 1, {0xE4}, 1, {0, 1, 2, 3}},
        {"minimum code size 9 reads 256 roots with 10-bit codes",
         9,
         codes(9, {256, 65, 66, 258, 257}),
         1,
         {65, 66, 65, 66}},
        {"codes of 17 bits keep their low 16 bits",
         16,
         codes(16, {0x10100, 0x10041, 0x10042, 0x10000 | 258, 0x10101}),
         1,
         {65, 66, 65, 66}},
        {"codes of 41 bits keep their low 16 bits",
         40,
         codes(40, {(uint64_t{1} << 40) | 65, (uint64_t{1} << 33) | 257}),
         1,
         {65}},
        {"a code of 256 bits past the data reads as zero", 255, {65, 0, 0}, 1, {65, 0}},
    };
}

class DecoderEdgeCases : public testing::TestWithParam<EdgeCase> {};

TEST_P(DecoderEdgeCases, GiveTheWorkedOutRaster) {
    const EdgeCase& edge = GetParam();
    gifDecompressor decoder;
    const DecodeOutcome outcome = decodeWith(decoder, edge.minimumCodeSize, edge.data);
    EXPECT_EQ(outcome.result, edge.result);
    ASSERT_EQ(outcome.rasterSize, edge.raster.size());
    EXPECT_TRUE(std::equal(edge.raster.begin(), edge.raster.end(), outcome.buffer.begin()));
    EXPECT_EQ(outcome.messages, edge.messages);
    // The raster always comes in a buffer of the capacity, zero past the raster.
    ASSERT_EQ(outcome.buffer.size(), gifDecompressor::INITIAL_OUTPUT_CAPACITY);
    EXPECT_TRUE(std::all_of(outcome.buffer.begin() + outcome.rasterSize, outcome.buffer.end(),
                            [](uint8_t byte) { return byte == 0; }));

    ReferenceDecoder reference;
    expectSameDecode(outcome, decodeWith(reference, edge.minimumCodeSize, edge.data));
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderEdgeCases, testing::ValuesIn(edgeCases()),
                         caseName<EdgeCase>);

// The capacity starts at 10000, grows to exactly the largest raster seen and carries over: a
// raster smaller than it comes in a buffer of the full capacity, zero past the raster.
TEST(DecoderCapacity, GrowsToTheLargestRasterAndCarriesOver) {
    struct Step {
        size_t pixels;
        uint32_t capacityAfter;
    };
    const Step steps[] = {{3, 10000}, {9999, 10000},  {40000, 40000},
                          {3, 40000}, {39999, 40000}, {40001, 40001}};
    gifDecompressor decoder;
    EXPECT_EQ(decoder.outputCapacity, 10000u);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.pixels) + " pixels");
        std::vector<uint8_t> pixels(step.pixels);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(1 + i * 7919 % 251);
        const DecodeOutcome outcome = decodeWith(decoder, 8, encodeLzw(pixels, 8));
        EXPECT_EQ(outcome.result, 1);
        ASSERT_EQ(outcome.rasterSize, pixels.size());
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), outcome.buffer.begin()));
        EXPECT_EQ(outcome.capacityAfter, step.capacityAfter);
        ASSERT_EQ(outcome.buffer.size(), step.capacityAfter);
        EXPECT_TRUE(std::all_of(outcome.buffer.begin() + outcome.rasterSize, outcome.buffer.end(),
                                [](uint8_t byte) { return byte == 0; }));
    }
}

// A buffer handed over from memory that an earlier raster used is zero past its raster, as a fresh
// one is. A large raster is decoded and freed, so that the decoder's next buffers of that
// capacity are made from its memory.
TEST(DecoderCapacity, ReusedMemoryComesBackZeroPastTheRaster) {
    constexpr uint32_t LARGE = 300000;
    gifDecompressor decoder;
    const DecodeOutcome large = decodeWith(decoder, 8, encodeRun(7, LARGE));
    ASSERT_EQ(large.result, 1);
    ASSERT_EQ(large.rasterSize, LARGE);
    const std::vector<uint8_t> small = encodeLzw(std::vector<uint8_t>{1, 2, 3}, 8);
    for (int decode = 0; decode < 2; ++decode) {
        SCOPED_TRACE("small decode " + std::to_string(decode));
        const DecodeOutcome outcome = decodeWith(decoder, 8, small);
        EXPECT_EQ(outcome.result, 1);
        ASSERT_EQ(outcome.rasterSize, 3u);
        ASSERT_EQ(outcome.buffer.size(), LARGE);
        EXPECT_EQ(std::count(outcome.buffer.begin() + 3, outcome.buffer.end(), 0), LARGE - 3);
    }
}

// `count` bytes of 7, one at a time: each code after a clear code, so that no string is longer
// than a byte and the output grows by exactly one.
std::vector<uint8_t> oneByteACode(uint64_t count) {
    CodeStream stream(8);
    for (uint64_t i = 0; i < count; ++i) stream.clear().code(7);
    return stream.end().finish();
}

// A raster of exactly the limit decodes; one byte more fails as a failed growth. The limit sits
// below the capacity of the buffer held, above it (so that the buffer grows up to it), one byte
// past it (so that the growth asks for exactly the limit), and at MAX_RASTER_BYTES.
TEST(DecoderRasterLimit, ARasterOfExactlyTheLimitDecodesAndOneMoreFails) {
    const RecordedMessage growthFailed{"failed - could not reallocate enough memory",
                                       "gifDecompressor"};
    struct LimitCase {
        uint64_t limit;
        std::vector<uint8_t> (*encode)(uint64_t count);
    };
    const LimitCase cases[] = {{5000, [](uint64_t n) { return encodeRun(7, n); }},
                               {20000, [](uint64_t n) { return encodeRun(7, n); }},
                               {10001, oneByteACode},
                               {MAX_RASTER_BYTES, [](uint64_t n) { return encodeRun(7, n); }}};
    for (const LimitCase& limited : cases) {
        for (const uint64_t pixels : {limited.limit, limited.limit + 1}) {
            SCOPED_TRACE(std::to_string(pixels) + " pixels, limit " +
                         std::to_string(limited.limit));
            gifDecompressor decoder;
            decoder.rasterLimit = limited.limit;
            const std::vector<uint8_t> data = limited.encode(pixels);
            MessageRecorder recorder;
            ByteBuffer raster;
            uint32_t rasterSize = 0;
            const int32_t result =
                decoder.decompress(8, data.data(), uint32_t(data.size()), raster, rasterSize);
            if (pixels == limited.limit) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(rasterSize, limited.limit);
                EXPECT_TRUE(recorder.messages.empty());
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_LE(rasterSize, limited.limit);
                EXPECT_EQ(recorder.messages, std::vector<RecordedMessage>{growthFailed});
            }
        }
    }
}

// Strings of up to eight bytes are written with one eight-byte store, so the decoder must not
// take one whose bytes the output has no room for. Pixels of four values give strings of one to
// about eight bytes, and the limit falls at each byte of them in turn: where the output ends at
// the limit within a buffer larger than it, where the buffer obtained for the expected raster
// ends there, and where the buffer grows up to it. Each decode stops short of the limit with the
// bytes that the same codes give without one, and zero past them.
TEST(DecoderRasterLimit, ShortStringsStopWithinTheLimit) {
    const RecordedMessage growthFailed{"failed - could not reallocate enough memory",
                                       "gifDecompressor"};
    struct LimitCase {
        const char* where;
        uint64_t limit;
        uint64_t hint;
    };
    const LimitCase cases[] = {{"within the buffer held", 5000, 0},
                               {"at the end of the buffer obtained", 20000, 20000},
                               {"where the buffer grows", 20000, 0}};
    std::vector<uint8_t> pixels(30000);
    uint32_t state = 1;
    for (uint8_t& pixel : pixels) {
        state = state * 1103515245u + 12345u;
        pixel = uint8_t(state >> 29 & 3);
    }
    const std::vector<uint8_t> data = encodeLzw(pixels, 2);
    for (const LimitCase& limited : cases) {
        for (uint64_t offset = 0; offset < 8; ++offset) {
            const uint64_t limit = limited.limit + offset;
            SCOPED_TRACE(std::string(limited.where) + ", limit " + std::to_string(limit));
            gifDecompressor decoder;
            decoder.rasterLimit = limit;
            decoder.rasterSizeHint = limited.hint == 0 ? 0 : limit;
            const DecodeOutcome outcome = decodeWith(decoder, 2, data);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.messages, std::vector<RecordedMessage>{growthFailed});
            EXPECT_LE(outcome.rasterSize, limit);
            EXPECT_GT(outcome.rasterSize + 8, limit);
            if (outcome.rasterSize > limit || outcome.buffer.size() < outcome.rasterSize) continue;
            EXPECT_TRUE(std::equal(outcome.buffer.begin(),
                                   outcome.buffer.begin() + outcome.rasterSize, pixels.begin()));
            EXPECT_TRUE(std::all_of(outcome.buffer.begin() + outcome.rasterSize,
                                    outcome.buffer.end(), [](uint8_t byte) { return byte == 0; }));
        }
    }
}

// Without memory for its output or its table a decode fails at once with "failed to init string
// table", writing neither out-parameter, and resets itself: it keeps nothing of the decode, and
// the next decode works. Each allocation of the decode fails in turn, until it needs no more.
TEST(DecoderWithoutMemory, FailsAtOnceAndResetsItself) {
    const std::vector<uint8_t> data = encodeLzw(std::vector<uint8_t>{1, 2, 3}, 8);
    size_t notices = 0;
    size_t initFailedNotices = 0;  // counted, since recording them would allocate
    MessageBoxPresenter previous =
        setMessageBoxPresenter([&](std::string_view text, std::string_view caption) {
            ++notices;
            if (text == "failed to init string table" && caption == "gifDecompressor") {
                ++initFailedNotices;
            }
        });
    size_t failedDecodes = 0;
    for (size_t failing = 0;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        ASSERT_LT(failing, 100u) << "the decode never succeeded";
        gifDecompressor decoder;
        ByteBuffer raster = ByteBuffer::zeroed(5);
        uint32_t rasterSize = 5;
        notices = initFailedNotices = 0;
        int32_t result = -1;
        bool anyFailed = false;
        {
            const auto allocations = FailingAllocations::onlyAllocation(failing);
            result = decoder.decompress(8, data.data(), uint32_t(data.size()), raster, rasterSize);
            anyFailed = allocations.anyFailed();
        }
        if (!anyFailed) {
            EXPECT_EQ(result, 1);
            break;
        }
        ++failedDecodes;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(notices, 1u);
        EXPECT_EQ(initFailedNotices, 1u);
        EXPECT_EQ(raster.size(), 5u);
        EXPECT_EQ(rasterSize, 5u);
        EXPECT_FALSE(decoder.outputBuffer) << "the failed decode's buffer is still held";
        EXPECT_EQ(decoder.outputLength, 0u);

        const DecodeOutcome next = decodeWith(decoder, 8, data);
        EXPECT_EQ(next.result, 1);
        ASSERT_EQ(next.rasterSize, 3u);
        EXPECT_EQ(std::vector<uint8_t>(next.buffer.begin(), next.buffer.begin() + 3),
                  (std::vector<uint8_t>{1, 2, 3}));
        if (HasFailure()) break;
    }
    EXPECT_GE(failedDecodes, 2u) << "both the output and the table must have failed";
    setMessageBoxPresenter(std::move(previous));
}

// A stream whose output would pass MAX_RASTER_BYTES stops as a failed growth does. Codes of a
// minimum code size of 12 are 16 bits wide once the table holds 2048 entries, so each code can
// name the entry it defines: one root and then ever longer runs of it, k + 1 bytes for the k-th
// code, reach the limit's 64 MiB in about 11600 codes (23 KB of data).
TEST(DecoderRasterLimit, OutputPastTheLimitStopsAsAFailedGrowth) {
    constexpr uint64_t limit = gifDecompressor::MAX_RASTER_BYTES;
    CodeStream stream(12);
    stream.code(7);
    uint64_t decoded = 1;
    uint64_t failingLength = 0;
    for (uint64_t length = 2;; ++length) {
        stream.code(stream.entryCount());
        if (decoded + length > limit) {
            failingLength = length;
            break;
        }
        decoded += length;
    }
    for (int i = 0; i < 8; ++i) stream.code(stream.entryCount());  // never reached
    stream.end();
    ASSERT_LT(stream.entryCount(), 65536u) << "every code must still be nameable";

    const std::vector<uint8_t> data = stream.finish();
    gifDecompressor decoder;
    MessageRecorder recorder;
    ByteBuffer raster;
    uint32_t rasterSize = 0;
    EXPECT_EQ(decoder.decompress(12, data.data(), uint32_t(data.size()), raster, rasterSize), 0);
    EXPECT_EQ(recorder.messages,
              (std::vector<RecordedMessage>{
                  {"failed - could not reallocate enough memory", "gifDecompressor"}}));
    ASSERT_GT(failingLength, 0u);
    ASSERT_EQ(rasterSize, decoded);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster.size(), decoded);
    EXPECT_EQ(decoder.outputCapacity, decoded);
    EXPECT_EQ(std::count(raster.data(), raster.data() + rasterSize, 7), int64_t(rasterSize));

    // The object stays usable.
    raster = ByteBuffer{};
    recorder.messages.clear();
    const std::vector<uint8_t> pixels{1, 2, 3};
    const std::vector<uint8_t> small = encodeLzw(pixels, 8);
    EXPECT_EQ(decoder.decompress(8, small.data(), uint32_t(small.size()), raster, rasterSize), 1);
    ASSERT_EQ(rasterSize, 3u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), raster.data()));
    EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace

// A decode asked to stop, for an open the user ended, ends within a little of where the stop
// found it, with result 0 and no notice; whether its codes are long runs or single indices, and
// when the stop comes before its first code.
TEST(DecoderStop, ADecodeAskedToStopEndsSoonWithoutANotice) {
    constexpr uint64_t PIXELS = 64 << 20;
    std::vector<uint8_t> singles(PIXELS / 8);
    for (size_t i = 0; i < singles.size(); ++i) singles[i] = uint8_t(i * 7919 >> 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> codes;
    };
    for (const Case& c : {Case{"long runs", encodeRun(7, PIXELS)},
                          Case{"single indices", encodeLzw(singles, 8, {})}}) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        stop.request_stop();
        gifDecompressor decoder;
        const DecodedImage image =
            decoder.decodeImage(8, c.codes.data(), uint32_t(c.codes.size()), stop.get_token());
        EXPECT_EQ(image.result, 0);
        EXPECT_TRUE(image.notices.empty());
        EXPECT_LE(image.rasterSize, uint32_t{2} << 20) << "it went on past the stop";
    }
}
