// An owned, zero-initialised heap block of bytes. Large blocks come straight from the system as
// untouched zero pages, so a block that is mostly unused costs address space, not memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class ByteBuffer {
public:
    ByteBuffer() = default;

    // A zero-filled block of `size` bytes followed by `slack` more that may be written but are
    // not part of it; empty when the memory cannot be had.
    static ByteBuffer zeroed(size_t size, size_t slack = 0) {
        ByteBuffer buffer;
        const size_t total = size + slack;
        buffer.bytes_.reset(static_cast<uint8_t*>(std::calloc(total == 0 ? 1 : total, 1)));
        if (buffer.bytes_) buffer.size_ = size;
        return buffer;
    }

    explicit operator bool() const { return bytes_ != nullptr; }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

    // Narrows the block as its owner sees it; the memory stays allocated until the block is freed.
    void shrinkTo(size_t size) {
        if (size < size_) size_ = size;
    }

private:
    struct Free {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<uint8_t, Free> bytes_;
    size_t size_ = 0;
};
