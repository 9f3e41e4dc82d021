// The real corpus against giflib: every image the parser reads decodes to the raster giflib
// gives for it, and the files with more blocks than one parse reads yield the images of their
// first 128 blocks, and every image under the bound of a file played as stored. The damaged corpus
// parses without harm.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "decode/gifReader.h"
#include "tests/decode/referenceDecoder.h"
#include "tests/support/corpus.h"
#include "tests/support/giflibFromMemory.h"
#include "tests/support/messageRecorder.h"

namespace {

struct GiflibImage {
    int width = 0;
    int height = 0;
    bool interlaced = false;
    std::vector<uint8_t> pixels;  // rows in display order
};

struct GiflibDecode {
    std::vector<GiflibImage> images;
    std::string blocks;  // one letter a block, in stream order: E an extension, I an image
};

std::string extensionLetters(int count, const ExtensionBlock* blocks) {
    std::string letters;
    for (int i = 0; i < count; ++i) {
        if (blocks[i].Function != CONTINUE_EXT_FUNC_CODE) letters += 'E';
    }
    return letters;
}

std::optional<GiflibDecode> decodeWithGiflib(const std::vector<uint8_t>& bytes) {
    const GiflibFromMemory reader(bytes);
    GifFileType* gif = reader.gif();
    if (!gif) return std::nullopt;
    std::optional<GiflibDecode> decoded;
    if (DGifSlurp(gif) == GIF_OK) {
        decoded.emplace();
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& saved = gif->SavedImages[i];
            decoded->blocks += extensionLetters(saved.ExtensionBlockCount, saved.ExtensionBlocks);
            decoded->blocks += 'I';
            GiflibImage& image = decoded->images.emplace_back();
            image.width = saved.ImageDesc.Width;
            image.height = saved.ImageDesc.Height;
            image.interlaced = saved.ImageDesc.Interlace;
            image.pixels.assign(saved.RasterBits,
                                saved.RasterBits + size_t(image.width) * size_t(image.height));
        }
        decoded->blocks += extensionLetters(gif->ExtensionBlockCount, gif->ExtensionBlocks);
    }
    return decoded;
}

// The display row of each row of an interlaced image, in the order the stream gives the rows.
std::vector<int> interlacedRows(int height) {
    std::vector<int> rows;
    for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int row = first; row < height; row += step) rows.push_back(row);
    }
    return rows;
}

// Raster `k` of the model, rows in stream order, against giflib's image in display order.
testing::AssertionResult sameRaster(const gifReader& reader, size_t k, const GiflibImage& image) {
    const size_t width = size_t(image.width);
    const size_t pixels = width * size_t(image.height);
    if (reader.decodedSizes[k] != pixels) {
        return testing::AssertionFailure() << "raster " << k << " holds " << reader.decodedSizes[k]
                                           << " bytes for " << pixels << " pixels";
    }
    std::vector<int> rows(size_t(image.height));
    for (int row = 0; row < image.height; ++row) rows[size_t(row)] = row;
    if (image.interlaced) rows = interlacedRows(image.height);
    const uint8_t* raster = reader.decodedRasters[k].data();
    for (size_t row = 0; row < rows.size(); ++row) {
        if (!std::equal(raster + row * width, raster + (row + 1) * width,
                        image.pixels.begin() + ptrdiff_t(size_t(rows[row]) * width))) {
            return testing::AssertionFailure() << "raster " << k << " differs in stream row " << row
                                               << " (display row " << rows[row] << ")";
        }
    }
    return testing::AssertionSuccess();
}

// With a minimum code size of 0, 1 or above 8 the decoder pairs 256 roots with a code width of
// m + 1, which is not how giflib reads such a stream; those rasters are held to the reference
// model instead.
testing::AssertionResult sameAsReference(const gifReader& reader, size_t k) {
    ReferenceDecoder reference;
    std::vector<uint8_t> expected;
    uint32_t expectedSize = 0;
    MessageRecorder quiet;
    reference.decompress(reader.lzwMinimumCodeSizes[k], reader.compressedData[k].data(),
                         reader.compressedSizes[k], expected, expectedSize);
    if (reader.decodedSizes[k] != expectedSize ||
        !std::equal(expected.begin(), expected.begin() + expectedSize,
                    reader.decodedRasters[k].data())) {
        return testing::AssertionFailure() << "raster " << k << " differs from the reference";
    }
    return testing::AssertionSuccess();
}

TEST(RealCorpus, EveryImageReadDecodesAsGiflibDecodesIt) {
    SKIP_WITHOUT_CORPUS();
    const auto files = corpusFiles("real");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = readBytes(file);
        const std::optional<GiflibDecode> expected = decodeWithGiflib(bytes);
        ASSERT_TRUE(expected) << "giflib cannot read it";

        // The images among the first 128 blocks, the trailer ending the walk sooner.
        const std::string read = expected->blocks.substr(0, MAX_FRAMES);
        const auto imagesRead = size_t(std::count(read.begin(), read.end(), 'I'));

        gifReader reader;
        MessageRecorder recorder;
        EXPECT_EQ(reader.loadFile(file), 1);
        EXPECT_TRUE(recorder.messages.empty());
        EXPECT_EQ(reader.imageDescriptors.size(), imagesRead);
        ASSERT_EQ(reader.decodedRasters.size(), imagesRead);
        for (size_t k = 0; k < imagesRead; ++k) {
            EXPECT_EQ(reader.imageDescriptors[k].width, expected->images[k].width);
            EXPECT_EQ(reader.imageDescriptors[k].height, expected->images[k].height);
            EXPECT_EQ(reader.imageDescriptors[k].interlaceFlag, expected->images[k].interlaced);
            const uint8_t m = reader.lzwMinimumCodeSizes[k];
            if (m >= 2 && m <= 8) {
                EXPECT_TRUE(sameRaster(reader, k, expected->images[k]));
            } else {
                EXPECT_TRUE(sameAsReference(reader, k));
            }
        }
    }
}

