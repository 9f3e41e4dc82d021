#include "platform/heapTuning.h"

#include <malloc.h>

void tuneHeapOnce() {
    [[maybe_unused]] static const bool tuned = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_TOP_PAD, 0);
        return true;
    }();
}

namespace {

// Tuned as the program starts as well, before the heap first grows: room the untuned heap kept at
// its top would be cleared by the first calloc that takes it.
[[maybe_unused]] const bool tunedAtStart = (tuneHeapOnce(), true);

}  // namespace
