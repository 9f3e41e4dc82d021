// Frame composition, each case a small stream with its exact expected frames: scale, color table
// choice, delays, starting pictures, disposal methods, the consistency check, clipping and
// interlaced rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/display/displayerFixture.h"

namespace {

using Picture = std::vector<std::string>;

TEST_F(DisplayerTest, EachPixelBecomesAScaleByScaleBlock) {
    struct Case {
        int32_t scale;
        Picture expected;
    };
    for (const Case& c : std::vector<Case>{
             {1, {"912", "934"}},
             {0, {"912", "934"}},
             {-2, {"912", "934"}},
             {3, {"999111222", "999111222", "999111222", "999333444", "999333444", "999333444"}}}) {
        SCOPED_TRACE(c.scale);
        ASSERT_EQ(open(gifWithFrames(3, 2,
                                     {{.left = 1,
                                       .width = 2,
                                       .height = 2,
                                       .pixels = {1, 2, 3, 4},
                                       .control = false}}),
                       {.scale = c.scale}),
                  1);
        EXPECT_EQ(displayer->scale, std::max(c.scale, 1));
        EXPECT_EQ(frame(0), c.expected);
    }
}

TEST_F(DisplayerTest, SurfacesAreMadeForTheImageAndTheBackdropForTheAreaUpToIt) {
    ASSERT_EQ(
        open(gifWithFrames(3, 2, {{.pixels = {1}}}), {.scale = 2, .originX = 5, .originY = 1}), 1);
    EXPECT_EQ(displayer->frameCount, 1);
    ASSERT_NE(displayer->frameBitmaps[0], nullptr);
    EXPECT_NE(displayer->frameSavedObjects[0], nullptr);
    EXPECT_EQ(surfaceSize(displayer->frameDcs[0].get()).width, 6);
    EXPECT_EQ(surfaceSize(displayer->frameDcs[0].get()).height, 4);

    ASSERT_NE(displayer->backdropBitmap, nullptr);
    EXPECT_NE(displayer->backdropSavedObject, nullptr);
    const SurfaceSize backdrop = surfaceSize(displayer->backdropDc.get());
    ASSERT_EQ(backdrop.width, 11);
    ASSERT_EQ(backdrop.height, 5);
    const std::vector<Pixel> snapshot = readPixels(displayer->backdropDc.get());
    for (int64_t y = 0; y < backdrop.height; ++y) {
        for (int64_t x = 0; x < backdrop.width; ++x) {
            ASSERT_EQ(snapshot[y * backdrop.width + x], targetPixel(x, y)) << x << ", " << y;
        }
    }
}

TEST_F(DisplayerTest, ColorTablesAreChosenLocalThenGlobalThenTheLastLocal) {
    const auto pixel = [](uint8_t p, bool local) {
        return Frame{.pixels = {p}, .localTable = local};
    };
    struct Case {
        const char* name;
        bool global;
        std::vector<Frame> frames;
        std::vector<Picture> expected;  // empty: no surface
        int32_t result;
    };
    // A 2 x 1 screen, each frame painting its left pixel; the right one shows the background,
    // black from the all-zero table when there is no global table.
    for (const Case& c : std::vector<Case>{
             {"global", true, {pixel(3, false)}, {{"39"}}, 1},
             {"local before global", true, {pixel(3, true)}, {{"d9"}}, 1},
             {"global after a local",
              true,
              {pixel(1, false), pixel(2, true), pixel(3, false)},
              {{"19"}, {"c9"}, {"39"}},
              1},
             {"the last local without a global",
              false,
              {pixel(1, false), pixel(2, true), pixel(3, false)},
              {{}, {"cK"}, {"dK"}},
              1},
             {"no table at all", false, {pixel(1, false), pixel(2, false)}, {{}, {}}, 0}}) {
        SCOPED_TRACE(c.name);
        GifWriter gif;
        gif.header().screen(2, 1, c.global ? 0xF7 : 0, 9);
        if (c.global) gif.testColorTable(256);
        for (const Frame& f : c.frames) addFrame(gif, f);
        EXPECT_EQ(open(gif.trailer()), c.result);
        EXPECT_EQ(displayer->frameCount, int32_t(c.frames.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(frame(i), c.expected[i]) << "frame " << i;
            EXPECT_EQ(displayer->frameDelays[i], c.expected[i].empty() ? 0u : 100u);
        }
    }
}

TEST_F(DisplayerTest, PixelValuesIndexAllOfTheTable) {
    ASSERT_EQ(open(gifWithFrames(2, 1, {{.width = 2, .pixels = {255, 0}}})), 1);
    EXPECT_EQ(readPixels(displayer->frameDcs[0].get())[0], pixelOfColor(rgbColor(255, 0, 0xA5)));
}

TEST_F(DisplayerTest, DelaysFollowTheTickInterval) {
    struct Case {
        uint8_t tickInterval;
        uint16_t delayTime;
        bool control;
        uint32_t delay;
    };
    for (const Case& c : std::vector<Case>{{100, 0, true, 100},
                                           {100, 1, true, 10},
                                           {100, 7, true, 70},
                                           {100, 300, true, 3000},
                                           {100, 7, false, 100},
                                           {10, 7, true, 7},
                                           {11, 7, true, 70},
                                           {101, 7, true, 700},
                                           {255, 65535, true, 6553500}}) {
        SCOPED_TRACE(std::to_string(c.tickInterval) + " ms tick, delay time " +
                     std::to_string(c.delayTime));
        ASSERT_EQ(
            open(gifWithFrames(1, 1, {{.pixels = {1}, .control = c.control, .delay = c.delayTime}}),
                 {.tickInterval = c.tickInterval}),
            1);
        EXPECT_EQ(displayer->frameDelays[0], c.delay);
    }
}

TEST_F(DisplayerTest, ATransparentFirstFrameStartsFromTheTargetOnlyWithTheBackgroundIndex) {
    struct Case {
        const char* name;
        uint8_t transparent;
        Picture expected;
    };
    for (const Case& c : std::vector<Case>{{"background index", 9, {"TT5", "TTT"}},
                                           {"another index", 4, {"995", "999"}}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open(gifWithFrames(3, 2,
                                     {{.left = 1,
                                       .width = 2,
                                       .pixels = {c.transparent, 5},
                                       .transparent = c.transparent}}),
                       {.originX = 2, .originY = 1}),
                  1);
        EXPECT_EQ(frame(0), c.expected);
    }
}

TEST_F(DisplayerTest, DisposalMethodsDecideWhatTheNextFrameStartsFrom) {
    // The first frame covers the 4 x 1 screen; later ones paint one pixel, so the rest of the
    // last frame shows the picture it started from.
    const Frame full = {.width = 4, .pixels = {1, 2, 3, 4}};
    const auto dot = [](uint16_t left, uint8_t p) { return Frame{.left = left, .pixels = {p}}; };
    const auto with = [](Frame f, uint8_t disposal) {
        f.disposal = disposal;
        return f;
    };
    const auto withoutControl = [](Frame f) {
        f.control = false;
        return f;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        Picture expected;  // of the last frame
        int32_t scale = 1;
    };
    for (const Case& c : std::vector<Case>{
             {"0: afresh", {with(full, 0), dot(3, 5)}, {"9995"}},
             {"0 after 1: afresh", {with(full, 1), with(dot(1, 6), 0), dot(3, 5)}, {"9995"}},
             {"1: over this frame", {with(full, 1), dot(3, 5)}, {"1235"}},
             {"2 after 1: over the earlier frame, this rectangle from the target",
              {with(full, 1), with(dot(1, 6), 2), dot(3, 5)},
              {"1T35"}},
             {"2 after 1, at scale 2",
              {with(full, 1), with(dot(1, 6), 2), dot(3, 5)},
              {"11TT3355", "11TT3355"},
              2},
             {"2 on the first frame: its rectangle from the target",
              {with(dot(1, 6), 2), dot(3, 5)},
              {".T.5"}},
             {"3 after a frame that started from canvas: the same start",
              {with(full, 1), with(dot(1, 6), 3), dot(3, 5)},
              {"1235"}},
             {"3 on the first frame: canvas never drawn", {with(full, 3), dot(3, 5)}, {"...5"}},
             {"4 after 1: from canvas", {with(full, 1), with(dot(1, 6), 4), dot(3, 5)}, {"1235"}},
             {"5 on the first frame: afresh", {with(full, 5), dot(3, 5)}, {"9995"}},
             {"6 after 1: from canvas", {with(full, 1), with(dot(1, 6), 6), dot(3, 5)}, {"1235"}},
             {"7 on the first frame: afresh", {with(full, 7), dot(3, 5)}, {"9995"}},
             {"no graphic control after 1: from canvas",
              {with(full, 1), withoutControl(dot(1, 6)), dot(3, 5)},
              {"1235"}},
             {"no graphic control first: afresh", {withoutControl(full), dot(3, 5)}, {"9995"}}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            open(gifWithFrames(4, 1, c.frames), {.scale = c.scale, .originX = 2, .originY = 1}), 1);
        EXPECT_EQ(frame(c.frames.size() - 1), c.expected);
    }
}

// With a negative origin the backdrop and canvas are narrower than the image, so copies from
// them leave the columns past their edge as made.
TEST_F(DisplayerTest, NegativeOriginsReadOnlyWhatTheScratchSurfacesHold) {
    ASSERT_EQ(open(gifWithFrames(3, 1, {{.width = 3, .pixels = {9, 9, 9}, .transparent = 9}}),
                   {.originX = -1}),
              1);
    EXPECT_EQ(frame(0), Picture{".TT"});

    ASSERT_EQ(
        open(gifWithFrames(4, 1,
                           {{.width = 4, .pixels = {1, 2, 3, 4}, .disposal = 1}, {.pixels = {6}}}),
             {.originX = -1}),
        1);
    EXPECT_EQ(frame(1), Picture{"623."});
}

TEST_F(DisplayerTest, AFrameWhoseRasterDisagreesIsLeftAsMadeAndTheRestIsBuilt) {
    GifWriter gif = gifWithGlobalTable(2, 1, 9);
    gif.graphicControl(1 << 2, 5)
        .imageDescriptor(0, 0, 2, 1)
        .imageData(std::vector<uint8_t>{1, 2, 3});
    addFrame(gif, {.width = 2, .pixels = {4, 2}, .transparent = 4});
    ASSERT_EQ(open(gif.trailer()), 1);
    EXPECT_EQ(notices.messages, std::vector<RecordedMessage>{INCONSISTENT});
    EXPECT_EQ(displayer->frameCount, 2);
    EXPECT_EQ(frame(0), Picture{".."});
    EXPECT_EQ(displayer->frameDelays[0], 50u);
    EXPECT_EQ(frame(1), Picture{"92"}) << "its disposal method was not applied";
}

TEST_F(DisplayerTest, WhatLiesPastTheLogicalScreenIsClipped) {
    ASSERT_EQ(
        open(gifWithFrames(3, 2,
                           {{.left = 2, .top = 1, .width = 2, .height = 2, .pixels = {1, 2, 3, 4}},
                            {.left = 3, .pixels = {5}}})),
        1);
    EXPECT_EQ(frame(0), (Picture{"999", "991"}));
    EXPECT_EQ(frame(1), (Picture{"999", "999"}));
}

TEST_F(DisplayerTest, InterlacedRowsAreShownAtTheirPlaceInTheFourPasses) {
    struct Case {
        uint16_t height;
        uint16_t top;
        std::vector<int> expected;  // what each row of the screen shows, top down: the index of
                                    // the stored row, or 9 for the background
    };
    for (const Case& c :
         std::vector<Case>{{1, 0, {0}},
                           {2, 0, {0, 1}},
                           {5, 0, {0, 3, 2, 4, 1}},
                           {8, 0, {0, 4, 2, 5, 1, 6, 3, 7}},
                           {17, 0, {0, 9, 5, 10, 3, 11, 6, 12, 1, 13, 7, 14, 4, 15, 8, 16, 2}},
                           {5, 1, {9, 0, 3, 2, 4, 1}}}) {
        SCOPED_TRACE(std::to_string(c.height) + " rows from row " + std::to_string(c.top));
        std::vector<uint8_t> storedRows(c.height);
        for (uint8_t k = 0; k < c.height; ++k) storedRows[k] = k;
        ASSERT_EQ(
            open(gifWithFrames(
                1, uint16_t(c.top + c.height),
                {{.top = c.top, .height = c.height, .pixels = storedRows, .interlaced = true}})),
            1);
        std::vector<int> shown;
        for (Pixel p : readPixels(displayer->frameDcs[0].get())) shown.push_back(globalIndexOf(p));
        EXPECT_EQ(shown, c.expected);
    }
}

}  // namespace
