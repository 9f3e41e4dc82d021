/*
 * Keeps a few frames composed ahead of the one shown. A change of current frame wakes the worker,
 * which takes a slot out of the ring under the mutex, composes without the lock, then enters the
 * frame and wakes waiters. Each frame builds on the one before, so composition runs in order and
 * restarts from the saved state when playback wraps.
 */
#include "display/framesOnDemand.h"

#include <algorithm>
#include <utility>

// Starting next_ at count_ puts every frame behind it, so the first job loads the state in
// resume_.
FramesOnDemand::FramesOnDemand(const gifDisplayer& gif, int32_t first, int32_t ringSlots,
                               std::unique_ptr<FrameComposer> resume)
    : gif_(gif),
      first_(first),
      count_(gif.frameCount),
      framesWanted_(std::min({FRAMES_AHEAD, ringSlots, count_ - first_})),
      resume_(std::move(resume)),
      working_(gif),
      next_(count_),
      ring_(size_t(ringSlots)) {
    for (Slot& slot : ring_)
        slot.surface.emplace(gif.imageWidth(), gif.imageHeight(), gif.surfaceBudget);
    if (!made()) return;
    worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

std::optional<bool> FramesOnDemand::show(int32_t frame,
                                         const std::function<void(DeviceContext*)>& use) {
    // Held while `use` runs, so the worker cannot take the slot and draw over it mid-copy.
    const std::lock_guard lock(mutex_);
    makeCurrent(frame);
    if (frame < first_) return std::nullopt;
    const Slot* slot = slotHolding(frame);
    if (slot && slot->drawn) use(slot->surface->dc.get());
    return slot != nullptr;
}

// Only for frames from first_ on: no slot ever holds an earlier one, so the wait would not end.
void FramesOnDemand::waitFor(int32_t frame, const std::function<void(DeviceContext*)>& use) {
    std::unique_lock lock(mutex_);
    makeCurrent(frame);
    frameMade_.wait(lock, [&] { return slotHolding(frame) != nullptr; });
    if (slotHolding(frame)->drawn) use(slotHolding(frame)->surface->dc.get());
}

bool FramesOnDemand::made() const {
    return working_.made() &&
           std::all_of(ring_.begin(), ring_.end(), [](const Slot& s) { return s.surface->made(); });
}

void FramesOnDemand::makeCurrent(int32_t frame) {
    if (frame == current_) return;
    current_ = frame;
    currentChanged_.notify_one();
}

const FramesOnDemand::Slot* FramesOnDemand::slotHolding(int32_t frame) const {
    for (const Slot& slot : ring_) {
        if (slot.frame == frame) return &slot;
    }
    return nullptr;
}

// With first_ 4, count_ 10 and current_ 9, n = 1 gives 4 + (5 + 1) % 6 = 4, back at the first.
int32_t FramesOnDemand::onDemandAhead(int32_t n) const {
    const int32_t span = count_ - first_;
    const int32_t from = std::max(current_, first_) - first_;
    return first_ + (from + n) % span;
}

bool FramesOnDemand::wanted(int32_t frame) const {
    for (int32_t n = 0; n < framesWanted_; ++n) {
        if (onDemandAhead(n) == frame) return true;
    }
    return false;
}

std::optional<FramesOnDemand::Job> FramesOnDemand::nextJob() {
    for (int32_t n = 0; n < framesWanted_; ++n) {
        const int32_t frame = onDemandAhead(n);
        if (slotHolding(frame)) continue;
        const int32_t behind = (current_ + count_ - 1) % count_;
        Slot* reused = nullptr;
        for (Slot& slot : ring_) {
            if (wanted(slot.frame)) continue;
            // A slot is always found: one wanted frame is lacking, so at most framesWanted_ - 1
            // slots are excluded, fewer than the ring has.
            if (!reused || reused->frame == behind) reused = &slot;
        }
        return Job{frame, reused};
    }
    return std::nullopt;
}

void FramesOnDemand::work(const std::stop_token& stop) {
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(mutex_);
            if (!currentChanged_.wait(lock, stop, [&] { return (job = nextJob()).has_value(); })) {
                return;
            }
            job->slot->frame = NO_FRAME;
        }
        const bool drawn = makeFrame(job->frame, *job->slot->surface, stop);
        // A stopped frame may be half drawn, so it is not entered in the ring.
        if (stop.stop_requested()) return;
        {
            const std::lock_guard lock(mutex_);
            job->slot->frame = job->frame;
            job->slot->drawn = drawn;
        }
        frameMade_.notify_all();
    }
}

bool FramesOnDemand::makeFrame(int32_t frame, ScratchSurface& surface,
                               const std::stop_token& stop) {
    if (frame < next_) {
        working_.restartFrom(*resume_);
        next_ = first_;
    }
    bool drawn = false;
    // With next_ 5 and frame 8, frames 5 to 8 are all drawn on this surface, as each disposal
    // shapes the next start.
    for (; next_ <= frame && !stop.stop_requested(); ++next_) {
        drawn = compose(size_t(next_), surface, stop);
    }
    return drawn;
}

bool FramesOnDemand::compose(size_t i, ScratchSurface& surface, const std::stop_token& stop) {
    // The canvas may still read its picture from this surface, so it takes a copy before the
    // drawing overwrites it.
    working_.letGoOf(surface.dc.get());
    const ColorTable* table = working_.chooseColorTable(i);
    if (!table) return false;
    // A frame that draws nothing is black, as a frame composed up front on a new surface.
    if (!gif_.rasterMatchesDescriptor(i) || !working_.draw(i, *table, surface.dc.get(), stop)) {
        surface.renew(gif_.surfaceBudget);
    }
    return true;
}
