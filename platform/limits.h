// Every limit that keeps one file, however it was made, from taking the player's memory or time,
// in one place. The README's "Limits" section gives the same figures and how they were chosen.
//
// A GIF can ask for far more than it holds: a few kilobytes of LZW codes decode to gigabytes, and a
// 65535 x 65535 screen asks for 17 GiB a surface. So every stage stops at a bound, and past a bound
// the stage behaves as it does when memory cannot be had:
//
//   stage        limit                        past it
//   load         MAX_FILE_BYTES a file        the file is not read: the load fails
//   parse        MAX_FRAMES blocks            the blocks after are not read
//                (MAX_STORED_BLOCKS played as stored)
//   decode       MAX_RASTER_BYTES a raster    the decode fails as a failed growth would
//   decode       MAX_DECODED_BYTES a file     the raster is let go, decoded again when needed
//   compose      MAX_SURFACE_PIXELS a surface the surface is not made: that frame is left unbuilt
//   compose      MAX_DISPLAYER_SURFACE_BYTES  the frames past it are made as they come due, in
//                                             a few surfaces reused; where even those do not
//                                             fit, a frame past it is left unbuilt
//   process      MAX_LIVE_SURFACE_BYTES       the same, over every displayer together
//
// Measured on the shared corpus (real/): the largest raster is 2.3 MB (note.gif, 1080 x 2160), the
// most raster bytes of one file 11.2 MB (sample_big.gif, 64 frames), and the most surface bytes one
// displayer holds 750 MB (sample_big.gif at scale 4: 67 surfaces of 4000 x 700). Each limit keeps
// those files whole, at every scale from 1 to 4, with room to spare; and together they keep the
// worst file under 1 GiB of rasters and surfaces and, in a release build, within a second to open
// at scale 4 (see the README for the measurements).
#pragma once

#include <cstddef>
#include <cstdint>

// 256 MiB a file, read whole into memory. What a file can usefully hold is bounded by the rasters
// it may decode (MAX_DECODED_BYTES): at 12 bits a code and one pixel a code, LZW data come to 1.5
// bytes a pixel, and twice the rasters leaves room for wider codes and sub-block framing. The
// largest corpus file is 0.8 MB. Before, any file under 4 GiB was read whole.
inline constexpr uint64_t MAX_FILE_BYTES = uint64_t{256} << 20;

// Frame slots per displayer, and the number of blocks one parse reads.
inline constexpr int MAX_FRAMES = 128;

// The blocks one parse reads, and so the frame slots of a displayer, for a file played as stored
// (every image of the file). Real files need far fewer (the corpus's longest, 380 frames, reads
// 762 blocks); a hostile file of tiny images would otherwise hold millions, each taking at least
// the decoder's first output capacity of raster memory: 4096 blocks keep that under 40 MiB. As a
// buffer is as large as the largest raster before it, the buffers of a file played as stored count
// whole against MAX_DECODED_BYTES (gifReader::buffersWithinBudget).
inline constexpr int MAX_STORED_BLOCKS = 4096;

// 64 MiB: an 8192 x 8192 frame, as large as the largest surface at scale 1. Real frames are far
// smaller (2.3 MB at most in the corpus); before this limit was chosen a single decode could reach
// 1 GiB, which a 92 KB stream asks for.
inline constexpr uint64_t MAX_RASTER_BYTES = uint64_t{64} << 20;

// 128 MiB of rasters a file: 128 frames of 1280 x 720 fit (118 MB), or 64 of 1920 x 1080. The
// corpus needs 11.2 MB at most. Before, each file could keep 2 GiB of rasters.
inline constexpr uint64_t MAX_DECODED_BYTES = uint64_t{128} << 20;

// 2^26 pixels, 256 MiB: an 8192 x 8192 surface, or 1920 x 1080 at scale 5.
inline constexpr int64_t MAX_SURFACE_PIXELS = int64_t{1} << 26;

// 768 MiB of surfaces a displayer holds at once: its backdrop, its two scratch surfaces while it
// builds, its frames composed up front and the surfaces of its frames made on demand. The corpus
// needs 750 MB at most (sample_big.gif at scale 4); 1920 x 1080 at scale 1 gets 94 frames. Three
// surfaces of the largest size take it all, so an image of 8192 x 8192 on the target (2048 x 2048
// at scale 4) builds no frame.
inline constexpr uint64_t MAX_DISPLAYER_SURFACE_BYTES = uint64_t{768} << 20;

// 8 GiB of surfaces in the process, over every displayer open at once: ten displayers at their
// budget, a third of a 24 GiB machine.
inline constexpr uint64_t MAX_LIVE_SURFACE_BYTES = uint64_t{8} << 30;

// Played as stored, a file keeps far less, since what does not fit is made as it comes due: 32 MiB
// of rasters (16 frames of 1920 x 1080) and 32 MiB of frames composed up front (4 such frames). The
// corpus's largest file (sample_big.gif, 11.2 MB of rasters) keeps every raster.
inline constexpr uint64_t AS_STORED_DECODED_BYTES = uint64_t{32} << 20;
inline constexpr uint64_t AS_STORED_UP_FRONT_FRAME_BYTES = uint64_t{32} << 20;
