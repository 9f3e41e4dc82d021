// Long and large animations of solid frames, each frame a color of its own, for measuring how the
// player keeps pace and what it holds while it plays them. Every frame covers the whole image
// with index 0 of a two-color local table, so the frames differ by their tables alone and share
// the shortest LZW data of a solid raster: a file of a thousand 1080p frames takes a few
// megabytes, while its rasters and frames take gigabytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decode/gifPartDefenitions.h"

struct PlaybackAnimation {
    std::string name;  // the file's name, e.g. "1920x1080x300.gif"
    uint16_t width;
    uint16_t height;
    int frames;
    uint16_t delay;      // hundredths of a second
    uint16_t loopCount;  // of the looping extension; 0 loops for ever
};

// The files the playback measurements and tests play.
const std::vector<PlaybackAnimation>& playbackAnimations();

// Frame k's color: red is k's low byte, green 0x40 plus its high bits, blue 0xA5; no other
// color on the player's window has that blue with such a green. Frames up to 4095 differ.
RgbTriple playbackFrameColor(int frame);
// The frame a color is the color of, or nothing for any other color.
std::optional<int> playbackFrameOf(RgbTriple color);

std::vector<uint8_t> playbackGif(const PlaybackAnimation& animation);
// Writes every file of playbackAnimations() into `folder`; false when one cannot be written.
bool writePlaybackGifs(const std::filesystem::path& folder);
