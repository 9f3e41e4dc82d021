/*
 * Turns frame descriptions into GIF streams, plays them through a displayer and reads its surfaces
 * back as text for tests to compare. gifWithFrames writes the stream, open and openAgain load it
 * from a temporary file over the target patterned by the constructor, and frame or madeFrame hands
 * a surface to textOf. The color formulas here must match what was drawn, or textOf leaves '?'.
 */
#include "tests/display/displayerFixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

// Global entry 200 shares the red 0xC8, but its blue is 200 ^ 0x5A = 0x92, not 0x11, so the two
// tables cannot be confused.
const std::vector<RgbTriple> LOCAL_TABLE = [] {
    std::vector<RgbTriple> table(256);
    for (size_t i = 0; i < table.size(); ++i) table[i] = {0xC8, uint8_t(i), 0x11};
    return table;
}();

namespace {

Pixel tablePixel(const RgbTriple& entry) {
    return pixelOfColor(rgbColor(entry.red, entry.green, entry.blue));
}

Pixel globalPixel(int i) {
    return pixelOfColor(rgbColor(uint8_t(i), uint8_t(255 - i), uint8_t(i ^ 0x5A)));
}

}  // namespace

GifWriter& addFrame(GifWriter& gif, const Frame& frame) {
    if (frame.control) {
        // Disposal 2 with a transparent index gives 2 << 2 | 1 = 9.
        const uint8_t packed =
            uint8_t(frame.otherBits | frame.disposal << 2 | (frame.transparent ? 1 : 0));
        gif.graphicControl(packed, frame.delay, frame.transparent.value_or(frame.indexByte));
    }
    // The low 7 in 0x87 announces 2 << 7 = 256 entries, the size of LOCAL_TABLE; the two must
    // change together.
    const uint8_t packed = uint8_t((frame.localTable ? 0x87 : 0) | (frame.interlaced ? 0x40 : 0));
    gif.imageDescriptor(frame.left, frame.top, frame.width, frame.height, packed);
    if (frame.localTable) gif.colorTable(LOCAL_TABLE);
    return gif.imageData(frame.pixels);
}

GifWriter gifWithFrames(uint16_t width, uint16_t height, const std::vector<Frame>& frames,
                        Screen screen) {
    GifWriter gif;
    gif.header().screen(width, height, screen.packed, screen.background, screen.aspect);
    if (screen.packed & 0x80) gif.testColorTable(2u << (screen.packed & 7));
    for (const Frame& frame : frames) addFrame(gif, frame);
    return gif.trailer();
}

DisplayerTest::DisplayerTest() {
    for (int64_t y = 0; y < TARGET_SIZE; ++y) {
        for (int64_t x = 0; x < TARGET_SIZE; ++x) {
            const Pixel p = targetPixel(x, y);
            fillRect(target.dc(), {x, y, x + 1, y + 1},
                     createSolidBrush(rgbColor(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p))));
        }
    }
}

Pixel DisplayerTest::targetPixel(int64_t x, int64_t y) {
    // Red runs from 40 to 63 on the target, while the global entry with blue 0xEE has red 180, so
    // the pattern matches no table entry.
    return pixelOfColor(rgbColor(uint8_t(40 + x), uint8_t(40 + y), 0xEE));
}

int DisplayerTest::globalIndexOf(Pixel pixel) {
    for (int i = 0; i < 256; ++i) {
        if (pixel == globalPixel(i)) return i;
    }
    return -1;
}

int32_t DisplayerTest::open(const GifWriter& gif, OpenOptions options) {
    displayer = std::make_unique<gifDisplayer>();
    return openAgain(gif, options);
}

int32_t DisplayerTest::openAgain(const GifWriter& gif, OpenOptions options) {
    // Parameterised tests have a '/' in their names.
    std::string testName = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(testName.begin(), testName.end(), '/', '-');
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("tessaview-display-" + std::to_string(getpid()) + "-" + testName + ".gif");
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before open reads the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(gif.bytes().data()), std::streamsize(gif.size()));
    displayer->tickInterval = options.tickInterval;
    displayer->surfaceBudget = SurfaceBudget(options.surfaceBudget);
    displayer->upFrontFrameBytes = options.upFrontFrameBytes;
    displayer->openStop = options.stop;
    // Cleared before the open, so noticesBefore counts from this open alone: 0 means the failure
    // was told ahead of any notice.
    notices.messages.clear();
    toldFailures.clear();
    const int32_t result = displayer->open(
        {file, target.dc(), options.animateAllFrames, nullptr, options.scale, options.originX,
         options.originY, options.asStored, [this](const LoadFailure& failure) {
             toldFailures.push_back({failure, notices.messages.size()});
         }});
    std::filesystem::remove(file);
    return result;
}

std::vector<std::string> DisplayerTest::frame(size_t i) {
    return textOf(displayer->frameDcs[i].get());
}

std::vector<std::string> DisplayerTest::madeFrame(size_t i) {
    std::vector<std::string> text;
    // The rows are copied out inside the callback, so the context is not kept past it; text stays
    // empty if the callback never runs.
    displayer->useFrame(int32_t(i), [&](DeviceContext* dc) { text = textOf(dc); });
    return text;
}

std::vector<std::string> DisplayerTest::textOf(DeviceContext* dc) const {
    const SurfaceSize size = surfaceSize(dc);
    const std::vector<Pixel> pixels = readPixels(dc);
    std::vector<std::string> rows(size.height, std::string(size.width, '?'));
    for (int64_t y = 0; y < size.height; ++y) {
        for (int64_t x = 0; x < size.width; ++x) {
            const Pixel p = pixels[y * size.width + x];
            char& c = rows[y][x];
            // The tests run in order and a later match overwrites an earlier one; a pixel matching
            // none keeps its '?'.
            if (p == 0) c = '.';
            if (p == pixelOfColor(0)) c = 'K';
            // With originX 5, surface column 2 lies over target column 7.
            if (p == targetPixel(displayer->originX + x, displayer->originY + y)) c = 'T';
            for (int k = 0; k < 10; ++k) {
                if (p == globalPixel(k)) c = char('0' + k);
                if (p == tablePixel(LOCAL_TABLE[k])) c = char('a' + k);
            }
        }
    }
    return rows;
}
