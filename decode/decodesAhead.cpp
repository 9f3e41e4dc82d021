#include "decode/decodesAhead.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "decode/gifDecompressor.h"
#include "platform/limits.h"
#include "platform/messageBox.h"
#include "platform/parallelWork.h"

namespace {

// What a decode ahead may produce beyond the pixels its descriptor gives: a stream without an
// end code makes a few trailing indices.
constexpr uint64_t SLACK_BYTES = 4096;

// waiting: not handed out yet; queued: handed out, not begun; running: being decoded on another
// thread; done: decoded, not taken; taken: taken by the pass.
enum class State { waiting, queued, running, done, taken };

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

// The decoders of the decodes running, each used by one decode at a time: a decode takes one
// that is free, or a new one, and gives it back when it ends.
class Decoders {
public:
    std::unique_ptr<gifDecompressor> take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<gifDecompressor> decoder = std::move(free_.back());
                free_.pop_back();
                return decoder;
            }
        }
        return std::make_unique<gifDecompressor>();
    }
    void give(std::unique_ptr<gifDecompressor> decoder) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(decoder));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<gifDecompressor>> free_;
};

// Decodes `job` on a decoder of `decoders`, its output obtained as large as its descriptor asks
// and held to the job's bound; its notices are held back, not shown.
void decodeAhead(Job& job, Decoders& decoders) {
    NoticeHold hold;
    DecodesAhead::Decoded& decoded = job.decoded;
    try {
        std::unique_ptr<gifDecompressor> decoder = decoders.take();
        decoder->rasterLimit = job.bound;
        decoder->rasterSizeHint = job.image.pixels;
        decoder->outputCapacity = gifDecompressor::INITIAL_OUTPUT_CAPACITY;
        decoded.result =
            decoder->decompress(job.image.minimumCodeSize, job.image.data, job.image.dataSize,
                                decoded.raster, decoded.rasterSize);
        decoded.ready = decoder->ready;
        decoded.clearCode = decoder->clearCode;
        decoded.endCode = decoder->endCode;
        decoded.codeWidth = decoder->codeWidth;
        decoders.give(std::move(decoder));
        job.usable = hold.held() == 0 && decoded.raster;
    } catch (...) {
        job.usable = false;
    }
}

}  // namespace

struct DecodesAhead::Work {
    std::vector<Job> jobs;
    Decoders decoders;
    std::mutex mutex;  // guards the jobs' states
    std::condition_variable ended;
    size_t next = 0;  // the first job not yet handed out
    uint64_t bytesInFlight = 0;
    uint64_t concurrentFrom = 0;
    uint64_t pixels = 0;  // of the images added
    // Made when the first decode is handed out, so that a parse that hands out none never starts
    // the cores' workers. Last, so that it is waited for before the rest goes.
    std::optional<TaskGroup> tasks;

    // Decodes job `k` unless the pass has taken it meanwhile.
    void decodeUnlessTaken(size_t k) {
        Job* job = nullptr;
        {
            std::lock_guard lock(mutex);
            job = &jobs[k];
            if (job->state != State::queued) return;
            job->state = State::running;
        }
        decodeAhead(*job, decoders);
        {
            std::lock_guard lock(mutex);
            job->state = State::done;
        }
        ended.notify_all();
    }
};

DecodesAhead::DecodesAhead(uint64_t concurrentFrom) : work_(std::make_unique<Work>()) {
    work_->concurrentFrom = concurrentFrom;
    // Never reallocated, so that a decode under way may keep its job.
    work_->jobs.reserve(MAX_FRAMES);
}

void DecodesAhead::add(const Image& image) {
    Work& work = *work_;
    std::lock_guard lock(work.mutex);
    if (work.jobs.size() == MAX_FRAMES) return;
    Job& job = work.jobs.emplace_back();
    job.image = image;
    job.bound = boundOf(image);
    work.pixels += image.pixels;
}

DecodesAhead::~DecodesAhead() {
    // Images left untaken (the parse was stopped) are not decoded any further.
    if (!work_->tasks) return;
    work_->tasks->cancel();
    work_->tasks->wait();
}

void DecodesAhead::launch(uint64_t room) {
    Work& work = *work_;
    // The decodes are handed to the workers once the lock is let go: a worker that begins one
    // takes the lock, and handing out may wait on the workers.
    std::array<size_t, MAX_FRAMES> handedOut;
    size_t count = 0;
    {
        std::lock_guard lock(work.mutex);
        if (work.jobs.size() < 2 || work.pixels < work.concurrentFrom) return;
        for (; work.next < work.jobs.size(); ++work.next) {
            Job& job = work.jobs[work.next];
            if (job.state != State::waiting) continue;
            if (work.bytesInFlight + job.bound > room) break;
            work.bytesInFlight += job.bound;
            job.state = State::queued;
            handedOut[count++] = work.next;
        }
    }
    try {
        if (count > 0 && !work.tasks) work.tasks.emplace();
        for (size_t i = 0; i < count; ++i) {
            work.tasks->run([&work, k = handedOut[i]] { work.decodeUnlessTaken(k); });
        }
    } catch (const std::bad_alloc&) {
        // Without memory to hand them out, the jobs left wait for the pass, which claims them.
    }
}

std::optional<DecodesAhead::Decoded> DecodesAhead::take(size_t k, uint32_t capacity,
                                                        uint64_t rasterLimit) {
    Work& work = *work_;
    std::unique_lock lock(work.mutex);
    if (k >= work.jobs.size()) return std::nullopt;
    Job& job = work.jobs[k];
    // A decode not begun is left to the pass: waiting for another thread to begin it would only
    // delay it, and on a single core nothing else would.
    if (job.state == State::waiting || job.state == State::queued) {
        if (job.state == State::queued) work.bytesInFlight -= job.bound;
        job.state = State::taken;
        return std::nullopt;
    }
    work.ended.wait(lock, [&] { return job.state == State::done; });
    job.state = State::taken;
    work.bytesInFlight -= job.bound;
    lock.unlock();
    Decoded& decoded = job.decoded;
    if (!job.usable || decoded.rasterSize > rasterLimit) return std::nullopt;
    // The decoder of the pass would hand over a buffer of its capacity, grown to the raster.
    const size_t size = std::max(capacity, decoded.rasterSize);
    if (decoded.raster.size() > size) {
        decoded.raster.shrinkTo(size);
    } else if (!decoded.raster.grow(size, decoded.rasterSize)) {
        return std::nullopt;
    }
    return std::move(decoded);
}
