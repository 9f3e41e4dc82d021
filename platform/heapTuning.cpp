#include "platform/heapTuning.h"

#include <malloc.h>
#include <sys/mman.h>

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
    return length >= HUGE_PAGE - HUGE_PAGE / 16;
#endif
}

size_t hugePageMappingLength(size_t length) {
    const size_t huge = roundUp(length, HUGE_PAGE);
    return huge - length <= length / 16 ? huge : roundUp(length, PAGE);
}

uint8_t* mapHugePageBlock(size_t length) {
    const size_t mapped = hugePageMappingLength(length);
    // Mapped with a huge page to spare, then cut to the first boundary within it.
    void* raw = mmap(nullptr, mapped + HUGE_PAGE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* const start = static_cast<uint8_t*>(raw);
    const size_t head =
        roundUp(reinterpret_cast<uintptr_t>(start), HUGE_PAGE) - reinterpret_cast<uintptr_t>(start);
    if (head > 0) munmap(start, head);
    munmap(start + head + mapped, HUGE_PAGE - head);
    madvise(start + head, mapped, MADV_HUGEPAGE);
    return start + head;
}
