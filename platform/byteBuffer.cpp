#include "platform/byteBuffer.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/limits.h"
#include "platform/neverDestroyed.h"

namespace {

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
constexpr size_t CHUNK_BYTES = size_t{16} << 20;
// Blocks up to this size are carved out of chunks; larger ones are mappings of their own, which
// grow in place and may use huge pages.
constexpr size_t LARGEST_CARVED_BYTES = size_t{1} << 20;
// Blocks of less than a page are whole cache lines, so that the payloads of small images share
// pages rather than taking one each, and no two blocks share a line.
constexpr size_t SMALL_BLOCK_UNIT = 64;

size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

size_t roundUp(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// Returns `length` bytes at `bytes` to the system, which may map them again for anyone.
void unmap(uint8_t* bytes, size_t length) {
    ASAN_UNPOISON_MEMORY_REGION(bytes, length);
    ::munmap(bytes, length);
}

// `length` rounded to whole huge pages when the part past the last whole one is at least half a
// huge page, since one huge page costs about as much to fault in as a hundred small ones; else
// rounded down to whole huge pages.
size_t wholeHugePages(size_t length) {
    return length % HUGE_PAGE_BYTES >= HUGE_PAGE_BYTES / 2
               ? roundUp(length, HUGE_PAGE_BYTES)
               : length / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

// The length of a block that holds `length` bytes: whole cache lines when that is less than a
// page, else whole pages.
size_t blockLength(size_t length) {
    const size_t lines = roundUp(std::max<size_t>(length, 1), SMALL_BLOCK_UNIT);
    return lines < pageSize() ? lines : roundUp(lines, pageSize());
}

bool isWholePages(size_t length) {
    return length % pageSize() == 0;
}

// The length mapped for a block of `length` bytes: its block length, up to whole huge pages.
size_t mappingLength(size_t length) {
    return std::max(wholeHugePages(length), blockLength(length));
}

// Fresh zero memory of `length` bytes, a multiple of the page size, whose first `hugeLength`
// bytes (whole huge pages) are aligned to huge pages and advised to use them, as they are about
// to be written. Null when it cannot be had.
uint8_t* mapFresh(size_t length, size_t hugeLength) {
    const size_t padded = hugeLength == 0 ? length : length + HUGE_PAGE_BYTES;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* start = static_cast<uint8_t*>(raw);
    if (hugeLength == 0) return start;
    const size_t head = roundUp(reinterpret_cast<uintptr_t>(start), HUGE_PAGE_BYTES) -
                        reinterpret_cast<uintptr_t>(start);
    if (head > 0) unmap(start, head);
    unmap(start + head + length, padded - head - length);
    ::madvise(start + head, hugeLength, MADV_HUGEPAGE);
    return start + head;
}

}  // namespace

class ByteChunk {
public:
    // A fresh chunk; null when it cannot be had.
    static std::shared_ptr<ByteChunk> map() {
        void* bytes = ::mmap(nullptr, CHUNK_BYTES, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bytes == MAP_FAILED) return nullptr;
        try {
            return std::make_shared<ByteChunk>(static_cast<uint8_t*>(bytes));
        } catch (const std::bad_alloc&) {
            ::munmap(bytes, CHUNK_BYTES);
            return nullptr;
        }
    }

    explicit ByteChunk(uint8_t* bytes) : bytes_(bytes) {}
    ByteChunk(const ByteChunk&) = delete;
    ByteChunk& operator=(const ByteChunk&) = delete;
    ~ByteChunk() { unmap(bytes_, CHUNK_BYTES); }

    uint8_t* bytes() const { return bytes_; }

private:
    uint8_t* bytes_;
};

namespace {

// `length` bytes (a block length) carved from the current chunk, or from a new one when it has too
// little left; null when no chunk can be had. A block of whole pages starts on a page, so that its
// pages can be given back without touching another block's. No part of a chunk is carved twice:
// it goes back to the system with the last block carved from it.
struct Carving {
    std::mutex mutex;
    std::weak_ptr<ByteChunk> chunk;
    size_t used = 0;
};
constinit NeverDestroyed<Carving> carvingState;

uint8_t* carve(size_t length, std::shared_ptr<ByteChunk>& chunk) {
    Carving& carving = carvingState.object;
    std::lock_guard lock(carving.mutex);
    chunk = carving.chunk.lock();
    size_t start = isWholePages(length) ? roundUp(carving.used, pageSize()) : carving.used;
    if (!chunk || CHUNK_BYTES - start < length) {
        chunk = ByteChunk::map();
        if (!chunk) return nullptr;
        carving.chunk = chunk;
        start = 0;
    }
    carving.used = start + length;
    return chunk->bytes() + start;
}

// Blocks given back, kept for later ones up to MAX_KEPT_DECODE_BUFFER_BYTES: a page touched for
// the first time costs far more than clearing one already in hand.
class KeptBlocks {
public:
    struct Block {
        uint8_t* bytes = nullptr;
        size_t length = 0;
        size_t dirtyEnd = 0;
        std::shared_ptr<ByteChunk> chunk;
    };

    // Of the kept blocks of `length` to twice `length` bytes, the one that leaves the least to
    // clear past its first `willWrite` bytes (the smallest of those), no longer kept; none when
    // none fits.
    std::optional<Block> take(size_t length, size_t willWrite) {
        std::lock_guard lock(mutex_);
        const auto leftToClear = [&](const Block& block) {
            return block.dirtyEnd > willWrite ? block.dirtyEnd - willWrite : 0;
        };
        Block* best = nullptr;
        for (Block& block : std::span(blocks_.data(), count_)) {
            if (block.length < length || block.length / 2 > length) continue;
            if (best == nullptr || leftToClear(block) < leftToClear(*best) ||
                (leftToClear(block) == leftToClear(*best) && block.length < best->length)) {
                best = &block;
            }
        }
        if (best == nullptr) return std::nullopt;
        Block taken = std::move(*best);
        *best = std::move(blocks_[--count_]);
        keptBytes_ -= taken.length;
        return taken;
    }

    // Keeps the block while there is room for it; otherwise gives its pages back to the system
    // (a carved block's stay mapped, unused, until its chunk goes; one of less than a page shares
    // its page, which stays as it is). Keeping allocates nothing, so giving back cannot fail.
    void give(Block block) {
        {
            std::lock_guard lock(mutex_);
            if (count_ < blocks_.size() &&
                block.length <= MAX_KEPT_DECODE_BUFFER_BYTES - keptBytes_) {
                ASAN_POISON_MEMORY_REGION(block.bytes, block.length);
                keptBytes_ += block.length;
                blocks_[count_++] = std::move(block);
                return;
            }
        }
        if (block.chunk) {
            if (isWholePages(block.length)) ::madvise(block.bytes, block.length, MADV_DONTNEED);
        } else {
            unmap(block.bytes, block.length);
        }
    }

private:
    std::mutex mutex_;
    // The blocks of two files of the most frames a file may have: each file's bytes, and per
    // frame its payloads and its raster. A table that ran full would return blocks to the system
    // at every close, which the next open faults in afresh.
    std::array<Block, 2 * (2 * MAX_FRAMES + 1)> blocks_;
    size_t count_ = 0;
    size_t keptBytes_ = 0;
};

constinit NeverDestroyed<KeptBlocks> keptBlockTable;

KeptBlocks& keptBlocks() {
    return keptBlockTable.object;
}

bool everyBlock(size_t) {
    return true;
}

std::atomic<ByteBlockGate> byteBlockGate = everyBlock;

}  // namespace

ByteBlockGate setByteBlockGate(ByteBlockGate gate) {
    return byteBlockGate.exchange(gate != nullptr ? gate : everyBlock);
}

void ByteBlockRelease::operator()(uint8_t* bytes) const {
    keptBlocks().give({bytes, length, dirtyEnd, chunk});
}

ByteBuffer::Block ByteBuffer::allocate(size_t length, size_t willWrite) {
    if (!byteBlockGate.load(std::memory_order_relaxed)(length)) return Block(nullptr, Release{});
    if (auto kept = keptBlocks().take(blockLength(length), willWrite)) {
        return Block(kept->bytes, Release{kept->length, kept->dirtyEnd, std::move(kept->chunk)});
    }
    const size_t mapped = mappingLength(length);
    if (mapped <= LARGEST_CARVED_BYTES) {
        std::shared_ptr<ByteChunk> chunk;
        uint8_t* bytes = carve(mapped, chunk);
        return Block(bytes, Release{mapped, 0, bytes ? std::move(chunk) : nullptr});
    }
    return Block(mapFresh(mapped, std::min(wholeHugePages(willWrite), mapped)),
                 Release{mapped, 0, nullptr});
}

ByteBuffer ByteBuffer::obtain(size_t size, size_t slack, size_t willWrite) {
    ByteBuffer buffer;
    buffer.bytes_ = allocate(size + slack, willWrite);
    if (buffer.bytes_) {
        buffer.size_ = size;
        buffer.slack_ = slack;
        buffer.showOnlyItsBytes();
    }
    return buffer;
}

ByteBuffer ByteBuffer::zeroed(size_t size, size_t slack) {
    ByteBuffer buffer = obtain(size, slack, 0);
    buffer.clearFrom(0);
    return buffer;
}

bool ByteBuffer::grow(size_t size) {
    if (size <= size_) return true;
    // What an earlier owner left past this owner's bytes would show in the new ones.
    clearFrom(size_ + slack_);
    const size_t length = size + slack_;
    Release& release = bytes_.get_deleter();
    if (release.length < length) {
        if (release.chunk) {
            if (!moveTo(length)) return false;
        } else {
            const size_t wanted = roundUp(length, pageSize());
            ASAN_UNPOISON_MEMORY_REGION(bytes_.get(), release.length);
            void* moved = ::mremap(bytes_.get(), release.length, wanted, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED) {
                showOnlyItsBytes();
                return false;
            }
            const size_t dirtyEnd = release.dirtyEnd;
            bytes_.release();
            bytes_ = Block(static_cast<uint8_t*>(moved), Release{wanted, dirtyEnd, nullptr});
        }
    }
    // Otherwise the block already holds the room; past `dirtyEnd` it is zero.
    size_ = size;
    showOnlyItsBytes();
    return true;
}

bool ByteBuffer::moveTo(size_t length) {
    // Only what was written is copied, and of what an earlier owner wrote in the new block only
    // what lies past that is cleared.
    const size_t written = bytes_.get_deleter().dirtyEnd;
    Block larger = allocate(length, written);
    if (!larger) return false;
    Release& release = larger.get_deleter();
    ASAN_UNPOISON_MEMORY_REGION(larger.get(), std::max(written, release.dirtyEnd));
    std::memcpy(larger.get(), bytes_.get(), written);
    if (release.dirtyEnd > written) {
        std::memset(larger.get() + written, 0, release.dirtyEnd - written);
    }
    release.dirtyEnd = written;
    bytes_ = std::move(larger);
    return true;
}

void ByteBuffer::shrinkTo(size_t size) {
    if (size > size_) return;
    size_ = size;
    Release& release = bytes_.get_deleter();
    const size_t kept = roundUp(size + slack_, pageSize());
    if (!release.chunk && kept < release.length) {
        unmap(bytes_.get() + kept, release.length - kept);
        release.length = kept;
        release.dirtyEnd = std::min(release.dirtyEnd, kept);
    }
    showOnlyItsBytes();
}

void ByteBuffer::showOnlyItsBytes() {
    const size_t visible = size_ + slack_;
    ASAN_UNPOISON_MEMORY_REGION(bytes_.get(), visible);
    ASAN_POISON_MEMORY_REGION(bytes_.get() + visible, bytes_.get_deleter().length - visible);
}

void ByteBuffer::markWritten(size_t end) {
    Release& release = bytes_.get_deleter();
    release.dirtyEnd = std::max(release.dirtyEnd, end);
}

void ByteBuffer::clearFrom(size_t from) {
    Release& release = bytes_.get_deleter();
    if (from >= release.dirtyEnd) return;
    // What an earlier owner wrote may lie past this owner's bytes, in the rest of the mapping.
    ASAN_UNPOISON_MEMORY_REGION(bytes_.get() + from, release.dirtyEnd - from);
    std::memset(bytes_.get() + from, 0, release.dirtyEnd - from);
    release.dirtyEnd = from;
    showOnlyItsBytes();
}
