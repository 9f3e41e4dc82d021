// The bundled samples: the committed files are exactly what the generator writes, and, opened by
// the displayer where the player places them over its window, they show what the demo is there
// for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/gifDisplayer.h"
#include "tests/support/corpus.h"
#include "tests/support/messageRecorder.h"
#include "tools/sampleAnimations.h"

namespace {

// Compares the committed sample GIFs with fresh output of the generator, then opens them over a
// painted window and examines the frames they build. The fixture paints the window, saves its
// pixels and only then opens the samples, so the saved pixels are the plain background. The later
// tests read the displayers' frames, descriptors and rasters, and set them against that background
// or against the first frame.
const std::filesystem::path SAMPLES = TESSAVIEW_SAMPLES_DIR;

struct Placement {
    const char* file;
    int32_t x;
    int32_t y;
    int32_t scale;
};
// Where the player shows each sample on its window.
constexpr std::array<Placement, 3> PLACEMENTS = {
    {{"forGif.GIF", 50, 100, 1}, {"forGif2.GIF", 150, 200, 1}, {"forGif3.GIF", 300, 100, 2}}};

// The player's window: a light background with three squares, each touching the next.
constexpr int64_t WINDOW_WIDTH = 480, WINDOW_HEIGHT = 400;
constexpr Color WINDOW_COLOR = rgbColor(240, 240, 240);
constexpr Color SQUARE_COLOR = 0xC87D46;
// Right and bottom are exclusive, so neighbors meet at a corner, such as 150, 150, without sharing
// a pixel.
constexpr std::array<Rect, 3> SQUARES = {
    {{50, 50, 150, 150}, {150, 150, 250, 250}, {250, 250, 350, 350}}};

// The comparisons are strict, so touching is not overlapping: for the first two squares the larger
// left and the smaller right are both 150.
bool overlap(const Rect& a, const Rect& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards. On
    // failure path_ stays empty, which the destructor takes as nothing to remove.
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaview-XXXXXX");
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        // Takes the place of an exception, which must not leave a destructor, when the removal
        // fails.
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(Samples, AreWhatTheGeneratorWritesAndNothingElse) {
    const TemporaryFolder folder;
    // With an empty path the reads below would look in the current directory, so the test stops
    // here.
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(writeSampleFiles(folder.path()));

    std::set<std::string> written;
    for (const SampleFile& sample : sampleFiles()) {
        SCOPED_TRACE(sample.name);
        written.insert(sample.name);
        const std::vector<uint8_t> committed = readBytes(SAMPLES / sample.name);
        EXPECT_EQ(readBytes(folder.path() / sample.name), committed)
            << "run tessaview-make-samples samples";
        // The limit is 64 * 1024 = 65536 bytes, itself excluded.
        EXPECT_LT(committed.size(), 64u << 10) << "a sample is a few tens of KiB at most";
    }
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(SAMPLES)) {
        present.insert(entry.path().filename());
    }
    // Equality works both ways: it catches a stray file in the folder as well as a sample that was
    // not committed.
    EXPECT_EQ(present, written);
    std::vector<std::string> placed;
    for (const Placement& placement : PLACEMENTS) placed.push_back(placement.file);
    // Compared as sets, so the order of the placements is free, but a sample without a placement
    // fails.
    EXPECT_EQ(std::set<std::string>(placed.begin(), placed.end()), written);
}

// Every committed sample opened on the player's window at its placement.
class SamplesOnTheWindow : public testing::Test {
protected:
    SamplesOnTheWindow() {
        fillRect(window.dc(), {0, 0, WINDOW_WIDTH, WINDOW_HEIGHT}, createSolidBrush(WINDOW_COLOR));
        for (const Rect& square : SQUARES) {
            fillRect(window.dc(), square, createSolidBrush(SQUARE_COLOR));
        }
        // Saved before any sample is opened, so that nothing a displayer might draw gets into the
        // background.
        windowPixels = readPixels(window.dc());
        for (size_t k = 0; k < PLACEMENTS.size(); ++k) {
            const Placement& p = PLACEMENTS[k];
            samples[k] = std::make_unique<gifDisplayer>();
            // open takes the scale before the position, unlike Placement. The result is kept for a
            // test to check, as GoogleTest's ASSERT macros cannot be used in a constructor.
            results[k] =
                samples[k]->open({SAMPLES / p.file, window.dc(), 1, nullptr, p.scale, p.x, p.y});
        }
    }

    static Rect placedRect(const gifDisplayer& gif) {
        return {gif.originX, gif.originY, gif.originX + gif.imageWidth(),
                gif.originY + gif.imageHeight()};
    }
    // Rows lie one after another, 480 pixels each, so 10, 2 is at 970. The position must be on the
    // window, as nothing checks it.
    Pixel windowPixel(int64_t x, int64_t y) const { return windowPixels[y * WINDOW_WIDTH + x]; }

