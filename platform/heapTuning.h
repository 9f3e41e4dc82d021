// How the process's heap allocator serves the blocks of an open: file bytes, rasters and surface
// pixels of up to tens of megabytes, made and freed in bursts.
#pragma once

// Tunes glibc's malloc for those blocks; called once, first thing in main. Blocks up to 32 MiB
// come from the heap rather than from mappings of their own, so a freed raster or surface is
// reused by the next open instead of being mapped and faulted in afresh; freed memory is returned
// to the system only past 1 GiB at the top of the heap; and the heap grows 64 MiB at a time, so
// an open's burst of blocks takes few system calls.
void tuneHeap();
