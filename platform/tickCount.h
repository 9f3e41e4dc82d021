// The millisecond tick: milliseconds since an arbitrary start, as an unsigned 32-bit count that
// wraps at 2^32 (about every 49.7 days). Differences of two readings taken in unsigned 32-bit
// arithmetic stay right across the wrap.
//
// Tests drive it by hand: once a test count is set, every reading returns it until it is moved
// on or the steady clock is restored.
#pragma once

#include <cstdint>

uint32_t getTickCount();

// Readings return `tick` from now on, on every thread.
void setTestTickCount(uint32_t tick);
// Moves the test count on by `milliseconds`, wrapping at 2^32.
void advanceTestTickCount(uint64_t milliseconds);
// Readings follow the steady clock again.
void useSteadyTickCount();
