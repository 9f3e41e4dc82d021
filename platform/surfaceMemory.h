// Zeroed memory for the pixels of surfaces, straight from the system.
//
// Fresh memory is slow to write the first time: every page faults and is cleared by the system.
// So pixels live in huge pages, 2 MiB a fault. A large surface gets a mapping of its own,
// aligned to huge pages and advised to use them; smaller ones are carved one after another out
// of shared blocks of such memory. No part of a block is handed out twice, so what is handed out
// is always zero; a block goes back to the system with the last surface carved from it.
//
// The memory also keeps the live surface bytes of the process within MAX_LIVE_SURFACE_BYTES.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/surface.h"

class MappedBlock;

class PixelMemory {
public:
    // `bytes` of zeroed memory; none when that would pass the budget or cannot be had.
    explicit PixelMemory(size_t bytes);
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;
    ~PixelMemory();

    Pixel* pixels() const { return pixels_; }

private:
    std::shared_ptr<MappedBlock> block_;
    Pixel* pixels_ = nullptr;
    size_t reserved_ = 0;
};
