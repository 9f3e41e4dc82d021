// The frames of a displayer made as they come due, on a worker, into a ring of surfaces. Internal
// to display/.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "display/frameComposer.h"
#include "display/gifDisplayer.h"
#include "platform/surface.h"

// The frames a displayer whose frames are made on demand holds made ahead of the current one, and
// the surfaces it keeps for them: one more, for the frame before the current one, where they fit.
// Two is the least that plays: one surface shown while the next frame is made on the other.
constexpr int32_t FRAMES_AHEAD = 2;
constexpr int32_t RING_SLOTS = FRAMES_AHEAD + 1;
constexpr int32_t FEWEST_RING_SLOTS = 2;

// The frames from `first` on, composed as they come due: a worker composes the frames from the
// current one on, in playing order, into a ring of surfaces reused round the loop, from the running
// composition; round the loop, or for a frame behind the running composition, it starts again from
// where the composition stood before `first`. The animation thread asks for the current frame and
// copies it under the ring's lock; the worker writes only a surface it has taken out of the ring
// under that lock. The ring keeps the frame before the current one when it can, so a step back
// shows at once.
class FramesOnDemand {
public:
    // `resume` holds the composition as it stood before `first`; the ring has `ringSlots`
    // surfaces, at least two. The worker starts at once.
    FramesOnDemand(const gifDisplayer& gif, int32_t first, int32_t ringSlots,
                   std::unique_ptr<FrameComposer> resume);
    FramesOnDemand(const FramesOnDemand&) = delete;
    FramesOnDemand& operator=(const FramesOnDemand&) = delete;

    // Whether its surfaces were made and its worker runs.
    bool running() const { return worker_.joinable(); }
    int32_t first() const { return first_; }

    // Makes `frame` the current one. For a frame made on demand: whether it is made, `use` called
    // with its surface when it was drawn; nothing for a frame made up front.
    std::optional<bool> show(int32_t frame, const std::function<void(DeviceContext*)>& use);
    // The same, waiting until the frame is made.
    void waitFor(int32_t frame, const std::function<void(DeviceContext*)>& use);

private:
    static constexpr int32_t NO_FRAME = -1;
    struct Slot {
        std::optional<ScratchSurface> surface;
        int32_t frame = NO_FRAME;
        bool drawn = false;  // false for a frame that has no color table, left unbuilt
    };
    struct Job {
        int32_t frame = NO_FRAME;
        Slot* slot = nullptr;
    };

    bool made() const;
    // With mutex_ held.
    void makeCurrent(int32_t frame);
    const Slot* slotHolding(int32_t frame) const;
    // The n-th frame made on demand from the current one on, in playing order.
    int32_t onDemandAhead(int32_t n) const;
    bool wanted(int32_t frame) const;
    // The first frame wanted that the ring lacks, and the slot to make it on: one that holds no
    // frame wanted, the frame before the current one last. With mutex_ held.
    std::optional<Job> nextJob();

    void work(const std::stop_token& stop);
    // Composes `frame` onto `surface`, from the running composition: from where it stood before
    // `first` when `frame` is behind it, and through the frames between when it is ahead. Whether
    // the frame was drawn: false for a frame that has no color table.
    bool makeFrame(int32_t frame, ScratchSurface& surface, const std::stop_token& stop);
    bool compose(size_t i, ScratchSurface& surface, const std::stop_token& stop);

    const gifDisplayer& gif_;
    const int32_t first_;
    const int32_t count_;
    // The frames from the current one on that the ring holds made: as many as it has surfaces, but
    // no more than FRAMES_AHEAD, so that a ring of three keeps the frame before the current one.
    const int32_t framesWanted_;
    const std::unique_ptr<FrameComposer> resume_;
    // The worker's alone.
    FrameComposer working_;
    int32_t next_;  // the frame the running composition is ready for
    std::vector<Slot> ring_;
    std::mutex mutex_;
    std::condition_variable_any currentChanged_;
    std::condition_variable_any frameMade_;
    int32_t current_ = 0;
    // Last, so that the worker has ended before anything it uses goes.
    std::jthread worker_;
};