    // Declared before samples, so the displayers, which were given its context, are destroyed
    // first.
    WindowSurface window{WINDOW_WIDTH, WINDOW_HEIGHT};
    std::vector<Pixel> windowPixels;
    MessageRecorder notices;
    std::array<std::unique_ptr<gifDisplayer>, PLACEMENTS.size()> samples;
    std::array<int32_t, PLACEMENTS.size()> results{};
};

TEST_F(SamplesOnTheWindow, BuildEveryFrameAndChangeFromEachFrameToTheNext) {
    EXPECT_EQ(notices.messages, std::vector<RecordedMessage>{});
    for (size_t k = 0; k < PLACEMENTS.size(); ++k) {
        SCOPED_TRACE(PLACEMENTS[k].file);
        const gifDisplayer& gif = *samples[k];
        EXPECT_EQ(results[k], 1);
        EXPECT_GE(gif.frameCount, 8);
        for (int32_t i = 0; i < gif.frameCount; ++i) {
            SCOPED_TRACE(i);
            // Ends the test on a missing bitmap, before the frame's pixels are read.
            ASSERT_NE(gif.frameBitmaps[i], nullptr);
            EXPECT_TRUE(gif.rasterMatchesDescriptor(i));
            if (i > 0) {
                // Compares whole frames: one differing pixel is enough, while a frame that repeats
                // its neighbor fails.
                EXPECT_NE(readPixels(gif.frameDcs[i].get()), readPixels(gif.frameDcs[i - 1].get()));
            }
        }
    }
}

TEST_F(SamplesOnTheWindow, OverlapTheSquaresAndOneAnother) {
    for (size_t k = 0; k < PLACEMENTS.size(); ++k) {
        SCOPED_TRACE(PLACEMENTS[k].file);
        const Rect placed = placedRect(*samples[k]);
        EXPECT_TRUE(std::any_of(SQUARES.begin(), SQUARES.end(),
                                [&](const Rect& square) { return overlap(placed, square); }));
        EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [&](const auto& other) {
            // Compares the pointers, so that a sample is not counted as overlapping itself.
            return other != samples[k] && overlap(placed, placedRect(*other));
        }));
        // Equality is allowed, because right and bottom are one past the last pixel.
        EXPECT_LE(placed.right, WINDOW_WIDTH);
        EXPECT_LE(placed.bottom, WINDOW_HEIGHT);
    }
}

TEST_F(SamplesOnTheWindow, TogetherUseALocalTableAndDisposalsOneAndTwo) {
    bool localTable = false;
    std::set<uint16_t> disposals;
    for (const auto& gif : samples) {
        for (int32_t i = 0; i < gif->frameCount; ++i) {
            // Gathered over all the samples together: one frame that both announces a local table
            // and has it is enough.
            localTable = localTable || (gif->imageDescriptors[i].localColorTableFlag &&
                                        gif->localColorTables[i].has_value());
            disposals.insert(gif->disposalMethodOf(i));
        }
    }
    EXPECT_TRUE(localTable);
    EXPECT_TRUE(disposals.contains(1));
    EXPECT_TRUE(disposals.contains(2));
}

// The first sample's transparent index is its background index, so its first frame starts from
// the window: wherever its pixels are transparent the squares and the window show through.
TEST_F(SamplesOnTheWindow, TheFirstShowsTheWindowWhereItsFirstFrameIsTransparent) {
    const gifDisplayer& gif = *samples[0];
    const FrameControl control = gif.frameControl(0);
    ASSERT_EQ(control.transparentFlag, 1);
    ASSERT_EQ(control.transparentIndex, gif.backgroundColorIndex);
    // The first frame must cover the whole screen, so that one index serves for both its raster
    // and its frame pixels.
    const ImageDescriptorRecord& whole = gif.imageDescriptors[0];
    ASSERT_EQ(whole.width, gif.screenWidth);
    ASSERT_EQ(whole.height, gif.screenHeight);

    const std::vector<Pixel> frame = readPixels(gif.frameDcs[0].get());
    int onSquares = 0, onWindow = 0;
    for (int64_t y = 0; y < whole.height; ++y) {
        for (int64_t x = 0; x < whole.width; ++x) {
            const size_t at = size_t(y * whole.width + x);
            // The raster holds color indices, not colors. Opaque pixels are passed over, as they
            // hide the window.
            if (gif.decodedRasters[0].data()[at] != control.transparentIndex) continue;
            const Pixel under = windowPixel(gif.originX + x, gif.originY + y);
            ASSERT_EQ(frame[at], under) << "at " << x << ", " << y;
            // The conditional picks the counter itself, not its value, so the increment reaches
            // the right one.
            ++(under == pixelOfColor(SQUARE_COLOR) ? onSquares : onWindow);
        }
    }
    // Without these two counts the test would also pass if no transparent pixel lay over a square,
    // or none over the bare window.
    EXPECT_GT(onSquares, 0);
    EXPECT_GT(onWindow, 0);
}

// Each later frame of the first sample is cleared back to the window once shown, so outside its
// own rectangle every frame is the first frame again: nothing is left behind.
TEST_F(SamplesOnTheWindow, TheFirstLeavesNoTrail) {
    const gifDisplayer& gif = *samples[0];
    const std::vector<Pixel> first = readPixels(gif.frameDcs[0].get());
    for (int32_t i = 1; i < gif.frameCount; ++i) {
        SCOPED_TRACE(i);
        const ImageDescriptorRecord& d = gif.imageDescriptors[i];
        const std::vector<Pixel> frame = readPixels(gif.frameDcs[i].get());
        for (int64_t y = 0; y < gif.screenHeight; ++y) {
            for (int64_t x = 0; x < gif.screenWidth; ++x) {
                // The far edges are excluded: left 10 with width 5 covers x 10 to 14.
                const bool inside =
                    x >= d.left && x < d.left + d.width && y >= d.top && y < d.top + d.height;
                const size_t at = size_t(y * gif.screenWidth + x);
                if (inside) continue;
                // Stops at the first difference, which spares the log a line for every wrong
                // pixel.
                ASSERT_EQ(frame[at], first[at]) << "at " << x << ", " << y;
            }
        }
    }
}

}  // namespace
