// Frames of the real corpus composed by the displayer against the same frames composed by
// gdk-pixbuf's animation API, on the pixels where the two compose alike.
//
// Where they differ: gdk-pixbuf starts an animation from transparent pixels, so whatever shows
// through a frame's transparent pixels or lies outside its rectangle is transparent there, while
// here it is the background color, or the target under the image when the frame's transparent
// index is the background index. After disposal 2 the rectangle here shows the target under the
// image instead of being cleared to transparent, and disposal 3 here leaves the picture as it is
// instead of going back to the one before the frame. So only pixels that gdk-pixbuf paints opaque
// are compared: frame 0 of every file, and each later frame while every frame before it kept its
// picture for the next (disposal 0 or 1, or no graphic control), the rule both follow.

// The animation API steps frames by GTimeVal, which glib marks deprecated.
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "display/gifDisplayer.h"
#include "encode/gifWriter.h"
#include "tests/support/corpus.h"
#include "tests/support/messageRecorder.h"

namespace {

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectHandle = std::unique_ptr<T, ObjectUnref>;

// The target's color, where the backdrop would show.
constexpr Color TARGET_COLOR = rgbColor(0xFF, 0x00, 0xFF);
// gdk-pixbuf gives no frame less than 20 ms.
constexpr uint32_t SHORTEST_PIXBUF_DELAY = 20;

bool pixbufReadsGif() {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* format = formats; format != nullptr; format = format->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(format->data));
        found = found || std::string(name) == "gif";
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

// An animation loaded by gdk-pixbuf, shown frame by frame: each step moves the clock to the
// moment the frame showing now ends.
class PixbufAnimation {
public:
    explicit PixbufAnimation(const std::filesystem::path& file) {
        GError* error = nullptr;
        animation_.reset(gdk_pixbuf_animation_new_from_file(file.c_str(), &error));
        if (error != nullptr) {
            error_ = error->message;
            g_error_free(error);
        }
        if (animation_) iterator_.reset(gdk_pixbuf_animation_get_iter(animation_.get(), &now_));
    }

    bool loaded() const { return iterator_ != nullptr; }
    const std::string& error() const { return error_; }
    int width() const { return gdk_pixbuf_animation_get_width(animation_.get()); }
    int height() const { return gdk_pixbuf_animation_get_height(animation_.get()); }

    // The frame showing now; owned by the iterator.
    GdkPixbuf* frame() const { return gdk_pixbuf_animation_iter_get_pixbuf(iterator_.get()); }
    // How long the frame showing now lasts, -1 when the animation stops on it.
    int remainingDelay() const { return gdk_pixbuf_animation_iter_get_delay_time(iterator_.get()); }
    // On to the next frame; false when there is none.
    bool next() {
        const int delay = remainingDelay();
        if (delay < 0) return false;
        now_.tv_sec += delay / 1000;
        now_.tv_usec += delay % 1000 * 1000;
        if (now_.tv_usec >= 1000000) {
            now_.tv_usec -= 1000000;
            ++now_.tv_sec;
        }
        return gdk_pixbuf_animation_iter_advance(iterator_.get(), &now_);
    }

private:
    GObjectHandle<GdkPixbufAnimation> animation_;
    GTimeVal now_{1000, 0};
    GObjectHandle<GdkPixbufAnimationIter> iterator_;
    std::string error_;
};

// 0xRRGGBB as six hexadecimal digits.
std::string rgbText(uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "%06x", unsigned(rgb));
    return text;
}

