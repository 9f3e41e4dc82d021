// The in-memory form of one parsed GIF stream: the format's fixed vocabulary, the header and
// logical screen as read and decoded, the global color table, and the per-frame arrays that the
// block parser fills and frame composition reads. All fields are public; the reader, decoder and
// displayer classes work on them directly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/byteBuffer.h"

struct RgbTriple {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};
static_assert(sizeof(RgbTriple) == 3);

// A full 256-entry color table (768 bytes), as both the global and every local table are held.
using ColorTable = std::array<RgbTriple, 256>;

// Decoded graphic control extension.
struct GraphicControlRecord {
    uint16_t disposalMethod = 0;
    uint16_t userInputFlag = 0;
    uint16_t transparentColorFlag = 0;
    uint16_t delayTime = 0;  // hundredths of a second
    uint16_t transparentColorIndex = 0;
};

// Decoded image descriptor.
struct ImageDescriptorRecord {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t localColorTableFlag = 0;
    uint16_t interlaceFlag = 0;
    uint16_t sortFlag = 0;
    uint16_t localColorTableSize = 0;  // 2 to 256 when the flag is set, else 0
};

// An extension marker: the introducer byte followed by the extension's label byte.
struct ExtensionMarker {
    uint8_t extensionIntroducer;
    uint8_t label;
};

using RawGraphicControl = std::array<uint8_t, 8>;
using RawImageDescriptor = std::array<uint8_t, 10>;

class gifPartDefenitions {
public:
    gifPartDefenitions() = default;
    virtual ~gifPartDefenitions();
    gifPartDefenitions(const gifPartDefenitions&) = delete;
    gifPartDefenitions& operator=(const gifPartDefenitions&) = delete;

    // Releases every per-frame entry and empties all per-frame arrays.
    void releaseFrames();

    std::array<uint8_t, 3> signature{'G', 'I', 'F'};
    std::array<uint8_t, 3> version{'8', '9', 'a'};
    std::array<uint8_t, 6> header{};
    std::array<uint8_t, 7> screenDescriptor{};
    uint16_t screenWidth = 0;
    uint16_t screenHeight = 0;
    uint16_t globalColorTableFlag = 0;
    uint16_t colorResolution = 0;
    uint16_t sortFlag = 0;
    uint16_t globalColorTableSize = 0;
    uint16_t backgroundColorIndex = 0;
    ColorTable globalColorTable{};

    RawGraphicControl lastGraphicControlBlock{};
    // Per frame; an empty entry stands for an image that had no graphic control block pending.
    std::vector<std::optional<RawGraphicControl>> rawGraphicControls;
    std::vector<std::optional<GraphicControlRecord>> graphicControls;

    RawImageDescriptor lastImageDescriptorBlock{};
    // Per image read (wholly or in part); see the parser for how far a failed block gets.
    std::vector<RawImageDescriptor> rawImageDescriptors;
    std::vector<ImageDescriptorRecord> imageDescriptors;
    std::vector<std::optional<ColorTable>> localColorTables;  // empty: no local table
    std::vector<uint8_t> lzwMinimumCodeSizes;
    std::vector<ByteBuffer> compressedData;  // sub-block payloads, joined
    std::vector<uint32_t> compressedSizes;
    // Per image whose decoding yielded a buffer: the buffer as the decoder handed it over (its
    // size is the decoder's capacity at that moment) and the raster's length within it.
    std::vector<ByteBuffer> decodedRasters;
    std::vector<uint32_t> decodedSizes;

    uint8_t trailerLabel = 0x3B;
    uint8_t blockTerminator = 0x00;
    uint8_t imageSeparator = 0x2C;
    ExtensionMarker graphicControlLabel{0x21, 0xF9};
    ExtensionMarker commentLabel{0x21, 0xFE};
    ExtensionMarker plainTextLabel{0x21, 0x01};
    ExtensionMarker applicationLabel{0x21, 0xFF};
};