TEST(RealCorpus, TheLongAnimationsYieldTheImagesOfTheirFirst128Blocks) {
    SKIP_WITHOUT_CORPUS();
    for (const char* name : {"gifplayer-muybridge.gif", "sample_big.gif"}) {
        SCOPED_TRACE(name);
        const auto file = *corpusDirectory() / "real" / name;
        const std::optional<GiflibDecode> expected = decodeWithGiflib(readBytes(file));
        ASSERT_TRUE(expected);
        ASSERT_GT(expected->blocks.size(), size_t(MAX_FRAMES));
        ASSERT_GT(expected->images.size(), size_t(MAX_FRAMES) / 2);  // more than can be read
        const std::string read = expected->blocks.substr(0, MAX_FRAMES);

        gifReader reader;
        MessageRecorder recorder;
        ASSERT_EQ(reader.loadFile(file), 1);
        EXPECT_EQ(reader.decodedRasters.size(), size_t(std::count(read.begin(), read.end(), 'I')));
        EXPECT_LT(reader.decodedRasters.size(), expected->images.size());
    }
}

// Under the stored bound, every image of the long animations is read, each raster as giflib gives
// it, and muybridge's looping extension asks to loop for ever.
TEST(RealCorpus, TheLongAnimationsYieldEveryImageUnderTheStoredBound) {
    SKIP_WITHOUT_CORPUS();
    struct Case {
        const char* name;
        std::optional<uint16_t> loopCount;
    };
    for (const Case& c :
         {Case{"gifplayer-muybridge.gif", 0}, Case{"sample_big.gif", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const auto file = *corpusDirectory() / "real" / c.name;
        const std::optional<GiflibDecode> expected = decodeWithGiflib(readBytes(file));
        ASSERT_TRUE(expected);
        ASSERT_LT(expected->blocks.size(), size_t(MAX_STORED_BLOCKS));

        gifReader reader;
        reader.blockBound = MAX_STORED_BLOCKS;
        MessageRecorder recorder;
        ASSERT_EQ(reader.loadFile(file), 1);
        EXPECT_EQ(reader.blocksRead, int32_t(expected->blocks.size()) + 1);  // and the trailer
        ASSERT_EQ(reader.decodedRasters.size(), expected->images.size());
        for (size_t k = 0; k < expected->images.size(); ++k) {
            ASSERT_TRUE(sameRaster(reader, k, expected->images[k])) << "image " << k;
        }
        EXPECT_EQ(reader.loopCount, c.loopCount);
        EXPECT_TRUE(recorder.messages.empty());
    }
}

TEST(RealCorpus, BricksDecodeToTheirIndexFiles) {
    SKIP_WITHOUT_CORPUS();
    for (const char* name : {"bricks-dither", "bricks-gray", "bricks-nodither"}) {
        SCOPED_TRACE(name);
        const auto folder = *corpusDirectory() / "real";
        const std::vector<uint8_t> indexes = readBytes(folder / (std::string(name) + ".indexes"));
        ASSERT_FALSE(indexes.empty());
        gifReader reader;
        MessageRecorder recorder;
        ASSERT_EQ(reader.loadFile(folder / (std::string(name) + ".gif")), 1);
        ASSERT_EQ(reader.decodedRasters.size(), 1u);
        ASSERT_EQ(reader.decodedSizes[0], indexes.size());
        EXPECT_TRUE(std::equal(indexes.begin(), indexes.end(), reader.decodedRasters[0].data()));
    }
}

// Damaged files give whatever result they give; the parse must return with the model's paired
// arrays still paired and within the block bound.
TEST(DamagedCorpus, EveryFileParsesWithoutHarm) {
    SKIP_WITHOUT_CORPUS();
    const auto files = corpusFiles("damaged");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        gifReader reader;
        MessageRecorder recorder;
        reader.loadFile(file);
        EXPECT_EQ(reader.rawGraphicControls.size(), reader.graphicControls.size());
        EXPECT_EQ(reader.rawImageDescriptors.size(), reader.imageDescriptors.size());
        EXPECT_EQ(reader.compressedData.size(), reader.compressedSizes.size());
        EXPECT_EQ(reader.decodedRasters.size(), reader.decodedSizes.size());
        EXPECT_LE(reader.rawGraphicControls.size(), size_t(MAX_FRAMES));
        EXPECT_LE(reader.rawImageDescriptors.size(), size_t(MAX_FRAMES));
        for (size_t k = 0; k < reader.decodedRasters.size(); ++k) {
            EXPECT_LE(reader.decodedSizes[k], reader.decodedRasters[k].size());
        }
    }
}

}  // namespace
