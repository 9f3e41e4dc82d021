// Work spread over the cores: no more of it runs at once than the process has cores to run on.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/parallelWork.h"

namespace {

// The most pieces and tasks that ran at once, with the process held to its first `cores` cores
// before any work was spread.
int mostAtOnceOn(int cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cores; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &narrowed);
            ++kept;
        }
    }
    if (sched_setaffinity(0, sizeof narrowed, &narrowed) != 0) return -1;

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

// Run in a process of its own, so that the work is first spread there, after the narrowing.
TEST(ParallelWorkDeathTest, RunsNoMoreAtOnceThanTheProcessHasCores) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    if (CPU_COUNT(&set) < 3) GTEST_SKIP() << "needs at least 3 cores to narrow to 2";
    EXPECT_EXIT(std::exit(mostAtOnceOn(2) <= 2 ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
