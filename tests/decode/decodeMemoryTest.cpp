// The memory of decoding: blocks kept and taken again hold nothing past what was written, and
// the output obtained as large as the image descriptor says never shows in what a decode gives,
// whatever the descriptor claims.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/byteBuffer.h"
#include "tests/decode/decodeOutcome.h"
#include "tests/decode/readerFixture.h"
#include "tests/support/lzwEncoder.h"

namespace {

// Whether every byte of `buffer` from `from` to the end of its slack is zero.
bool zeroFrom(const ByteBuffer& buffer, size_t from, size_t slack) {
    return std::all_of(buffer.data() + from, buffer.data() + buffer.size() + slack,
                       [](uint8_t byte) { return byte == 0; });
}

std::vector<uint8_t> noisePixels(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> pixels(count);
    for (uint8_t& pixel : pixels) pixel = uint8_t(1 + rng() % 255);
    return pixels;
}

constexpr size_t SLACK = 32;

// A block given back is taken again by the next request of its size with what its owner wrote
// still in it, but zero from dirtyEnd() on; clearFrom makes it zero from there on.
TEST(KeptByteBlocks, HoldNothingPastWhatWasWritten) {
    constexpr size_t size = 100000;
    uintptr_t given = 0;
    {
        ByteBuffer buffer = ByteBuffer::obtain(size, SLACK, 0);
        ASSERT_TRUE(buffer);
        EXPECT_TRUE(zeroFrom(buffer, buffer.dirtyEnd(), SLACK));
        std::memset(buffer.data(), 0xAB, 60000);
        buffer.markWritten(60000);
        given = reinterpret_cast<uintptr_t>(buffer.data());
    }
    ByteBuffer again = ByteBuffer::obtain(size, SLACK, 0);
    ASSERT_TRUE(again);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(again.data()), given) << "the kept block is reused";
    EXPECT_GE(again.dirtyEnd(), 60000u);
    EXPECT_TRUE(zeroFrom(again, again.dirtyEnd(), SLACK));
    again.clearFrom(1000);
    EXPECT_EQ(again.dirtyEnd(), 1000u);
    EXPECT_TRUE(zeroFrom(again, 1000, SLACK));
    EXPECT_EQ(again.data()[999], 0xAB);
}

// Every block given back, down to one of a few bytes, is taken again by the next request of its
// size, so that opening the same small images again and again does not fill the kept blocks with
// blocks that no request takes.
TEST(KeptByteBlocks, AreTakenAgainByTheNextRequestOfTheirSize) {
    for (const size_t size : {size_t{1}, size_t{100}, size_t{1888}, size_t{3000}, size_t{175032}}) {
        uintptr_t given = 0;
        {
            const ByteBuffer buffer = ByteBuffer::obtain(size, 0, size);
            ASSERT_TRUE(buffer);
            given = reinterpret_cast<uintptr_t>(buffer.data());
        }
        const ByteBuffer again = ByteBuffer::obtain(size, 0, size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(again.data()), given) << size << " bytes";
    }
}

// Blocks of less than a page share pages, so that the payloads of a file of many small images do
// not take a fresh page each, and each holds its own bytes whatever its neighbours write; a block
// of whole pages starts on a page of its own, so that giving its pages back leaves theirs alone.
TEST(KeptByteBlocks, SmallBlocksSharePagesAndStayApart) {
    constexpr size_t count = 40;
    constexpr size_t size = 200;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::vector<ByteBuffer> blocks;
    std::set<uintptr_t> pages;
    for (size_t i = 0; i < count; ++i) {
        ByteBuffer& block = blocks.emplace_back(ByteBuffer::obtain(size, 0, size));
        ASSERT_TRUE(block);
        ASSERT_TRUE(zeroFrom(block, block.dirtyEnd(), 0));
        std::memset(block.data(), int(i + 1), size);
        block.markWritten(size);
        pages.insert(reinterpret_cast<uintptr_t>(block.data()) / page);
    }
    // A few may be kept blocks of earlier tests, each on a page of its own; the rest share.
    EXPECT_LE(pages.size(), count / 4);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(std::all_of(blocks[i].data(), blocks[i].data() + size,
                                [&](uint8_t byte) { return byte == uint8_t(i + 1); }))
            << "block " << i;
    }
    const ByteBuffer pages5000 = ByteBuffer::obtain(5000, 0, 5000);
    ASSERT_TRUE(pages5000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pages5000.data()) % page, 0u);
}

