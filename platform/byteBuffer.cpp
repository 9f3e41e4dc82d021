#include "platform/byteBuffer.h"

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstring>

namespace {

bool everyBlock(size_t) {
    return true;
}

std::atomic<ByteBlockGate> byteBlockGate = everyBlock;

bool mayBeHad(size_t length) {
    return byteBlockGate.load(std::memory_order_relaxed)(length);
}

// A heap block of `length` bytes (at least one), zero when `zero`; null when it cannot be had.
uint8_t* allocate(size_t length, bool zero) {
    if (!mayBeHad(length)) return nullptr;
    const size_t bytes = length > 0 ? length : 1;
    return static_cast<uint8_t*>(zero ? std::calloc(bytes, 1) : std::malloc(bytes));
}

}  // namespace

ByteBlockGate setByteBlockGate(ByteBlockGate gate) {
    return byteBlockGate.exchange(gate != nullptr ? gate : everyBlock);
}

ByteBuffer::ByteBuffer(uint8_t* bytes, size_t size, size_t slack)
    : bytes_(bytes),
      size_(bytes ? size : 0),
      slack_(bytes ? slack : 0),
      length_(bytes ? size + slack : 0) {}

ByteBuffer ByteBuffer::zeroed(size_t size, size_t slack) {
    return {allocate(size + slack, true), size, slack};
}

ByteBuffer ByteBuffer::forWriting(size_t size, size_t slack) {
    return {allocate(size + slack, false), size, slack};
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
