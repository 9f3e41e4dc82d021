/*
 * Writes a 3 × 2 GIF of six different indices, parses it and expects the same six bytes back,
 * which exercises writer, reader and decoder together.
 */
#include <gtest/gtest.h>

#include "decode/gifReader.h"
#include "tests/support/gifWriter.h"

TEST(DecodeSmoke, WrittenImageDecodesToItsPixels) {
    const std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6};
    GifWriter gif = gifWithGlobalTable(3, 2);
    gif.image(0, 0, 3, 2, pixels).trailer();
    gifReader reader;
    ASSERT_EQ(reader.parseStream(gif.bytes().data(), uint32_t(gif.size())), 1);
    ASSERT_EQ(reader.decodedSizes.at(0), 6u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), reader.decodedRasters[0].data()));
}
