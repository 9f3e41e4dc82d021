// An owned block of bytes: the bytes of a file being read, the joined payloads of its images and
// their decoded rasters. A block may carry `slack`, bytes past its size that its owner may write
// but that are not part of it, until it is narrowed to its size. Its memory comes as
// platform/heapTuning.h says: a large zero block is fresh pages mapped from the system (what stays
// zero costs nothing), anything else a plain heap block. Under AddressSanitizer every block is a
// plain heap block, so that it reports a write past the block, or past a narrowed block's size, as
// it reports one past any heap block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Whether a block of `length` bytes may be had. Every block may, unless a test installs a gate of
// its own to see how the owners cope when memory runs out; returns the gate it replaces.
using ByteBlockGate = bool (*)(size_t length);
ByteBlockGate setByteBlockGate(ByteBlockGate gate);

// Gives a block back: to the system when it is a mapping of `mappedLength` bytes, else to the heap.
struct ByteBlockRelease {
    size_t mappedLength = 0;
    void operator()(uint8_t* bytes) const;
};

class ByteBuffer {
public:
    ByteBuffer() = default;

    // A block of `size` bytes followed by `slack` more, all zero; empty when the memory cannot be
    // had. Fresh memory from the system is not written to make it zero, so what stays zero costs
    // no memory.
    static ByteBuffer zeroed(size_t size, size_t slack = 0);
    // A block of `size` bytes followed by `slack` more, whose content the caller writes before
    // reading it; empty when the memory cannot be had.
    static ByteBuffer forWriting(size_t size, size_t slack = 0);

    // Enlarges the block to `size` bytes (plus the same slack) that keep its first `keep` bytes
    // (no more than its size and slack) and are zero from there on: a fresh zero block into which
    // only those are copied, so that the zero part costs nothing until written. Returns false,
    // leaving the block as it was, when the memory cannot be had.
    bool grow(size_t size, size_t keep);
    // Narrows the block to its first `size` bytes (no more than it holds), with no slack: the
    // whole pages past them of a mapping go back to the system, and the bytes past them are no
    // longer its to write.
    void shrinkTo(size_t size);

    explicit operator bool() const { return bytes_ != nullptr; }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    ByteBuffer(uint8_t* bytes, ByteBlockRelease release, size_t size, size_t slack);
    static ByteBuffer allocate(size_t size, size_t slack, bool zero);
    // Gives the whole pages past the first `length` bytes of a mapping back to the system. A heap
    // block keeps its length: a reallocation would move it or split the heap.
    void giveBackPast(size_t length);

    std::unique_ptr<uint8_t, ByteBlockRelease> bytes_;
    size_t size_ = 0;
    size_t slack_ = 0;
    // Of the block: its size and slack, or more once narrowed where the rest could not go back.
    size_t length_ = 0;
};
