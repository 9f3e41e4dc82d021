// Work another thread hands to the main thread runs there while its caller waits; work whose
// caller stopped waiting before the main thread took it never runs, since what it uses may be
// gone by then.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "app/mainThread.h"

namespace {

// Runs the main thread's events until `done` holds, for at most ten seconds.
template <typename Done>
bool runEventsUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(MainThread, HandedOverWorkRunsThereWhileItsCallerWaits) {
    std::atomic<bool> ranOnMainThread = false;
    std::atomic<bool> returned = false;
    bool ranToItsEnd = false;
    std::jthread caller([&] {
        ranToItsEnd = runOnMainThread([&] { ranOnMainThread = onMainThread(); }, {});
        returned = true;
    });
    ASSERT_TRUE(runEventsUntil([&] { return returned.load(); })) << "the work never ran";
    caller.join();
    EXPECT_TRUE(ranToItsEnd);
    EXPECT_TRUE(ranOnMainThread);
}

TEST(MainThread, WorkWhoseCallerStoppedBeforeItBeganNeverRuns) {
    std::stop_source stop;
    stop.request_stop();
    std::atomic<bool> ran = false;
    bool ranToItsEnd = true;
    std::jthread([&] {
        ranToItsEnd = runOnMainThread([&] { ran = true; }, stop.get_token());
    }).join();
    EXPECT_FALSE(ranToItsEnd);
    // The hand-over's event is still delivered; it must find its caller gone and do nothing.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
