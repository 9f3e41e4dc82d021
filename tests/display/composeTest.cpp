// Frame composition, each case a small stream with its exact expected frames: scale, color table
// choice, delays, starting pictures, disposal methods, the consistency check, clipping and
// interlaced rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/display/displayerFixture.h"

namespace {

using Picture = std::vector<std::string>;

// A scale of n turns one image pixel into an n by n block, so the 3 x 2 screen at scale 3 gives a
// 9 x 6 surface. The frame covers only columns 1 and 2, which leaves column 0 to show the
// background, index 9.
TEST_F(DisplayerTest, EachPixelBecomesAScaleByScaleBlock) {
    struct Case {
        int32_t scale;
        // One string per surface row and one character per surface pixel: a digit is the global
        // table index whose color shows there.
        Picture expected;
    };
    // Scales 0 and -2 must give the same picture as 1, so a caller's zero or negative scale never
    // leads to an empty surface.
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
        // The raised value is what the displayer keeps, not just what it uses while drawing.
        EXPECT_EQ(displayer->scale, std::max(c.scale, 1));
        EXPECT_EQ(frame(0), c.expected);
    }
}

// At scale 2 the 3 x 2 image needs a 6 x 4 surface. The backdrop reaches from the target's corner
// to the image's far corner, so the origin is added unscaled: 5 + 6 = 11 wide and 1 + 4 = 5 high.
TEST_F(DisplayerTest, SurfacesAreMadeForTheImageAndTheBackdropForTheAreaUpToIt) {
    ASSERT_EQ(
        open(gifWithFrames(3, 2, {{.pixels = {1}}}), {.scale = 2, .originX = 5, .originY = 1}), 1);
    EXPECT_EQ(displayer->frameCount, 1);
    // Asserted, not just expected, because the lines below read the surface through its device
    // context.
    ASSERT_NE(displayer->frameBitmaps[0], nullptr);
    EXPECT_NE(displayer->frameSavedObjects[0], nullptr);
    EXPECT_EQ(surfaceSize(displayer->frameDcs[0].get()).width, 6);
    EXPECT_EQ(surfaceSize(displayer->frameDcs[0].get()).height, 4);

    ASSERT_NE(displayer->backdropBitmap, nullptr);
    EXPECT_NE(displayer->backdropSavedObject, nullptr);
    const SurfaceSize backdrop = surfaceSize(displayer->backdropDc.get());
    // Both sizes must hold before the loop, which uses them to index the pixels read back.
    ASSERT_EQ(backdrop.width, 11);
    ASSERT_EQ(backdrop.height, 5);
    const std::vector<Pixel> snapshot = readPixels(displayer->backdropDc.get());
    for (int64_t y = 0; y < backdrop.height; ++y) {
        for (int64_t x = 0; x < backdrop.width; ++x) {
            // The backdrop starts at the target's own (0, 0), not at the image's origin, so its
            // coordinates equal target coordinates and no offset is applied here.
            ASSERT_EQ(snapshot[y * backdrop.width + x], targetPixel(x, y)) << x << ", " << y;
        }
    }
}

