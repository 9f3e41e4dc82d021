#include "platform/byteBuffer.h"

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

}  // namespace

ByteBlockGate setByteBlockGate(ByteBlockGate gate) {
    return byteBlockGate.exchange(gate != nullptr ? gate : everyBlock);
}

ByteBuffer::ByteBuffer(uint8_t* bytes, size_t size, size_t slack)
    : bytes_(bytes), size_(bytes ? size : 0), slack_(bytes ? slack : 0) {}

ByteBuffer ByteBuffer::zeroed(size_t size, size_t slack) {
    const size_t length = size + slack;
    if (!mayBeHad(length)) return {};
    return {static_cast<uint8_t*>(std::calloc(length > 0 ? length : 1, 1)), size, slack};
}

ByteBuffer ByteBuffer::forWriting(size_t size, size_t slack) {
    const size_t length = size + slack;
    if (!mayBeHad(length)) return {};
    return {static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1)), size, slack};
}

bool ByteBuffer::resizeTo(size_t length) {
    void* resized = std::realloc(bytes_.get(), length > 0 ? length : 1);
    if (resized == nullptr) return false;
    static_cast<void>(bytes_.release());
    bytes_.reset(static_cast<uint8_t*>(resized));
    return true;
}

bool ByteBuffer::grow(size_t size) {
    if (size <= size_) return true;
    const size_t oldLength = size_ + slack_;
    const size_t length = size + slack_;
    if (!mayBeHad(length) || !resizeTo(length)) return false;
    std::memset(bytes_.get() + oldLength, 0, length - oldLength);
    size_ = size;
    return true;
}

void ByteBuffer::shrinkTo(size_t size) {
    if (!bytes_ || size > size_) return;
    // Shrinking in place cannot fail with glibc's allocator; should it fail, the block keeps its
    // length, which still holds `size` bytes.
    resizeTo(size);
    size_ = size;
    slack_ = 0;
}
