/*
 * Every replaced operator new and the gate of the byte blocks ask shouldFail, which follows the
 * rule of the calling thread or, where there is none, the size set for the other threads. A
 * FailingAllocations holds nothing itself: its constructor fills in the thread's rule and installs
 * the gate, and its destructor undoes both. It must therefore be queried and destroyed on the
 * thread that made it.
 */
#include "tests/support/failingAllocations.h"

#include "platform/byteBuffer.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Switches a condition off: as a size it is more than a real request asks for, as an index more
// than the count reaches.
constexpr size_t NEVER = std::numeric_limits<size_t>::max();

// The rule of the FailingAllocations alive on this thread; at most one is.
struct Rule {
    bool active = false;
    size_t fromBytes = NEVER;
    size_t onlyIndex = NEVER;
    size_t seen = 0;
    bool failed = false;
};

thread_local Rule rule;
ByteBlockGate gateBefore = nullptr;
// The size of the allocations that fail on the threads without a rule of their own.
std::atomic<size_t> otherThreadsFailingSize = NEVER;

// Whether this allocation is to fail, counting it on a thread with a rule.
bool shouldFail(size_t bytes) {
    // Relaxed order is enough, since no other data is published through this number.
    if (!rule.active) return bytes == otherThreadsFailingSize.load(std::memory_order_relaxed);
    // Compared before counting, so index 0 is the next allocation. With onlyIndex 2, two succeed,
    // the third fails and the fourth succeeds again.
    const bool fails = bytes >= rule.fromBytes || rule.seen == rule.onlyIndex;
    ++rule.seen;
    rule.failed = rule.failed || fails;
    return fails;
}

// The gate asks the opposite question, hence the negation. Byte blocks are counted together with
// the allocations of operator new.
bool blockMayBeHad(size_t length) {
    return !shouldFail(length);
}

void* allocate(size_t bytes, size_t alignment) noexcept {
    if (shouldFail(bytes)) return nullptr;
    // malloc(0) may return null, which allocateOrThrow would take for a failure.
    if (bytes == 0) bytes = 1;
    // The forms without an alignment pass 0 and so end up here.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc asks: 100 bytes at 64
    // become 128.
    return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(size_t bytes, size_t alignment) {
    void* block = allocate(bytes, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

FailingAllocations::FailingAllocations(size_t fromBytes, size_t onlyIndex,
                                       size_t otherThreadsSize) {
    rule = {true, fromBytes, onlyIndex, 0, false};
    otherThreadsFailingSize = otherThreadsSize;
    gateBefore = setByteBlockGate(blockMayBeHad);
}

FailingAllocations FailingAllocations::ofAtLeast(size_t bytes) {
    return FailingAllocations(bytes, NEVER);
}

FailingAllocations FailingAllocations::onlyAllocation(size_t index) {
    return FailingAllocations(NEVER, index);
}

FailingAllocations FailingAllocations::none() {
    return FailingAllocations(NEVER, NEVER);
}

FailingAllocations FailingAllocations::onOtherThreadsOfSize(size_t bytes) {
    // The rule is active though it fails nothing, which exempts this thread from the size given
    // for the others.
    return FailingAllocations(NEVER, NEVER, bytes);
}

FailingAllocations::~FailingAllocations() {
    setByteBlockGate(gateBefore);
    otherThreadsFailingSize = NEVER;
    rule = {};
}

size_t FailingAllocations::allocationsSeen() const {
    return rule.seen;
}

bool FailingAllocations::anyFailed() const {
    return rule.failed;
}

void* operator new(size_t bytes) {
    return allocateOrThrow(bytes, 0);
}
void* operator new[](size_t bytes) {
    return allocateOrThrow(bytes, 0);
}
void* operator new(size_t bytes, std::align_val_t alignment) {
    return allocateOrThrow(bytes, static_cast<size_t>(alignment));
}
void* operator new[](size_t bytes, std::align_val_t alignment) {
    return allocateOrThrow(bytes, static_cast<size_t>(alignment));
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return allocate(bytes, 0);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return allocate(bytes, 0);
}
void* operator new(size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(bytes, static_cast<size_t>(alignment));
}
void* operator new[](size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(bytes, static_cast<size_t>(alignment));
}

// malloc and aligned_alloc blocks are both released by free, so all the forms below can ignore
// size and alignment.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