// Growing a block handed over as a decode hands it over (narrowed, then cleared past what it
// holds) keeps what was written and reads zero past it: in place, and when it moves to a kept
// block that an earlier owner wrote all over. A zeroed block is zero even when it is a kept one.
TEST(KeptByteBlocks, GrowKeepsWhatWasWrittenAndNothingElse) {
    constexpr size_t movedSize = size_t{3} << 20;
    {
        ByteBuffer earlier = ByteBuffer::obtain(movedSize, SLACK, 0);
        ASSERT_TRUE(earlier);
        std::memset(earlier.data(), 0xEE, movedSize + SLACK);
        earlier.markWritten(movedSize + SLACK);
    }
    for (const size_t grownSize : {size_t{10000}, movedSize}) {
        SCOPED_TRACE(std::to_string(grownSize) + " bytes");
        ByteBuffer buffer = ByteBuffer::obtain(12000, SLACK, 0);
        ASSERT_TRUE(buffer);
        std::memset(buffer.data(), 0xCD, 12000 + SLACK);
        buffer.markWritten(12000 + SLACK);
        buffer.shrinkTo(5000);
        buffer.clearFrom(5000);
        ASSERT_TRUE(buffer.grow(grownSize));
        ASSERT_EQ(buffer.size(), grownSize);
        EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + 5000,
                                [](uint8_t byte) { return byte == 0xCD; }));
        EXPECT_TRUE(zeroFrom(buffer, 5000, SLACK));
        buffer.markWritten(grownSize + SLACK);  // given back as wholly written
    }
    const ByteBuffer zeroed = ByteBuffer::zeroed(12000, SLACK);
    ASSERT_TRUE(zeroed);
    EXPECT_TRUE(zeroFrom(zeroed, 0, SLACK));
}

// A hint of the raster's size changes nothing a decode gives: the capacity grows to exactly the
// largest raster decoded, however large the hint, and every buffer handed over, taken from the
// memory the previous rasters were written in, is zero past its raster.
TEST(DecoderRasterSizeHint, ChangesNothingADecodeGives) {
    struct Step {
        uint64_t hint;
        size_t pixels;
    };
    const Step steps[] = {{0, 3},
                          {50000, 20000},
                          {100, 30000},
                          {uint64_t{1} << 40, 8},
                          {30000, 30000},
                          {0, 5},
                          {65535 * 65535u, 29999},
                          {40000, 40000},
                          {10, 7}};
    gifDecompressor production;
    ReferenceDecoder reference;
    unsigned seed = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("hint " + std::to_string(step.hint) + ", " + std::to_string(step.pixels) +
                     " pixels");
        const std::vector<uint8_t> data = encodeLzw(noisePixels(step.pixels, ++seed), 8);
        production.rasterSizeHint = step.hint;
        expectSameDecode(decodeWith(production, 8, data), decodeWith(reference, 8, data));
    }
}

// Images whose descriptors claim more or fewer pixels than their codes give decode as the
// decoder alone decodes their data: the same rasters in buffers of the same capacities.
TEST(DecodePassMemory, DescriptorsThatLieChangeNothing) {
    struct Image {
        uint16_t width;
        uint16_t height;
        size_t pixels;
    };
    const Image images[] = {{10, 10, 20000}, {300, 300, 8},     {200, 150, 30000},
                            {1000, 1000, 5}, {100, 100, 12000}, {200, 200, 40000}};
    GifWriter gif = gifWithGlobalTable(1000, 1000);
    unsigned seed = 0;
    for (const Image& image : images) {
        gif.imageDescriptor(0, 0, image.width, image.height);
        gif.imageData(noisePixels(image.pixels, ++seed));
    }
    gif.trailer();
    gifReader reader;
    EXPECT_EQ(parse(reader, gif.bytes()).result, 1);
    ASSERT_EQ(reader.decodedRasters.size(), std::size(images));

    ReferenceDecoder reference;
    for (size_t k = 0; k < std::size(images); ++k) {
        SCOPED_TRACE("image " + std::to_string(k));
        const ByteBuffer& data = reader.compressedData[k];
        const DecodeOutcome expected =
            decodeWith(reference, 8, std::vector<uint8_t>(data.data(), data.data() + data.size()));
        const ByteBuffer& raster = reader.decodedRasters[k];
        EXPECT_EQ(reader.decodedSizes[k], expected.rasterSize);
        ASSERT_EQ(raster.size(), expected.buffer.size());
        EXPECT_TRUE(std::equal(expected.buffer.begin(), expected.buffer.end(), raster.data()));
    }
    EXPECT_EQ(reader.outputCapacity, 40000u);
}

}  // namespace
