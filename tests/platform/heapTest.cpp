// The heap the program's blocks come from.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/byteBuffer.h"

#if defined(TESSAVIEW_MIMALLOC)
#include <mimalloc.h>

// Linked in place of the C library's malloc, mimalloc serves calloc and malloc, and so every byte
// buffer, and not only its own entry points.
TEST(Heap, MallocIsMimallocs) {
    void* block = std::calloc(100, 1);
    EXPECT_TRUE(mi_is_in_heap_region(block));
    std::free(block);
    const ByteBuffer buffer = ByteBuffer::zeroed(1 << 20);
    EXPECT_TRUE(mi_is_in_heap_region(buffer.data()));
}
#endif
