// An owned block of bytes that knows how far it may have been written: every byte from
// `dirtyEnd()` on reads zero, whatever lies before it. It can grow in place. It holds the bytes of
// a file being read, the joined payloads of its images and their decoded rasters.
//
// Blocks are mapped straight from the system, so fresh pages stay untouched zero pages until
// written: a large block is a mapping of its own, small ones are carved one after another out of
// shared chunks, so that the rasters of many small images cost no system call each, and blocks of
// less than a page (the payloads of small images) share pages. A block given
// back is kept for the next one (process-wide, under a lock, up to MAX_KEPT_DECODE_BUFFER_BYTES).
// On this platform the first touch of a page is the dominant cost of filling fresh memory, while
// clearing a touched page costs a tenth of that, so a kept block is never cleared when it is taken:
// its owner clears only the bytes that it needs zero and that an earlier owner wrote. Growing a
// block moves its pages rather than copying them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Whether a block of `length` bytes may be had. Every block may, unless a test installs a gate of
// its own to see how the owners cope when memory runs out; returns the gate it replaces.
using ByteBlockGate = bool (*)(size_t length);
ByteBlockGate setByteBlockGate(ByteBlockGate gate);

// Memory shared by the small blocks carved out of it.
class ByteChunk;

// Gives a block back to the kept blocks, or to the system.
struct ByteBlockRelease {
    size_t length = 0;    // whole pages, or whole cache lines when less than a page
    size_t dirtyEnd = 0;  // every byte from here on is zero
    std::shared_ptr<ByteChunk>
        chunk;  // what the block was carved from; null for a mapping of its own
    void operator()(uint8_t* bytes) const;
};

class ByteBuffer {
public:
    ByteBuffer() = default;

    // A block of `size` bytes followed by `slack` more that may be written but are not part of
    // it, zero from `dirtyEnd()` on; empty when the memory cannot be had. Of the kept blocks that
    // fit, it is the one that leaves the least to clear once its first `willWrite` bytes are
    // written.
    static ByteBuffer obtain(size_t size, size_t slack, size_t willWrite);
    // The same, zero throughout.
    static ByteBuffer zeroed(size_t size, size_t slack = 0);

    // Enlarges the block to `size` bytes (plus the same slack), keeping what lies before
    // `dirtyEnd()` (so what was written must be marked first); the new bytes are zero. Returns
    // false, leaving the block's bytes as they were, when the memory cannot be had.
    bool grow(size_t size);
    // Narrows the block as its owner sees it, giving back what lies beyond where possible.
    void shrinkTo(size_t size);

    // Records that the bytes before `end` (slack included) may have been written.
    void markWritten(size_t end);
    // Zeroes every byte from `from` on that may have been written.
    void clearFrom(size_t from);
    size_t dirtyEnd() const { return bytes_.get_deleter().dirtyEnd; }

    explicit operator bool() const { return bytes_ != nullptr; }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    using Release = ByteBlockRelease;
    using Block = std::unique_ptr<uint8_t, Release>;
    static Block allocate(size_t length, size_t willWrite);
    // Moves the content to a block of at least `length` bytes; false when none can be had.
    bool moveTo(size_t length);
    // Under AddressSanitizer, marks the mapping past the slack unreadable.
    void showOnlyItsBytes();

    Block bytes_;
    size_t size_ = 0;
    size_t slack_ = 0;
};
