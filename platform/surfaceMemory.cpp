#include "platform/surfaceMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/parallelWork.h"

namespace {

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
constexpr size_t SHARED_BLOCK_BYTES = size_t{32} << 20;
// Surfaces up to this size are carved out of shared blocks. Larger ones get their own mapping, so
// that a large surface nobody writes (an unused scratch surface) never shares huge pages with
// written ones and so never becomes resident.
constexpr size_t LARGEST_CARVED_BYTES = 3 * HUGE_PAGE_BYTES / 2;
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

struct Span {
    uint8_t* base = nullptr;
    size_t size = 0;
    bool zeroed = false;  // still as the system handed it out: zero
};

// Fresh zeroed memory mapped at a huge page boundary and advised to use huge pages.
Span mapFresh(size_t size) {
    const size_t padded = size + HUGE_PAGE_BYTES;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return {};
    auto* start = static_cast<uint8_t*>(raw);
    const size_t head = roundUp(reinterpret_cast<uintptr_t>(start), HUGE_PAGE_BYTES) -
                        reinterpret_cast<uintptr_t>(start);
    if (head > 0) munmap(start, head);
    munmap(start + head + size, padded - head - size);
    madvise(start + head, size, MADV_HUGEPAGE);
    return {start + head, size, true};
}

// Blocks given back by surfaces, kept for later ones within MAX_KEPT_SURFACE_BYTES.
class KeptBlocks {
public:
    // The smallest kept block of `size` to twice `size` bytes, no longer kept; none when none fits.
    Span take(size_t size) {
        std::lock_guard guard(lock_);
        auto best = blocks_.end();
        for (auto block = blocks_.begin(); block != blocks_.end(); ++block) {
            if (block->size >= size && block->size / 2 <= size &&
                (best == blocks_.end() || block->size < best->size)) {
                best = block;
            }
        }
        if (best == blocks_.end()) return {};
        const Span taken = *best;
        *best = blocks_.back();
        blocks_.pop_back();
        keptBytes_ -= taken.size;
        return taken;
    }

    // How many kept blocks a surface of `size` bytes could take.
    size_t fitting(size_t size) {
        std::lock_guard guard(lock_);
        return size_t(std::count_if(blocks_.begin(), blocks_.end(), [&](const Span& block) {
            return block.size >= size && block.size / 2 <= size;
        }));
    }
    // Whether a block of `size` bytes given now would be kept.
    bool hasRoomFor(size_t size) {
        std::lock_guard guard(lock_);
        return size <= MAX_KEPT_SURFACE_BYTES - keptBytes_;
    }

    // Keeps `block` while there is room for it; returns it to the system otherwise.
    void give(Span block) {
        {
            std::lock_guard guard(lock_);
            if (block.size <= MAX_KEPT_SURFACE_BYTES - keptBytes_) {
                blocks_.push_back(block);
                keptBytes_ += block.size;
                return;
            }
        }
        munmap(block.base, block.size);
    }

private:
    std::mutex lock_;
    std::vector<Span> blocks_;
    size_t keptBytes_ = 0;
};

KeptBlocks& keptBlocks() {
    // Never destroyed, so that surfaces released while the process exits can still give back.
    static KeptBlocks& blocks = *new KeptBlocks;
    return blocks;
}

}  // namespace

// Memory that surfaces are placed in, given back to the kept blocks when the last goes.
class MappedBlock {
public:
    // A kept block of `size` to twice `size` bytes, else a fresh one of `freshSize` bytes.
    static std::shared_ptr<MappedBlock> obtain(size_t size, size_t freshSize) {
        Span span = keptBlocks().take(size);
        if (!span.base) span = mapFresh(freshSize);
        if (!span.base) return nullptr;
        return std::make_shared<MappedBlock>(span);
    }

    explicit MappedBlock(Span span) : span_(span) {}
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;
    // Given back written: a surface placed in it may have written any part.
    ~MappedBlock() { keptBlocks().give({span_.base, span_.size, false}); }

    uint8_t* base() const { return span_.base; }
    size_t size() const { return span_.size; }
    // Whether the block was still zero when obtained, so zero where nothing was handed out.
    bool zeroed() const { return span_.zeroed; }

private:
    Span span_;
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
        block = MappedBlock::obtain(SHARED_BLOCK_BYTES, SHARED_BLOCK_BYTES);
        if (!block) return nullptr;
        state.block = block;
        state.used = 0;
    }
    pixels = reinterpret_cast<Pixel*>(block->base() + state.used);
    state.used += roundUp(bytes, CARVING_ALIGNMENT);
    return block;
}

// Addresses [begin, end) of surface memory.
struct ByteRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

ByteRange rangeOf(const uint8_t* base, size_t bytes) {
    const auto begin = reinterpret_cast<uintptr_t>(base);
    return {begin, begin + bytes};
}

