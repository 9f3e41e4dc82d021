// The images of one parse decoded on the workers ahead of the parse's in-order hand-over, each on
// a decoder of its own (the rasters do not depend on one another), while the walk over the blocks
// and the hand-over go on. The parse adds every image as soon as its blocks are read and takes
// the decodes back in file order: one begun on a worker is waited for, the parse's thread
// decoding later images meanwhile; one not begun is left to the parse, which then decodes it on
// its own decoder, as when nothing is decoded ahead. A decode ahead that throws is left to the
// parse as well.
//
// Room: a decode ahead may make what its descriptor asks for and a little more, and decodes are
// begun only while what those begun and not taken back may make fits what the file's raster
// budget leaves beside the rasters the model holds, so that decoding ahead never holds more raster
// bytes than decoding in order may. A decode is given back only when it is exactly the decode the
// parse would make: one that ran out of its room, or made more than the parse's limit then allows,
// is left to the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>

#include "decode/gifDecompressor.h"
#include "platform/parallelWork.h"

class DecodesAhead {
public:
    struct Image {
        uint16_t minimumCodeSize = 0;
        const uint8_t* data = nullptr;  // kept alive and unchanged by the caller until taken
        uint32_t dataSize = 0;
        uint64_t pixels = 0;  // what the image's descriptor says it holds; 0 when unknown
    };

    // Decodes ahead once the images added are two or more and hold at least `concurrentFrom`
    // pixels in all: fewer are not worth handing out. The decodes under way end early once `stop`
    // is asked to stop, or once this is destroyed.
    DecodesAhead(uint64_t concurrentFrom, const std::stop_token& stop);
    // Drops the decodes not yet begun, stops those under way and waits for them to end.
    ~DecodesAhead();
    DecodesAhead(const DecodesAhead&) = delete;
    DecodesAhead& operator=(const DecodesAhead&) = delete;

    // Appends the next image of the parse; `budgetLeft` is what the file's raster budget leaves.
    void add(const Image& image, uint64_t budgetLeft);
    // Image `k`'s decode, when it was made ahead and is what the parse's own decoder gives with a
    // raster limit of `rasterLimit`; else nothing, and the parse decodes the image itself.
    // Images are taken in order, each once; `budgetLeft` is what the budget leaves before it.
    std::optional<DecodedImage> take(size_t k, uint64_t rasterLimit, uint64_t budgetLeft);

private:
    struct Job;
    // Begins the decodes next in order while their room fits `budgetLeft`.
    void beginWhileRoom(uint64_t budgetLeft);
    // Waits for the decode of `job`, image `k`, under way on a worker; meanwhile this thread
    // decodes the images after it that were handed out and not yet begun, so that the parse's
    // thread decodes as every worker does instead of waiting.
    void decodeAheadUntilDone(Job& job, size_t k);

    std::stop_source stopSource_;
    std::stop_callback<std::function<void()>> stopWithOwner_;
    uint64_t concurrentFrom_;
    uint64_t pixels_ = 0;         // of the images added
    std::deque<Job> jobs_;        // one an image; a deque, so that a decode under way keeps its job
    bool addingStopped_ = false;  // an image could not be added for want of memory
    size_t nextToBegin_ = 0;      // the first job not handed to the workers
    uint64_t roomInUse_ = 0;      // of the jobs handed out and not taken back
    // Made when the first decode is handed out, so that a parse that hands out none never starts
    // the workers. Last, so that the tasks have ended before the jobs go.
    std::optional<TaskGroup> tasks_;
};
