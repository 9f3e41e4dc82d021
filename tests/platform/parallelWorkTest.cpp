// Work spread over the cores: a worker for every core of the process's affinity mask besides the
// thread that hands the work out, and no more.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "platform/parallelWork.h"

namespace {

// Holds the process to its first `cores` cores; false when it cannot.
bool narrowTo(int cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cores; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &narrowed);
            ++kept;
        }
    }
    return sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
}

// The most pieces and tasks that ran at once, with the process held to its first `cores` cores
// before any work was spread.
int mostAtOnceOn(int cores) {
    if (!narrowTo(cores)) return -1;
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    const auto work = [&] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
    };
    forEachPiece(64, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) work();
    });
    TaskGroup group;
    for (int i = 0; i < 64; ++i) group.run(work);
    group.wait();
    return most.load();
}

// The threads that ran the pieces of a loop handed out on `cores` cores while a task handed out
// before it held a worker, as a decode ahead does while the frames are drawn.
size_t threadsBesideAHeldWorkerOn(int cores) {
    if (!narrowTo(cores)) return 0;
    std::latch taskBegun{1};
    std::latch loopDone{1};
    TaskGroup group;
    group.run([&] {
        taskBegun.count_down();
        loopDone.wait();
    });
    taskBegun.wait();
    std::mutex lock;
    std::set<std::thread::id> threads;
    forEachPiece(64, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            {
                std::lock_guard guard(lock);
                threads.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    loopDone.count_down();
    group.wait();
    return threads.size();
}

// Each runs in a process of its own, so that the work is first spread there, after the narrowing.
class ParallelWorkDeathTest : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        if (CPU_COUNT(&set) < 3) GTEST_SKIP() << "needs at least 3 cores to narrow to 2";
    }
};

TEST_F(ParallelWorkDeathTest, RunsNoMoreAtOnceThanACoreEachAndTheCaller) {
    EXPECT_EXIT(std::exit(mostAtOnceOn(2) <= 3 ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(ParallelWorkDeathTest, ALoopGetsAWorkerWhileATaskHoldsAnother) {
    EXPECT_EXIT(std::exit(threadsBesideAHeldWorkerOn(2) >= 2 ? 0 : 1), testing::ExitedWithCode(0),
                "");
}

}  // namespace
