#include "decode/decodesAhead.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <new>

#include "platform/limits.h"

namespace {

// What a decode ahead may make beyond the pixels its descriptor gives: a stream without an end
// code makes a few trailing indices.
constexpr uint64_t SLACK_BYTES = 4096;

uint64_t roomOf(const DecodesAhead::Image& image) {
    return std::min(MAX_RASTER_BYTES, image.pixels + image.pixels / 16 + SLACK_BYTES);
}

}  // namespace

// One image's decode. The first to claim it decodes it: a worker, or the parse when it comes to
// take the image before any worker began it.
struct DecodesAhead::Job {
    Image image;
    uint64_t room = 0;
    bool handedOut = false;  // read and written by the parse's thread only
    std::atomic<bool> claimed = false;
    std::latch decodedOnWorker{1};
    DecodedImage decoded;

    bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }

    // Decodes the image on the thread that claimed it. A decode that throws (memory exhausted
    // while it makes a notice's text) is left to the parse, as one that ran out of room.
    void decode(const std::stop_token& stop) {
        try {
            gifDecompressor decoder;
            decoder.rasterLimit = room;
            decoder.rasterSizeHint = image.pixels;
            decoded = decoder.decodeImage(image.minimumCodeSize, image.data, image.dataSize, stop);
        } catch (...) {
            decoded = DecodedImage{};
            decoded.ranOutOfRoom = true;
        }
        decodedOnWorker.count_down();
    }
};

DecodesAhead::DecodesAhead(uint64_t concurrentFrom, const std::stop_token& stop)
    : stopWithOwner_(stop, [this] { stopSource_.request_stop(); }),
      concurrentFrom_(concurrentFrom) {}

DecodesAhead::~DecodesAhead() {
    if (!tasks_) return;
    stopSource_.request_stop();
    tasks_->cancel();
    tasks_->wait();
}

void DecodesAhead::add(const Image& image, uint64_t budgetLeft) {
    // Once an image could not be added, none after it is: the parse decodes them all itself.
    if (addingStopped_) return;
    try {
        jobs_.emplace_back();
    } catch (const std::bad_alloc&) {
        addingStopped_ = true;
        return;
    }
    Job& job = jobs_.back();
    job.image = image;
    job.room = roomOf(image);
    pixels_ += image.pixels;
    beginWhileRoom(budgetLeft);
}

void DecodesAhead::beginWhileRoom(uint64_t budgetLeft) {
    if (jobs_.size() < 2 || pixels_ < concurrentFrom_) return;
    for (; nextToBegin_ < jobs_.size(); ++nextToBegin_) {
        Job& job = jobs_[nextToBegin_];
        if (roomInUse_ + job.room > budgetLeft) return;
        try {
            if (!tasks_) tasks_.emplace();
            tasks_->run([&job, stop = stopSource_.get_token()] {
                if (job.claim()) job.decode(stop);
            });
        } catch (const std::bad_alloc&) {
            // Without memory to hand it out, the parse decodes this image and the rest itself.
            return;
        }
        job.handedOut = true;
        roomInUse_ += job.room;
    }
}

std::optional<DecodedImage> DecodesAhead::take(size_t k, uint64_t rasterLimit,
                                               uint64_t budgetLeft) {
    if (k >= jobs_.size()) return std::nullopt;
    Job& job = jobs_[k];
    // A decode not begun is left to the parse: waiting for a worker to begin it would only delay
    // it, and on a single core nothing else would.
    const bool leftToTheParse = job.claim();
    if (job.handedOut) roomInUse_ -= job.room;
    nextToBegin_ = std::max(nextToBegin_, k + 1);
    // This image's raster is about to join the model, as large as its room when made ahead.
    beginWhileRoom(budgetLeft - std::min(budgetLeft, job.room));
    if (leftToTheParse) return std::nullopt;
    decodeAheadUntilDone(job, k);
    DecodedImage& decoded = job.decoded;
    if (decoded.ranOutOfRoom || decoded.rasterSize > rasterLimit) return std::nullopt;
    return std::move(decoded);
}

void DecodesAhead::decodeAheadUntilDone(Job& job, size_t k) {
    const std::stop_token stop = stopSource_.get_token();
    for (size_t next = k + 1; next < nextToBegin_ && !job.decodedOnWorker.try_wait(); ++next) {
        Job& later = jobs_[next];
        if (later.handedOut && later.claim()) later.decode(stop);
    }
    job.decodedOnWorker.wait();
}
