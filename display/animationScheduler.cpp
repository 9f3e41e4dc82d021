#include "display/animationScheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <system_error>

#include "display/gifDisplayer.h"
#include "platform/tickCount.h"

AnimationLock::AnimationLock() : taken_(take()) {}

AnimationLock::~AnimationLock() {
    if (taken_) animationMutex->unlock();
}

bool AnimationLock::take() {
    if (!animationMutex) return false;
    try {
        animationMutex->lock();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::array<gifDisplayer*, ANIMATION_SLOTS> animationSlots{};
std::unique_ptr<std::mutex> animationMutex;
std::optional<std::thread::id> animationThread;
bool animationPaused = false;
int32_t animationStepsAsked = 0;
namespace {

// Whether no displayer is left registered since the last one was unregistered: the animation
// thread's sleeps then end at once, so that it makes its last tick and ends without waiting out
// its interval, which the program's end waits for.
std::mutex sleepLock;
std::condition_variable sleepCut;
bool nothingToPlay = false;  // guarded by sleepLock

void sleepUnlessNothingToPlay(std::chrono::milliseconds interval) {
    std::unique_lock lock(sleepLock);
    sleepCut.wait_for(lock, interval, [] { return nothingToPlay; });
}

void setNothingToPlay(bool value) {
    {
        const std::lock_guard lock(sleepLock);
        nothingToPlay = value;
    }
    if (value) sleepCut.notify_all();
}

bool anyDisplayerRegistered() {
    return std::any_of(animationSlots.begin(), animationSlots.end(),
                       [](const gifDisplayer* displayer) { return displayer != nullptr; });
}

}  // namespace

std::function<void(std::chrono::milliseconds)> animationPause = sleepUnlessNothingToPlay;

namespace {

bool makeAnimationMutex() {
    if (animationMutex) return true;
    try {
        animationMutex = std::make_unique<std::mutex>();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The animation threads that have not yet ended: they are detached, and the last thing each does
// is to count itself out here.
std::mutex liveThreadsLock;
std::condition_variable liveThreadsChanged;
// Can exceed one: a thread that has cleared animationThread still pauses once more while
// startAnimation may already start the next.
int liveThreads = 0;

void countLiveThread(int change) {
    const std::lock_guard lock(liveThreadsLock);
    liveThreads += change;
    liveThreadsChanged.notify_all();
}

void runAnimationThread() {
    animationThreadProc(nullptr);
    countLiveThread(-1);
}

// Starts a thread and records it in animationThread; leaves animationThread empty when no thread
// can be started. Called with animationMutex held.
void startAnimationThread() {
    // Counted before the thread exists, so that a wait begun right after the start cannot see
    // zero; a failed start takes it back.
    countLiveThread(+1);
    try {
        std::thread thread(runAnimationThread);
        animationThread = thread.get_id();
        thread.detach();
    } catch (const std::system_error&) {
        countLiveThread(-1);
    }
}

// One paused tick of one displayer: it moves on by `steps` frames, or back by as many when they
// are negative, then its current frame is copied, so what it shows is its current frame.
void drawPausedFrame(gifDisplayer& gif, int32_t steps) {
    if (gif.frameCount == 0) return;
    const int32_t count = gif.frameCount;
    if (steps > 0) gif.currentFrame = (gif.currentFrame + steps % count) % count;
    for (int32_t back = 0; back < -int64_t{steps} % count; ++back) gif.stepBack();
    if (steps != 0) postPaintMessage(gif.window);
    gif.copyCurrentFrame();
}

// Main thread: `steps` more for the next tick to make, while the images are paused.
void askSteps(int32_t steps) {
    const AnimationLock lock;
    if (animationPaused) animationStepsAsked += steps;
}

// The pause after a tick: the tick interval, or less when a frame played as stored falls due
// sooner, but never less than SHORTEST_WAIT.
std::chrono::milliseconds waitAfterTick(uint8_t interval, std::optional<uint32_t> nextFrameDue) {
    const std::chrono::milliseconds tick(interval);
    if (!nextFrameDue) return tick;
    return std::min(tick, std::max(SHORTEST_WAIT, std::chrono::milliseconds(*nextFrameDue)));
}

}  // namespace

uint32_t animationThreadProc(void*) {
    uint8_t interval = 100;
    bool found = true;
    while (found) {
        found = false;
        std::optional<uint32_t> nextFrameDue;
        {
            const AnimationLock lock;
            for (gifDisplayer* displayer : animationSlots) {
                if (!displayer) continue;
                if (animationPaused) {
                    drawPausedFrame(*displayer, animationStepsAsked);
                } else {
                    displayer->drawCurrentFrame();
                    const std::optional<uint32_t> due = displayer->timeToNextFrame();
                    if (due && (!nextFrameDue || *due < *nextFrameDue)) nextFrameDue = due;
                }
                interval = displayer->tickInterval;
                found = true;
            }
            animationStepsAsked = 0;
            if (!found) animationThread.reset();
        }
        animationPause(waitAfterTick(interval, nextFrameDue));
    }
    return 0;
}

void waitForAnimationThreads() {
    std::unique_lock lock(liveThreadsLock);
    liveThreadsChanged.wait(lock, [] { return liveThreads == 0; });
}

void gifDisplayer::startAnimation() {
    if (!makeAnimationMutex()) return;
    const AnimationLock lock;
    playFromStart(getTickCount());
    if (hasAnimationSlot()) animationSlots[slotIndex] = this;
    setNothingToPlay(false);
    if (!animationThread) startAnimationThread();
}

bool pauseOrResumeAnimation() {
    const AnimationLock lock;
    animationPaused = !animationPaused;
    animationStepsAsked = 0;
    if (animationPaused) return true;
    const uint32_t now = getTickCount();
    for (gifDisplayer* displayer : animationSlots) {
        if (displayer) displayer->lastFrameTick = now;
    }
    return false;
}

void stepPausedAnimation() {
    askSteps(1);
}

void stepPausedAnimationBack() {
    askSteps(-1);
}

void gifDisplayer::stepBack() {
    currentFrame = (currentFrame + frameCount - 1) % frameCount;
}

void gifDisplayer::playFromStart(uint32_t now) {
    lastFrameTick = now;
    currentFrame = 0;
    // For ever, unless played as stored: then once without the extension, and with it its loop
    // count more times (0 is for ever).
    loopsLeft = playMode.loopsAfterFirstPlay(loopCount);
    late_ = false;
}

void gifDisplayer::drawCurrentFrame() {
    if (frameCount == 0) return;
    // Played as stored, the thread wakes when a frame falls due, so that frame is copied at once;
    // else a tick copies the frame current at its start.
    if (playMode.asStored) {
        const bool movedOn = moveOnWhenDue();
        showOrWait();
        if (movedOn) postPaintMessage(window);
        return;
    }
    if (showOrWait() && moveOnWhenDue()) postPaintMessage(window);
}

bool gifDisplayer::moveOnWhenDue() {
    if (spent()) return false;
    const uint32_t now = getTickCount();
    if (now - lastFrameTick < frameDelays[currentFrame]) return false;
    lastFrameTick += frameDelays[currentFrame];
    if (++currentFrame >= frameCount) {
        currentFrame = 0;
        if (loopsLeft) --*loopsLeft;
    }
    return true;
}

std::optional<uint32_t> gifDisplayer::timeToNextFrame() const {
    if (!playMode.asStored || frameCount == 0 || spent()) return std::nullopt;
    if (late_) return 0;
    const uint32_t shown = getTickCount() - lastFrameTick;
    const uint32_t delay = frameDelays[currentFrame];
    return shown < delay ? delay - shown : 0;
}

void gifDisplayer::close() {
    bool lastUnregistered = false;
    {
        const AnimationLock lock;
        if (hasAnimationSlot() && animationSlots[slotIndex] == this) {
            animationSlots[slotIndex] = nullptr;
            lastUnregistered = !anyDisplayerRegistered();
        }
    }
    if (lastUnregistered) setNothingToPlay(true);
    releaseSurfaces();
    releaseFrames();
    targetDc = nullptr;
    window = nullptr;
}

bool gifDisplayer::showOrWait() {
    late_ = !copyCurrentFrame();
    if (late_) lastFrameTick = getTickCount();
    return !late_;
}
