// Where the blocks of an open get their memory: file bytes, joined payloads, rasters and surface
// pixels of up to tens of megabytes, made and freed in bursts. They come from glibc's malloc,
// tuned for those bursts; large blocks that are written whole are aligned to huge pages and
// advised to them, so the heap keeps them in huge pages from one open to the next. Every owner of
// such blocks asks here, so a program that links the decoder or the displayer gets the same
// memory as the player without calling anything first. Under AddressSanitizer they are plain heap
// blocks, so that it sees every byte of them.
#pragma once

#include <cstddef>
#include <cstdint>

// Tunes glibc's malloc once in the process, as it starts (and at the latest before the first block
// of an open): blocks up to 32 MiB come from the heap rather than from mappings of their own, so a
// freed one is reused by the next instead of being mapped and faulted in afresh; freed memory
// goes back to the system only past 1 GiB at the top of the heap; and the heap grows by what each
// block needs, since calloc clears whatever part of the heap's top it held before the call.
void tuneHeapOnce();

// Whether a block of `length` bytes that its owner writes whole comes in huge pages: when it fills
// at least half a huge page, so that a few huge faults replace hundreds of small ones and its
// reads miss the TLB far less. Never under AddressSanitizer.
bool takesHugePages(size_t length);
// A heap block for a caller that writes `length` bytes of it whole, advised to huge pages: the
// bytes start on a huge-page boundary within it and span whole huge pages where their last one
// would be at least half filled (the rest of that one is then written by no one); else their last
// part comes in small pages, since the untouched rest of a huge page would be made resident with
// them. The heap block is a huge page longer, so that any free block of its length serves it: an
// aligned allocation would take fresh memory from the heap's top each time. Their content is
// whatever the heap held; std::free(heapBlock) gives the block back. Null when it cannot be had.
struct HugePageBlock {
    uint8_t* bytes = nullptr;
    void* heapBlock = nullptr;
};
HugePageBlock allocateInHugePages(size_t length);
