#include "platform/tickCount.h"

#include <atomic>
#include <chrono>

namespace {

// Kept apart so that a reading while a test moves the count on sees either value, never a mix.
std::atomic<bool> testCountSet{false};
std::atomic<uint32_t> testCount{0};

uint32_t steadyTickCount() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart);
    return static_cast<uint32_t>(static_cast<uint64_t>(milliseconds.count()));
}

}  // namespace

uint32_t getTickCount() {
    return testCountSet.load() ? testCount.load() : steadyTickCount();
}

void setTestTickCount(uint32_t tick) {
    testCount.store(tick);
    testCountSet.store(true);
}

void advanceTestTickCount(uint64_t milliseconds) {
    testCount.fetch_add(static_cast<uint32_t>(milliseconds));
}

void useSteadyTickCount() {
    testCountSet.store(false);
}
