// An owned, zero-initialised block of bytes that can grow in place.
//
// Large blocks are mapped straight from the system: their pages stay untouched zero pages until
// written, and growing one moves its pages rather than copying them. On this platform the first
// touch of a page is the dominant cost of filling fresh memory, so a decoder that grows its
// output repeatedly must neither copy nor touch anything twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Gives a block back the way it was obtained.
struct ByteBlockRelease {
    size_t mappedLength = 0;  // 0: the block came from the heap
    void operator()(uint8_t* bytes) const;
};

class ByteBuffer {
public:
    ByteBuffer() = default;

    // A zero-filled block of `size` bytes followed by `slack` more that may be written but are
    // not part of it; empty when the memory cannot be had.
    static ByteBuffer zeroed(size_t size, size_t slack = 0);

    // Enlarges the block to `size` bytes (plus the same slack), keeping its content; the new
    // bytes are zero. Returns false, leaving the block as it was, when the memory cannot be had.
    bool grow(size_t size);
    // Narrows the block as its owner sees it, giving back what lies beyond where possible.
    void shrinkTo(size_t size);

    explicit operator bool() const { return bytes_ != nullptr; }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    using Release = ByteBlockRelease;
    using Block = std::unique_ptr<uint8_t, Release>;
    static Block allocate(size_t length);

    Block bytes_;
    size_t size_ = 0;
    size_t slack_ = 0;
};
