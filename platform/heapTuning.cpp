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

uint8_t* allocateInHugePages(size_t length) {
    const size_t lastHugePage = length % HUGE_PAGE;
    const size_t whole = lastHugePage == 0 || lastHugePage >= HUGE_PAGE / 2
                             ? roundUp(length, HUGE_PAGE)
                             : roundUp(length, PAGE);
    // posix_memalign, since aligned_alloc asks for a length of whole alignments.
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, whole) != 0) return nullptr;
    madvise(block, whole, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(block);
}
