// The animation scheduler: one background thread, shared by every displayer of the process, plays
// the images. Each tick it takes animationMutex, walks animationSlots in slot order, lets every
// registered displayer copy its current frame to its target (and move on when the frame's delay
// has run out), releases the lock and sleeps for the tick interval, or, while an image played as
// stored is to move on sooner, until its frame falls due (but at least SHORTEST_WAIT). A tick that
// finds no displayer registered ends the thread after one more sleep; the next startAnimation
// starts a new one.
//
// Where two images overlap on one target, the one in the higher slot is drawn over the other.
//
// While the images are paused, each tick still copies every image's current frame, but no delay
// runs out: an image moves on or back only by the steps asked for, all of which the next tick
// makes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class gifDisplayer;

// The entries of animationSlots: the most displayers that can play at once.
inline constexpr int32_t ANIMATION_SLOTS = 128;
// Entry k is the displayer whose slotIndex is k while it is registered, else null.
extern std::array<gifDisplayer*, ANIMATION_SLOTS> animationSlots;
// Guards animationSlots, animationThread and the pause state below. Made by the first
// startAnimation, then kept.
extern std::unique_ptr<std::mutex> animationMutex;
// The running animation thread, empty while none runs.
extern std::optional<std::thread::id> animationThread;
// Whether every image is paused, and the frames every image is to move by at the next tick while
// it is: on when positive, back when negative. Guarded by animationMutex.
extern bool animationPaused;
extern int32_t animationStepsAsked;

// Main thread: pauses every image, or resumes them, each from the frame it shows for that frame's
// whole delay. Whether they are paused now.
bool pauseOrResumeAnimation();
// Main thread: while the images are paused, moves every image on by one frame at the next tick;
// while they play, does nothing.
void stepPausedAnimation();
// Main thread: the same, back by one frame (gifDisplayer::stepBack).
void stepPausedAnimationBack();

// Holds animationMutex for one scope when it can be had. The access it guards is made either
// way; the lock is released only when it was taken.
class AnimationLock {
public:
    AnimationLock();
    AnimationLock(const AnimationLock&) = delete;
    AnimationLock& operator=(const AnimationLock&) = delete;
    ~AnimationLock();

private:
    static bool take();

    bool taken_;
};

// The shortest pause between two ticks while a frame played as stored falls due: stored delays
// come in steps of 10 ms, and frames left at once (delay 0) do not make the thread spin.
inline constexpr std::chrono::milliseconds SHORTEST_WAIT{10};

// How the animation thread pauses between two ticks: it sleeps for the interval, or not at all once
// the last displayer is unregistered, so that a thread with nothing left to play ends at once.
// Tests replace it, while no animation thread runs, to look at the scheduler between ticks.
extern std::function<void(std::chrono::milliseconds interval)> animationPause;

// The thread's body: ticks until a tick finds no displayer registered. Returns 0.
uint32_t animationThreadProc(void* unused);

// Blocks until every animation thread has ended. Call it once every displayer is closed, before
// the process exits: a thread left sleeping would wake up after the lock and the table are gone.
// It returns within one tick plus one interval of the last close.
void waitForAnimationThreads();