// A frame's own table wins, then the global one, then the most recent local table of an earlier
// frame. A frame for which none of these exists gets no surface, but it still takes a slot and
// counts as a frame.
TEST_F(DisplayerTest, ColorTablesAreChosenLocalThenGlobalThenTheLastLocal) {
    // Colors of the local table are written as letters in the expected pictures, counted from a,
    // so index 2 shows as c and index 3 as d. That tells them apart from the digits of the global
    // table.
    const auto pixel = [](uint8_t p, bool local) {
        return Frame{.pixels = {p}, .localTable = local};
    };
    struct Case {
        const char* name;
        bool global;
        std::vector<Frame> frames;
        std::vector<Picture> expected;  // empty: no surface
        // What open returns: 1 even when the first frame has no table, as long as a later one is
        // built, and 0 when none is.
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
        // In a GIF screen descriptor the top bit of this packed byte announces a global table and
        // the low three bits give its size: 7 means 2^(7+1) = 256 entries, which must match the
        // table written next. With 0 no table may follow.
        gif.header().screen(2, 1, c.global ? 0xF7 : 0, 9);
        if (c.global) gif.testColorTable(256);
        for (const Frame& f : c.frames) addFrame(gif, f);
        EXPECT_EQ(open(gif.trailer()), c.result);
        // Frames without a color table are counted too, so frame indices keep matching the order
        // in the file.
        EXPECT_EQ(displayer->frameCount, int32_t(c.frames.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(frame(i), c.expected[i]) << "frame " << i;
            // A frame that gets no surface keeps a delay of 0, while a built one has 100.
            EXPECT_EQ(displayer->frameDelays[i], c.expected[i].empty() ? 0u : 100u);
        }
    }
}

// Index 255 must reach the last of the 256 entries. A table read short, or an index cut to fewer
// bits, would show another color.
TEST_F(DisplayerTest, PixelValuesIndexAllOfTheTable) {
    ASSERT_EQ(open(gifWithFrames(2, 1, {{.width = 2, .pixels = {255, 0}}})), 1);
    EXPECT_EQ(readPixels(displayer->frameDcs[0].get())[0], pixelOfColor(rgbColor(255, 0, 0xA5)));
}

// A stored delay is multiplied by a factor that depends on the tick interval: 1 at 10 ms, 10 at 11
// and 100 ms, 100 at 101 and 255 ms. A delay of 7 so becomes 7, 70 or 700. The pairs 10/11 and
// 100/101 pin both edges, and 65535 x 100 = 6553500 shows that the product needs more than 16
// bits.
TEST_F(DisplayerTest, DelaysFollowTheTickInterval) {
    struct Case {
        uint8_t tickInterval;
        uint16_t delayTime;
        // Without a graphic control the file holds no delay for the frame, so the 7 given in that
        // case is never written and 100 results, as for a stored delay of 0.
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

// Played as stored, a frame shows for its stored delay whatever the tick, but for 100 ms when the
// delay is below 20 ms, as browsers show it.
TEST_F(DisplayerTest, DelaysPlayedAsStoredAreTheStoredOnes) {
    // Stored delays count hundredths of a second, so 2 is 20 ms and is kept, while 1 is 10 ms and
    // becomes 100. Without a graphic control the result is 100 as well, not the 30 that a delay of
    // 3 would give.
    struct Case {
        uint16_t delayTime;
        bool control;
        uint32_t delay;
    };
    for (const Case& c : std::vector<Case>{{0, true, 100},
                                           {1, true, 100},
                                           {2, true, 20},
                                           {3, true, 30},
                                           {7, true, 70},
                                           {10, true, 100},
                                           {300, true, 3000},
                                           {65535, true, 655350},
                                           {3, false, 100}}) {
        // These ticks would select three different factors by default; here they must all give the
        // same delay.
        for (const uint8_t tickInterval : {uint8_t(10), uint8_t(100), uint8_t(255)}) {
            SCOPED_TRACE(std::to_string(tickInterval) + " ms tick, delay time " +
                         std::to_string(c.delayTime));
            ASSERT_EQ(open(gifWithFrames(
                               1, 1, {{.pixels = {1}, .control = c.control, .delay = c.delayTime}}),
                           {.tickInterval = tickInterval, .asStored = true}),
                      1);
            EXPECT_EQ(displayer->frameDelays[0], c.delay);
        }
    }
}

// Of a file of 200 frames after a looping extension, the 128-block bound reads 63; played as
// stored, every one is built, and the frame slots grow to hold them.
TEST_F(DisplayerTest, PlayedAsStoredEveryFramePastTheBlockBoundIsBuilt) {
    std::vector<Frame> frames;
    // The pixel value i % 10 marks a frame with its place in the file, so a skipped or repeated
    // frame shows up as a wrong digit.
    for (int i = 0; i < 200; ++i) frames.push_back({.pixels = {uint8_t(i % 10)}, .delay = 3});
    GifWriter gif;
    gif.raw(gifWithFrames(1, 1, {}).bytes());
    std::vector<uint8_t> bytes = gif.bytes();
    // An empty GIF supplies the header, screen and color table. Its trailer has to go, since
    // blocks appended after it would lie past the end of the stream.
    bytes.pop_back();  // the trailer
    GifWriter looping;
    // The looping extension goes before the frames. Its data is a 1 followed by a two-byte loop
    // count, here 0, which is what loopCount must hold at the end.
    looping.raw(bytes).application("NETSCAPE2.0", std::vector<uint8_t>{1, 0, 0});
    for (const Frame& frame : frames) addFrame(looping, frame);
    looping.trailer();

    struct Case {
        bool asStored;
        int32_t frames;
        size_t slots;
    };
    // The extension takes one block and a frame takes two, its graphic control and its image. 63
    // frames use 1 + 2 x 63 = 127 blocks, and the 128th is a graphic control whose image is no
    // longer read. Without counting the extension, 64 frames would fit.
    for (const Case& c : {Case{false, 63, MAX_FRAMES}, Case{true, 200, MAX_STORED_BLOCKS}}) {
        SCOPED_TRACE(c.asStored ? "as stored" : "by default");
        ASSERT_EQ(open(looping, {.asStored = c.asStored}), 1);
        EXPECT_EQ(displayer->frameCount, c.frames);
        EXPECT_EQ(displayer->frameBitmaps.size(), c.slots);
        for (int32_t i = 0; i < c.frames; ++i) {
            ASSERT_EQ(frame(size_t(i)), std::vector<std::string>{std::to_string(i % 10)}) << i;
        }
        // The slot after the last built frame must stay empty, which also needs the slot count to
        // be larger than the frame count.
        EXPECT_EQ(displayer->frameBitmaps[size_t(c.frames)], nullptr);
        EXPECT_EQ(displayer->loopCount, 0);
    }
}

// The first frame starts from the target under the image only when its transparent flag is set
// and its transparent index is the background index; else from the background color. Every byte
// of the graphic control and the screen descriptor that could be taken for them is varied.
TEST_F(DisplayerTest, AFirstFrameStartsFromTheTargetOnlyWhenItsTransparentIndexIsTheBackground) {
    struct Case {
        const char* name;
        uint8_t background;
        std::optional<uint8_t> transparent;
        uint8_t indexByte;  // while the flag is clear
        // Bits added to the packed byte of the graphic control. 0xE2 is the three reserved bits
        // and the user input bit; it leaves out the disposal field (0x1C) and the transparent flag
        // (0x01), so the result must not change.
        uint8_t otherBits;
        Picture expected;
        int32_t scale = 1;
    };
    for (const Case& c : std::vector<Case>{
             {"transparent, background index 9", 9, 9, 0, 0, {"TT5", "TTT"}},
             {"transparent, background index 0", 0, 0, 0, 0, {"TT5", "TTT"}},
             {"transparent, another index", 9, 4, 0, 0, {"995", "999"}},
             {"flag clear, index byte the background index", 3, std::nullopt, 3, 0, {"335", "333"}},
             {"flag clear, background index 0", 0, std::nullopt, 0, 0, {"005", "000"}},
             {"flag clear, every other packed bit set", 4, std::nullopt, 4, 0xE2, {"445", "444"}},
             {"transparent at scale 2: each row of a block shows its own target",
              9,
              9,
              0,
              0,
              {"TTTT55", "TTTT55", "TTTTTT", "TTTTTT"},
              2}}) {
        SCOPED_TRACE(c.name);
        // The first pixel carries the index under test. With the flag set it is left unpainted and
        // shows the starting picture; with the flag clear it must be painted. Were the index byte
        // honored despite a clear flag, the case with background 3 would show TT5 instead of 335.
        const uint8_t firstPixel = c.transparent.value_or(c.indexByte);
        ASSERT_EQ(open(gifWithFrames(3, 2,
                                     {{.left = 1,
                                       .width = 2,
                                       .pixels = {firstPixel, 5},
                                       .transparent = c.transparent,
                                       .indexByte = c.indexByte,
                                       .otherBits = c.otherBits}},
                                     {.background = c.background}),
                       {.scale = c.scale, .originX = 2, .originY = 1}),
                  1);
        EXPECT_EQ(frame(0), c.expected);
    }
}

// Every frame's finished picture is checked: the first frame covers the 4 x 1 screen, later ones
// paint one pixel each, so the rest of a frame shows the picture it started from. Disposal 0 and
// a frame without a graphic control keep the frame's picture as 1 does.
TEST_F(DisplayerTest, DisposalMethodsDecideWhatTheNextFrameStartsFrom) {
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
        // T is a pixel of the target under the image, and a dot is one nothing was drawn to. After
        // a first frame with disposal 2 or 3 canvas has never been drawn, hence .T.5 and ...5,
        // whereas 5 and 7 there start again from the background, giving 9995.
        std::vector<Picture> expected;
        int32_t scale = 1;
    };
    for (const Case& c : std::vector<Case>{
             {"0: over this frame", {with(full, 0), dot(3, 5)}, {{"1234"}, {"1235"}}},
             {"0 after 1: over this frame",
              {with(full, 1), with(dot(1, 6), 0), dot(3, 5)},
              {{"1234"}, {"1634"}, {"1635"}}},
             {"1: over this frame", {with(full, 1), dot(3, 5)}, {{"1234"}, {"1235"}}},
             {"no graphic control: over this frame",
              {withoutControl(full), withoutControl(dot(1, 6)), dot(3, 5)},
              {{"1234"}, {"1634"}, {"1635"}}},
             {"2 after 1: over the earlier frame, this rectangle from the target",
              {with(full, 1), with(dot(1, 6), 2), dot(3, 5)},
              {{"1234"}, {"1634"}, {"1T35"}}},
             {"2 after 0: the same",
              {with(full, 0), with(dot(1, 6), 2), dot(3, 5)},
              {{"1234"}, {"1634"}, {"1T35"}}},
             {"2 after 1, at scale 2",
              {with(full, 1), with(dot(1, 6), 2), dot(3, 5)},
              {{"11223344", "11223344"}, {"11663344", "11663344"}, {"11TT3355", "11TT3355"}},
              2},
             {"2 on the first frame: its rectangle from the target",
              {with(dot(1, 6), 2), dot(3, 5)},
              {{"9699"}, {".T.5"}}},
             {"3 after a frame that started from canvas: the same start",
              {with(full, 1), with(dot(1, 6), 3), dot(3, 5)},
              {{"1234"}, {"1634"}, {"1235"}}},
             {"2 after 3 after 1: over the frame before the 3",
              {with(full, 1), with(dot(1, 6), 3), with(dot(2, 7), 2), dot(3, 5)},
              {{"1234"}, {"1634"}, {"1274"}, {"12T5"}}},
             {"3 on the first frame: canvas never drawn",
              {with(full, 3), dot(3, 5)},
              {{"1234"}, {"...5"}}},
             {"4 after 1: from canvas",
              {with(full, 1), with(dot(1, 6), 4), dot(3, 5)},
              {{"1234"}, {"1634"}, {"1235"}}},
             {"5 on the first frame: afresh", {with(full, 5), dot(3, 5)}, {{"1234"}, {"9995"}}},
             {"6 after 1: from canvas",
              {with(full, 1), with(dot(1, 6), 6), dot(3, 5)},
              {{"1234"}, {"1634"}, {"1235"}}},
             {"7 on the first frame: afresh", {with(full, 7), dot(3, 5)}, {{"1234"}, {"9995"}}}}) {
        SCOPED_TRACE(c.name);
        // The origin is not zero, so a T matches only if the target is read at the image's place
        // and not at its corner.
        ASSERT_EQ(
            open(gifWithFrames(4, 1, c.frames), {.scale = c.scale, .originX = 2, .originY = 1}), 1);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(frame(i), c.expected[i]) << "frame " << i;
        }
    }
}

// A picture stored as four images without graphic controls, each a quarter of the screen: every
// frame adds its quarter to those before.
TEST_F(DisplayerTest, ImagesWithoutGraphicControlsBuildUpOnePicture) {
    // With no graphic control a quarter has neither a disposal method nor a transparent index, so
    // what was painted before must survive by default.
    const auto quarter = [](uint16_t left, uint16_t top, uint8_t p) {
        return Frame{.left = left,
                     .top = top,
                     .width = 2,
                     .height = 2,
                     .pixels = std::vector<uint8_t>(4, p),
                     .control = false};
    };
    ASSERT_EQ(open(gifWithFrames(
                  4, 4, {quarter(0, 0, 1), quarter(2, 0, 2), quarter(0, 2, 3), quarter(2, 2, 4)})),
              1);
    // Quarters not yet painted show the background color, index 9, until their own frame comes.
    EXPECT_EQ(frame(0), (Picture{"1199", "1199", "9999", "9999"}));
    EXPECT_EQ(frame(1), (Picture{"1122", "1122", "9999", "9999"}));
    EXPECT_EQ(frame(2), (Picture{"1122", "1122", "3399", "3399"}));
    EXPECT_EQ(frame(3), (Picture{"1122", "1122", "3344", "3344"}));
}

// With a negative origin the backdrop and canvas are narrower than the image, so copies from
// them leave the columns past their edge as made.
TEST_F(DisplayerTest, NegativeOriginsReadOnlyWhatTheScratchSurfacesHold) {
    // The backdrop is 3 - 1 = 2 columns wide. Image column 0 lies at target column -1, outside it,
    // and stays as made; columns 1 and 2 read backdrop columns 0 and 1. Transparent and background
    // index are both 9, so the frame starts from the target and paints nothing over it.
    ASSERT_EQ(open(gifWithFrames(3, 1, {{.width = 3, .pixels = {9, 9, 9}, .transparent = 9}}),
                   {.originX = -1}),
              1);
    EXPECT_EQ(frame(0), Picture{".TT"});

    // Canvas is 4 - 1 = 3 columns wide and is used from its own column 0, so here it is the last
    // column that is lost: 1234 is kept as 123, and the 6 painted over column 0 gives 623 and an
    // untouched pixel.
    ASSERT_EQ(
        open(gifWithFrames(4, 1,
                           {{.width = 4, .pixels = {1, 2, 3, 4}, .disposal = 1}, {.pixels = {6}}}),
             {.originX = -1}),
        1);
    EXPECT_EQ(frame(1), Picture{"623."});
}

TEST_F(DisplayerTest, AFrameWhoseRasterDisagreesIsLeftAsMadeAndTheRestIsBuilt) {
    GifWriter gif = gifWithGlobalTable(2, 1, 9);
    // The descriptor promises 2 x 1 pixels but the data holds three. The control, with disposal 1
    // in bits 2 to 4 and a delay of 5, is itself valid, which is why the frame still gets its
    // delay of 50 ms.
    gif.graphicControl(1 << 2, 5)
        .imageDescriptor(0, 0, 2, 1)
        .imageData(std::vector<uint8_t>{1, 2, 3});
    addFrame(gif, {.width = 2, .pixels = {4, 2}, .transparent = 4});
    // One inconsistent frame is reported once and does not make open fail while another frame can
    // be built.
    ASSERT_EQ(open(gif.trailer()), 1);
    EXPECT_EQ(notices.messages, std::vector<RecordedMessage>{INCONSISTENT});
    EXPECT_EQ(displayer->frameCount, 2);
    EXPECT_EQ(frame(0), Picture{".."});
    EXPECT_EQ(displayer->frameDelays[0], 50u);
    // Pixel 4 is transparent and shows the start of this frame. It is the background 9, as for a
    // first frame; had the disposal 1 of the bad frame been carried out, its untouched pixel would
    // show there instead.
    EXPECT_EQ(frame(1), Picture{"92"}) << "its disposal method was not applied";
}

// Of the 2 x 2 image at (2, 1) on a 3 x 2 screen only the top left pixel, 1, is inside. The second
// frame starts at column 3, just past the last one, so it must leave the picture before it
// unchanged.
TEST_F(DisplayerTest, WhatLiesPastTheLogicalScreenIsClipped) {
    ASSERT_EQ(
        open(gifWithFrames(3, 2,
                           {{.left = 2, .top = 1, .width = 2, .height = 2, .pixels = {1, 2, 3, 4}},
                            {.left = 3, .pixels = {5}}})),
        1);
    EXPECT_EQ(frame(0), (Picture{"999", "991"}));
    EXPECT_EQ(frame(1), (Picture{"999", "991"})) << "nothing of it lies on the screen";
}

// GIF stores interlaced rows in four passes: every 8th row from 0, every 8th from 4, every 4th
// from 2, then the odd rows. With 5 rows the stored order is 0, 4, 2, 1, 3, so reading the screen
// top down gives stored rows 0, 3, 2, 4, 1. Small heights leave some passes empty.
TEST_F(DisplayerTest, InterlacedRowsAreShownAtTheirPlaceInTheFourPasses) {
    struct Case {
        uint16_t height;
        uint16_t top;
        std::vector<int> expected;  // what each row of the screen shows, top down: the index of
                                    // the stored row, or 9 for the background
    };
    // The last case moves the image down one row: passes count from the image's top, not the
    // screen's, so the order stays that of 5 rows below one background row.
    for (const Case& c :
         std::vector<Case>{{1, 0, {0}},
                           {2, 0, {0, 1}},
                           {5, 0, {0, 3, 2, 4, 1}},
                           {8, 0, {0, 4, 2, 5, 1, 6, 3, 7}},
                           {17, 0, {0, 9, 5, 10, 3, 11, 6, 12, 1, 13, 7, 14, 4, 15, 8, 16, 2}},
                           {5, 1, {9, 0, 3, 2, 4, 1}}}) {
        SCOPED_TRACE(std::to_string(c.height) + " rows from row " + std::to_string(c.top));
        std::vector<uint8_t> storedRows(c.height);
        // A stored row is filled with its own index, so the color on the screen tells which stored
        // row landed there.
        for (uint8_t k = 0; k < c.height; ++k) storedRows[k] = k;
        ASSERT_EQ(
            open(gifWithFrames(
                1, uint16_t(c.top + c.height),
                {{.top = c.top, .height = c.height, .pixels = storedRows, .interlaced = true}})),
            1);
        std::vector<int> shown;
        // The surface is one pixel wide at scale 1, so the pixels read back are the rows from top
        // to bottom.
        for (Pixel p : readPixels(displayer->frameDcs[0].get())) shown.push_back(globalIndexOf(p));
        EXPECT_EQ(shown, c.expected);
    }
}

}  // namespace
