// An owned block of heap bytes: the bytes of a file being read, the joined payloads of its images
// and their decoded rasters. A block may carry `slack`, bytes past its size that its owner may
// write but that are not part of it, until it is trimmed to its size. Plain heap memory, so the
// sanitizers see every byte of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Whether a block of `length` bytes may be had. Every block may, unless a test installs a gate of
// its own to see how the owners cope when memory runs out; returns the gate it replaces.
using ByteBlockGate = bool (*)(size_t length);
ByteBlockGate setByteBlockGate(ByteBlockGate gate);

class ByteBuffer {
public:
    ByteBuffer() = default;

    // A block of `size` bytes followed by `slack` more, all zero; empty when the memory cannot be
    // had. Fresh memory from the system is not written to make it zero.
    static ByteBuffer zeroed(size_t size, size_t slack = 0);
    // A block of `size` bytes followed by `slack` more, whose content the caller writes before
    // reading it; empty when the memory cannot be had.
    static ByteBuffer forWriting(size_t size, size_t slack = 0);

    // Enlarges the block to `size` bytes (plus the same slack), keeping its bytes and slack; the
    // new bytes are zero. Returns false, leaving the block as it was, when the memory cannot be
    // had.
    bool grow(size_t size);
    // Ends the block at `size` bytes (no more than it holds) with no slack past them, so that a
    // write past its end is a write past the heap block.
    void shrinkTo(size_t size);

    explicit operator bool() const { return bytes_ != nullptr; }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    struct Free {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    ByteBuffer(uint8_t* bytes, size_t size, size_t slack);
    bool resizeTo(size_t length);

    std::unique_ptr<uint8_t, Free> bytes_;
    size_t size_ = 0;
    size_t slack_ = 0;
};
