// Crafted GIF streams that ask for as much memory as the limits of platform/limits.h let one file
// have: the worst cases that tests and the limits benchmark open. Each is small (at most a few
// hundred kilobytes) and well-formed, so that every byte it asks for is really used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// LZW data of minimum code size 8 that decodes to `count` copies of index `color`: codes past the
// entry count name ever longer runs, about sqrt(2 * count) codes per 4096 entries, then a clear
// starts over; the end code closes it.
std::vector<uint8_t> encodeRun(uint8_t color, uint64_t count);

struct HostileGif {
    std::string name;
    std::vector<uint8_t> bytes;
    bool asStored = false;  // asks for its most when played as stored
};

// "screen-2048": a 2048 x 2048 screen and 63 one-pixel frames; each frame writes a whole surface.
// "screen-1024": a 1024 x 1024 screen and 63 frames that cover it.
// "rasters": a 16 x 16 screen and 8192 x 8192 frames, each decoding to the raster limit, until
//            the file's decode budget is spent.
// "rasters-and-surfaces": a 1024 x 1024 screen, two rasters that nearly spend the decode budget,
//            then 61 one-pixel frames.
// Played as stored, past the 128-block bound:
// "dots-stored": a 1 x 1 screen and 20000 one-pixel frames without graphic controls, far more
//            than MAX_STORED_BLOCKS blocks, each taking a raster buffer of its own.
// "screen-2048-stored": a 2048 x 2048 screen and 5000 one-pixel frames; each frame writes a
//            whole surface while the budget lasts.
// "claims-stored": a 1 x 1 screen and 5000 one-pixel images whose descriptors claim 8192 x 8192,
//            each of which a decode sized from its descriptor would take 64 MiB for.
std::vector<HostileGif> hostileGifs();
