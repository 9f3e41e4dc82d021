/*
 * Builds GIF animations of solid frames in memory and writes them to a folder. A frame's number is
 * carried by its color, so a reader of one pixel can recover the number through the inverse
 * function. The pixels of a file are compressed once, all as index 0, and each frame repeats that
 * data behind its own color table.
 */
#include "tools/playbackAnimations.h"

#include <fstream>

#include "encode/gifWriter.h"

namespace {

constexpr uint8_t BLUE = 0xA5;
constexpr uint8_t GREEN_BASE = 0x40;
constexpr uint8_t LOCAL_TABLE_OF_TWO = 0x80;
// GIF allows no smaller code size, even for two colors.
constexpr uint8_t MINIMUM_CODE_SIZE = 2;

void writeFrame(GifWriter& gif, const PlaybackAnimation& animation, int frame,
                const std::vector<uint8_t>& solidData) {
    // Pixels use only entry 0; black fills the table up to two entries, the smallest size GIF has.
    const RgbTriple table[2] = {playbackFrameColor(frame), {0, 0, 0}};
    gif.graphicControl(0, animation.delay)
        .imageDescriptor(0, 0, animation.width, animation.height, LOCAL_TABLE_OF_TWO)
        .colorTable(table)
        .minimumCodeSize(MINIMUM_CODE_SIZE)
        .subBlocks(solidData);
}

}  // namespace

const std::vector<PlaybackAnimation>& playbackAnimations() {
    static const std::vector<PlaybackAnimation> animations = {
        {"1920x1080x300.gif", 1920, 1080, 300, 4, 0},
        {"1920x1080x1000.gif", 1920, 1080, 1000, 2, 2},
        {"1280x720x300.gif", 1280, 720, 300, 4, 0},
        {"3840x2160x40.gif", 3840, 2160, 40, 10, 0},
        {"2560x1440x60.gif", 2560, 1440, 60, 10, 0},
        {"640x360x300.gif", 640, 360, 300, 4, 0},
    };
    return animations;
}

// Holds for frames 0 to 4095: frame 300 (0x12C) gives red 0x2C and green 0x41, and back 1 << 8 |
// 0x2C = 300. Frame 4096 would give green 0x50, which playbackFrameOf rejects.
RgbTriple playbackFrameColor(int frame) {
    return {uint8_t(frame), uint8_t(GREEN_BASE | (frame >> 8)), BLUE};
}

std::optional<int> playbackFrameOf(RgbTriple color) {
    if (color.blue != BLUE || (color.green & 0xF0) != GREEN_BASE) return std::nullopt;
    return (color.green & 0x0F) << 8 | color.red;
}

std::vector<uint8_t> playbackGif(const PlaybackAnimation& animation) {
    const std::vector<uint8_t> solidData = encodeLzw(
        std::vector<uint8_t>(size_t{animation.width} * animation.height, 0), MINIMUM_CODE_SIZE);
    GifWriter gif = gifWithGlobalTable(animation.width, animation.height);
    gif.application("NETSCAPE2.0", std::vector<uint8_t>{1, uint8_t(animation.loopCount),
                                                        uint8_t(animation.loopCount >> 8)});
    for (int frame = 0; frame < animation.frames; ++frame) {
        writeFrame(gif, animation, frame, solidData);
    }
    return gif.trailer().bytes();
}

bool writePlaybackGifs(const std::filesystem::path& folder) {
    for (const PlaybackAnimation& animation : playbackAnimations()) {
        const std::vector<uint8_t> bytes = playbackGif(animation);
        std::ofstream out(folder / animation.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // A failed open also ends here, since writing to an unopened stream fails; files written
        // before it stay.
        if (!out) return false;
    }
    return true;
}
