#include "platform/heapTuning.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

#include "platform/addressSanitizer.h"

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t PAGE = size_t{4} << 10;

size_t roundUp(size_t length, size_t unit) {
    return (length + unit - 1) / unit * unit;
}

}  // namespace

void tuneHeapOnce() {
    [[maybe_unused]] static const bool tuned = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_TOP_PAD, 0);
        return true;
    }();
}

bool takesHugePages([[maybe_unused]] size_t length) {
#if defined(TESSAVIEW_ADDRESS_SANITIZER)
    return false;
#else
    return length >= HUGE_PAGE / 2;
#endif
}

namespace {

// Tuned as the program starts as well, before the heap first grows: room the untuned heap kept at
// its top would be cleared by the first calloc that takes it.
[[maybe_unused]] const bool tunedAtStart = (tuneHeapOnce(), true);

}  // namespace

HugePageBlock allocateInHugePages(size_t length) {
    const size_t lastHugePage = length % HUGE_PAGE;
    const size_t whole = lastHugePage == 0 || lastHugePage >= HUGE_PAGE / 2
                             ? roundUp(length, HUGE_PAGE)
                             : roundUp(length, PAGE);
    void* const heapBlock = std::malloc(whole + HUGE_PAGE);
    if (heapBlock == nullptr) return {};
    auto* const bytes =
        reinterpret_cast<uint8_t*>(roundUp(reinterpret_cast<uintptr_t>(heapBlock), HUGE_PAGE));
    madvise(bytes, whole, MADV_HUGEPAGE);
    return {bytes, heapBlock};
}
