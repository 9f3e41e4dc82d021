// Memory for the pixels of surfaces.
//
// Fresh memory is slow to write the first time: every page faults and is cleared by the system.
// So pixels live in huge pages, 2 MiB a fault, and memory that surfaces give back is kept for
// later ones, since clearing pages already touched costs far less than faulting in fresh ones. A
// large surface gets a block of its own, aligned to huge pages and advised to use them; smaller
// ones are carved one after another out of shared blocks of such memory. No part of a block is
// handed out twice while the block is in use; it is given back with the last surface carved from
// it. Given back, a block is kept while the kept blocks hold at most MAX_KEPT_SURFACE_BYTES, and
// otherwise returned to the system. A surface takes the smallest kept block that holds it and is
// at most twice its size, else a fresh one. Fresh memory is zero; a kept block is not cleared
// here but holds what its last surfaces left, so that it is cleared only where it needs to be.
//
// The memory also keeps the live surface bytes of the process within MAX_LIVE_SURFACE_BYTES;
// kept blocks do not count as live.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/limits.h"
#include "platform/surface.h"

class MappedBlock;

// Prepares memory for `count` surfaces of `bytes` each that are about to be made one after
// another and drawn from many threads: the memory they will take is obtained now (kept blocks
// first, as for any surface) and faulted in on every core together, rather than a surface at a
// time as each is drawn. The surfaces made next take it before any other. Nothing is counted
// against the live surface bytes until the surfaces are made.
void prepareSurfaceMemory(size_t bytes, size_t count);
// Gives what the surfaces prepared for have not taken to the kept blocks.
void releasePreparedSurfaceMemory();

class PixelMemory {
public:
    // `bytes` of memory; none when that would pass the budget or cannot be had.
    explicit PixelMemory(size_t bytes);
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;
    ~PixelMemory();

    Pixel* pixels() const { return pixels_; }
    // Whether every pixel is 0: false for memory from a kept block.
    bool zeroed() const { return zeroed_; }
    // Faults in the pages of the memory that are not resident yet, on every core, a huge page a
    // piece, for memory about to be written from many threads at once: a fresh huge page is
    // cleared by every thread that faults on it before it is in place, and one thread clearing
    // them all would take as long as the writes themselves. Once per memory.
    void makeResident();

private:
    std::shared_ptr<MappedBlock> block_;
    Pixel* pixels_ = nullptr;
    size_t reserved_ = 0;
    bool zeroed_ = true;
    bool resident_ = false;
};