// Faults in the pages of `ranges` that are not resident yet, on every core, a huge page a piece.
// Each page takes a write that leaves its first byte in the range as it is: faulting pages in by
// writes scales over the cores, where asking the system to populate them does not; and threads
// faulting the same fresh huge page would each clear it before one of them put it in place.
void faultIn(const std::vector<ByteRange>& ranges) {
    std::vector<ByteRange> pieces;
    for (const ByteRange& range : ranges) {
        for (uintptr_t from = range.begin; from < range.end;) {
            const uintptr_t to = std::min(range.end, (from / HUGE_PAGE_BYTES + 1) * HUGE_PAGE_BYTES);
            pieces.push_back({from, to});
            from = to;
        }
    }
    const uintptr_t pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    forEachPiece(pieces.size(), 1, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            const ByteRange piece = pieces[i];
            for (uintptr_t page = piece.begin / pageSize * pageSize; page < piece.end;
                 page += pageSize) {
                auto* byte = reinterpret_cast<uint8_t*>(std::max(page, piece.begin));
                std::atomic_ref<uint8_t>(*byte).fetch_add(0, std::memory_order_relaxed);
            }
        }
    });
}

// Fresh blocks, zero, each to be kept; given to the kept blocks when it goes, those that were
// faulted in and those that were not.
class FreshBlocks {
public:
    explicit FreshBlocks(size_t most) { blocks_.reserve(most); }
    FreshBlocks(const FreshBlocks&) = delete;
    FreshBlocks& operator=(const FreshBlocks&) = delete;
    ~FreshBlocks() {
        for (const Span& block : blocks_) keptBlocks().give(block);
    }

    // One more of `size` bytes, when the kept blocks have room for it beside the others; none
    // otherwise.
    const Span* add(size_t size) {
        if (blocks_.size() == blocks_.capacity() ||
            !keptBlocks().hasRoomFor((blocks_.size() + 1) * size)) {
            return nullptr;
        }
        const Span block = mapFresh(size);
        if (!block.base) return nullptr;
        blocks_.push_back(block);
        return &blocks_.back();
    }

private:
    std::vector<Span> blocks_;
};

// Prepares the memory of `count` surfaces of `bytes` that get blocks of their own: the kept
// blocks that fit are warm already; fresh ones for the rest are faulted in together and kept.
void prepareOwnBlocks(size_t bytes, size_t count) {
    const size_t warm = keptBlocks().fitting(bytes);
    if (warm >= count) return;
    FreshBlocks fresh(count - warm);
    std::vector<ByteRange> ranges;
    ranges.reserve(count - warm);
    while (const Span* block = fresh.add(dedicatedMappingSize(bytes))) {
        ranges.push_back(rangeOf(block->base, bytes));
    }
    faultIn(ranges);
}

// Prepares the memory of the next `count` surfaces of `bytes` carved out of shared blocks: the
// part of the block being carved that they will take, then the kept shared blocks, warm already,
// then fresh ones, faulted in together and kept for them.
void prepareCarving(size_t bytes, size_t count) {
    const size_t step = roundUp(bytes, CARVING_ALIGNMENT);
    // How many carvings fit in `room` bytes.
    auto carvingsIn = [&](size_t room) { return room < bytes ? 0 : 1 + (room - bytes) / step; };
    CarvingState& state = carving();
    std::lock_guard guard(state.lock);
    std::vector<ByteRange> ranges;
    size_t left = count;
    if (const std::shared_ptr<MappedBlock> block = state.block.lock()) {
        const size_t here = std::min(left, carvingsIn(block->size() - state.used));
        if (here > 0) ranges.push_back(rangeOf(block->base() + state.used, (here - 1) * step + bytes));
        left -= here;
    }
    const size_t perBlock = carvingsIn(SHARED_BLOCK_BYTES);
    left -= std::min(left, keptBlocks().fitting(SHARED_BLOCK_BYTES) * perBlock);
    FreshBlocks fresh((left + perBlock - 1) / perBlock);
    ranges.reserve(ranges.size() + (left + perBlock - 1) / perBlock);
    for (const Span* block; left > 0 && (block = fresh.add(SHARED_BLOCK_BYTES));) {
        const size_t here = std::min(left, perBlock);
        ranges.push_back(rangeOf(block->base, (here - 1) * step + bytes));
        left -= here;
    }
    faultIn(ranges);
}

}  // namespace

PixelMemory::PixelMemory(size_t bytes) {
    if (bytes == 0 || !reserveSurfaceBytes(bytes)) return;
    reserved_ = bytes;
    if (bytes <= LARGEST_CARVED_BYTES) {
        block_ = carve(bytes, pixels_);
    } else {
        block_ = MappedBlock::obtain(bytes, dedicatedMappingSize(bytes));
        if (block_) pixels_ = reinterpret_cast<Pixel*>(block_->base());
    }
    if (!block_) pixels_ = nullptr;
    zeroed_ = !block_ || block_->zeroed();
}

void PixelMemory::makeResident() {
    if (resident_ || !pixels_) return;
    resident_ = true;
    const auto start = reinterpret_cast<uintptr_t>(pixels_);
    faultIn({{start, start + reserved_}});
}

void prepareSurfaceMemory(size_t bytes, size_t count) try {
    if (bytes == 0 || count == 0) return;
    if (bytes <= LARGEST_CARVED_BYTES) {
        prepareCarving(bytes, count);
    } else {
        prepareOwnBlocks(bytes, count);
    }
} catch (const std::bad_alloc&) {
    // A head start only: without it the surfaces fault their pages in as they are drawn.
}

PixelMemory::~PixelMemory() {
    liveSurfaceBytes -= reserved_;
}
