// The memory of decoding: a block grown keeps what was written and reads zero past it, and the
// output obtained as large as the image descriptor says never shows in what a decode gives,
// whatever the descriptor claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encode/lzwEncoder.h"
#include "platform/byteBuffer.h"
#include "tests/decode/decodeOutcome.h"
#include "tests/decode/readerFixture.h"
#include "tests/support/failingAllocations.h"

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

// Growing a block keeps the bytes it is told to keep and reads zero past them; narrowing keeps what
// it holds.
TEST(ByteBuffer, GrowKeepsWhatItIsToldAndReadsZeroPastIt) {
    constexpr size_t slack = 32;
    for (const size_t grownSize : {size_t{10000}, size_t{3} << 20}) {
        SCOPED_TRACE(std::to_string(grownSize) + " bytes");
        ByteBuffer buffer = ByteBuffer::zeroed(5000, slack);
        ASSERT_TRUE(buffer);
        EXPECT_TRUE(zeroFrom(buffer, 0, slack));
        std::memset(buffer.data(), 0xCD, 5000 + slack);
        ASSERT_TRUE(buffer.grow(grownSize, 4990));
        ASSERT_EQ(buffer.size(), grownSize);
        EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + 4990,
                                [](uint8_t byte) { return byte == 0xCD; }));
        EXPECT_TRUE(zeroFrom(buffer, 4990, slack));
        buffer.shrinkTo(4000);
        ASSERT_EQ(buffer.size(), 4000u);
        EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + 4000,
                                [](uint8_t byte) { return byte == 0xCD; }));
    }
}

// A decode's buffer of `size` bytes whose raster is its first `rasterSize`, and whose every byte
// past the raster is dirty, as short copies and an earlier user of the memory leave it.
DecodedImage dirtyDecode(size_t size, uint32_t rasterSize, bool obtainedZero) {
    DecodedImage image;
    image.result = 1;
    image.raster = ByteBuffer::forWriting(size, 32);
    std::memset(image.raster.data(), 0xCD, size + 32);
    image.rasterSize = rasterSize;
    image.obtainedZero = obtainedZero;
    return image;
}

// A decoder hands any decode over in a buffer of its own capacity, zero past the raster: one
// smaller than its capacity grows and keeps only the raster; one as large is cleared past it.
TEST(HandOver, TheBufferIsTheCapacityWithZerosPastTheRaster) {
    struct Case {
        const char* name;
        size_t size;
        uint32_t rasterSize;
        uint32_t capacity;
    };
    for (const Case& c : {Case{"grown to the capacity", 100, 40, 4096},
                          Case{"as large as the capacity", 4096, 40, 4096},
                          Case{"a raster larger than the capacity", 5000, 5000, 4096}}) {
        SCOPED_TRACE(c.name);
        gifDecompressor decoder;
        decoder.outputCapacity = c.capacity;
        DecodedImage image = dirtyDecode(c.size, c.rasterSize, false);
        ByteBuffer raster;
        uint32_t rasterSize = 0;
        ASSERT_TRUE(decoder.handOver(image, raster, rasterSize));
        const size_t expectedSize = std::max<size_t>(c.capacity, c.rasterSize);
        EXPECT_EQ(rasterSize, c.rasterSize);
        ASSERT_EQ(raster.size(), expectedSize);
        EXPECT_EQ(decoder.outputCapacity, expectedSize);
        EXPECT_TRUE(std::all_of(raster.data(), raster.data() + c.rasterSize,
                                [](uint8_t byte) { return byte == 0xCD; }));
        EXPECT_TRUE(zeroFrom(raster, c.rasterSize, 0));
    }
}