// Our frame surface equals `theirs` on every pixel that `theirs` paints opaque.
testing::AssertionResult sameWhereOpaque(GdkPixbuf* theirs, DeviceContext* ours) {
    const SurfaceSize size = surfaceSize(ours);
    const int width = gdk_pixbuf_get_width(theirs);
    const int height = gdk_pixbuf_get_height(theirs);
    if (size.width != width || size.height != height) {
        return testing::AssertionFailure()
               << "our surface is " << size.width << " x " << size.height << ", gdk-pixbuf's "
               << width << " x " << height;
    }
    if (gdk_pixbuf_get_bits_per_sample(theirs) != 8) {
        return testing::AssertionFailure() << "gdk-pixbuf gave other than 8 bits a sample";
    }
    const std::vector<Pixel> pixels = readPixels(ours);
    const guchar* bytes = gdk_pixbuf_read_pixels(theirs);
    const int stride = gdk_pixbuf_get_rowstride(theirs);
    const int channels = gdk_pixbuf_get_n_channels(theirs);
    const bool alpha = gdk_pixbuf_get_has_alpha(theirs);
    size_t differing = 0;
    int firstX = 0;
    int firstY = 0;
    uint32_t expected = 0;
    uint32_t got = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* rgba = bytes + ptrdiff_t(y) * stride + ptrdiff_t(x) * channels;
            if (alpha && rgba[3] != 255) continue;
            const uint32_t theirRgb = uint32_t{rgba[0]} << 16 | uint32_t{rgba[1]} << 8 | rgba[2];
            const uint32_t ourRgb = pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
            if (ourRgb == theirRgb) continue;
            if (differing++ == 0) {
                firstX = x;
                firstY = y;
                expected = theirRgb;
                got = ourRgb;
            }
        }
    }
    if (differing == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << differing << " opaque pixels differ, the first at (" << firstX << ", " << firstY
           << "): gdk-pixbuf " << rgbText(expected) << ", ours " << rgbText(got);
}

// Whether the frame after one of this disposal method is drawn over it.
bool keepsItsPicture(uint16_t disposalMethod) {
    return disposalMethod == 0 || disposalMethod == 1 ||
           disposalMethod == gifDisplayer::NO_GRAPHIC_CONTROL;
}

// Compares the frames of `file` that both compose alike; what cannot be compared goes to
// `refused` (gdk-pixbuf cannot read the file) or `skipped` (the frames from one on).
void compareFrames(const std::filesystem::path& file, std::vector<std::string>& refused,
                   std::vector<std::string>& skipped) {
    const std::string name = file.filename().string();
    PixbufAnimation theirs(file);
    if (!theirs.loaded()) {
        refused.push_back(name + " (" + theirs.error() + ")");
        return;
    }

    WindowSurface target(theirs.width(), theirs.height());
    fillRect(target.dc(), {0, 0, theirs.width(), theirs.height()}, createSolidBrush(TARGET_COLOR));
    const MessageRecorder notices;
    gifDisplayer ours;
    ASSERT_EQ(ours.open({file, target.dc(), 1, nullptr, 1, 0, 0}), 1);
    ASSERT_GE(ours.frameCount, 1);

    for (int32_t k = 0; k < ours.frameCount; ++k) {
        // Such a frame is left as made, and the frames after it no longer start alike.
        if (!ours.rasterMatchesDescriptor(size_t(k))) {
            skipped.push_back(name + " from frame " + std::to_string(k) +
                              " (its raster and descriptor disagree on its size)");
            return;
        }
        if (k > 0) {
            if (!keepsItsPicture(ours.disposalMethodOf(size_t(k) - 1))) return;
            // Equal delays show that the two are still on the same frame.
            ASSERT_EQ(uint32_t(theirs.remainingDelay()),
                      std::max(ours.frameDelays[size_t(k) - 1], SHORTEST_PIXBUF_DELAY))
                << "delay of frame " << k - 1;
            ASSERT_TRUE(theirs.next()) << "gdk-pixbuf shows no frame " << k;
        }
        ASSERT_NE(ours.frameDcs[size_t(k)], nullptr) << "frame " << k;
        EXPECT_TRUE(sameWhereOpaque(theirs.frame(), ours.frameDcs[size_t(k)].get()))
            << "frame " << k;
    }
}

