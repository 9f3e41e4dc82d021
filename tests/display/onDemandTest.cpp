// Frames made as they come due are pixel for pixel the frames composed up front, whichever way the
// current frame moves; a load that fails keeps no surface.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/display/displayerFixture.h"
#include "tests/support/corpus.h"
#include "tests/support/hostileGifs.h"

namespace {

// Every frame's pixels as the displayer shows it, asked for in `order`.
std::vector<std::vector<Pixel>> framesInOrder(gifDisplayer& gif,
                                              const std::vector<int32_t>& order) {
    std::vector<std::vector<Pixel>> frames(size_t(gif.frameCount));
    for (const int32_t i : order) {
        std::vector<Pixel> pixels;
        gif.useFrame(i, [&](DeviceContext* dc) { pixels = readPixels(dc); });
        if (!frames[size_t(i)].empty()) {
            EXPECT_EQ(pixels, frames[size_t(i)]) << "frame " << i;
        }
        frames[size_t(i)] = std::move(pixels);
    }
    return frames;
}

// Forward round the loop twice, then back from the last frame to the first.
std::vector<int32_t> forwardTwiceThenBack(int32_t count) {
    std::vector<int32_t> order;
    for (int32_t loop = 0; loop < 2; ++loop) {
        for (int32_t i = 0; i < count; ++i) order.push_back(i);
    }
    for (int32_t i = count - 1; i >= 0; --i) order.push_back(i);
    return order;
}

// A stream of a small screen and a few frames of every kind: each disposal, transparency (of the
// background index too), interlace, local tables, frames reaching past the screen or off it.
GifWriter randomStream(uint32_t seed) {
    std::mt19937 random(seed);
    const auto upTo = [&](int n) { return int(random() % uint32_t(n + 1)); };
    const uint16_t width = uint16_t(3 + upTo(5));
    const uint16_t height = uint16_t(3 + upTo(4));
    std::vector<Frame> frames;
    const int count = 4 + upTo(5);
    for (int k = 0; k < count; ++k) {
        Frame frame;
        frame.left = uint16_t(upTo(width));
        frame.top = uint16_t(upTo(height));
        frame.width = uint16_t(1 + upTo(4));
        frame.height = uint16_t(1 + upTo(4));
        for (int p = 0; p < frame.width * frame.height; ++p) {
            frame.pixels.push_back(uint8_t(upTo(9)));
        }
        frame.control = upTo(9) > 0;
        frame.disposal = uint8_t(upTo(4));
        if (upTo(1)) frame.transparent = uint8_t(upTo(1) ? 9 : upTo(9));
        frame.localTable = upTo(2) == 0;
        frame.interlaced = upTo(2) == 0;
        frames.push_back(frame);
    }
    return gifWithFrames(width, height, frames);
}

// The pixels of the logical screen of `gif`, from its screen descriptor.
uint64_t screenPixels(const GifWriter& gif) {
    const std::vector<uint8_t>& bytes = gif.bytes();
    return uint64_t(bytes[6] | bytes[7] << 8) * uint64_t(bytes[8] | bytes[9] << 8);
}

class FramesOnDemandTest : public DisplayerTest {
protected:
    // Opens `gif` with every frame up front, then with the frames from `upFront` on made on
    // demand, at `scale`, and compares every frame asked for forward, round the loop and back.
    void expectAlike(const GifWriter& gif, int32_t scale, int32_t upFront) {
        const uint64_t frameBytes =
            uint64_t(scale) * uint64_t(scale) * sizeof(Pixel) * screenPixels(gif);
        expectAlike(gif, {.scale = scale, .upFrontFrameBytes = upFront * frameBytes}, upFront);
    }
    // The same, the frames made on demand under `onDemand` and the frames up front opened with its
    // placement and the budgets lifted.
    void expectAlike(const GifWriter& gif, const OpenOptions& onDemand, int32_t upFront) {
        ASSERT_EQ(open(gif, {.scale = onDemand.scale,
                             .originX = onDemand.originX,
                             .originY = onDemand.originY}),
                  1);
        ASSERT_EQ(displayer->framesOnDemand, nullptr);
        for (const ByteBuffer& data : displayer->compressedData) EXPECT_NE(data.size(), 0u);
        const int32_t count = displayer->frameCount;
        const std::vector<std::vector<Pixel>> whole =
            framesInOrder(*displayer, forwardTwiceThenBack(count));

        ASSERT_EQ(open(gif, onDemand), 1);
        ASSERT_NE(displayer->framesOnDemand, nullptr);
        EXPECT_TRUE(notices.messages.empty());
        // Only the data of a raster that the model let go are decoded again.
        for (size_t i = 0; i < displayer->compressedData.size(); ++i) {
            EXPECT_EQ(displayer->compressedData[i].size() != 0, displayer->rasterLetGo(i)) << i;
        }
        EXPECT_EQ(displayer->framesUpFront(), upFront);
        EXPECT_EQ(framesInOrder(*displayer, forwardTwiceThenBack(count)), whole);
    }
};

TEST_F(FramesOnDemandTest, AreTheFramesComposedUpFrontOnRandomStreamsAtEveryScale) {
    for (uint32_t seed = 0; seed < 60; ++seed) {
        const GifWriter gif = randomStream(seed);
        for (const int32_t scale : {1, 2, 3}) {
            for (const int32_t upFront : {0, 2}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " at scale " + std::to_string(scale) +
                             ", " + std::to_string(upFront) + " up front");
                expectAlike(gif, scale, upFront);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Where the ring of three and a scratch surface beside frames up front do not fit the surface
// budget, no frame is composed up front and the ring is of three, or of two, surfaces: every frame
// is still made, the frame composed up front with the budget lifted.
TEST_F(FramesOnDemandTest, AreMadeInASmallerRingWhereTheRingOfThreeDoesNotFit) {
    struct Case {
        int32_t scale;
        int32_t originX;
        int32_t originY;
        // The budget's room beside the backdrop and the build's two scratch surfaces, in tenths of
        // a frame surface, and in tenths of a surface of the area the image reaches: less than
        // the four frames a random stream has at least.
        uint64_t frameTenths;
        uint64_t areaTenths;
    };
    const Case cases[] = {
        {1, 0, 0, 30, 0}, {2, 0, 0, 30, 9}, {2, 3, 2, 30, 0},
        {3, 0, 0, 20, 9}, {1, 5, 1, 20, 0}, {2, 1, 3, 25, 0},
    };
    for (const Case& c : cases) {
        for (uint32_t seed = 0; seed < 20; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " at scale " + std::to_string(c.scale) +
                         " from (" + std::to_string(c.originX) + ", " + std::to_string(c.originY) +
                         "), room of " + std::to_string(c.frameTenths) + "/10 frames and " +
                         std::to_string(c.areaTenths) + "/10 areas");
            const GifWriter gif = randomStream(seed);
            OpenOptions options{.scale = c.scale, .originX = c.originX, .originY = c.originY};
            ASSERT_EQ(open(gif, options), 1);
            const uint64_t frameBytes = uint64_t(displayer->imageWidth()) *
                                        uint64_t(displayer->imageHeight()) * sizeof(Pixel);
            const uint64_t areaBytes = uint64_t(displayer->areaWidth()) *
                                       uint64_t(displayer->areaHeight()) * sizeof(Pixel);
            options.surfaceBudget =
                3 * areaBytes + (c.frameTenths * frameBytes + c.areaTenths * areaBytes) / 10;
            expectAlike(gif, options, 0);
            if (HasFatalFailure()) return;
        }
    }
}

// Played as stored, the rasters past the decode budget are let go and decoded again from their
// compressed data when their frames are made on demand; the others are never decoded again.
TEST_F(FramesOnDemandTest, DecodeTheRastersLetGoAgain) {
    constexpr uint16_t WIDTH = 4096;
    constexpr uint16_t HEIGHT = 1024;
    GifWriter gif;
    gif.header().screen(16, 16, 0xF7).testColorTable(256);
    const uint64_t images = AS_STORED_DECODED_BYTES / (WIDTH * HEIGHT) + 2;
    for (uint8_t i = 0; i < images; ++i) {
        gif.graphicControl(0x04, 10)
            .imageDescriptor(0, 0, WIDTH, HEIGHT)
            .minimumCodeSize(8)
            .subBlocks(encodeRun(uint8_t(i + 1), uint64_t{WIDTH} * HEIGHT));
    }
    gif.trailer();
    expectAlike(gif, {.asStored = true, .upFrontFrameBytes = 0}, 0);
    EXPECT_TRUE(displayer->rasterLetGo(images - 1));
}

TEST_F(FramesOnDemandTest, AreTheFramesComposedUpFrontOnTheCorpus) {
    SKIP_WITHOUT_CORPUS();
    for (const std::filesystem::path& file : corpusFiles("real")) {
        SCOPED_TRACE(file.filename().string());
        GifWriter gif;
        gif.raw(readBytes(file));
        ASSERT_EQ(open(gif), 1);
        if (displayer->frameCount < 2) continue;
        expectAlike(gif, 1, 1);
        if (HasFatalFailure()) return;
    }
}

// The animation only moves currentFrame: on, back by one while paused, or round the loop; each
// frame copied to the target is the frame composed up front.
TEST_F(FramesOnDemandTest, FollowTheCurrentFrameOnAndBack) {
    const GifWriter gif = randomStream(7);
    ASSERT_EQ(open(gif), 1);
    const int32_t count = displayer->frameCount;
    const std::vector<std::vector<Pixel>> whole =
        framesInOrder(*displayer, forwardTwiceThenBack(count));
    ASSERT_EQ(open(gif, {.upFrontFrameBytes = 0}), 1);
    for (const int32_t frame : {0, 1, 2, 1, 0, count - 1, count - 2, count - 1, 0, 3, 2}) {
        SCOPED_TRACE(frame);
        displayer->currentFrame = frame;
        while (!displayer->copyCurrentFrame()) std::this_thread::yield();
        const std::vector<Pixel> shown = readPixels(target.dc());
        const int64_t width = displayer->imageWidth();
        for (int64_t y = 0; y < displayer->imageHeight(); ++y) {
            for (int64_t x = 0; x < width; ++x) {
                ASSERT_EQ(shown[size_t(y * TARGET_SIZE + x)],
                          whole[size_t(frame)][size_t(y * width + x)])
                    << x << "," << y;
            }
        }
    }
}

TEST_F(DisplayerTest, ALoadThatFailsAfterSomeFramesWereBuiltKeepsNoSurfaces) {
    GifWriter gif;
    gif.header().screen(4, 3, 0xF7).testColorTable(256);
    addFrame(gif, {.width = 4, .height = 3, .pixels = std::vector<uint8_t>(12, 1)});
    addFrame(gif, {.width = 2, .height = 2, .pixels = {2, 2, 2, 2}});
    // The last image's codes name entries the table does not have: its decode fails, and so
    // does the load.
    gif.imageDescriptor(0, 0, 2, 2).minimumCodeSize(2).subBlocks(std::vector<uint8_t>{0xFF, 0xFF});
    EXPECT_EQ(open(gif.trailer()), 0);
    EXPECT_EQ(notices.messages.back().text, "Could not load gif.");
    EXPECT_EQ(displayer->surfaceBudget.bytesInUse(), 0u);
    for (const BitmapHandle& bitmap : displayer->frameBitmaps) EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(displayer->backdropDc, nullptr);
}

}  // namespace
