#include "platform/byteBuffer.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/addressSanitizer.h"
#include "platform/heapTuning.h"

namespace {

bool everyBlock(size_t) {
    return true;
}

std::atomic<ByteBlockGate> byteBlockGate = everyBlock;

bool mayBeHad(size_t length) {
    return byteBlockGate.load(std::memory_order_relaxed)(length);
}

// Zero blocks of this many bytes or more are fresh pages mapped from the system, which cost
// nothing until written: a raster's buffer spans the decoder's capacity however little of the
// buffer the raster fills, and calloc clears memory the heap already holds, which would make all
// of that resident. Smaller ones come from calloc: a mapping costs two system calls and a fault
// more than a heap block, and what the rasters of a file then hold past themselves is under
// MAX_FRAMES such blocks, 32 MiB. Under AddressSanitizer they all come from its calloc, which
// maps large blocks the same way and sees every byte of them.
#if defined(TESSAVIEW_ADDRESS_SANITIZER)
constexpr size_t MAPPED_FROM = SIZE_MAX;
#else
constexpr size_t MAPPED_FROM = 256 << 10;
#endif

constexpr size_t PAGE = size_t{4} << 10;

size_t wholePages(size_t length) {
    return (length + PAGE - 1) / PAGE * PAGE;
}

// A block of `length` bytes (at least one), zero when `zero`, and how it is given back; null when
// it cannot be had.
std::pair<uint8_t*, ByteBlockRelease> allocateBlock(size_t length, bool zero) {
    if (zero && length >= MAPPED_FROM) {
        void* mapped =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return {nullptr, {}};
        return {static_cast<uint8_t*>(mapped), {wholePages(length)}};
    }
    return {static_cast<uint8_t*>(zero ? std::calloc(length, 1) : std::malloc(length)), {}};
}

}  // namespace

ByteBlockGate setByteBlockGate(ByteBlockGate gate) {
    return byteBlockGate.exchange(gate != nullptr ? gate : everyBlock);
}

void ByteBlockRelease::operator()(uint8_t* bytes) const {
    if (mappedLength > 0) {
        munmap(bytes, mappedLength);
    } else {
        std::free(bytes);
    }
}

ByteBuffer::ByteBuffer(uint8_t* bytes, ByteBlockRelease release, size_t size, size_t slack)
    : bytes_(bytes, release),
      size_(bytes ? size : 0),
      slack_(bytes ? slack : 0),
      length_(bytes ? size + slack : 0) {}

ByteBuffer ByteBuffer::allocate(size_t size, size_t slack, bool zero) {
    tuneHeapOnce();
    if (!mayBeHad(size + slack)) return {};
    const auto [bytes, release] = allocateBlock(std::max<size_t>(size + slack, 1), zero);
    return {bytes, release, size, slack};
}

ByteBuffer ByteBuffer::zeroed(size_t size, size_t slack) {
    return allocate(size, slack, true);
}

ByteBuffer ByteBuffer::forWriting(size_t size, size_t slack) {
    return allocate(size, slack, false);
}

bool ByteBuffer::grow(size_t size, size_t keep) {
    if (size <= size_) return true;
    ByteBuffer larger = zeroed(size, slack_);
    if (!larger) return false;
    std::memcpy(larger.data(), data(), keep);
    *this = std::move(larger);
    return true;
}

void ByteBuffer::shrinkTo(size_t size) {
    if (!bytes_ || size > size_) return;
    giveBackPast(std::max<size_t>(size, 1));
    // What could not be given back stays the block's; AddressSanitizer is told that the bytes
    // past the new end are not to be touched.
    ASAN_POISON_MEMORY_REGION(data() + size, length_ - size);
    size_ = size;
    slack_ = 0;
}

void ByteBuffer::giveBackPast(size_t length) {
    if (length >= length_) return;
    ByteBlockRelease& release = bytes_.get_deleter();
    const size_t kept = wholePages(length);
    if (release.mappedLength == 0 || kept >= release.mappedLength) return;
    munmap(data() + kept, release.mappedLength - kept);
    release.mappedLength = kept;
    length_ = std::min(length_, kept);
}
