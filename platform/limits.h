// Every limit that keeps one file, however it was made, from taking the player's memory or time,
// in one place; platform/README.md says why each is what it is.
//
// A GIF can ask for far more than it holds: a few kilobytes of LZW codes decode to gigabytes, and a
// 65535 x 65535 screen asks for 17 GiB a surface. So every stage stops at a bound:
//
//   stage        limit                        past it
//   load         MAX_FILE_BYTES a file        the file is not read: the load fails
//   parse        MAX_FRAMES blocks            the blocks after are not read
//                (MAX_STORED_BLOCKS played as stored)
//   decode       MAX_RASTER_BYTES a raster    the decode fails as a failed growth would
//   decode       MAX_DECODED_BYTES a file     the rasters past it are decoded when their frames
//                                             are made, and let go after
//   compose      MAX_SURFACE_PIXELS a surface the surface is not made: that frame is left unbuilt
//   compose      MAX_DISPLAYER_SURFACE_BYTES  the frames past it are made as they are shown, into
//                                             a few surfaces used round the loop; where even
//                                             those do not fit, they are left unbuilt
//   process      MAX_LIVE_SURFACE_BYTES       a surface that would pass it is not made
#pragma once

#include <cstdint>

// 256 MiB a file, read whole into memory: twice what the rasters one file holds at once
// (MAX_DECODED_BYTES) take as LZW data at 12 bits a code and one pixel a code, which leaves room
// for wider codes and sub-block framing.
inline constexpr uint64_t MAX_FILE_BYTES = uint64_t{256} << 20;

// The blocks one parse reads by default, and so the most frames a file shows then.
inline constexpr int MAX_FRAMES = 128;

// The blocks one parse reads, and so the frame slots of a displayer, for a file played as stored.
// A file of tiny images could otherwise hold millions, each taking at least the decoder's first
// output capacity of raster memory: 4096 of them keep that under 40 MiB.
inline constexpr int MAX_STORED_BLOCKS = 4096;

// 64 MiB a decoded raster: an 8192 x 8192 frame, as large as the largest surface at scale 1, so
// that no raster is decoded that no surface could show.
inline constexpr uint64_t MAX_RASTER_BYTES = uint64_t{64} << 20;

// 128 MiB of rasters one file holds at once: 128 frames of 1280 x 720, or 64 of 1920 x 1080.
inline constexpr uint64_t MAX_DECODED_BYTES = uint64_t{128} << 20;

// 2^26 pixels, 256 MiB, a surface: the frame of the largest raster at scale 1 (8192 x 8192), or
// 1920 x 1080 at scale 5.
inline constexpr int64_t MAX_SURFACE_PIXELS = int64_t{1} << 26;

// 768 MiB of surfaces one displayer holds at once (its backdrop, its scratch surfaces, its frames
// composed up front and the surfaces of its frames made on demand): enough to hold every frame of
// the real files tested at scales 1 to 4. Three surfaces of the largest size take it all.
inline constexpr uint64_t MAX_DISPLAYER_SURFACE_BYTES = uint64_t{768} << 20;

// 8 GiB of surfaces in the process, over every displayer open at once: ten displayers at their
// budget, a third of a 24 GiB machine.
inline constexpr uint64_t MAX_LIVE_SURFACE_BYTES = uint64_t{8} << 30;

// Played as stored, a file keeps far less, since what does not fit is made as it comes due: 32 MiB
// of rasters (16 frames of 1920 x 1080) and 32 MiB of frames composed up front (4 such frames). The
// corpus's largest file (sample_big.gif, 11.2 MB of rasters) keeps every raster.
inline constexpr uint64_t AS_STORED_DECODED_BYTES = uint64_t{32} << 20;
inline constexpr uint64_t AS_STORED_UP_FRONT_FRAME_BYTES = uint64_t{32} << 20;
