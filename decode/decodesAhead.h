// The images of one parse decoded ahead of the pass that delivers them, on the machine's cores,
// each decode on a decoder of its own (the rasters do not depend on one another). The pass still
// takes them one by one in order, on its own thread, and uses a result only when it is exactly
// what its own decoder would have given at that point: the same bytes, and a buffer of the
// capacity its decoder would have had. A decode that raised a notice, or made more bytes than the
// pass's limit then allows, is not used; the pass decodes that image itself, so every notice is
// raised on the pass's thread, in order.
//
// Memory: the decodes started and not yet taken may together produce at most the room the pass
// gives `launch` (what is left of the file's raster budget), each at most what its descriptor
// asks for and a little more, so decoding ahead never holds more raster bytes than decoding in
// order may.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/byteBuffer.h"

class DecodesAhead {
public:
    struct Image {
        uint16_t minimumCodeSize = 0;
        const uint8_t* data = nullptr;  // kept alive and unchanged by the caller until taken
        uint32_t dataSize = 0;
        uint64_t pixels = 0;  // what the image's descriptor says it holds; 0 when unknown
    };
    // What a decode hands over, and the decoder state it leaves behind.
    struct Decoded {
        int32_t result = 0;
        ByteBuffer raster;
        uint32_t rasterSize = 0;
        int32_t ready = 0;
        int16_t clearCode = 0;
        int16_t endCode = 0;
        uint16_t codeWidth = 0;
    };

    // Decodes ahead once the images added are two or more and hold at least `concurrentFrom`
    // pixels in all: fewer are not worth handing out.
    explicit DecodesAhead(uint64_t concurrentFrom);
    // Drops the decodes not yet begun and waits for those under way.
    ~DecodesAhead();
    DecodesAhead(const DecodesAhead&) = delete;
    DecodesAhead& operator=(const DecodesAhead&) = delete;

    // Appends the next image of the parse, at most MAX_FRAMES in all.
    void add(const Image& image);
    // Starts the next decodes, in order, while what they may produce fits in `room` bytes beside
    // the decodes started and not yet taken.
    void launch(uint64_t room);
    // Image `k`'s decode, once it is done, when it is what a decoder of output capacity
    // `capacity` and raster limit `rasterLimit` gives; nothing when the caller must decode the
    // image itself. Images are taken in order, each once.
    std::optional<Decoded> take(size_t k, uint32_t capacity, uint64_t rasterLimit);

private:
    struct Work;
    std::unique_ptr<Work> work_;
};
