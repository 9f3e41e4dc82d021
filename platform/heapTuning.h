// Where the blocks of an open get their memory: file bytes, joined payloads, rasters and surface
// pixels of up to tens of megabytes, made and freed in bursts. They come from glibc's malloc,
// tuned for those bursts. Every owner of such blocks asks here, so a program that links the
// decoder or the displayer gets the same memory as the player without calling anything first.
// Under AddressSanitizer they are plain heap blocks, so that it sees every byte of them.
#pragma once

// Tunes glibc's malloc once in the process, as it starts (and at the latest before the first block
// of an open): blocks up to 32 MiB come from the heap rather than from mappings of their own, so a
// freed one is reused by the next instead of being mapped and faulted in afresh; freed memory
// goes back to the system only past 1 GiB at the top of the heap; and the heap grows by what each
// block needs, since calloc clears whatever part of the heap's top it held before the call.
void tuneHeapOnce();
