// The long and large files of solid frames, read by giflib: every frame covers the whole screen
// with index 0 of its own two-color table, in a color that names that frame alone, for the
// file's delay, after a looping extension of its loop count. The probe and the desktop tests
// tell frames apart by those colors alone.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/giflibFromMemory.h"
#include "tools/playbackAnimations.h"

// A file is named in a failure by its name.
void PrintTo(const PlaybackAnimation& animation, std::ostream* out) {
    *out << animation.name;
}

namespace {

// What giflib reads of a file: each frame's first color, delay and, for the first frame, its
// pixels (the others share its data); the loop count.
struct Read {
    std::vector<RgbTriple> colors;
    std::vector<int> delays;
    std::vector<GifPixelType> firstPixels;
    int loopCount = -1;
};

bool skipData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
    while (block) {
        if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
    }
    return true;
}

bool readImage(GifFileType* gif, Read& read) {
    if (DGifGetImageDesc(gif) != GIF_OK || !gif->Image.ColorMap) return false;
    const GifColorType first = gif->Image.ColorMap->Colors[0];
    read.colors.push_back({first.Red, first.Green, first.Blue});
    if (read.colors.size() > 1) return skipData(gif);
    read.firstPixels.resize(size_t(gif->Image.Width) * size_t(gif->Image.Height));
    return DGifGetLine(gif, read.firstPixels.data(), int(read.firstPixels.size())) == GIF_OK;
}

bool readExtension(GifFileType* gif, Read& read) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block) read.delays.push_back(block[2] | block[3] << 8);
    bool looping = code == APPLICATION_EXT_FUNC_CODE && block &&
                   std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
    while (true) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
        if (!block) return true;
        if (looping) read.loopCount = block[2] | block[3] << 8;
        looping = false;
    }
}

std::optional<Read> readWithGiflib(const std::vector<uint8_t>& bytes) {
    const GiflibFromMemory reader(bytes);
    GifFileType* gif = reader.gif();
    if (!gif) return std::nullopt;
    Read read;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    bool fine = true;
    while (fine && DGifGetRecordType(gif, &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
        fine = record == IMAGE_DESC_RECORD_TYPE  ? readImage(gif, read)
               : record == EXTENSION_RECORD_TYPE ? readExtension(gif, read)
                                                 : false;
    }
    if (!fine || record != TERMINATE_RECORD_TYPE) return std::nullopt;
    return read;
}

class PlaybackGifs : public testing::TestWithParam<PlaybackAnimation> {};

TEST_P(PlaybackGifs, EveryFrameIsSolidInAColorOfItsOwnForTheDelayAndLoopCountOfTheFile) {
    const PlaybackAnimation& animation = GetParam();
    const std::optional<Read> read = readWithGiflib(playbackGif(animation));
    ASSERT_TRUE(read) << "giflib did not read the file to its trailer";
    ASSERT_EQ(read->colors.size(), size_t(animation.frames));
    EXPECT_EQ(read->loopCount, animation.loopCount);
    EXPECT_EQ(read->delays, std::vector<int>(size_t(animation.frames), animation.delay));
    EXPECT_EQ(read->firstPixels,
              std::vector<GifPixelType>(size_t{animation.width} * animation.height, 0));
    for (int k = 0; k < animation.frames; ++k) {
        EXPECT_EQ(playbackFrameOf(read->colors[size_t(k)]), k) << "frame " << k;
    }
}

// "1920x1080x300.gif" as "1920x1080x300_gif".
std::string testNameOf(const testing::TestParamInfo<PlaybackAnimation>& file) {
    std::string name = file.param.name;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(EachFile, PlaybackGifs, testing::ValuesIn(playbackAnimations()),
                         testNameOf);

TEST(PlaybackFrameColors, NameTheirFrameAloneAndNoColorOfTheWindowNamesAFrame) {
    std::set<std::tuple<uint8_t, uint8_t, uint8_t>> seen;
    for (int k = 0; k < 4096; ++k) {
        const RgbTriple color = playbackFrameColor(k);
        EXPECT_TRUE(seen.emplace(color.red, color.green, color.blue).second) << "frame " << k;
        EXPECT_EQ(playbackFrameOf(color), k);
    }
    // The window's background, its squares, and the black of a screen without the window.
    for (const RgbTriple other :
         {RgbTriple{255, 255, 255}, RgbTriple{0x46, 0x7D, 0xC8}, RgbTriple{0, 0, 0}}) {
        EXPECT_FALSE(playbackFrameOf(other));
    }
}

}  // namespace
