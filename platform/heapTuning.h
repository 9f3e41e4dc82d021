// Where the blocks of an open get their memory: file bytes, joined payloads, rasters and surface
// pixels of up to tens of megabytes, made and freed in bursts. Small blocks come from glibc's
// malloc, tuned for those bursts; large blocks that are written whole come from mappings of their
// own, advised to huge pages. Every owner of such blocks asks here, so a program that links the
// decoder or the displayer gets the same memory as the player without calling anything first.
// Under AddressSanitizer every block stays a heap block, so that it sees every byte of it.
#pragma once

#include <cstddef>
#include <cstdint>

// Tunes glibc's malloc, once in the process, before the first block of an open: blocks up to
// 32 MiB come from the heap rather than from mappings of their own, so a freed one is reused by
// the next instead of being mapped and faulted in afresh; freed memory goes back to the system
// only past 1 GiB at the top of the heap; and the heap grows by what each block needs, since
// calloc clears whatever part of the heap's top it held before the call.
void tuneHeapOnce();

// Whether a block of `length` bytes that its owner writes whole comes from a huge-page mapping:
// when it spans nearly a huge page or more, so that a few huge faults replace hundreds of small
// ones and its reads miss the TLB far less. Never under AddressSanitizer.
bool takesHugePages(size_t length);
// The length of the mapping that holds a huge-page block of `length` bytes: its whole pages, or
// its whole huge pages where the last one is nearly filled, so that it too comes whole (the
// untouched part of a huge page the block only began would otherwise be made resident with it).
size_t hugePageMappingLength(size_t length);
// A zero block of `length` bytes in a mapping of its own of hugePageMappingLength(length) bytes,
// which starts on a huge-page boundary and is advised to huge pages; where the system gives none
// it is plain fresh pages. Null when it cannot be had. munmap gives it back.
uint8_t* mapHugePageBlock(size_t length);
