// How the process's heap allocator serves the blocks of an open: file bytes, rasters and surface
// pixels of up to tens of megabytes, made and freed in bursts.
#pragma once

// Tunes glibc's malloc for those blocks; called once, first thing in main. Blocks up to 32 MiB
// come from the heap rather than from mappings of their own, so a freed raster or surface is
// reused by the next open instead of being mapped and faulted in afresh; freed memory is returned
// to the system only past 1 GiB at the top of the heap; and the heap grows by what each block
// needs and no more, since calloc clears whatever part of the heap's top it held before the call:
// with room kept at the top, the zero buffer of every small raster after a large one was cleared,
// page by page, instead of taken fresh and untouched.
void tuneHeap();
