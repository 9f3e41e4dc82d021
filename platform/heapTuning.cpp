#include "platform/heapTuning.h"

#if defined(TESSAVIEW_MIMALLOC)
#include <mimalloc.h>

namespace {

// Run by the dynamic loader before any library is initialized, and so before the first block is
// allocated: mimalloc reads its options once, as it makes its first memory, and huge pages asked
// for later would serve only the memory it maps after that.
void useHugePages() {
    mi_option_enable(mi_option_large_os_pages);
}

[[gnu::section(".preinit_array"), gnu::used]] constexpr void (*useHugePagesFirst)() = useHugePages;

}  // namespace

void tuneHeap() {
    useHugePages();
}
#else
void tuneHeap() {}
#endif
