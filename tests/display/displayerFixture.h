// Opens GIF streams built by the test writer on a patterned target and shows the built frames as
// text, one character a pixel:
//   '0'-'9'  entries 0-9 of the global test table (gifWithGlobalTable)
//   'a'-'j'  entries 0-9 of the local test table (LOCAL_TABLE)
//   'T'      the target's pixel under this one (the pattern differs at every position)
//   'K'      black drawn on purpose (a background color from an all-zero table)
//   '.'      0, a pixel never drawn
//   '?'      anything else
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/gifDisplayer.h"
#include "encode/gifWriter.h"
#include "tests/support/messageRecorder.h"

// Entry i is (0xC8, i, 0x11): unlike every entry of the global test table.
extern const std::vector<RgbTriple> LOCAL_TABLE;

// One image of a stream: its graphic control (when `control`), descriptor, local table and data.
struct Frame {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 1;
    uint16_t height = 1;
    std::vector<uint8_t> pixels{};
    bool control = true;
    uint8_t disposal = 0;
    std::optional<uint8_t> transparent{};  // the transparent flag set, with this index
    uint16_t delay = 0;
    uint8_t indexByte = 0;  // the transparent index byte while the flag is clear
    uint8_t otherBits = 0;  // the packed byte's reserved (0xE0) and user input (0x02) bits
    bool localTable = false;
    bool interlaced = false;
};
GifWriter& addFrame(GifWriter& gif, const Frame& frame);

// The logical screen descriptor's bytes after the size. A global table flag in `packed` writes
// the test table with as many entries as its size bits give.
struct Screen {
    uint8_t packed = 0xF7;
    uint8_t background = 9;
    uint8_t aspect = 0;
};
// A stream of this screen, with the global test table, and these frames.
GifWriter gifWithFrames(uint16_t width, uint16_t height, const std::vector<Frame>& frames,
                        Screen screen = {});

struct OpenOptions {
    int32_t scale = 1;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t animateAllFrames = 1;
    uint8_t tickInterval = 100;                            // set on the displayer before it opens
    uint64_t surfaceBudget = MAX_DISPLAYER_SURFACE_BYTES;  // likewise, as its surface budget
    std::stop_token stop{};                                // likewise, as its openStop
    bool asStored = false;                                 // the file played as stored
    std::optional<uint64_t> upFrontFrameBytes{};           // set on the displayer likewise
};

class DisplayerTest : public testing::Test {
protected:
    static constexpr int64_t TARGET_SIZE = 24;

    DisplayerTest();

    // The target's pattern at (x, y).
    static Pixel targetPixel(int64_t x, int64_t y);
    // The global test table's index of `pixel`, -1 when it is none of its entries.
    static int globalIndexOf(Pixel pixel);
    // Opens `gif` from a file on the target with a new displayer, forgetting earlier notices.
    int32_t open(const GifWriter& gif, OpenOptions options = {});
    // The same with the displayer there is, as a player opens another file after closing one.
    int32_t openAgain(const GifWriter& gif, OpenOptions options = {});
    // Frame i's surface as text; empty when it has none.
    std::vector<std::string> frame(size_t i);
    // Frame i as the displayer shows it, composed up front or made on demand; empty when it has
    // no surface.
    std::vector<std::string> madeFrame(size_t i);
    std::vector<std::string> textOf(DeviceContext* dc) const;

    WindowSurface target{TARGET_SIZE, TARGET_SIZE};
    MessageRecorder notices;
    // What the opens told of why their files did not load, and the notices shown before.
    struct ToldFailure {
        LoadFailure failure;
        size_t noticesBefore;
    };
    std::vector<ToldFailure> toldFailures;
    std::unique_ptr<gifDisplayer> displayer = std::make_unique<gifDisplayer>();
};

const RecordedMessage INCONSISTENT{"The gif file contains details that are inconsistant.", "error"};
