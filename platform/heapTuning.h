// The heap allocator that serves the blocks of an open: file bytes, rasters and surface pixels of
// up to tens of megabytes, made and freed in bursts, and many of them filled only in part.
//
// It is mimalloc, linked in place of the C library's malloc, except in the sanitized builds, whose
// own allocator serves every block so that they see it. mimalloc hands out fresh memory without
// writing it to make it zero (a raster's buffer, mostly zero, then costs only the pages written),
// keeps freed memory for the next blocks, and reuses it on the thread that frees it.
#pragma once

// Tunes the allocator; called once, first thing in main. Fresh memory comes in huge pages where
// the system allows (transparent huge pages on request): a large file's rasters and surfaces are
// then faulted in 2 MiB at a time rather than 4 KiB, which is most of the time a first open takes.
// A program that calls it also carries the same request to the dynamic loader, which makes it
// before any library allocates, so that huge pages serve the allocator's first memory too.
void tuneHeap();
