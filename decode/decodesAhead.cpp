#include "decode/decodesAhead.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <utility>

#include "decode/gifDecompressor.h"
#include "platform/messageBox.h"

namespace {

// What a decode ahead may produce beyond the pixels its descriptor gives: a stream without an
// end code makes a few trailing indices.
constexpr uint64_t SLACK_BYTES = 4096;

enum class State { waiting, running, taken };

struct Job {
    DecodesAhead::Image image;
    uint64_t bound = 0;  // the most bytes its decode may produce
    State state = State::waiting;
    bool usable = false;  // it ended without a notice or an exception, with a buffer
    DecodesAhead::Decoded decoded;
};

uint64_t boundOf(const DecodesAhead::Image& image) {
    return std::min(gifDecompressor::MAX_RASTER_BYTES,
                    std::max<uint64_t>(image.pixels + image.pixels / 16 + SLACK_BYTES,
                                       gifDecompressor::INITIAL_OUTPUT_CAPACITY));
}

// Decodes `job` on `decoder`, its output made room for up front and held to the job's bound; its
// notices are held back, not shown.
void decodeAhead(Job& job, gifDecompressor& decoder) {
    NoticeHold hold;
    DecodesAhead::Decoded& decoded = job.decoded;
    try {
        decoder.rasterLimit = job.bound;
        decoder.outputCapacity = static_cast<uint32_t>(std::clamp<uint64_t>(
            job.image.pixels, gifDecompressor::INITIAL_OUTPUT_CAPACITY, job.bound));
        decoded.result = decoder.decompress(job.image.minimumCodeSize, job.image.data,
                                            job.image.dataSize, decoded.raster, decoded.rasterSize);
        decoded.clearCode = decoder.clearCode;
        decoded.endCode = decoder.endCode;
        decoded.codeWidth = decoder.codeWidth;
        job.usable = hold.held() == 0 && decoded.raster;
    } catch (...) {
        job.usable = false;
    }
}

}  // namespace

struct DecodesAhead::Work {
    std::vector<Job> jobs;
    std::unique_ptr<tbb::task_group[]> groups;
    tbb::enumerable_thread_specific<gifDecompressor> decoders;
    size_t next = 0;  // the first job not yet started
    uint64_t bytesInFlight = 0;
};

DecodesAhead::DecodesAhead(std::vector<Image> images) : work_(std::make_unique<Work>()) {
    work_->jobs.reserve(images.size());
    for (const Image& image : images) {
        Job& job = work_->jobs.emplace_back();
        job.image = image;
        job.bound = boundOf(image);
    }
    work_->groups = std::make_unique<tbb::task_group[]>(images.size());
}

DecodesAhead::~DecodesAhead() {
    for (size_t k = 0; k < work_->next; ++k) work_->groups[k].wait();
}

void DecodesAhead::launch(uint64_t room) {
    Work& work = *work_;
    while (work.next < work.jobs.size()) {
        Job& job = work.jobs[work.next];
        if (job.state == State::waiting) {
            if (work.bytesInFlight + job.bound > room) return;
            work.bytesInFlight += job.bound;
            job.state = State::running;
            work.groups[work.next].run([&job, &work] { decodeAhead(job, work.decoders.local()); });
        }
        ++work.next;
    }
}

std::optional<DecodesAhead::Decoded> DecodesAhead::take(size_t k, uint32_t capacity,
                                                        uint64_t rasterLimit) {
    Work& work = *work_;
    Job& job = work.jobs[k];
    const State state = std::exchange(job.state, State::taken);
    if (state == State::waiting) {
        // Never started: it did not fit beside the others. Those after it may start now.
        work.next = std::max(work.next, k + 1);
        return std::nullopt;
    }
    work.groups[k].wait();
    work.bytesInFlight -= job.bound;
    Decoded& decoded = job.decoded;
    if (!job.usable || decoded.rasterSize > rasterLimit) return std::nullopt;
    // The decoder of the pass would hand over a buffer of its capacity, grown to the raster.
    const size_t size = std::max(capacity, decoded.rasterSize);
    if (decoded.raster.size() > size) {
        decoded.raster.shrinkTo(size);
    } else if (!decoded.raster.grow(size)) {
        return std::nullopt;
    }
    return std::move(decoded);
}
