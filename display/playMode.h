// How a file is played, as the command line asks, and every rule that follows from it: the blocks
// read, how long each frame shows, how often the file plays, the memory its frames and rasters may
// hold and what is made as it comes due instead. The option travels as this one value from the
// command line to the displayer; a new option is a field here and its rules below.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/limits.h"

// How long a frame whose delay time is `delayTime` hundredths of a second shows when played as
// stored: its stored delay, but 100 ms for a delay below 20 ms, as browsers show those.
constexpr uint32_t storedDelay(uint16_t delayTime) {
    return delayTime < 2 ? 100 : 10 * uint32_t{delayTime};
}

struct PlayMode {
    // Played as stored, as browsers play a file: every image past the 128-block bound (up to
    // MAX_STORED_BLOCKS blocks), each frame for its stored delay, the file's loop count, GIF87a
    // files too, and only a few frames and rasters held, the rest made as they come due.
    bool asStored = false;

    // Whether a GIF87a file is read: its blocks are those of GIF89a without extensions.
    bool takesGif87a() const { return asStored; }
    // The most blocks one parse reads.
    int32_t blockBound() const { return asStored ? MAX_STORED_BLOCKS : MAX_FRAMES; }
    // The milliseconds a frame of `delayTime` hundredths of a second shows: as stored, its stored
    // delay; else the delay on a tick of `tickInterval` ms, and 100 ms for a delay of 0.
    uint32_t frameDelay(uint16_t delayTime, uint8_t tickInterval) const {
        if (asStored) return storedDelay(delayTime);
        if (delayTime == 0) return 100;
        return tickInterval <= 10    ? delayTime
               : tickInterval <= 100 ? 10 * uint32_t{delayTime}
                                     : 100 * uint32_t{delayTime};
    }
    // The times the image goes round from its last frame to its first; nothing: for ever. As
    // stored, once without the looping extension and its loop count more times (0 is for ever).
    std::optional<uint32_t> loopsAfterFirstPlay(std::optional<uint16_t> loopCount) const {
        if (!asStored || (loopCount && *loopCount == 0)) return std::nullopt;
        return loopCount ? *loopCount : 0u;
    }
    // The raster bytes a file keeps in the model; a raster past them is made again from its
    // compressed data when its frame is composed.
    uint64_t decodedBytes() const { return asStored ? AS_STORED_DECODED_BYTES : MAX_DECODED_BYTES; }
    // Whether every raster buffer counts whole against decodedBytes
    // (gifReader::buffersWithinBudget).
    bool buffersWithinBudget() const { return asStored; }
    // Whether the first frame is put on the target as soon as it is composed, while the rest of
    // the file opens; else it shows once the image starts.
    bool showsFirstFrameEarly() const { return asStored; }
    // The surface bytes of the frames composed up front, when not every frame fits them: the frames
    // past them are composed as they come due. By default the displayer's whole surface budget.
    uint64_t upFrontFrameBytes() const {
        return asStored ? AS_STORED_UP_FRONT_FRAME_BYTES : MAX_DISPLAYER_SURFACE_BYTES;
    }
};
