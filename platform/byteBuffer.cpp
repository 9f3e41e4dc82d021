#include "platform/byteBuffer.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TESSAVIEW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSAVIEW_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

bool everyBlock(size_t) {
    return true;
}

std::atomic<ByteBlockGate> byteBlockGate = everyBlock;

bool mayBeHad(size_t length) {
    return byteBlockGate.load(std::memory_order_relaxed)(length);
}

// Zero blocks of this many bytes or more are fresh pages mapped from the system, which cost
// nothing until written: a raster's buffer spans the decoder's capacity however little of the
// buffer the raster fills, and the allocator's calloc clears memory it already holds, which would
// make all of that resident. Smaller ones come from calloc: a mapping costs two system calls and
// a fault more than a heap block, which over the many small rasters after one of a few hundred
// kilobytes (gifplayer-muybridge.gif: 62 after one of 137 KiB) took more than their decodes, and
// what the rasters of a file then hold past themselves is under MAX_FRAMES such blocks, 32 MiB.
// Under AddressSanitizer they all come from its calloc, which maps large blocks the same way and
// sees every byte of them.
#if defined(TESSAVIEW_ADDRESS_SANITIZER)
constexpr size_t MAPPED_FROM = SIZE_MAX;
#else
constexpr size_t MAPPED_FROM = 256 << 10;
#endif

// A block of `length` bytes (at least one), zero when `zero`; null when it cannot be had.
uint8_t* allocate(size_t length, bool zero) {
    if (!mayBeHad(length)) return nullptr;
    const size_t bytes = length > 0 ? length : 1;
    if (zero && bytes >= MAPPED_FROM) {
        void* mapped =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
    }
    return static_cast<uint8_t*>(zero ? std::calloc(bytes, 1) : std::malloc(bytes));
}

bool isMapped(size_t length, bool zero) {
    return zero && std::max<size_t>(length, 1) >= MAPPED_FROM;
}

}  // namespace

ByteBlockGate setByteBlockGate(ByteBlockGate gate) {
    return byteBlockGate.exchange(gate != nullptr ? gate : everyBlock);
}

void ByteBlockRelease::operator()(uint8_t* bytes) const {
    if (mappedLength > 0) {
        munmap(bytes, mappedLength);
    } else {
        std::free(bytes);
    }
}

ByteBuffer::ByteBuffer(uint8_t* bytes, size_t size, size_t slack, bool mapped)
    : bytes_(bytes, ByteBlockRelease{mapped && bytes ? std::max<size_t>(size + slack, 1) : 0}),
      size_(bytes ? size : 0),
      slack_(bytes ? slack : 0),
      length_(bytes ? size + slack : 0) {}

ByteBuffer ByteBuffer::zeroed(size_t size, size_t slack) {
    return {allocate(size + slack, true), size, slack, isMapped(size + slack, true)};
}

ByteBuffer ByteBuffer::forWriting(size_t size, size_t slack) {
    return {allocate(size + slack, false), size, slack, false};
}

bool ByteBuffer::grow(size_t size, size_t keep) {
    if (size <= size_) return true;
    ByteBuffer larger = zeroed(size, slack_);
    if (!larger) return false;
    std::memcpy(larger.data(), data(), keep);
    *this = std::move(larger);
    return true;
}

void ByteBuffer::shrinkTo(size_t size) {
    if (!bytes_ || size > size_) return;
    // The heap block keeps its length, so that narrowing moves nothing; AddressSanitizer is told
    // that the bytes past the new end are not to be touched.
    ASAN_POISON_MEMORY_REGION(data() + size, length_ - size);
    size_ = size;
    slack_ = 0;
}
