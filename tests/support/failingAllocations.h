// Allocation failure on demand: a test program linked with this replaces the global operator new,
// which every standard container goes through, and gates the decoder's byte blocks; while a
// FailingAllocations lives on a thread, allocations there fail as if the memory could not be had
// (std::bad_alloc, null from the nothrow forms, or no block). Growing a byte block in place is
// not covered.
#pragma once

#include <cstddef>
#include <cstdint>

class FailingAllocations {
public:
    // Every allocation of at least `bytes` bytes fails.
    static FailingAllocations ofAtLeast(size_t bytes);
    // Only the allocation `index` (counted from 0) from now on fails; the others succeed.
    static FailingAllocations onlyAllocation(size_t index);
    // Nothing fails; allocationsSeen() counts.
    static FailingAllocations none();
    // Nothing fails on this thread; every allocation of exactly `bytes` bytes on the threads that
    // have no rule of their own fails, and is not counted.
    static FailingAllocations onOtherThreadsOfSize(size_t bytes);

    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Allocations asked for on this thread while this lives, failed ones included.
    size_t allocationsSeen() const;
    // Whether one of them failed.
    bool anyFailed() const;

private:
    FailingAllocations(size_t fromBytes, size_t onlyIndex, size_t otherThreadsSize = SIZE_MAX);
};
