#include "decode/byteBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/limits.h"

namespace {

// Blocks from this size on are mapped; smaller ones come from the heap.
constexpr size_t MAPPED_FROM = 256 * 1024;

size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

size_t roundUpToPages(size_t length) {
    const size_t page = pageSize();
    return (length + page - 1) / page * page;
}

// Mapped blocks given back are kept for reuse, up to a bound: a page touched for the first time
// costs far more than clearing one already in hand, so a block freed by one decode is cheaper for
// the next than fresh pages.
class RecycledBlocks {
public:
    static constexpr size_t MAX_KEPT_BYTES = MAX_KEPT_DECODE_BUFFER_BYTES;

    // The smallest kept block of at least `length` bytes and not much more, cleared; null when
    // none fits.
    uint8_t* take(size_t length, size_t& mappedLength) {
        std::lock_guard lock(mutex_);
        const auto fit = blocks_.lower_bound(length);
        if (fit == blocks_.end() || fit->first > 2 * length) return nullptr;
        mappedLength = fit->first;
        uint8_t* bytes = fit->second;
        keptBytes_ -= mappedLength;
        blocks_.erase(fit);
        std::memset(bytes, 0, mappedLength);
        return bytes;
    }

    // Keeps the block while there is room for it; unmaps it otherwise.
    void give(uint8_t* bytes, size_t length) {
        {
            std::lock_guard lock(mutex_);
            if (keptBytes_ + length <= MAX_KEPT_BYTES) {
                blocks_.emplace(length, bytes);
                keptBytes_ += length;
                return;
            }
        }
        ::munmap(bytes, length);
    }

private:
    std::mutex mutex_;
    std::multimap<size_t, uint8_t*> blocks_;  // by mapped length
    size_t keptBytes_ = 0;
};

RecycledBlocks& recycledBlocks() {
    static RecycledBlocks blocks;
    return blocks;
}

}  // namespace

void ByteBlockRelease::operator()(uint8_t* bytes) const {
    if (mappedLength != 0) {
        recycledBlocks().give(bytes, mappedLength);
    } else {
        ::operator delete(bytes);
    }
}

ByteBuffer::Block ByteBuffer::allocate(size_t length) {
    if (length < MAPPED_FROM) {
        // Through operator new, so that tests can make it fail like every other allocation.
        auto* bytes = static_cast<uint8_t*>(::operator new(length == 0 ? 1 : length, std::nothrow));
        if (bytes != nullptr) std::memset(bytes, 0, length);
        return Block(bytes, Release{});
    }
    size_t mapped = 0;
    if (uint8_t* kept = recycledBlocks().take(length, mapped)) return Block(kept, Release{mapped});
    mapped = roundUpToPages(length);
    void* bytes =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) return Block(nullptr, Release{});
    return Block(static_cast<uint8_t*>(bytes), Release{mapped});
}

ByteBuffer ByteBuffer::zeroed(size_t size, size_t slack) {
    ByteBuffer buffer;
    buffer.bytes_ = allocate(size + slack);
    if (buffer.bytes_) {
        buffer.size_ = size;
        buffer.slack_ = slack;
    }
    return buffer;
}

bool ByteBuffer::grow(size_t size) {
    if (size <= size_) return true;
    const size_t length = size + slack_;
    const size_t mapped = bytes_.get_deleter().mappedLength;
    if (mapped == 0) {
        Block larger = allocate(length);
        if (!larger) return false;
        std::memcpy(larger.get(), bytes_.get(), size_ + slack_);
        bytes_ = std::move(larger);
    } else if (mapped < length) {
        const size_t wanted = roundUpToPages(length);
        void* moved = ::mremap(bytes_.get(), mapped, wanted, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return false;
        bytes_.release();
        bytes_ = Block(static_cast<uint8_t*>(moved), Release{wanted});
    }
    // Otherwise the mapping already holds the room, and it is clear past what was written.
    size_ = size;
    return true;
}

void ByteBuffer::shrinkTo(size_t size) {
    if (size >= size_) return;
    size_ = size;
    const size_t mapped = bytes_.get_deleter().mappedLength;
    const size_t kept = roundUpToPages(size + slack_);
    if (mapped != 0 && kept < mapped) {
        ::munmap(bytes_.get() + kept, mapped - kept);
        bytes_.get_deleter().mappedLength = kept;
    }
}
