// The window surface: one thread draws on it while another copies or reads from it, it holds its
// own bitmap, which cannot be swapped or drawn on behind its lock, and it tells its listener what
// each drawing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/surface.h"

namespace {

constexpr int64_t SIDE = 64;

// A SIDE x SIDE memory surface of one color, written out to its pixels.
struct SolidSurface {
    explicit SolidSurface(Color color) {
        fillRect(dc.get(), {0, 0, SIDE, SIDE}, createSolidBrush(color));
        drawablePixels(dc.get());
    }
    BitmapHandle bitmap = createBitmap(SIDE, SIDE);
    DcHandle dc = createMemoryDc();
    SavedObject saved = selectObject(dc.get(), bitmap.get());
};

bool allEqual(const std::vector<Pixel>& pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [&](Pixel p) { return p == pixels[0]; });
}

TEST(WindowSurface, CopiesFromTheWindowNeverSeeHalfADraw) {
    WindowSurface window(SIDE, SIDE);
    const SolidSurface red(rgbColor(255, 0, 0));
    const SolidSurface blue(rgbColor(0, 0, 255));
    SolidSurface snapshot(0);
    constexpr int ROUNDS = 500;

    std::thread animation([&] {
        for (int i = 0; i < ROUNDS; ++i) {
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
        readPixelBlock(window.dc(), SIDE / 4, SIDE / 4, block.rows);
        ASSERT_TRUE(allEqual(block.pixels)) << "read " << i;
    }
    animation.join();
}

TEST(WindowSurface, ReadPixelBlockCopiesWhatLiesOnTheSurface) {
    constexpr Pixel KEPT = 0xFF010203;
    const Pixel red = pixelOfColor(rgbColor(255, 0, 0));
    WindowSurface window(4, 3);
    fillRect(window.dc(), {0, 0, 4, 3}, createSolidBrush(rgbColor(255, 0, 0)));  // kept as a color
    Block straddling(3, 3, KEPT);
    readPixelBlock(window.dc(), 2, -1, straddling.rows);
    EXPECT_EQ(straddling.pixels,
              (std::vector<Pixel>{KEPT, KEPT, KEPT, red, red, KEPT, red, red, KEPT}));

    fillRect(window.dc(), {1, 1, 2, 2}, createSolidBrush(rgbColor(0, 0, 255)));
    Block inside(2, 1, KEPT);
    readPixelBlock(window.dc(), 0, 1, inside.rows);
    EXPECT_EQ(inside.pixels, (std::vector<Pixel>{red, pixelOfColor(rgbColor(0, 0, 255))}));

    Block off(2, 2, KEPT);
    readPixelBlock(window.dc(), 4, 0, off.rows);
    EXPECT_EQ(off.pixels, std::vector<Pixel>(4, KEPT));
}

// What a listener heard: each changed rectangle. It reads the window from the listener, which
// would wait forever if the lock were still held.
struct HeardChanges {
    DeviceContext* window = nullptr;
    std::vector<Rect> rects;
    SurfaceChangeListener listener() {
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
        std::optional<Rect> heard;
    };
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
             const SolidSurface copy(0);
             bitBlt(copy.dc.get(), 0, 0, 4, 4, w, 0, 0);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    const std::thread::id drewOn = animation.get_id();
    animation.join();
    EXPECT_EQ(heardOn, drewOn);
}

TEST(WindowSurface, HoldsItsOwnBitmap) {
    WindowSurface window(3, 2);
    EXPECT_EQ(readPixels(window.dc()), std::vector<Pixel>(6, 0));
    BitmapHandle bitmap = createBitmap(3, 2);
    EXPECT_EQ(selectObject(window.dc(), bitmap.get()), nullptr);
    EXPECT_EQ(drawablePixels(window.dc()).pixels, nullptr);
    fillRect(window.dc(), {1, 0, 2, 1}, createSolidBrush(rgbColor(1, 2, 3)));
    EXPECT_EQ(readPixels(window.dc())[1], pixelOfColor(rgbColor(1, 2, 3)));

    WindowSurface refused(0, 2);
    fillRect(refused.dc(), {0, 0, 3, 2}, createSolidBrush(rgbColor(1, 2, 3)));
    EXPECT_TRUE(readPixels(refused.dc()).empty());
}

}  // namespace
