// The window surface: one thread draws on it while another copies or reads from it, it holds its
// own bitmap, which cannot be swapped or drawn on behind its lock, and it tells its listener what
// each drawing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/limits.h"
#include "platform/surface.h"

namespace {

constexpr int64_t SIDE = 64;

// A SIDE x SIDE memory surface of one color, written out to its pixels.
struct SolidSurface {
    // The members are built before this body runs, in the order they are declared, so the bitmap
    // is already selected into dc when the fill is drawn.
    explicit SolidSurface(Color color) {
        fillRect(dc.get(), {0, 0, SIDE, SIDE}, createSolidBrush(color));
        writeOutPixels(dc.get());
    }
    BitmapHandle bitmap = createBitmap(SIDE, SIDE);
    DcHandle dc = createMemoryDc();
    // Declared last, so it is destroyed first, while the context and the bitmap it was made from
    // still exist.
    SavedObject saved = selectObject(dc.get(), bitmap.get());
};

// An empty vector gives true: the lambda, which reads pixels[0], is then never called.
bool allEqual(const std::vector<Pixel>& pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [&](Pixel p) { return p == pixels[0]; });
}

// Each draw covers the whole window with one color, so a copy taken between two draws has a single
// color, and one that overlapped a draw would show two. The black the window starts with is
// uniform too, so it does not matter which thread gets there first.
TEST(WindowSurface, CopiesFromTheWindowNeverSeeHalfADraw) {
    WindowSurface window(SIDE, SIDE);
    const SolidSurface red(rgbColor(255, 0, 0));
    const SolidSurface blue(rgbColor(0, 0, 255));
    SolidSurface snapshot(0);
    constexpr int ROUNDS = 500;

    std::thread animation([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            // Blue on even rounds and red on odd ones, so that two draws in a row always differ
            // and a torn copy cannot go unnoticed.
            bitBlt(window.dc(), 0, 0, SIDE, SIDE, (i % 2 ? red : blue).dc.get(), 0, 0);
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        bitBlt(snapshot.dc.get(), 0, 0, SIDE, SIDE, window.dc(), 0, 0);
        ASSERT_TRUE(allEqual(readPixels(snapshot.dc.get()))) << "snapshot " << i;
    }
    animation.join();
}

// A block of `width` x `height` pixels for readPixelBlock, all `fill`.
struct Block {
    // The rows point into the vector's storage, so `pixels` must stay declared before `rows` and
    // must not be resized. A copied Block would still have rows that point into the first one.
    Block(int32_t width, int32_t height, Pixel fill)
        : pixels(size_t(width) * size_t(height), fill), rows{pixels.data(), width, height} {}
    std::vector<Pixel> pixels;
    PixelRows rows;
};

TEST(WindowSurface, ReadsOfBlocksNeverSeeHalfADraw) {
    WindowSurface window(SIDE, SIDE);
    const SolidSurface red(rgbColor(255, 0, 0));
    const SolidSurface blue(rgbColor(0, 0, 255));
    constexpr int ROUNDS = 500;

    std::thread animation([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            bitBlt(window.dc(), 0, 0, SIDE, SIDE, (i % 2 ? red : blue).dc.get(), 0, 0);
        }
    });
    Block block(SIDE / 2, SIDE / 2, 0);
    for (int i = 0; i < ROUNDS; ++i) {
        // The block covers columns and rows 16 to 47, wholly inside the window, so every element
        // is overwritten by each read.
        readPixelBlock(window.dc(), SIDE / 4, SIDE / 4, block.rows);
        ASSERT_TRUE(allEqual(block.pixels)) << "read " << i;
    }
    animation.join();
}

TEST(WindowSurface, ReadPixelBlockCopiesWhatLiesOnTheSurface) {
    // Differs from the colors drawn here and from black, so that an element the read left alone
    // can be told from one it wrote.
    constexpr Pixel KEPT = 0xFF010203;
    const Pixel red = pixelOfColor(rgbColor(255, 0, 0));
    WindowSurface window(4, 3);
    fillRect(window.dc(), {0, 0, 4, 3}, createSolidBrush(rgbColor(255, 0, 0)));  // kept as a color
    Block straddling(3, 3, KEPT);
    // The block covers columns 2 to 4 and rows -1 to 1 of a 4 x 3 window. Its first row and its
    // last column lie outside and keep their fill; the other four elements turn red.
    readPixelBlock(window.dc(), 2, -1, straddling.rows);
    EXPECT_EQ(straddling.pixels,
              (std::vector<Pixel>{KEPT, KEPT, KEPT, red, red, KEPT, red, red, KEPT}));

    // Right and bottom are exclusive, so this changes the single pixel (1, 1). The window can then
    // no longer be described by one color, and the read has to find both.
    fillRect(window.dc(), {1, 1, 2, 2}, createSolidBrush(rgbColor(0, 0, 255)));
    Block inside(2, 1, KEPT);
    readPixelBlock(window.dc(), 0, 1, inside.rows);
    EXPECT_EQ(inside.pixels, (std::vector<Pixel>{red, pixelOfColor(rgbColor(0, 0, 255))}));

    // Column 4 is the first one past the right edge, so the block and the window share no pixel.
    Block off(2, 2, KEPT);
    readPixelBlock(window.dc(), 4, 0, off.rows);
    EXPECT_EQ(off.pixels, std::vector<Pixel>(4, KEPT));
}

