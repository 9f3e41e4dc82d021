#include "platform/surfaceMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/neverDestroyed.h"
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

// Whether a block of `blockSize` bytes serves a surface of `bytes`: it holds them, and holds no
// more than twice as many.
bool servesSurfaceOf(size_t blockSize, size_t bytes) {
    return blockSize >= bytes && blockSize / 2 <= bytes;
}

struct Span {
    uint8_t* base = nullptr;
    size_t size = 0;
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
    return {start + head, size};
}

// Blocks given back by surfaces, kept for later ones within MAX_KEPT_SURFACE_BYTES.
class KeptBlocks {
public:
    // The smallest kept block of `size` to twice `size` bytes, no longer kept; none when none fits.
    Span take(size_t size) {
        std::lock_guard guard(lock_);
        auto best = blocks_.end();
        for (auto block = blocks_.begin(); block != blocks_.end(); ++block) {
            if (servesSurfaceOf(block->size, size) &&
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

constinit NeverDestroyed<KeptBlocks> keptBlockTable;

KeptBlocks& keptBlocks() {
    return keptBlockTable.object;
}

}  // namespace

// Memory that surfaces are placed in, given back to the kept blocks when the last goes.
class MappedBlock {
public:
    // A kept block of `size` to twice `size` bytes, else a fresh one of `freshSize` bytes.
    static std::shared_ptr<MappedBlock> obtain(size_t size, size_t freshSize) {
        if (const Span kept = keptBlocks().take(size); kept.base) {
            return std::make_shared<MappedBlock>(kept, false);
        }
        const Span fresh = mapFresh(freshSize);
        if (!fresh.base) return nullptr;
        return std::make_shared<MappedBlock>(fresh, true);
    }

    MappedBlock(Span span, bool zeroed) : span_(span), zeroed_(zeroed) {}
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;
    ~MappedBlock() { keptBlocks().give(span_); }

    uint8_t* base() const { return span_.base; }
    size_t size() const { return span_.size; }
    // Whether the block is fresh from the system, so still zero where nothing was handed out.
    bool zeroed() const { return zeroed_; }

private:
    Span span_;
    bool zeroed_;
};

namespace {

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
            const uintptr_t to =
                std::min(range.end, (from / HUGE_PAGE_BYTES + 1) * HUGE_PAGE_BYTES);
            pieces.push_back({from, to});
            from = to;
        }
    }
    const auto pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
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

// The shared block being carved and how much of it is handed out, and the blocks prepared for the
// carvings after it, taken in order.
struct CarvingState {
    std::mutex lock;
    std::weak_ptr<MappedBlock> block;
    size_t used = 0;
    std::vector<std::shared_ptr<MappedBlock>> prepared;
};

constinit NeverDestroyed<CarvingState> carvingState;

CarvingState& carving() {
    return carvingState.object;
}

// `bytes` of the current shared block, or of a new one when it has too little left.
std::shared_ptr<MappedBlock> carve(size_t bytes, Pixel*& pixels) {
    CarvingState& state = carving();
    std::lock_guard guard(state.lock);
    std::shared_ptr<MappedBlock> block = state.block.lock();
    if (!block || block->size() - state.used < bytes) {
        if (!state.prepared.empty()) {
            block = std::move(state.prepared.front());
            state.prepared.erase(state.prepared.begin());
        } else {
            block = MappedBlock::obtain(SHARED_BLOCK_BYTES, SHARED_BLOCK_BYTES);
        }
        if (!block) return nullptr;
        state.block = block;
        state.used = 0;
    }
    pixels = reinterpret_cast<Pixel*>(block->base() + state.used);
    state.used += roundUp(bytes, CARVING_ALIGNMENT);
    return block;
}

// Prepares the next `count` carvings of `bytes`: the part of the block being carved that they
// will take, then blocks for the rest.
void prepareCarving(size_t bytes, size_t count) {
    const size_t step = roundUp(bytes, CARVING_ALIGNMENT);
    const auto carvingsIn = [&](size_t room) {
        return room < bytes ? 0 : 1 + (room - bytes) / step;
    };
    CarvingState& state = carving();
    std::lock_guard guard(state.lock);
    state.prepared.clear();
    std::vector<ByteRange> ranges;
    size_t left = count;
    const std::shared_ptr<MappedBlock> current = state.block.lock();
    if (current) {
        const size_t here = std::min(left, carvingsIn(current->size() - state.used));
        if (here > 0) {
            ranges.push_back(rangeOf(current->base() + state.used, (here - 1) * step + bytes));
        }
        left -= here;
    }
    while (left > 0) {
        std::shared_ptr<MappedBlock> block =
            MappedBlock::obtain(SHARED_BLOCK_BYTES, SHARED_BLOCK_BYTES);
        if (!block) break;
        const size_t here = std::min(left, carvingsIn(block->size()));
        ranges.push_back(rangeOf(block->base(), (here - 1) * step + bytes));
        state.prepared.push_back(std::move(block));
        left -= here;
    }
    faultIn(ranges);
}

// Blocks prepared for surfaces of their own, each taken by the first that fits it.
struct PreparedOwnBlocks {
    std::mutex lock;
    std::vector<std::shared_ptr<MappedBlock>> blocks;
};

constinit NeverDestroyed<PreparedOwnBlocks> preparedOwnBlockTable;

PreparedOwnBlocks& preparedOwnBlocks() {
    return preparedOwnBlockTable.object;
}

// A block prepared for a surface of `bytes` of its own, that serves it as a kept one would; none
// when none does.
std::shared_ptr<MappedBlock> takePreparedBlock(size_t bytes) {
    PreparedOwnBlocks& prepared = preparedOwnBlocks();
    std::lock_guard guard(prepared.lock);
    const auto fitting =
        std::find_if(prepared.blocks.begin(), prepared.blocks.end(),
                     [&](const auto& block) { return servesSurfaceOf(block->size(), bytes); });
    if (fitting == prepared.blocks.end()) return nullptr;
    std::shared_ptr<MappedBlock> block = std::move(*fitting);
    prepared.blocks.erase(fitting);
    return block;
}

// Prepares blocks for `count` surfaces of `bytes` of their own.
void prepareOwnBlocks(size_t bytes, size_t count) {
    PreparedOwnBlocks& prepared = preparedOwnBlocks();
    std::lock_guard guard(prepared.lock);
    prepared.blocks.clear();
    std::vector<ByteRange> ranges;
    for (size_t i = 0; i < count; ++i) {
        std::shared_ptr<MappedBlock> block =
            MappedBlock::obtain(bytes, dedicatedMappingSize(bytes));
        if (!block) break;
        ranges.push_back(rangeOf(block->base(), bytes));
        prepared.blocks.push_back(std::move(block));
    }
    faultIn(ranges);
}

}  // namespace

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

void releasePreparedSurfaceMemory() {
    std::vector<std::shared_ptr<MappedBlock>> carvingBlocks;
    std::vector<std::shared_ptr<MappedBlock>> ownBlocks;
    {
        CarvingState& state = carving();
        std::lock_guard guard(state.lock);
        carvingBlocks.swap(state.prepared);
    }
    {
        PreparedOwnBlocks& prepared = preparedOwnBlocks();
        std::lock_guard guard(prepared.lock);
        ownBlocks.swap(prepared.blocks);
    }
}

PixelMemory::PixelMemory(size_t bytes) {
    if (bytes == 0 || !reserveSurfaceBytes(bytes)) return;
    reserved_ = bytes;
    if (bytes <= LARGEST_CARVED_BYTES) {
        block_ = carve(bytes, pixels_);
    } else {
        block_ = takePreparedBlock(bytes);
        if (!block_) block_ = MappedBlock::obtain(bytes, dedicatedMappingSize(bytes));
        if (block_) pixels_ = reinterpret_cast<Pixel*>(block_->base());
    }
    if (!block_) pixels_ = nullptr;
    zeroed_ = !block_ || block_->zeroed();
}

void PixelMemory::makeResident() {
    if (resident_ || !pixels_) return;
    resident_ = true;
    faultIn({rangeOf(reinterpret_cast<const uint8_t*>(pixels_), reserved_)});
}

PixelMemory::~PixelMemory() {
    liveSurfaceBytes -= reserved_;
}
