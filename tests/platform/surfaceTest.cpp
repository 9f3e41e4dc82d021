// Surface operations: black new bitmaps, writes outside a bitmap seen by AddressSanitizer, the size
// limits and the live budget, half-open fills, copies clipped at every edge, moves within one
// surface, whole-surface fills kept as a color, selection, and operations on surfaces that could
// not be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/limits.h"
#include "platform/surface.h"

namespace {

// A bitmap selected into its own memory context.
struct Surface {
    // A size that createBitmap refuses leaves bitmap null, and the selection then returns null
    // into saved, so a Surface can be made for any size and the tests look at what its members
    // hold.
    Surface(int64_t width, int64_t height)
        : bitmap(createBitmap(width, height)),
          dc(createMemoryDc()),
          saved(selectObject(dc.get(), bitmap.get())) {}
    // The order of these members matters: they are initialized as declared, so the selection that
    // fills saved finds the bitmap and the context already made. They are destroyed the other way
    // round, the context before the bitmap it holds.
    BitmapHandle bitmap;
    DcHandle dc;
    // What the selection displaced, or null when the bitmap could not be selected.
    SavedObject saved;
};

// A Color holds red in its lowest byte while a Pixel holds it above green and blue, so RED is
// 0xFFFF0000 and BLUE is 0xFF0000FF.
constexpr Pixel RED = pixelOfColor(rgbColor(255, 0, 0));
constexpr Pixel BLUE = pixelOfColor(rgbColor(0, 0, 255));

// Pixel value of source letter 'a' + i: distinct for each of the 12 pixels of a 4 x 3 source.
constexpr Pixel letterPixel(int i) {
    // The red part runs from 10 for 'a' to 21 for 'l', so no letter is equal to black, RED or BLUE
    // and picture() can tell them all apart.
    return pixelOfColor(rgbColor(uint8_t(10 + i), 0, 0));
}

void fillPixel(DeviceContext* dc, int64_t x, int64_t y, Color color) {
    // Rectangles leave out their right and bottom edges, so adding one to each position covers
    // exactly one pixel.
    fillRect(dc, {x, y, x + 1, y + 1}, createSolidBrush(color));
}

// A 4 x 3 surface whose pixels read 'a' to 'l', row after row.
Surface letterSurface() {
    Surface surface(4, 3);
    for (int i = 0; i < 12; ++i) {
        // The letters run along each row of four: i = 6 lands at x = 2, y = 1 and is 'g'. The
        // color has to stay the one letterPixel(i) is made from, or picture() would show '?'.
        fillPixel(surface.dc.get(), i % 4, i / 4, rgbColor(uint8_t(10 + i), 0, 0));
    }
    return surface;
}

// The surface as text: '.' black (0), 'R' red, 'B' blue, 'a'... the letter pixels, '?' other.
std::vector<std::string> picture(DeviceContext* dc) {
    const SurfaceSize size = surfaceSize(dc);
    const std::vector<Pixel> pixels = readPixels(dc);
    // Every pixel starts as '?', so a value that none of the tests below recognizes stays visible
    // in a failed comparison. A context without a bitmap has width 0 but also no pixels, so the
    // divisions by the width are not reached and the result has no rows.
    std::vector<std::string> rows(size.height, std::string(size.width, '?'));
    for (size_t i = 0; i < pixels.size(); ++i) {
        char& c = rows[i / size.width][i % size.width];
        if (pixels[i] == 0) c = '.';
        if (pixels[i] == RED) c = 'R';
        if (pixels[i] == BLUE) c = 'B';
        for (int letter = 0; letter < 12; ++letter) {
            if (pixels[i] == letterPixel(letter)) c = char('a' + letter);
        }
    }
    return rows;
}

TEST(Surface, ColorsBecomeRgb32PixelsAndNewBitmapsAreBlack) {
    // Red is the lowest byte, which makes this color 0x332211. The pixel checked at the end of the
    // test has the same parts in the opposite order, under a top byte of 0xFF.
    EXPECT_EQ(rgbColor(0x11, 0x22, 0x33), 0x11u + 256u * 0x22 + 65536u * 0x33);
    Surface surface(3, 2);
    EXPECT_EQ(readPixels(surface.dc.get()), std::vector<Pixel>(6, 0));
    fillRect(surface.dc.get(), {0, 0, 1, 1}, createSolidBrush(rgbColor(0x11, 0x22, 0x33)));
    EXPECT_EQ(readPixels(surface.dc.get())[0], 0xFF112233u);
}

// Each round frees every bitmap and makes new ones of other sizes, on the memory the freed ones
// held: each is black whatever was freed before it, and each then holds its own pixels.
TEST(Surface, BitmapsHoldTheirOwnPixels) {
    struct Size {
        int64_t width;
        int64_t height;
    };
    const std::vector<std::vector<Size>> rounds = {
        {{1, 1}, {7, 3}, {1000, 1000}, {1500, 1500}, {2048, 2100}, {3, 3}},
        {{1500, 1500}, {2, 2}, {1000, 1024}, {1600, 1500}, {1, 1}, {2048, 2048}},
        {{2048, 2100}, {1000, 1000}, {1, 5}, {1500, 1500}, {1200, 1200}, {9, 9}}};
    const auto colorOf = [](size_t round, size_t i) {
        // Adding one to both parts keeps every color off black and gives each bitmap of each round
        // its own, so pixels left from an earlier round or written by a neighbor cannot pass for
        // the right ones.
        return rgbColor(uint8_t(round + 1), uint8_t(i + 1), 0);
    };
    const auto holdsOnly = [](DeviceContext* dc, Pixel value) {
        const std::vector<Pixel> pixels = readPixels(dc);
        // Without the check for emptiness a bitmap that was not made would pass, as zero matches
        // equal zero pixels.
        return !pixels.empty() &&
               std::count(pixels.begin(), pixels.end(), value) == ptrdiff_t(pixels.size());
    };
    for (size_t round = 0; round < rounds.size(); ++round) {
        const std::vector<Size>& sizes = rounds[round];
        // Declared inside the loop so that all the bitmaps of a round are freed before the next
        // round makes its own.
        std::vector<Surface> surfaces;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // The reference holds only until the next emplace_back, which may move the surfaces to
            // a larger block; it is not used beyond this pass.
            Surface& surface = surfaces.emplace_back(sizes[i].width, sizes[i].height);
            EXPECT_TRUE(holdsOnly(surface.dc.get(), 0)) << "round " << round << ", made " << i;
            fillRect(surface.dc.get(), {0, 0, sizes[i].width, sizes[i].height},
                     createSolidBrush(colorOf(round, i)));
            // A fill of the whole surface may be kept as a color alone. Writing it out puts the
            // color into the bitmap's own memory, so that the loop below would notice two bitmaps
            // sharing some of it.
            writeOutPixels(surface.dc.get());
        }
        // Checked only once the whole round is made and filled, since a later bitmap could
        // overwrite an earlier one.
        for (size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_TRUE(holdsOnly(surfaces[i].dc.get(), pixelOfColor(colorOf(round, i))))
                << "round " << round << ", kept " << i;
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A bitmap's pixels are a plain heap block of exactly its pixels, so AddressSanitizer reports a
// pixel written past them, or written after the bitmap is gone.
TEST(SurfaceMemoryDeathTest, AddressSanitizerSeesWritesOutsideABitmap) {
    // In this style the child process runs the test binary anew up to the death statement instead
    // of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        const char* report;
        bool afterTheBitmap;
    };
    const Case cases[] = {{"one pixel past a bitmap", "heap-buffer-overflow", false},
                          {"a bitmap after it went", "heap-use-after-free", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto writeOutside = [&] {
            Pixel* pixel = nullptr;
            {
                Surface surface(3, 2);
                const PixelRows pixels = writeOutPixels(surface.dc.get());
                // The bitmap has 3 * 2 = 6 pixels, so an offset of 6 is the first pixel past its
                // end, and an offset of 0 is a pixel that is valid until the bitmap goes.
                pixel = pixels.pixels + (c.afterTheBitmap ? 0 : 3 * 2);
                // The write past the end has to happen while the block is still allocated, or it
                // would be reported as a use after free. The volatile access keeps the compiler
                // from dropping a store nobody reads.
                if (!c.afterTheBitmap) *static_cast<volatile Pixel*>(pixel) = RED;
            }
            // Reached with the bitmap gone.
            *static_cast<volatile Pixel*>(pixel) = RED;
        };
        EXPECT_DEATH(writeOutside(), c.report);
    }
}
#endif

TEST(Surface, SizesPastTheLimitOrNotPositiveAreNotMade) {
    struct Case {
        int64_t width;
        int64_t height;
        bool made;
    };
    // The limit is on the product and not on either side: 8192 x 8192 is made and one more column
    // is not, while a single row or column may be as long as the whole limit. The largest int64_t
    // times 2 does not fit 64 bits, so that size has to be refused without trusting a wrapped
    // product.
    const int64_t most = MAX_SURFACE_PIXELS;
    for (const Case& c : std::vector<Case>{{1, 1, true},
                                           {8192, 8192, true},
                                           {most, 1, true},
                                           {1, most, true},
                                           {8193, 8192, false},
                                           {most + 1, 1, false},
                                           {65535, 65535, false},
                                           {std::numeric_limits<int64_t>::max(), 2, false},
                                           {0, 5, false},
                                           {5, 0, false},
                                           {-1, 5, false},
                                           {5, -1, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The handle is a temporary that goes at the end of the statement, so the large bitmaps do
        // not add up against the budget for live surfaces.
        EXPECT_EQ(createBitmap(c.width, c.height) != nullptr, c.made);
    }
}

TEST(Surface, LiveSurfacesStayWithinTheBudget) {
    const uint64_t largest = uint64_t(MAX_SURFACE_PIXELS) * sizeof(Pixel);
    std::vector<BitmapHandle> live;
    // Tries one bitmap more than the budget can hold: with room for four, made runs from 0 to 4,
    // which is five tries. If the budget were not kept, the loop would still end and the size
    // check after it would fail.
    for (uint64_t made = 0; made <= MAX_LIVE_SURFACE_BYTES / largest; ++made) {
        BitmapHandle bitmap = createBitmap(MAX_SURFACE_PIXELS, 1);
        if (!bitmap) break;
        live.push_back(std::move(bitmap));
    }
    ASSERT_FALSE(live.empty());
    EXPECT_LE(live.size() * largest, MAX_LIVE_SURFACE_BYTES);
    EXPECT_EQ(createBitmap(MAX_SURFACE_PIXELS, 1), nullptr);
    // Freeing one bitmap has to give its bytes back to the budget, so that the next one of the
    // same size fits again.
    live.pop_back();
    EXPECT_NE(createBitmap(MAX_SURFACE_PIXELS, 1), nullptr);
}

TEST(Surface, FillsCoverHalfOpenRectanglesClippedToTheSurface) {
    struct Case {
        const char* name;
        Rect rect;
        std::vector<std::string> expected;
    };
    // The width of a rectangle from -huge to huge does not fit int64_t, so the edges have to be
    // clipped before any width is taken.
    const int64_t huge = std::numeric_limits<int64_t>::max();
    for (const Case& c : std::vector<Case>{
             {"interior", {1, 1, 3, 2}, {"....", ".RR.", "...."}},
             {"one pixel", {3, 2, 4, 3}, {"....", "....", "...R"}},
             {"past every edge", {-2, -1, 9, 9}, {"RRRR", "RRRR", "RRRR"}},
             {"past the right and bottom edges", {2, 1, 6, 5}, {"....", "..RR", "..RR"}},
             {"from negative positions", {-3, -3, 1, 2}, {"R...", "R...", "...."}},
             {"extreme coordinates", {-huge, -huge, huge, huge}, {"RRRR", "RRRR", "RRRR"}},
             {"empty", {1, 1, 1, 3}, {"....", "....", "...."}},
             {"inverted", {3, 2, 1, 0}, {"....", "....", "...."}},
             {"outside", {4, 0, 6, 3}, {"....", "....", "...."}},
             {"wholly negative", {-3, -3, -1, -1}, {"....", "....", "...."}}}) {
        SCOPED_TRACE(c.name);
        Surface surface(4, 3);
        fillRect(surface.dc.get(), c.rect, createSolidBrush(rgbColor(255, 0, 0)));
        EXPECT_EQ(picture(surface.dc.get()), c.expected);
    }
}

TEST(Surface, CopiesAreClippedAtBothEnds) {
    struct Case {
        const char* name;
        int64_t x, y, width, height, sourceX, sourceY;
        std::vector<std::string> expected;
    };
    const int64_t huge = std::numeric_limits<int64_t>::max();
    // Clipping one end shifts the other by as much. With the destination at (-1, -2), the pixel
    // shown at (0, 0) comes from source (1, 2), which is letter 2 * 4 + 1 = 9, 'j'. With the
    // source at (-2, -1), source (0, 0) lands at (2, 1), and the pixels before it keep their
    // black.
    for (const Case& c : std::vector<Case>{
             {"whole", 0, 0, 4, 3, 0, 0, {"abcd", "efgh", "ijkl"}},
             {"block inside", 1, 1, 2, 1, 2, 0, {"....", ".cd.", "...."}},
             {"past the destination's right and bottom",
              2,
              1,
              4,
              3,
              0,
              0,
              {"....", "..ab", "..ef"}},
             {"from a negative destination", -1, -2, 4, 3, 0, 0, {"jkl.", "....", "...."}},
             {"from a negative source", 0, 0, 4, 3, -2, -1, {"....", "..ab", "..ef"}},
             {"past the source's right and bottom", 0, 0, 4, 3, 3, 1, {"h...", "l...", "...."}},
             {"larger than both", -5, -5, huge, huge, -5, -5, {"abcd", "efgh", "ijkl"}},
             {"negative size", 0, 0, -2, 3, 0, 0, {"....", "....", "...."}},
             {"source wholly outside", 0, 0, 4, 3, 4, 0, {"....", "....", "...."}},
             {"destination wholly outside", 0, 3, 4, 3, 0, 0, {"....", "....", "...."}}}) {
        SCOPED_TRACE(c.name);
        Surface source = letterSurface();
        Surface destination(4, 3);
        bitBlt(destination.dc.get(), c.x, c.y, c.width, c.height, source.dc.get(), c.sourceX,
               c.sourceY);
        EXPECT_EQ(picture(destination.dc.get()), c.expected);
        // The source has to come through every copy unchanged, clipped or not.
        EXPECT_EQ(picture(source.dc.get()), (std::vector<std::string>{"abcd", "efgh", "ijkl"}));
    }
}

TEST(Surface, OverlappingMovesWithinOneSurfaceCopyTheOriginalPixels) {
    struct Case {
        const char* name;
        int64_t x, y, sourceX, sourceY;
        std::vector<std::string> expected;
    };
    // Each direction needs its own copying order. Moving down from the top row first would read
    // row 0 again out of row 1 and leave "abcd" everywhere; moving right from the left pixel first
    // would smear 'a' along the row. Pixels the moved block does not cover keep their letters, as
    // the last row does in "up".
    for (const Case& c :
         std::vector<Case>{{"down", 0, 1, 0, 0, {"abcd", "abcd", "efgh"}},
                           {"up", 0, 0, 0, 1, {"efgh", "ijkl", "ijkl"}},
                           {"right", 1, 0, 0, 0, {"aabc", "eefg", "iijk"}},
                           {"left", 0, 0, 1, 0, {"bcdd", "fghh", "jkll"}},
                           {"down and right", 1, 1, 0, 0, {"abcd", "eabc", "iefg"}}}) {
        SCOPED_TRACE(c.name);
        Surface surface = letterSurface();
        bitBlt(surface.dc.get(), c.x, c.y, 4, 3, surface.dc.get(), c.sourceX, c.sourceY);
        EXPECT_EQ(picture(surface.dc.get()), c.expected);
    }
}

TEST(Surface, AWholeSurfaceFillReadsAsThatColorThroughLaterWrites) {
    Surface filled(4, 3);
    fillRect(filled.dc.get(), {0, 0, 4, 3}, createSolidBrush(rgbColor(255, 0, 0)));
    // One pixel written over a surface kept as a color must leave the other eleven reading as that
    // color.
    fillPixel(filled.dc.get(), 1, 1, rgbColor(0, 0, 255));
    EXPECT_EQ(picture(filled.dc.get()), (std::vector<std::string>{"RRRR", "RBRR", "RRRR"}));

    Surface refilled = letterSurface();
    fillRect(refilled.dc.get(), {0, 0, 4, 3}, createSolidBrush(rgbColor(0, 0, 255)));
    Surface letters = letterSurface();
    // Only column 2 of the upper two rows is copied over. The rest must read blue and not the
    // letters that were in the bitmap before the fill.
    bitBlt(refilled.dc.get(), 2, 0, 1, 2, letters.dc.get(), 0, 0);
    EXPECT_EQ(picture(refilled.dc.get()), (std::vector<std::string>{"BBaB", "BBeB", "BBBB"}));

    Surface solidSource(4, 3);
    // The rectangle reaches past every edge, yet once clipped it covers the whole surface. The
    // copies below then read from a solid source, first into a part of the target and then over
    // all of it.
    fillRect(solidSource.dc.get(), {-1, -1, 5, 5}, createSolidBrush(rgbColor(255, 0, 0)));
    Surface target = letterSurface();
    bitBlt(target.dc.get(), 1, 1, 2, 5, solidSource.dc.get(), 0, 0);
    EXPECT_EQ(picture(target.dc.get()), (std::vector<std::string>{"abcd", "eRRh", "iRRl"}));
    bitBlt(target.dc.get(), 0, 0, 4, 3, solidSource.dc.get(), 0, 0);
    EXPECT_EQ(picture(target.dc.get()), (std::vector<std::string>{"RRRR", "RRRR", "RRRR"}));
}

// A stretched copy scales the source block to the destination block, each destination pixel
// taking the source pixel its position maps to; pixels off either surface are left alone.
TEST(Surface, StretchBltScalesTheSourceBlockToTheDestinationBlock) {
    struct Case {
        const char* name;
        Rect block;        // on a black 4 x 3 destination
        Rect sourceBlock;  // on the letter surface
        std::vector<std::string> picture;
    };
    // An offset in the block maps to offset * source size / block size, rounded down. Halving the
    // width takes columns 0 and 2, hence "ac". The offset counts from the block's own edge and not
    // from the clipped one: in the block starting at -2, the pixel at x = 0 has offset 2, and 2 *
    // 2 / 4 = 1 is 'b'.
    const Case cases[] = {
        {"equal sizes copy exactly", {1, 0, 3, 2}, {0, 1, 2, 3}, {".ef.", ".ij.", "...."}},
        {"twice as large repeats pixels", {0, 0, 4, 2}, {0, 0, 2, 1}, {"aabb", "aabb", "...."}},
        {"half as wide drops columns", {0, 0, 2, 3}, {0, 0, 4, 3}, {"ac..", "eg..", "ik.."}},
        {"clipped by the destination", {-2, 1, 2, 2}, {0, 0, 2, 1}, {"....", "bb..", "...."}},
        {"source pixels off the source are not copied",
         {0, 0, 4, 1},
         {3, 0, 5, 1},
         {"dd..", "....", "...."}},
        {"a size that is not positive copies nothing",
         {0, 0, 4, 3},
         {0, 0, 0, 3},
         {"....", "....", "...."}},
    };
    const Surface source = letterSurface();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface destination(4, 3);
        stretchBlt(destination.dc.get(), c.block.left, c.block.top, c.block.right - c.block.left,
                   c.block.bottom - c.block.top, source.dc.get(), c.sourceBlock.left,
                   c.sourceBlock.top, c.sourceBlock.right - c.sourceBlock.left,
                   c.sourceBlock.bottom - c.sourceBlock.top);
        EXPECT_EQ(picture(destination.dc.get()), c.picture);
    }
    Surface same = letterSurface();
    // Were this copied, the upper two rows would read "aabb".
    stretchBlt(same.dc.get(), 0, 0, 4, 2, same.dc.get(), 0, 0, 2, 1);
    EXPECT_EQ(picture(same.dc.get()), (std::vector<std::string>{"abcd", "efgh", "ijkl"}))
        << "unequal sizes within one surface copy nothing";
}

TEST(Surface, PixelsAreReadRowByRowAndDrawnDirectly) {
    Surface surface = letterSurface();
    // The row is two longer than the surface is wide; the 7s show that the read leaves what lies
    // past the surface's width alone.
    std::vector<Pixel> row(6, 7);
    EXPECT_TRUE(readRow(surface.dc.get(), 2, row));
    // Row 2 starts at letter 2 * 4 = 8, 'i'.
    EXPECT_EQ(row, (std::vector<Pixel>{letterPixel(8), letterPixel(9), letterPixel(10),
                                       letterPixel(11), 7, 7}));
    EXPECT_FALSE(readRow(surface.dc.get(), 3, row));
    EXPECT_FALSE(readRow(surface.dc.get(), -1, row));

    fillRect(surface.dc.get(), {0, 0, 4, 3}, createSolidBrush(rgbColor(255, 0, 0)));
    // The fill before this may exist only as a color. Asking for the rows has to put it into
    // memory, or the pixels around the one drawn directly would not read red.
    const PixelRows pixels = writeOutPixels(surface.dc.get());
    ASSERT_EQ(pixels.width, 4);
    ASSERT_EQ(pixels.height, 3);
    pixels.row(2)[3] = BLUE;
    EXPECT_EQ(picture(surface.dc.get()), (std::vector<std::string>{"RRRR", "RRRR", "RRRB"}));
}

TEST(Surface, SelectionReturnsTheDisplacedObject) {
    BitmapHandle first = createBitmap(2, 2);
    BitmapHandle second = createBitmap(3, 1);
    DcHandle dc = createMemoryDc();
    // A new context already has an object selected, which is neither null nor one of the bitmaps
    // here. It is kept so that it can be put back later.
    const SavedObject initial = selectObject(dc.get(), first.get());
    ASSERT_NE(initial, nullptr);
    EXPECT_NE(initial, first.get());
    EXPECT_EQ(selectObject(dc.get(), second.get()), first.get());
    EXPECT_EQ(surfaceSize(dc.get()).width, 3);

    DcHandle other = createMemoryDc();
    // A bitmap can be in one context at a time, so second is refused while dc holds it, whereas
    // first is free since second displaced it.
    EXPECT_EQ(selectObject(other.get(), second.get()), nullptr) << "in a context already";
    EXPECT_NE(selectObject(other.get(), first.get()), nullptr);

    // Putting the initial object back takes second out and leaves the context without a bitmap, so
    // its size reads 0.
    EXPECT_EQ(selectObject(dc.get(), initial), second.get());
    EXPECT_EQ(surfaceSize(dc.get()).width, 0);
    // Deleting a context lets go of the bitmap selected in it, without which first could not go
    // back into dc.
    deleteDc(other);
    EXPECT_NE(selectObject(dc.get(), first.get()), nullptr) << "its context was deleted";
}

TEST(Surface, OperationsOnSurfacesThatWereNotMadeDoNothing) {
    Surface letters = letterSurface();
    Surface refused(0, 0);
    EXPECT_EQ(refused.bitmap, nullptr);
    EXPECT_EQ(refused.saved, nullptr);
    DcHandle empty = createMemoryDc();
    Surface deleted(4, 3);
    // The bitmap is deleted while still selected, after which its context has to act like one that
    // never had a bitmap.
    deleteObject(deleted.bitmap);
    for (DeviceContext* dc :
         {static_cast<DeviceContext*>(nullptr), refused.dc.get(), empty.get(), deleted.dc.get()}) {
        fillRect(dc, {0, 0, 4, 3}, createSolidBrush(rgbColor(255, 0, 0)));
        bitBlt(dc, 0, 0, 4, 3, letters.dc.get(), 0, 0);
        // The letter surface is the destination here and in the stretched copy, so the picture
        // after the loop shows that a missing source changes nothing, not even to black.
        bitBlt(letters.dc.get(), 0, 0, 4, 3, dc, 0, 0);
        stretchBlt(letters.dc.get(), 0, 0, 4, 3, dc, 0, 0, 4, 3);
        EXPECT_TRUE(readPixels(dc).empty());
        EXPECT_EQ(surfaceSize(dc).width, 0);
        EXPECT_EQ(writeOutPixels(dc).pixels, nullptr);
        std::vector<Pixel> row(4);
        EXPECT_FALSE(readRow(dc, 0, row));
    }
    EXPECT_EQ(picture(letters.dc.get()), (std::vector<std::string>{"abcd", "efgh", "ijkl"}));
    EXPECT_EQ(selectObject(nullptr, letters.bitmap.get()), nullptr);
    EXPECT_EQ(selectObject(empty.get(), nullptr), nullptr);
    // Deleting has to accept a null bitmap and a context that holds none. The destructors of
    // refused still run on both handles afterwards.
    deleteObject(refused.bitmap);
    deleteDc(refused.dc);
}

}  // namespace
