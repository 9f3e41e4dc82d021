// The displayer's surface budget: a surface that would pass it is not made and its frame draws
// nothing, everything else is built as without it, and closing gives every byte back. The largest
// corpus files stay whole, and alike, at every scale the player offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/display/displayerFixture.h"
#include "tests/support/caseName.h"
#include "tests/support/corpus.h"
#include "tests/support/hostileGifs.h"

namespace {

int builtFrames(const gifDisplayer& displayer) {
    int built = 0;
    for (const BitmapHandle& bitmap : displayer.frameBitmaps) built += bitmap != nullptr;
    return built;
}

// The raster bytes the model holds, the rasters let go not counted.
uint64_t heldRasterBytes(const gifDisplayer& displayer) {
    uint64_t held = 0;
    for (const ByteBuffer& raster : displayer.decodedRasters) held += raster.size();
    return held;
}

GifWriter streamOf(const std::vector<uint8_t>& bytes) {
    GifWriter gif;
    gif.raw(bytes);
    return gif;
}

TEST_F(DisplayerTest, FramesPastTheSurfaceBudgetAreMadeAsTheyComeDue) {
    // 4 x 3 pixels, 48 bytes a surface: the backdrop and the two scratch surfaces take three, so
    // seven surfaces' worth leaves no room for a frame up front beside the three frames and two
    // scratch surfaces of the frames made on demand.
    constexpr uint64_t SURFACE_BYTES = 4 * 3 * sizeof(Pixel);
    std::vector<Frame> frames;
    for (uint8_t i = 0; i < 6; ++i) {
        frames.push_back({.left = uint16_t(i % 2),
                          .width = 3,
                          .height = 3,
                          .pixels = std::vector<uint8_t>(9, i),
                          .disposal = 1});
    }
    const GifWriter gif = gifWithFrames(4, 3, frames);
    ASSERT_EQ(open(gif), 1);
    std::vector<std::vector<std::string>> whole;
    for (size_t i = 0; i < frames.size(); ++i) whole.push_back(frame(i));

    EXPECT_EQ(open(gif, {.surfaceBudget = 7 * SURFACE_BYTES}), 1);
    EXPECT_TRUE(notices.messages.empty());
    EXPECT_EQ(displayer->frameCount, 6);
    EXPECT_EQ(displayer->framesUpFront(), 0);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(displayer->frameBitmaps[i], nullptr) << "frame " << i;
        EXPECT_EQ(madeFrame(i), whole[i]) << "frame " << i;
    }
    EXPECT_EQ(displayer->surfaceBudget.bytesInUse(), 6 * SURFACE_BYTES)
        << "the backdrop, three frames and two scratch surfaces; the build's are given back";
}

TEST_F(DisplayerTest, ClosingGivesBackEverySurfaceAndTheDisplayerOpensAgain) {
    const GifWriter small =
        gifWithFrames(3, 2, {{.width = 3, .height = 2, .pixels = {1, 2, 3, 4, 5, 6}}});
    const GifWriter large = gifWithFrames(
        9, 7,
        {{.width = 9, .height = 7, .pixels = std::vector<uint8_t>(63, 2)},
         {.left = 1, .width = 2, .height = 2, .pixels = {3, 3, 3, 3}, .disposal = 2}});
    ASSERT_EQ(open(small), 1);
    const std::vector<std::string> smallFrame = frame(0);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        for (const GifWriter* gif : {&large, &small}) {
            displayer->close();
            EXPECT_EQ(displayer->surfaceBudget.bytesInUse(), 0u);
            EXPECT_EQ(displayer->backdropDc, nullptr);
            EXPECT_EQ(displayer->frameBitmaps[0], nullptr);
            EXPECT_EQ(openAgain(*gif, {.scale = 2}), 1);
            EXPECT_GT(displayer->surfaceBudget.bytesInUse(), 0u);
        }
        EXPECT_EQ(openAgain(small), 1);
        EXPECT_EQ(frame(0), smallFrame);
    }
    displayer->close();
    EXPECT_EQ(displayer->surfaceBudget.bytesInUse(), 0u);
}

// The crafted files at the scales where they ask for the most memory: the surfaces stop at the
// budget, every surface that fits is made, and the rasters stop at the decode budget.
struct CraftedCase {
    const char* name;
    int32_t scale;
};

class CraftedFile : public DisplayerTest, public testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedFile, StaysWithinTheBudgets) {
    const CraftedCase& crafted = GetParam();
    std::vector<uint8_t> bytes;
    for (const HostileGif& gif : hostileGifs()) {
        if (gif.name == crafted.name) bytes = gif.bytes;
    }
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(open(streamOf(bytes), {.scale = crafted.scale}), 1);