// What a listener heard: each changed rectangle. It reads the window from the listener, which
// would wait forever if the lock were still held.
struct HeardChanges {
    // Set once the window exists, because the listener has to be handed to the window's
    // constructor; it must be set before the first drawing.
    DeviceContext* window = nullptr;
    std::vector<Rect> rects;
    SurfaceChangeListener listener() {
        // Holds a pointer to this object, which must therefore stay in place and outlive the
        // window that calls the listener.
        return [this](const Rect& changed) {
            readPixels(window);
            rects.push_back(changed);
        };
    }
};

bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WindowSurface, TellsItsListenerWhatEachDrawingChanged) {
    const SolidSurface red(rgbColor(255, 0, 0));
    struct Case {
        const char* name;
        std::function<void(DeviceContext* window)> draw;
        // No value means that the listener must not be called at all.
        std::optional<Rect> heard;
    };
    // The expected rectangles are clipped to the 10 x 8 window made below. The copy to (8, -2),
    // for example, reaches from column 8 to 72 and from row -2 to 62, which leaves {8, 0, 10, 8}.
    const Case cases[] = {
        {"fill inside",
         [](DeviceContext* w) {
             fillRect(w, {1, 2, 3, 4}, Brush{});
         },
         Rect{1, 2, 3, 4}},
        {"fill clipped",
         [](DeviceContext* w) {
             fillRect(w, {-5, 6, 50, 50}, Brush{});
         },
         Rect{0, 6, 10, 8}},
        {"fill off the surface",
         [](DeviceContext* w) {
             // Starts at column 10, the window's width, so nothing of it is inside.
             fillRect(w, {10, 0, 12, 2}, Brush{});
         },
         std::nullopt},
        {"empty fill",
         [](DeviceContext* w) {
             fillRect(w, {3, 3, 3, 5}, Brush{});
         },
         std::nullopt},
        {"copy onto it, clipped",
         [&](DeviceContext* w) { bitBlt(w, 8, -2, SIDE, SIDE, red.dc.get(), 0, 0); },
         Rect{8, 0, 10, 8}},
        {"stretchBlt at equal sizes",
         [&](DeviceContext* w) { stretchBlt(w, 0, 0, 2, 2, red.dc.get(), 0, 0, 2, 2); },
         Rect{0, 0, 2, 2}},
        {"copy from it",
         [](DeviceContext* w) {
             // Here the window is only the source; the drawing changes the other surface.
             const SolidSurface copy(0);
             bitBlt(copy.dc.get(), 0, 0, 4, 4, w, 0, 0);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the window so that it is destroyed after it.
        HeardChanges heard;
        WindowSurface window(10, 8, heard.listener());
        heard.window = window.dc();
        c.draw(window.dc());
        if (c.heard) {
            ASSERT_EQ(heard.rects.size(), 1u);
            EXPECT_TRUE(heard.rects[0] == *c.heard);
        } else {
            EXPECT_TRUE(heard.rects.empty());
        }
    }
}

TEST(WindowSurface, ItsListenerHearsOnTheThreadThatDrew) {
    std::thread::id heardOn;
    WindowSurface window(4, 4, [&](const Rect&) { heardOn = std::this_thread::get_id(); });
    std::thread animation([&] { fillRect(window.dc(), {0, 0, 1, 1}, Brush{}); });
    // Taken before the join, after which get_id() gives the id of no thread. That is also what
    // heardOn starts as, so the comparison would then pass even if the listener had never been
    // called.
    const std::thread::id drewOn = animation.get_id();
    animation.join();
    EXPECT_EQ(heardOn, drewOn);
}

TEST(WindowSurface, CoversTheAreaItIsGrownToKeepingItsPictureAndItsTopRowsPastTheLimit) {
    struct Case {
        const char* name;
        int64_t width, height;
        std::optional<SurfaceSize> grownTo;
        SurfaceSize covered;
    };
    // Past the limit: every row of 16384 pixels that MAX_SURFACE_PIXELS allows.
    const int32_t rowsWithinTheLimit = static_cast<int32_t>(MAX_SURFACE_PIXELS / 16384);
    // Each side grows by itself and never shrinks: 10 x 8 asked to cover 5 x 20 becomes 10 x 20.
    // Past the limit the width is covered in full and the rows are cut.
    const Case cases[] = {
        {"made for an area", 10, 8, std::nullopt, {10, 8}},
        {"grown both ways", 10, 8, SurfaceSize{30, 20}, {30, 20}},
        {"grown one way", 10, 8, SurfaceSize{5, 20}, {10, 20}},
        {"asked for less", 10, 8, SurfaceSize{4, 4}, {10, 8}},
        {"made past the limit", 16384, 8192, std::nullopt, {16384, rowsWithinTheLimit}},
        {"grown past the limit", 10, 8, SurfaceSize{16384, 8192}, {16384, rowsWithinTheLimit}},
    };
    const Pixel red = pixelOfColor(rgbColor(255, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSurface window(c.width, c.height);
        // Drawn before the window grows, so that the picture has to be carried over. It covers
        // columns and rows 2 to 4.
        fillRect(window.dc(), {2, 2, 5, 5}, createSolidBrush(rgbColor(255, 0, 0)));
        if (c.grownTo) window.grow(c.grownTo->width, c.grownTo->height);
        const SurfaceSize size = surfaceSize(window.dc());
        EXPECT_EQ(size.width, c.covered.width);
        EXPECT_EQ(size.height, c.covered.height);
        // Filled with 1, which is neither red nor black, so that pixels the read did not deliver
        // fail the check.
        Block picture(6, 6, 1);
        readPixelBlock(window.dc(), 0, 0, picture.rows);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool inRed = x >= 2 && x < 5 && y >= 2 && y < 5;
                EXPECT_EQ(picture.pixels[size_t(y * 6 + x)], inRed ? red : 0) << x << ", " << y;
            }
        }
        Block corner(1, 1, 1);
        readPixelBlock(window.dc(), size.width - 1, size.height - 1, corner.rows);
        EXPECT_EQ(corner.pixels[0], 0u) << "the new part is black";
    }
}

// A draw that lands before a grow must be carried over by it, and one that lands after must reach
// the larger surface; either way the top-left 8 x 8 pixels end up red.
TEST(WindowSurface, GrowsWhileAnotherThreadDrawsOnIt) {
    WindowSurface window(8, 8);
    const SolidSurface red(rgbColor(255, 0, 0));
    std::thread animation([&] {
        for (int i = 0; i < 500; ++i) bitBlt(window.dc(), 0, 0, 8, 8, red.dc.get(), 0, 0);
    });
    // Each call asks for one more column and row than the last, so none of the 56 calls finds the
    // area already covered.
    for (int64_t side = 9; side <= SIDE; ++side) window.grow(side, side);
    animation.join();
    Block drawn(8, 8, 0);
    readPixelBlock(window.dc(), 0, 0, drawn.rows);
    EXPECT_EQ(drawn.pixels, std::vector<Pixel>(64, pixelOfColor(rgbColor(255, 0, 0))));
    EXPECT_EQ(surfaceSize(window.dc()).width, SIDE);
}

TEST(WindowSurface, HoldsItsOwnBitmap) {
    WindowSurface window(3, 2);
    EXPECT_EQ(readPixels(window.dc()), std::vector<Pixel>(6, 0));
    BitmapHandle bitmap = createBitmap(3, 2);
    // Null is the refusal: the window keeps the bitmap it has. The fill and the read below show
    // that it still works afterwards.
    EXPECT_EQ(selectObject(window.dc(), bitmap.get()), nullptr);
    EXPECT_EQ(writeOutPixels(window.dc()).pixels, nullptr);
    fillRect(window.dc(), {1, 0, 2, 1}, createSolidBrush(rgbColor(1, 2, 3)));
    EXPECT_EQ(readPixels(window.dc())[1], pixelOfColor(rgbColor(1, 2, 3)));

    // A window without area has no pixels; drawing on it must do no harm, and reading it gives an
    // empty vector.
    WindowSurface refused(0, 2);
    fillRect(refused.dc(), {0, 0, 3, 2}, createSolidBrush(rgbColor(1, 2, 3)));
    EXPECT_TRUE(readPixels(refused.dc()).empty());
}

}  // namespace
