// The window surface: one thread draws on it while another copies from it, and it holds its own
// bitmap, which cannot be swapped or drawn on behind its lock.
#include <gtest/gtest.h>

#include <algorithm>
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
