// Writes the GIF files that the desktop tests play, into the folder given:
//   playing.gif  100 x 100, ten frames of one color each, 100 ms apart: opens at once and changes
//                at every tick
//   large.gif    4000 x 1000, 32 frames of noise: about as much as the per-file budgets let one
//                image hold at scale 1, and slow to decode, so it takes long to open; each frame
//                is a small part of that, so an open stops soon when asked to
//   wide.gif     600 x 420, two frames: wider and taller than the default window
//   under.gif    400 x 400, one frame of color 200: an image for another to lie over
//   past-budget.gif
//                2000 x 2000, sixteen frames of color 60, 100 ms apart: at scale 2 a frame's
//                surface takes 64 MiB, so the displayer's surface budget builds at most twelve
//                of them and leaves the last ones unbuilt
//   stored-200.gif
//                60 x 60, a looping extension (loop for ever), then 200 frames of 30 ms, frame k
//                of color k: the 128-block bound reads 63 of them
//   loop-once.gif
//                60 x 60, a looping extension of loop count 1, then five frames of 100 ms, of
//                colors 10, 20, 30, 40 and 50: played as stored it plays twice and stops on 50
//   old.gif      60 x 60, a GIF87a file: one image of color 70, without any extension
//   3840x2160x40.gif, 1920x1080x300.gif
//                the long and large animations of solid frames of tools/playbackAnimations.h
//                of those names
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "encode/gifWriter.h"
#include "tools/playbackAnimations.h"

namespace {

// One frame of `width` x `height`, shown `delay` hundredths of a second: pixel (x, y) has index
// pixel(x, y).
template <typename PixelOf>
GifWriter frame(uint16_t width, uint16_t height, PixelOf pixel, uint16_t delay = 10) {
    std::vector<uint8_t> pixels(size_t{width} * height);
    for (uint16_t y = 0; y < height; ++y) {
        for (uint16_t x = 0; x < width; ++x) pixels[size_t{y} * width + x] = pixel(x, y);
    }
    GifWriter gif;
    gif.graphicControl(0, delay).image(0, 0, width, height, pixels);
    return gif;
}

GifWriter animation(uint16_t width, uint16_t height, const std::vector<GifWriter>& frames) {
    GifWriter gif = gifWithGlobalTable(width, height);
    for (const GifWriter& f : frames) gif.raw(f.bytes());
    gif.trailer();
    return gif;
}

// Frames of one color each, `indexes` in turn, after a looping extension of `loopCount`.
GifWriter loopingAnimation(uint16_t width, uint16_t height, const std::vector<uint8_t>& indexes,
                           uint16_t delay, uint16_t loopCount) {
    GifWriter gif = gifWithGlobalTable(width, height);
    gif.application("NETSCAPE2.0",
                    std::vector<uint8_t>{1, uint8_t(loopCount), uint8_t(loopCount >> 8)});
    for (const uint8_t index : indexes) {
        gif.raw(frame(
                    width, height, [index](int, int) { return index; }, delay)
                    .bytes());
    }
    return gif.trailer();
}

std::vector<uint8_t> firstIndexes(int count) {
    std::vector<uint8_t> indexes(static_cast<size_t>(count));
    std::iota(indexes.begin(), indexes.end(), uint8_t{0});
    return indexes;
}

GifWriter solidAnimation(uint16_t width, uint16_t height, std::initializer_list<int> indexes) {
    std::vector<GifWriter> frames;
    for (const int index : indexes) {
        frames.push_back(frame(width, height, [index](int, int) { return uint8_t(index); }));
    }
    return animation(width, height, frames);
}

// The same frame of noise, 32 times: encoded once.
GifWriter largeNoise() {
    const GifWriter noise = frame(4000, 1000, [](uint32_t x, uint32_t y) {
        return uint8_t((x * 2654435761u ^ y * 40503u) >> 13);
    });
    return animation(4000, 1000, std::vector<GifWriter>(32, noise));
}

// A whole first frame of one color, then small frames of the same color kept under the next
// one: every frame shows the same picture, yet each takes a surface of the whole image.
GifWriter pastBudget() {
    constexpr uint16_t SIZE = 2000;
    constexpr uint8_t COLOR = 60;
    constexpr uint8_t KEEP = 1 << 2;  // disposal method 1
    GifWriter gif = gifWithGlobalTable(SIZE, SIZE);
    gif.graphicControl(KEEP, 10).image(0, 0, SIZE, SIZE,
                                       std::vector<uint8_t>(size_t{SIZE} * SIZE, COLOR));
    for (int i = 1; i < 16; ++i) {
        gif.graphicControl(KEEP, 10).image(SIZE - 1, SIZE - 1, 1, 1, std::vector<uint8_t>{COLOR});
    }
    return gif.trailer();
}

GifWriter gif87a() {
    GifWriter gif;
    gif.header("GIF87a").screen(60, 60, 0xF7).testColorTable(256);
    gif.image(0, 0, 60, 60, std::vector<uint8_t>(60 * 60, 70));
    return gif.trailer();
}

bool write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

bool write(const std::filesystem::path& path, const GifWriter& gif) {
    return write(path, gif.bytes());
}

bool writePlayback(const std::filesystem::path& folder, std::string_view name) {
    for (const PlaybackAnimation& animation : playbackAnimations()) {
        if (animation.name == name) return write(folder / animation.name, playbackGif(animation));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tessaview-test-gifs FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const bool written =
        write(folder / "playing.gif",
              solidAnimation(100, 100, {7, 27, 47, 67, 87, 107, 127, 147, 167, 187})) &&
        write(folder / "large.gif", largeNoise()) &&
        write(folder / "wide.gif", solidAnimation(600, 420, {30, 90})) &&
        write(folder / "under.gif", solidAnimation(400, 400, {200})) &&
        write(folder / "past-budget.gif", pastBudget()) &&
        write(folder / "stored-200.gif", loopingAnimation(60, 60, firstIndexes(200), 3, 0)) &&
        write(folder / "loop-once.gif", loopingAnimation(60, 60, {10, 20, 30, 40, 50}, 10, 1)) &&
        write(folder / "old.gif", gif87a()) && writePlayback(folder, "3840x2160x40.gif") &&
        writePlayback(folder, "1920x1080x300.gif");
    return written ? 0 : 1;
}