// When the buffer cannot grow to the capacity, nothing is handed over: the caller's raster stays
// as it was, and the decode keeps its buffer.
TEST(HandOver, AGrowthThatFailsHandsNothingOver) {
    gifDecompressor decoder;
    decoder.outputCapacity = 1 << 20;
    DecodedImage image = dirtyDecode(100, 40, true);
    ByteBuffer raster;
    uint32_t rasterSize = 7;
    bool handedOver = true;
    {
        const auto allocations = FailingAllocations::ofAtLeast(decoder.outputCapacity);
        handedOver = decoder.handOver(image, raster, rasterSize);
    }
    EXPECT_FALSE(handedOver);
    EXPECT_FALSE(raster);
    EXPECT_EQ(rasterSize, 7u);
    EXPECT_EQ(image.raster.size(), 100u);
    EXPECT_EQ(decoder.outputCapacity, uint32_t{1} << 20);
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

// Codes that give more indices than the descriptor's width x height decode whole: the decoder
// hands over every index, past the raster it was told to expect, and leaves the comparison with
// the image's size to composition. The sizes lie around 2^21 and 2^22 pixels, where the output
// obtained for the expected raster has to grow by a fraction of itself; the extra indices come
// from the spare bits of the last byte of a stream without an end code, or are one or a hundred
// indices more.
TEST(DecodePassMemory, CodesPastTheImagesPixelsDecodeWhole) {
    struct Size {
        uint16_t width;
        uint16_t height;
    };
    struct Extra {
        const char* what;
        size_t indices;
        bool endCode;
    };
    const Size sizes[] = {{2047, 1024}, {2048, 1024}, {2048, 1535}, {2048, 2048}, {2049, 2048}};
    const Extra extras[] = {{"spare bits without an end code", 0, false},
                            {"one index more", 1, true},
                            {"a hundred indices more", 100, true}};
    ReferenceDecoder reference;
    for (const Size& size : sizes) {
        for (const Extra& extra : extras) {
            const size_t pixels = size_t{size.width} * size.height;
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                         extra.what);
            std::vector<uint8_t> indices(pixels + extra.indices);
            for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(1 + i % 7 * (i % 5));
            LzwOptions options;
            options.endCode = extra.endCode;
            GifWriter gif = gifWithGlobalTable(size.width, size.height);
            gif.imageDescriptor(0, 0, size.width, size.height);
            gif.imageData(indices, 8, options);
            gif.trailer();
            gifReader reader;
            const ParseOutcome parsed = parse(reader, gif.bytes());
            EXPECT_EQ(parsed.result, 1);
            EXPECT_EQ(parsed.messages, std::vector<RecordedMessage>{});
            ASSERT_EQ(reader.decodedRasters.size(), 1u);

            // The same decoder without the hint grows from its first capacity by doubling, never
            // from the expected raster's size.
            const ByteBuffer& data = reader.compressedData[0];
            gifDecompressor unhinted;
            const DecodeOutcome expected = decodeWith(
                unhinted, 8, std::vector<uint8_t>(data.data(), data.data() + data.size()));
            ASSERT_GT(expected.rasterSize, pixels);
            ASSERT_TRUE(std::equal(indices.begin(), indices.end(), expected.buffer.begin()));
            EXPECT_EQ(reader.decodedSizes[0], expected.rasterSize);
            const ByteBuffer& raster = reader.decodedRasters[0];
            ASSERT_EQ(raster.size(), expected.buffer.size());
            EXPECT_TRUE(std::equal(expected.buffer.begin(), expected.buffer.end(), raster.data()));
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Rasters are plain heap blocks whose bytes past the raster's buffer AddressSanitizer is told are
// not to be touched, so it reports a write past one, or into one after its model is gone.
TEST(RasterMemoryDeathTest, AddressSanitizerSeesWritesOutsideARaster) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        const char* report;
        bool afterTheModel;
    };
    const Case cases[] = {
        {"one byte past a raster", "heap-buffer-overflow|use-after-poison", false},
        {"a raster after its model went", "heap-use-after-free", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto writeOutside = [&] {
            GifWriter gif = gifWithGlobalTable(10, 10);
            gif.imageDescriptor(0, 0, 10, 10);
            gif.imageData(noisePixels(100, 1));
            gif.trailer();
            uint8_t* byte = nullptr;
            {
                gifReader reader;
                parse(reader, gif.bytes());
                ByteBuffer& raster = reader.decodedRasters.at(0);
                byte = raster.data() + (c.afterTheModel ? 0 : raster.size());
                if (!c.afterTheModel) *static_cast<volatile uint8_t*>(byte) = 1;
            }
            // Reached with the model gone.
            *static_cast<volatile uint8_t*>(byte) = 1;
        };
        EXPECT_DEATH(writeOutside(), c.report);
    }
}
#endif