    // The image covers the whole area here, so every surface is of one size: the backdrop and
    // the two scratch surfaces first, then the frames up front, which leave room for the ring of
    // three frames and one more scratch surface of the frames made on demand, when those fit;
    // else, with no frame up front, for a ring of three, or at least of two.
    const uint64_t surfaceBytes =
        uint64_t(displayer->imageWidth()) * uint64_t(displayer->imageHeight()) * sizeof(Pixel);
    const int fitting = std::max(int(MAX_DISPLAYER_SURFACE_BYTES / surfaceBytes) - 3, 0);
    EXPECT_EQ(displayer->frameCount, 63);
    const bool onDemand = fitting >= 2 && fitting < displayer->frameCount;
    const int upFront = !onDemand      ? std::min(fitting, displayer->frameCount)
                        : fitting >= 4 ? fitting - 4
                                       : 0;
    EXPECT_EQ(builtFrames(*displayer), upFront);
    EXPECT_EQ(displayer->framesOnDemand != nullptr, onDemand);
    if (onDemand) {
        EXPECT_EQ(displayer->framesUpFront(), upFront);
    }
    for (int i = 0; i < upFront; ++i) ASSERT_NE(displayer->frameBitmaps[i], nullptr) << i;
    EXPECT_LE(displayer->surfaceBudget.bytesInUse(), MAX_DISPLAYER_SURFACE_BYTES);
    uint64_t decoded = 0;
    for (size_t i = 0; i < displayer->decodedSizes.size(); ++i) {
        if (!displayer->rasterLetGo(i)) decoded += displayer->decodedSizes[i];
    }
    EXPECT_LE(decoded, MAX_DECODED_BYTES);
    EXPECT_TRUE(notices.messages.empty()) << notices.messages.front().text;
}

std::string craftedCaseName(const testing::TestParamInfo<CraftedCase>& info) {
    std::string name = std::string(info.param.name) + "_s" + std::to_string(info.param.scale);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Fuzzed, CraftedFile,
    testing::Values(CraftedCase{"screen-2048", 2}, CraftedCase{"screen-2048", 3},
                    CraftedCase{"screen-2048", 4}, CraftedCase{"screen-1024", 2},
                    CraftedCase{"screen-1024", 4}, CraftedCase{"rasters-and-surfaces", 2},
                    CraftedCase{"rasters-and-surfaces", 4}),
    craftedCaseName);

// Played as stored, the crafted files stop at MAX_STORED_BLOCKS blocks; the raster buffers handed
// over (each at least the decoder's capacity, however small its raster) stop at the decode budget,
// and the rasters past it are let go, to be made again. The surfaces stay within their budget,
// every frame is built up front or made on demand, and no notice is raised.
TEST_F(DisplayerTest, CraftedFilesPlayedAsStoredStopAtTheBlockBoundAndTheDecodeBudget) {
    struct Case {
        const char* name;
        int32_t blocksRead;
        int32_t frames;
    };
    const Case cases[] = {
        {"dots-stored", MAX_STORED_BLOCKS, MAX_STORED_BLOCKS},
        {"screen-2048-stored", MAX_STORED_BLOCKS, MAX_STORED_BLOCKS / 2},
        {"rasters-and-surfaces", 127, 63},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        for (const HostileGif& gif : hostileGifs()) {
            if (gif.name == c.name) bytes = gif.bytes;
        }
        ASSERT_FALSE(bytes.empty()) << c.name;
        for (const int32_t scale : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
            ASSERT_EQ(open(streamOf(bytes), {.scale = scale, .asStored = true}), 1);
            EXPECT_EQ(displayer->blocksRead, c.blocksRead);
            EXPECT_EQ(displayer->frameCount, c.frames);
            EXPECT_LE(heldRasterBytes(*displayer), AS_STORED_DECODED_BYTES);
            EXPECT_LE(displayer->surfaceBudget.bytesInUse(), MAX_DISPLAYER_SURFACE_BYTES);
            EXPECT_EQ(builtFrames(*displayer), displayer->framesUpFront());
            EXPECT_TRUE(displayer->framesUpFront() == c.frames || displayer->framesOnDemand);
            EXPECT_TRUE(notices.messages.empty()) << notices.messages.front().text;
        }
    }
}

// Every frame a corpus file's parse reads is built at scales 1 to 4, and each frame at scale s is
// the frame at scale 1 with every pixel made an s x s block.
TEST(LargestCorpusFiles, OpenWholeAndAlikeAtEveryScale) {
    SKIP_WITHOUT_CORPUS();
    MessageRecorder notices;
    for (const char* name :
         {"sample_big.gif", "note.gif", "gifplayer-muybridge.gif", "harvesters.gif"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = *corpusDirectory() / "real" / name;
        gifDisplayer unscaled;
        ASSERT_EQ(unscaled.open({file, nullptr, 1, nullptr, 1}), 1);
        ASSERT_EQ(builtFrames(unscaled), unscaled.frameCount);
        for (int32_t scale = 2; scale <= 4; ++scale) {
            SCOPED_TRACE(scale);
            gifDisplayer scaled;
            ASSERT_EQ(scaled.open({file, nullptr, 1, nullptr, scale}), 1);
            ASSERT_EQ(scaled.frameCount, unscaled.frameCount);
            ASSERT_EQ(builtFrames(scaled), scaled.frameCount);
            EXPECT_LE(scaled.surfaceBudget.bytesInUse(), MAX_DISPLAYER_SURFACE_BYTES);
            const int64_t width = unscaled.imageWidth();
            std::vector<Pixel> row(width);
            std::vector<Pixel> scaledRow(width * scale);
            for (int32_t i = 0; i < scaled.frameCount; ++i) {
                for (int64_t y = 0; y < unscaled.imageHeight(); ++y) {
                    ASSERT_TRUE(readRow(unscaled.frameDcs[i].get(), y, row));
                    for (int64_t r = 0; r < scale; ++r) {
                        ASSERT_TRUE(readRow(scaled.frameDcs[i].get(), y * scale + r, scaledRow));
                        for (int64_t x = 0; x < width * scale; ++x) {
                            if (scaledRow[x] != row[x / scale]) {
                                FAIL() << "frame " << i << " differs at (" << x << ", "
                                       << y * scale + r << ")";
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_TRUE(notices.messages.empty());
}

}  // namespace
