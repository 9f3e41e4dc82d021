// The animation scheduler: what one tick of a displayer copies and advances, driven by the test
// tick count, and the shared animation thread's life, run for real with short intervals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "display/animationScheduler.h"
#include "display/gifDisplayer.h"
#include "platform/tickCount.h"

namespace {

constexpr int64_t TARGET_WIDTH = 8;
constexpr int64_t TARGET_HEIGHT = 4;

// Frame i of every test displayer is a solid FRAME_COLOR + i, so the target tells which frame
// was copied last.
constexpr Pixel FRAME_COLOR = 0xFF102030;

class RecordingWindow : public PlatformWindow {
public:
    void postPaintMessage() override { ++paints; }
    std::atomic<int> paints{0};
};

// Gives `displayer` one solid w x h frame surface per delay, placed at (x, y) of `target`. Where
// `withSurface` says not, the frame's context holds no bitmap, as a frame the surface budget
// refused is left.
void giveFrames(gifDisplayer& displayer, const std::vector<uint32_t>& delays, DeviceContext* target,
                WindowHandle window, int64_t x = 0, int64_t y = 0, uint16_t width = 2,
                uint16_t height = 2, const std::vector<bool>& withSurface = {}) {
    displayer.screenWidth = width;
    displayer.screenHeight = height;
    displayer.originX = static_cast<int32_t>(x);
    displayer.originY = static_cast<int32_t>(y);
    displayer.targetDc = target;
    displayer.window = window;
    displayer.frameCount = static_cast<int32_t>(delays.size());
    for (size_t i = 0; i < delays.size(); ++i) {
        displayer.frameDelays[i] = delays[i];
        displayer.frameDcs[i] = createMemoryDc();
        if (i < withSurface.size() && !withSurface[i]) continue;
        displayer.frameBitmaps[i] = createBitmap(width, height, displayer.surfaceBudget);
        displayer.frameSavedObjects[i] =
            selectObject(displayer.frameDcs[i].get(), displayer.frameBitmaps[i].get());
        const Pixel color = FRAME_COLOR + static_cast<Pixel>(i);
        fillRect(displayer.frameDcs[i].get(), {0, 0, width, height},
                 createSolidBrush(rgbColor(color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF)));
    }
}

Pixel pixelAt(DeviceContext* dc, int64_t x, int64_t y) {
    return readPixels(dc)[static_cast<size_t>(y * TARGET_WIDTH + x)];
}

// The frame whose color is at (x, y), -1 when none was copied there.
int frameShownAt(DeviceContext* dc, int64_t x = 0, int64_t y = 0) {
    const Pixel frame = pixelAt(dc, x, y) - FRAME_COLOR;
    return frame < gifDisplayer::FRAME_SLOTS ? static_cast<int>(frame) : -1;
}

// ---- One tick at a time -----------------------------------------------------------------------

struct Tick {
    uint32_t at;         // the tick count when the tick runs
    int copied;          // the frame the tick copies, -1 for none
    int32_t frameAfter;  // currentFrame after the tick
    bool painted;        // whether it posted a paint message
};

struct ScheduleCase {
    const char* name;
    std::vector<uint32_t> delays;
    uint32_t start;  // the tick count at the start: lastFrameTick
    std::vector<Tick> ticks;
    std::vector<bool> withSurface{};
};

void PrintTo(const ScheduleCase& schedule, std::ostream* out) {
    *out << schedule.name;
}

class ScheduleTest : public testing::TestWithParam<ScheduleCase> {
protected:
    void TearDown() override { useSteadyTickCount(); }
};

TEST_P(ScheduleTest, EachTickCopiesTheFrameCurrentAtItsStartAndAdvancesAtMostOnce) {
    const ScheduleCase& schedule = GetParam();
    WindowSurface target(TARGET_WIDTH, TARGET_HEIGHT);
    RecordingWindow window;
    gifDisplayer displayer;
    giveFrames(displayer, schedule.delays, target.dc(), &window, 0, 0, 2, 2, schedule.withSurface);
    displayer.lastFrameTick = schedule.start;

    for (size_t k = 0; k < schedule.ticks.size(); ++k) {
        const Tick& tick = schedule.ticks[k];
        SCOPED_TRACE("tick " + std::to_string(k) + " at " + std::to_string(tick.at));
        fillRect(target.dc(), {0, 0, TARGET_WIDTH, TARGET_HEIGHT}, createSolidBrush(0));
        const int paintsBefore = window.paints;
        setTestTickCount(tick.at);
        displayer.drawCurrentFrame();
        EXPECT_EQ(frameShownAt(target.dc()), tick.copied);
        EXPECT_EQ(displayer.currentFrame, tick.frameAfter);
        EXPECT_EQ(window.paints - paintsBefore, tick.painted ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, ScheduleTest,
    testing::Values(
        // Delays shorter than the tick: one frame a tick; the due time falls ever further behind.
        ScheduleCase{"ShortDelays",
                     {10, 10, 10},
                     0,
                     {{100, 0, 1, true}, {200, 1, 2, true}, {300, 2, 0, true}, {400, 0, 1, true}}},
        // The due time moves on by the delay itself: 150 ms frames show for 100 and 200 ms.
        ScheduleCase{"DueTimeMovesByTheDelay",
                     {150, 150, 150},
                     0,
                     {{100, 0, 0, false},
                      {200, 0, 1, true},
                      {300, 1, 2, true},
                      {400, 2, 2, false},
                      {500, 2, 0, true}}},
        // After a stall of several delays, one frame a tick without waiting until caught up.
        ScheduleCase{"Stall",
                     {100, 100},
                     0,
                     {{50, 0, 0, false},
                      {450, 0, 1, true},
                      {460, 1, 0, true},
                      {470, 0, 1, true},
                      {480, 1, 0, true},
                      {490, 0, 0, false}}},
        // The count wraps between two ticks: the unsigned difference keeps the timing.
        ScheduleCase{"CounterWraps",
                     {100, 100},
                     0xFFFFFFC0u,
                     {{0xFFFFFFF0u, 0, 0, false},
                      {0x20, 0, 0, false},
                      {0x30, 0, 1, true},
                      {0x94, 1, 0, true}}},
        // One frame: it stays current, and each time its delay passes a paint is posted.
        ScheduleCase{
            "SingleFrame",
            {250},
            1000,
            {{1100, 0, 0, false}, {1250, 0, 0, true}, {1400, 0, 0, false}, {1500, 0, 0, true}}},
        // A delay of 0 (a frame that was skipped) is left at the first tick that finds it.
        ScheduleCase{"ZeroDelay", {0, 300}, 0, {{0, 0, 1, true}, {10, 1, 1, false}}},
        // A frame without a surface (past the surface budget) shows the latest built frame
        // before it, so the image never disappears; its own delay still governs.
        ScheduleCase{"FrameWithoutSurface",
                     {100, 100},
                     0,
                     {{50, 0, 0, false}, {100, 0, 1, true}, {150, 0, 1, false}, {200, 0, 0, true}},
                     {true, false}},
        ScheduleCase{"RunOfFramesWithoutSurfaces",
                     {100, 100, 100, 100, 100},
                     0,
                     {{100, 0, 1, true},
                      {200, 1, 2, true},
                      {300, 1, 3, true},
                      {400, 1, 4, true},
                      {500, 4, 0, true},
                      {600, 0, 1, true}},
                     {true, true, false, false, true}},
        // Before any built frame of the loop, the latest one of the loop before stands in.
        ScheduleCase{"FirstFramesWithoutSurfaces",
                     {100, 100, 100},
                     0,
                     {{100, 2, 1, true}, {200, 2, 2, true}, {300, 2, 0, true}},
                     {false, false, true}},
        ScheduleCase{"NoFrameBuilt",
                     {100, 100},
                     0,
                     {{100, -1, 1, true}, {200, -1, 0, true}},
                     {false, false}}),
    [](const testing::TestParamInfo<ScheduleCase>& param) { return param.param.name; });

// ---- Played as stored, one tick at a time ----------------------------------------------------

struct StoredTick {
    uint32_t at;
    int copied;  // the frame the tick copies: the one current once it has moved on
    int32_t frameAfter;
    bool painted;
    std::optional<uint32_t> nextFrameIn;  // timeToNextFrame after the tick
};

struct StoredCase {
    const char* name;
    std::vector<uint32_t> delays;
    std::optional<uint16_t> loopCount;  // the file's looping extension's, when it has one
    std::vector<StoredTick> ticks;
    uint32_t start = 0;  // the tick count of the start
};

void PrintTo(const StoredCase& stored, std::ostream* out) {
    *out << stored.name;
}

class StoredScheduleTest : public testing::TestWithParam<StoredCase> {
protected:
    void TearDown() override { useSteadyTickCount(); }
};

TEST_P(StoredScheduleTest, EachTickMovesOnWhenDueThenCopiesAndStopsWhenTheLoopsAreSpent) {
    const StoredCase& stored = GetParam();
    WindowSurface target(TARGET_WIDTH, TARGET_HEIGHT);
    RecordingWindow window;
    gifDisplayer displayer;
    giveFrames(displayer, stored.delays, target.dc(), &window);
    displayer.playMode.asStored = true;
    displayer.loopCount = stored.loopCount;
    displayer.playFromStart(stored.start);

    for (size_t k = 0; k < stored.ticks.size(); ++k) {
        const StoredTick& tick = stored.ticks[k];
        SCOPED_TRACE("tick " + std::to_string(k) + " at " + std::to_string(tick.at));
        const int paintsBefore = window.paints;
        setTestTickCount(tick.at);
        displayer.drawCurrentFrame();
        EXPECT_EQ(frameShownAt(target.dc()), tick.copied);
        EXPECT_EQ(displayer.currentFrame, tick.frameAfter);
        EXPECT_EQ(window.paints - paintsBefore, tick.painted ? 1 : 0);
        EXPECT_EQ(displayer.timeToNextFrame(), tick.nextFrameIn);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, StoredScheduleTest,
    testing::Values(
        // Frames of 30 ms show at the ticks at which they fall due, round and round.
        StoredCase{"LoopCountZeroPlaysForEver",
                   {30, 30, 30},
                   0,
                   {{0, 0, 0, false, 30},
                    {30, 1, 1, true, 30},
                    {45, 1, 1, false, 15},
                    {60, 2, 2, true, 30},
                    {90, 0, 0, true, 30},
                    {120, 1, 1, true, 30}}},
        // Without the extension the image plays once and stays on its last frame.
        StoredCase{"WithoutTheExtensionOnce",
                   {30, 30},
                   std::nullopt,
                   {{30, 1, 1, true, std::nullopt},
                    {60, 1, 1, false, std::nullopt},
                    {5000, 1, 1, false, std::nullopt}}},
        // A loop count of 1 plays twice.
        StoredCase{"LoopCountOneTwice",
                   {30, 30},
                   1,
                   {{30, 1, 1, true, 30},
                    {60, 0, 0, true, 30},
                    {90, 1, 1, true, std::nullopt},
                    {120, 1, 1, false, std::nullopt}}},
        StoredCase{"LoopCountAboveZeroCounts",
                   {20},
                   3,
                   {{20, 0, 0, true, 20},
                    {40, 0, 0, true, 20},
                    {60, 0, 0, true, std::nullopt},
                    {80, 0, 0, false, std::nullopt}}},
        StoredCase{
            "OneFrameOnceNeverMoves", {100}, std::nullopt, {{100, 0, 0, false, std::nullopt}}},
        // Behind after a stall, the due time moves on by the delays: each tick moves on one frame
        // and tells that the next is due at once, until caught up.
        StoredCase{"Stall",
                   {30, 30, 30},
                   0,
                   {{100, 1, 1, true, 0}, {101, 2, 2, true, 0}, {102, 0, 0, true, 18}}},
        // A frame left unbuilt (delay 0) is left at once.
        StoredCase{"ZeroDelay", {0, 50}, 0, {{0, 1, 1, true, 50}, {10, 1, 1, false, 40}}},
        // The count wraps between two ticks: the unsigned difference keeps the timing.
        StoredCase{"CounterWraps",
                   {40, 40},
                   0,
                   {{0xFFFFFFF0u, 0, 0, false, 24}, {0x08, 1, 1, true, 40}},
                   0xFFFFFFE0u}),
    [](const testing::TestParamInfo<StoredCase>& param) { return param.param.name; });

// ---- Pausing and stepping, one tick at a time -----------------------------------------------

enum class Key { None, PauseOrResume, Step, TwoSteps, Back, TwoBacks, StepAndBack };

struct PausedTick {
    uint32_t at;  // the tick count when the key is pressed and the tick runs
    Key key;      // pressed just before the tick
    int shownA;   // the frames of the two images that the tick copies
    int shownB;
};

// Runs the animation thread's own loop on the test's thread, one tick for each of `ticks`: the
// pause between two ticks checks what the tick copied and sets up the next one.
class PauseTest : public testing::Test {
protected:
    void TearDown() override {
        if (animationPaused) pauseOrResumeAnimation();
        animationPause = plainPause_;
        animationSlots = {};
        useSteadyTickCount();
    }

    void play(const std::vector<PausedTick>& ticks, gifDisplayer& a, gifDisplayer& b) {
        if (!animationMutex) animationMutex = std::make_unique<std::mutex>();
        animationSlots[0] = &a;
        animationSlots[1] = &b;
        size_t next = 0;
        const auto prepare = [&ticks, &next] {
            setTestTickCount(ticks[next].at);
            switch (ticks[next].key) {
                case Key::None:
                    break;
                case Key::PauseOrResume:
                    pauseOrResumeAnimation();
                    break;
                case Key::TwoSteps:
                    stepPausedAnimation();
                    [[fallthrough]];
                case Key::Step:
                    stepPausedAnimation();
                    break;
                case Key::TwoBacks:
                    stepPausedAnimationBack();
                    [[fallthrough]];
                case Key::Back:
                    stepPausedAnimationBack();
                    break;
                case Key::StepAndBack:
                    stepPausedAnimation();
                    stepPausedAnimationBack();
                    break;
            }
        };
        prepare();
        animationPause = [&](std::chrono::milliseconds) {
            if (next == ticks.size()) return;  // the tick that found no displayer
            SCOPED_TRACE("tick at " + std::to_string(ticks[next].at));
            EXPECT_EQ(frameShownAt(target.dc(), 0), ticks[next].shownA);
            EXPECT_EQ(frameShownAt(target.dc(), 4), ticks[next].shownB);
            if (++next == ticks.size()) {
                animationSlots = {};
                return;
            }
            prepare();
        };
        animationThreadProc(nullptr);
        EXPECT_EQ(next, ticks.size());
    }

    WindowSurface target{TARGET_WIDTH, TARGET_HEIGHT};
    RecordingWindow window;
    const std::function<void(std::chrono::milliseconds)> plainPause_ = animationPause;
};

TEST_F(PauseTest, PausedImagesHoldTheirFramesMoveByStepsAndResumeForTheWholeDelay) {
    gifDisplayer a;
    gifDisplayer b;
    giveFrames(a, {100, 100, 100, 100}, target.dc(), &window, 0);
    giveFrames(b, {50, 50, 50}, target.dc(), &window, 4);
    play(
        {
            {100, Key::None, 0, 0},  // both move on to frame 1, to be copied next tick
            // The frames that fell due before the pause show, and stay past their delays.
            {150, Key::PauseOrResume, 1, 1},
            {250, Key::None, 1, 1},
            {1000, Key::None, 1, 1},
            // Every image moves on by each step, wrapping round at its own last frame.
            {1010, Key::Step, 2, 2},
            {1020, Key::TwoSteps, 0, 1},
            {1030, Key::None, 0, 1},
            // Resumed, each shows its frame for the frame's whole delay from the resume.
            {1040, Key::PauseOrResume, 0, 1},
            {1089, Key::None, 0, 1},
            {1090, Key::None, 0, 1},  // b's 50 ms ran out: frame 2 next tick
            {1139, Key::None, 0, 2},
            {1140, Key::None, 0, 2},  // a's 100 ms ran out
            // A step while the images play is not kept for a later pause.
            {1150, Key::Step, 1, 0},
            {1160, Key::PauseOrResume, 1, 0},
            {1170, Key::None, 1, 0},
        },
        a, b);
}

TEST_F(PauseTest, PausedImagesStepBackWrappingRoundAtTheirFirstFrameAndResumeFromThere) {
    gifDisplayer a;
    gifDisplayer b;
    giveFrames(a, {100, 100, 100, 100}, target.dc(), &window, 0);
    giveFrames(b, {50, 50, 50}, target.dc(), &window, 4);
    play(
        {
            {10, Key::PauseOrResume, 0, 0},
            // Each image goes back from its first frame to its last.
            {20, Key::Back, 3, 2},
            {30, Key::TwoBacks, 1, 0},
            // A step on and one back before the same tick leave every image where it was.
            {40, Key::StepAndBack, 1, 0},
            {50, Key::None, 1, 0},
            // Resumed, each shows the frame it was stepped back to for the frame's whole delay.
            {60, Key::PauseOrResume, 1, 0},
            {109, Key::None, 1, 0},
            {110, Key::None, 1, 0},  // b's 50 ms ran out: its frame 1 next tick
            {159, Key::None, 1, 1},
            {160, Key::None, 1, 1},  // a's 100 ms and b's next 50 ms ran out
            {170, Key::None, 2, 2},
            // A step back while the images play is not kept for a later pause.
            {180, Key::Back, 2, 2},
            {190, Key::PauseOrResume, 2, 2},
            {200, Key::None, 2, 2},
        },
        a, b);
}

// Stepping a spent image played as stored goes round to its first frame, as any image's; played on
// from there, it stops again on its last frame.
TEST_F(PauseTest, ASpentImageStepsRoundAndPlaysOnToItsLastFrameOnceMore) {
    gifDisplayer a;
    gifDisplayer b;
    giveFrames(a, {100, 100}, target.dc(), &window, 0);
    a.playMode.asStored = true;  // a file without the looping extension: played once
    a.playFromStart(0);
    giveFrames(b, {}, target.dc(), &window, 4);
    play({{100, Key::None, 1, -1},
          {300, Key::None, 1, -1},
          {310, Key::PauseOrResume, 1, -1},
          {320, Key::Step, 0, -1},
          {330, Key::PauseOrResume, 0, -1},
          {430, Key::None, 1, -1},
          {900, Key::None, 1, -1}},
         a, b);
    EXPECT_EQ(a.currentFrame, 1);
}

TEST_F(PauseTest, APausedImageStepsOntoAnUnbuiltFrameShowingTheLatestBuiltOne) {
    gifDisplayer a;
    gifDisplayer b;
    giveFrames(a, {100, 100, 100}, target.dc(), &window, 0, 0, 2, 2, {true, false, true});
    giveFrames(b, {}, target.dc(), &window, 4);  // no frames: never drawn, never stepped
    play({{10, Key::PauseOrResume, 0, -1},
          {20, Key::Step, 0, -1},
          {30, Key::Step, 2, -1},
          {40, Key::Step, 0, -1}},
         a, b);
    EXPECT_EQ(a.currentFrame, 0);
    EXPECT_EQ(b.currentFrame, 0);
}

// The pause after each tick, the thread's own loop run on the test's thread with the tick count
// driven by hand, each pause moving it on by the pause asked for.
class WakeTest : public testing::Test {
protected:
    void TearDown() override {
        if (animationPaused) pauseOrResumeAnimation();
        animationPause = plainPause_;
        animationSlots = {};
        useSteadyTickCount();
    }

    // The pauses of the first `ticks` ticks, with `beforeTick(k)` run before tick k.
    std::vector<int64_t> pauses(size_t ticks, const std::function<void(size_t)>& beforeTick = {}) {
        if (!animationMutex) animationMutex = std::make_unique<std::mutex>();
        std::vector<int64_t> asked;
        setTestTickCount(0);
        if (beforeTick) beforeTick(0);
        animationPause = [&](std::chrono::milliseconds pause) {
            if (asked.size() == ticks) return;  // the tick that found no displayer
            asked.push_back(pause.count());
            advanceTestTickCount(uint64_t(pause.count()));
            if (asked.size() == ticks) {
                animationSlots = {};
            } else if (beforeTick) {
                beforeTick(asked.size());
            }
        };
        animationThreadProc(nullptr);
        return asked;
    }

    // A displayer in `slot` whose file is played as stored.
    gifDisplayer& stored(int32_t slot, const std::vector<uint32_t>& delays,
                         std::optional<uint16_t> loopCount = 0) {
        gifDisplayer& displayer = *displayers_.emplace_back(std::make_unique<gifDisplayer>());
        giveFrames(displayer, delays, target_.dc(), &window_);
        displayer.playMode.asStored = true;
        displayer.loopCount = loopCount;
        displayer.playFromStart(0);
        animationSlots[size_t(slot)] = &displayer;
        return displayer;
    }

    WindowSurface target_{TARGET_WIDTH, TARGET_HEIGHT};
    RecordingWindow window_;
    std::vector<std::unique_ptr<gifDisplayer>> displayers_;
    const std::function<void(std::chrono::milliseconds)> plainPause_ = animationPause;
};

TEST_F(WakeTest, TheThreadWakesWhenTheNextFramePlayedAsStoredFallsDue) {
    // Due at 30, 45, 60, 90 (both), 120, 135, ...
    stored(0, {30, 30});
    stored(1, {45});
    EXPECT_EQ(pauses(6), (std::vector<int64_t>{30, 15, 15, 30, 30, 15}));
}

TEST_F(WakeTest, AtLeastEveryTickIntervalAndNeverSoonerThanTheShortestWait) {
    struct Case {
        const char* name;
        std::vector<uint32_t> delays;
        std::optional<uint16_t> loopCount;
        std::vector<int64_t> pauses;
    };
    const std::vector<Case> cases = {
        {"a long frame, redrawn every tick", {250, 250}, 0, {100, 100, 50, 100}},
        {"frames left at once", {0, 0, 0}, 0, {10, 10, 10}},
        {"a frame due within the shortest wait", {12, 12}, 0, {12, 12, 12}},
        {"spent after one play", {30, 30}, std::nullopt, {30, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        displayers_.clear();
        stored(0, c.delays, c.loopCount);
        EXPECT_EQ(pauses(c.pauses.size()), c.pauses);
    }
}

TEST_F(WakeTest, ImagesPlayedByDefaultOrPausedKeepTheTickInterval) {
    gifDisplayer& byDefault = *displayers_.emplace_back(std::make_unique<gifDisplayer>());
    giveFrames(byDefault, {30, 30}, target_.dc(), &window_);
    byDefault.playFromStart(0);
    animationSlots[0] = &byDefault;
    EXPECT_EQ(pauses(3), (std::vector<int64_t>{100, 100, 100}));

    animationSlots[0] = &byDefault;
    stored(1, {30, 30});
    EXPECT_EQ(pauses(3,
                     [](size_t k) {
                         if (k == 1) pauseOrResumeAnimation();
                     }),
              (std::vector<int64_t>{30, 100, 100}));
}

TEST(DrawCurrentFrame, CopiesTheWholeFrameAtItsPlaceAndScale) {
    WindowSurface target(TARGET_WIDTH, TARGET_HEIGHT);
    gifDisplayer displayer;
    giveFrames(displayer, {100}, target.dc(), nullptr, 1, 1, 6, 3);
    displayer.screenWidth = 3;
    displayer.screenHeight = 1;
    displayer.scale = 2;  // the 6 x 3 surface shows as 3 x 1 pixels at scale 2: 6 x 2 copied

    displayer.drawCurrentFrame();

    for (int64_t y = 0; y < TARGET_HEIGHT; ++y) {
        for (int64_t x = 0; x < TARGET_WIDTH; ++x) {
            const bool inside = x >= 1 && x < 7 && y >= 1 && y < 3;
            EXPECT_EQ(frameShownAt(target.dc(), x, y), inside ? 0 : -1) << x << "," << y;
        }
    }
}

TEST(DrawCurrentFrame, AFramelessDisplayerDrawsAndPostsNothing) {
    WindowSurface target(TARGET_WIDTH, TARGET_HEIGHT);
    RecordingWindow window;
    gifDisplayer displayer;
    giveFrames(displayer, {}, target.dc(), &window);
    setTestTickCount(1'000'000);

    displayer.drawCurrentFrame();

    EXPECT_EQ(frameShownAt(target.dc()), -1);
    EXPECT_EQ(window.paints, 0);
    EXPECT_EQ(displayer.lastFrameTick, 0u);
    useSteadyTickCount();
}

// ---- Closing ----------------------------------------------------------------------------------

TEST(Close, ReleasesSurfacesAndFramesButKeepsTheAnimationState) {
    WindowSurface target(TARGET_WIDTH, TARGET_HEIGHT);
    RecordingWindow window;
    gifDisplayer displayer;
    giveFrames(displayer, {40, 60}, target.dc(), &window);
    displayer.backdropBitmap = createBitmap(2, 2);
    displayer.backdropDc = createMemoryDc();
    displayer.backdropSavedObject =
        selectObject(displayer.backdropDc.get(), displayer.backdropBitmap.get());
    displayer.graphicControls.emplace_back();
    displayer.currentFrame = 1;
    displayer.lastFrameTick = 77;
    const int32_t slot = displayer.slotIndex;

    for (int round = 0; round < 2; ++round) {  // never started, then closed again
        displayer.close();
        for (size_t i = 0; i < gifDisplayer::FRAME_SLOTS; ++i) {
            EXPECT_FALSE(displayer.frameDcs[i] || displayer.frameBitmaps[i]) << i;
            EXPECT_EQ(displayer.frameSavedObjects[i], nullptr) << i;
        }
        EXPECT_FALSE(displayer.backdropDc || displayer.backdropBitmap);
        EXPECT_EQ(displayer.backdropSavedObject, nullptr);
        EXPECT_TRUE(displayer.graphicControls.empty());
        EXPECT_EQ(displayer.targetDc, nullptr);
        EXPECT_EQ(displayer.window, nullptr);
        EXPECT_EQ(displayer.frameCount, 2);
        EXPECT_EQ(displayer.currentFrame, 1);
        EXPECT_EQ(displayer.frameDelays[1], 60u);
        EXPECT_EQ(displayer.lastFrameTick, 77u);
        EXPECT_EQ(displayer.slotIndex, slot);
    }
}

// ---- The animation thread ---------------------------------------------------------------------

// Polls `condition` until it holds, for at most ten seconds, so that a fault fails the test
// instead of hanging it.
bool eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool threadRunning() {
    const std::lock_guard lock(*animationMutex);
    return animationThread.has_value();
}

// Reads the target between two ticks: a tick holds the lock for its whole walk.
int frameShownBetweenTicks(DeviceContext* target, int64_t x = 0, int64_t y = 0) {
    const std::lock_guard lock(*animationMutex);
    return frameShownAt(target, x, y);
}

// Whether a thread other than the caller could take animationMutex now. A held lock refuses
// every try; a free one may refuse a few, spuriously.
bool lockFreeForAnotherThread() {
    return std::async(std::launch::async,
                      [] {
                          for (int tries = 0; tries < 1000; ++tries) {
                              if (animationMutex->try_lock()) {
                                  animationMutex->unlock();
                                  return true;
                              }
                          }
                          return false;
                      })
        .get();
}

// A window whose paint message, posted in the middle of a walk, runs `onPost` there first.
class WalkWindow : public PlatformWindow {
public:
    void postPaintMessage() override {
        if (onPost) onPost();
    }
    std::function<void()> onPost;
};

class AnimationThreadTest : public testing::Test {
protected:
    // Each test ends with no thread left, so the next one starts from the idle scheduler.
    void TearDown() override {
        for (auto& displayer : displayers_) displayer->close();
        waitForAnimationThreads();
        animationPause = plainPause_;
        useSteadyTickCount();
    }

    // A displayer in `slot` with a short tick, drawing on target_ and posting to window_.
    gifDisplayer& addDisplayer(int32_t slot, const std::vector<uint32_t>& delays, int64_t x = 0,
                               uint8_t tickInterval = 2) {
        auto& displayer = *displayers_.emplace_back(std::make_unique<gifDisplayer>());
        giveFrames(displayer, delays, target_.dc(), &window_, x);
        displayer.slotIndex = slot;
        displayer.tickInterval = tickInterval;
        return displayer;
    }

    WindowSurface target_{TARGET_WIDTH, TARGET_HEIGHT};
    RecordingWindow window_;
    WalkWindow walkWindow_;
    std::vector<std::unique_ptr<gifDisplayer>> displayers_;
    const std::function<void(std::chrono::milliseconds)> plainPause_ = animationPause;
};

// What the thread shows at its first pause: a new thread ticks before it first pauses, and it
// pauses without the lock, so the main thread never waits for a pausing thread.
TEST_F(AnimationThreadTest, ANewThreadTicksAtOnceAndPausesWithoutTheLock) {
    struct FirstPause {
        bool frameShown;
        bool lockFree;
    };
    struct Watch {
        bool paused = false;  // the animation thread's own
        std::promise<FirstPause> firstPause;
    };
    const auto watch = std::make_shared<Watch>();
    animationPause = [watch, this](std::chrono::milliseconds interval) {
        if (!watch->paused) {
            watch->paused = true;
            watch->firstPause.set_value(
                {frameShownAt(target_.dc()) == 0, lockFreeForAnotherThread()});
        }
        std::this_thread::sleep_for(interval);
    };
    std::future<FirstPause> seen = watch->firstPause.get_future();
    addDisplayer(0, {100000}).startAnimation();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const FirstPause pause = seen.get();
    EXPECT_TRUE(pause.frameShown) << "the first frame is copied before the first pause";
    EXPECT_TRUE(pause.lockFree) << "the lock is held while the thread pauses";
}

// A close while a walk is under way waits for the walk: the displayer is taken out of the table
// first, and its surfaces are released only then, so the walk still draws it whole. The walk is
// held in another displayer's paint message for at most a fifth of a second, or until the
// closing displayer's surfaces are released.
TEST_F(AnimationThreadTest, CloseReleasesNothingWhileAWalkIsUnderWay) {
    gifDisplayer& closing = addDisplayer(6, {100000}, 4);
    gifDisplayer& holder = addDisplayer(5, {0});  // posts a paint message every tick
    holder.window = &walkWindow_;
    struct Walk {
        bool holding = false;  // the animation thread's own
        std::promise<void> held;
        bool surfacesReleasedDuringIt = false;
    };
    const auto walk = std::make_shared<Walk>();
    const uint64_t bytes = closing.surfaceBudget.bytesInUse();
    walkWindow_.onPost = [walk, bytes, &closing, this] {
        if (walk->holding) return;
        walk->holding = true;
        fillRect(target_.dc(), {4, 0, 6, 2}, createSolidBrush(0));  // what earlier walks drew
        walk->held.set_value();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (closing.surfaceBudget.bytesInUse() == bytes &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        walk->surfacesReleasedDuringIt = closing.surfaceBudget.bytesInUse() != bytes;
    };
    closing.startAnimation();
    holder.startAnimation();
    ASSERT_EQ(walk->held.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);

    closing.close();

    EXPECT_FALSE(walk->surfacesReleasedDuringIt);
    EXPECT_EQ(frameShownBetweenTicks(target_.dc(), 4), 0) << "the walk drew the closing image";
    EXPECT_EQ(closing.surfaceBudget.bytesInUse(), 0u);
}

TEST_F(AnimationThreadTest, EndsAfterTheLastCloseAndARestartPlaysFromFrameZero) {
    setTestTickCount(5000);
    gifDisplayer& displayer = addDisplayer(0, {1000, 1000});
    displayer.startAnimation();
    ASSERT_TRUE(eventually([&] { return frameShownBetweenTicks(target_.dc()) == 0; }));
    EXPECT_EQ(displayer.lastFrameTick, 5000u);
    EXPECT_TRUE(threadRunning());

    advanceTestTickCount(1000);
    ASSERT_TRUE(eventually([&] { return frameShownBetweenTicks(target_.dc()) == 1; }));

    displayer.close();
    EXPECT_EQ(animationSlots[0], nullptr);
    waitForAnimationThreads();
    EXPECT_FALSE(threadRunning());

    giveFrames(displayer, {1000, 1000}, target_.dc(), &window_);
    displayer.startAnimation();
    EXPECT_EQ(animationSlots[0], &displayer);
    EXPECT_TRUE(threadRunning());
    EXPECT_EQ(displayer.lastFrameTick, 6000u);
    ASSERT_TRUE(eventually([&] { return frameShownBetweenTicks(target_.dc()) == 0; }));
}

TEST_F(AnimationThreadTest, OverlappingImagesAreDrawnInSlotOrder) {
    // The lower image leaves its frame 0 at once and stays on frame 1; the higher one, one
    // pixel to the right, stays on frame 0.
    gifDisplayer& lower = addDisplayer(3, {0, 100000});
    gifDisplayer& higher = addDisplayer(4, {100000}, 1);
    higher.startAnimation();  // started first, drawn last
    lower.startAnimation();
    ASSERT_TRUE(eventually([&] { return frameShownBetweenTicks(target_.dc(), 0) == 1; }));
    EXPECT_EQ(frameShownBetweenTicks(target_.dc(), 1), 0) << "the higher slot is over the lower";
    EXPECT_EQ(frameShownBetweenTicks(target_.dc(), 2), 0);
}

// Ticks the thread makes in `wait`, counted by the paints of displayers whose frames have delay
// 0 and so advance on every tick.
int paintsDuring(RecordingWindow& window, std::chrono::milliseconds wait) {
    const int before = window.paints;
    std::this_thread::sleep_for(wait);
    return window.paints - before;
}

TEST_F(AnimationThreadTest, SleepsTheIntervalOfTheHighestRegisteredSlot) {
    // Slot 1 ticks every 1 ms, slot 2 every 100 ms; the thread follows slot 2. Each tick posts
    // two paints (one per displayer). Half a second holds at most 6 ticks of 100 ms, where the
    // 1 ms interval would give hundreds.
    addDisplayer(1, {0}, 0, 1).startAnimation();
    gifDisplayer& slow = addDisplayer(2, {0}, 0, 100);
    slow.startAnimation();
    EXPECT_LE(paintsDuring(window_, std::chrono::milliseconds(500)), 2 * 7);

    slow.close();  // now the 1 ms displayer is the highest
    EXPECT_GE(paintsDuring(window_, std::chrono::milliseconds(500)), 20);
}

TEST_F(AnimationThreadTest, ADisplayerWithoutATableSlotIsNeverRegistered) {
    gifDisplayer& outside = addDisplayer(ANIMATION_SLOTS, {10});
    gifDisplayer& neighbour = addDisplayer(ANIMATION_SLOTS - 1, {10});
    neighbour.startAnimation();
    outside.startAnimation();
    outside.close();
    EXPECT_EQ(animationSlots[ANIMATION_SLOTS - 1], &neighbour);
    for (int32_t k = 0; k < ANIMATION_SLOTS - 1; ++k) EXPECT_EQ(animationSlots[k], nullptr) << k;
}

}  // namespace

// The thread's sleep ends at once while nothing is left to play, so that once the last displayer
// is closed the thread makes its last tick and ends without waiting out its interval (the
// program's end waits for it); while a displayer plays it lasts its whole interval again.
TEST_F(AnimationThreadTest, ASleepEndsAtOnceOnlyWhileNothingIsLeftToPlay) {
    gifDisplayer& displayer = addDisplayer(0, {1000}, 0, 255);
    displayer.startAnimation();
    displayer.close();
    waitForAnimationThreads();
    // Whether a sleep of an hour, begun on another thread, has ended within `wait`.
    const auto anHourEndsWithin = [this](std::chrono::milliseconds wait) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread([ended, pause = plainPause_] {
            pause(std::chrono::hours(1));
            *ended = true;
        }).detach();
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!*ended && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ended->load();
    };
    EXPECT_TRUE(anHourEndsWithin(std::chrono::seconds(10))) << "with nothing left to play";

    giveFrames(displayer, {1000}, target_.dc(), &window_);
    displayer.startAnimation();
    EXPECT_FALSE(anHourEndsWithin(std::chrono::milliseconds(50))) << "while an image plays";
}