TEST(PixbufDifferential, FramesEqualGdkPixbufsWhereItPaintsOpaque) {
    SKIP_WITHOUT_CORPUS();
    if (!pixbufReadsGif()) GTEST_SKIP() << "gdk-pixbuf has no GIF loader here";
    const auto files = corpusFiles("real");
    ASSERT_FALSE(files.empty());
    std::vector<std::string> refused;
    std::vector<std::string> skipped;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        compareFrames(file, refused, skipped);
    }
    for (const std::string& file : refused) std::cout << "gdk-pixbuf refused " << file << '\n';
    for (const std::string& file : skipped) std::cout << "not compared: " << file << '\n';
    EXPECT_LT(refused.size(), files.size()) << "gdk-pixbuf read no file at all";
}

// `count` consecutive indexes of the test table from `first` on.
std::vector<uint8_t> pixelRun(size_t count, uint8_t first) {
    std::vector<uint8_t> pixels(count);
    std::iota(pixels.begin(), pixels.end(), first);
    return pixels;
}

// Animations of the kinds the corpus lacks: one stored as changed rectangles over a first full
// frame, each kept with disposal 0, and pictures split into images without graphic controls.
std::vector<std::pair<std::string, GifWriter>> keptPictureStreams() {
    constexpr uint8_t DISPOSAL_0 = 0 << 2;
    constexpr uint8_t DISPOSAL_1 = 1 << 2;
    constexpr uint8_t TRANSPARENT = 1;
    GifWriter rectangles = gifWithGlobalTable(6, 4, 3);
    rectangles.graphicControl(DISPOSAL_0, 5).image(0, 0, 6, 4, pixelRun(24, 10));
    rectangles.graphicControl(DISPOSAL_0, 7).image(1, 1, 3, 2, pixelRun(6, 40));
    rectangles.graphicControl(DISPOSAL_0 | TRANSPARENT, 9, 60)
        .image(4, 0, 2, 4, {{60, 61, 62, 60, 60, 63, 64, 60}});
    rectangles.graphicControl(DISPOSAL_1, 4).image(0, 3, 6, 1, pixelRun(6, 70));
    rectangles.graphicControl(DISPOSAL_0, 6).image(2, 2, 2, 2, pixelRun(4, 80));

    GifWriter tiles = gifWithGlobalTable(4, 4, 0);
    for (uint8_t k = 0; k < 4; ++k) {
        tiles.image(uint16_t(k % 2 * 2), uint16_t(k / 2 * 2), 2, 2, pixelRun(4, uint8_t(20 * k)));
    }

    GifWriter mixed = gifWithGlobalTable(5, 3, 1);
    mixed.image(0, 0, 5, 3, pixelRun(15, 100));
    // gdk-pixbuf carries a graphic control on to the images after it that have none: a delay of
    // 100 ms, as here, and no transparent pixel in the image after.
    mixed.graphicControl(DISPOSAL_0 | TRANSPARENT, 10, 120)
        .image(1, 0, 3, 2, {{120, 121, 120, 122, 120, 123}});
    mixed.image(3, 1, 2, 2, pixelRun(4, 130));
    mixed.graphicControl(DISPOSAL_0, 2).image(0, 2, 2, 1, pixelRun(2, 140));

    std::vector<std::pair<std::string, GifWriter>> streams;
    streams.emplace_back("changed rectangles kept by disposal 0", rectangles.trailer());
    streams.emplace_back("four tiles without graphic controls", tiles.trailer());
    streams.emplace_back("disposal 0 and no graphic control mixed", mixed.trailer());
    return streams;
}

TEST(PixbufDifferential, PicturesKeptByDisposalZeroOrNoGraphicControlEqualGdkPixbufs) {
    if (!pixbufReadsGif()) GTEST_SKIP() << "gdk-pixbuf has no GIF loader here";
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("tessaview-differential-" + std::to_string(getpid()) + ".gif");
    for (const auto& [name, gif] : keptPictureStreams()) {
        SCOPED_TRACE(name);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(gif.bytes().data()), std::streamsize(gif.size()));
        std::vector<std::string> refused;
        std::vector<std::string> skipped;
        compareFrames(file, refused, skipped);
        EXPECT_EQ(refused, std::vector<std::string>{});
        EXPECT_EQ(skipped, std::vector<std::string>{});
    }
    std::filesystem::remove(file);
}

}  // namespace
