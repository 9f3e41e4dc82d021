#include "platform/surfaceMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
constexpr size_t SHARED_BLOCK_BYTES = size_t{32} << 20;
// Surfaces up to this size are carved out of shared blocks.
constexpr size_t LARGEST_CARVED_BYTES = SHARED_BLOCK_BYTES / 4;
constexpr size_t CARVING_ALIGNMENT = 64;

std::atomic<uint64_t> liveSurfaceBytes{0};

bool reserveSurfaceBytes(uint64_t bytes) {
    uint64_t live = liveSurfaceBytes.load();
    do {
        if (bytes > MAX_LIVE_SURFACE_BYTES - live) return false;
    } while (!liveSurfaceBytes.compare_exchange_weak(live, live + bytes));
    return true;
}

size_t roundUp(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// The mapping for a surface of its own: whole pages, and whole huge pages when that costs at most
// an eighth more, so that the end of the surface is not left to small pages.
size_t dedicatedMappingSize(size_t bytes) {
    const size_t hugePages = roundUp(bytes, HUGE_PAGE_BYTES);
    return hugePages - bytes <= bytes / 8 ? hugePages
                                          : roundUp(bytes, size_t(sysconf(_SC_PAGESIZE)));
}

}  // namespace

// Zeroed memory mapped at a huge page boundary and advised to use huge pages.
class MappedBlock {
public:
    static std::shared_ptr<MappedBlock> map(size_t size) {
        const size_t padded = size + HUGE_PAGE_BYTES;
        void* raw =
            mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        auto* start = static_cast<uint8_t*>(raw);
        const size_t head = roundUp(reinterpret_cast<uintptr_t>(start), HUGE_PAGE_BYTES) -
                            reinterpret_cast<uintptr_t>(start);
        if (head > 0) munmap(start, head);
        munmap(start + head + size, padded - head - size);
        madvise(start + head, size, MADV_HUGEPAGE);
        return std::make_shared<MappedBlock>(start + head, size);
    }

    MappedBlock(uint8_t* base, size_t size) : base_(base), size_(size) {}
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;
    ~MappedBlock() { munmap(base_, size_); }

    uint8_t* base() const { return base_; }
    size_t size() const { return size_; }

private:
    uint8_t* base_;
    size_t size_;
};

namespace {

// The shared block being carved and how much of it is handed out.
struct CarvingState {
    std::mutex lock;
    std::weak_ptr<MappedBlock> block;
    size_t used = 0;
};

CarvingState& carving() {
    static CarvingState state;
    return state;
}

// `bytes` of the current shared block, or of a new one when it has too little left.
std::shared_ptr<MappedBlock> carve(size_t bytes, Pixel*& pixels) {
    CarvingState& state = carving();
    std::lock_guard guard(state.lock);
    std::shared_ptr<MappedBlock> block = state.block.lock();
    if (!block || block->size() - state.used < bytes) {
        block = MappedBlock::map(SHARED_BLOCK_BYTES);
        if (!block) return nullptr;
        state.block = block;
        state.used = 0;
    }
    pixels = reinterpret_cast<Pixel*>(block->base() + state.used);
    state.used += roundUp(bytes, CARVING_ALIGNMENT);
    return block;
}

}  // namespace

PixelMemory::PixelMemory(size_t bytes) {
    if (bytes == 0 || !reserveSurfaceBytes(bytes)) return;
    reserved_ = bytes;
    if (bytes <= LARGEST_CARVED_BYTES) {
        block_ = carve(bytes, pixels_);
    } else {
        block_ = MappedBlock::map(dedicatedMappingSize(bytes));
        if (block_) pixels_ = reinterpret_cast<Pixel*>(block_->base());
    }
    if (!block_) pixels_ = nullptr;
}

PixelMemory::~PixelMemory() {
    liveSurfaceBytes -= reserved_;
}
