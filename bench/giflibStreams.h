// giflib reading a stream held in memory, cut to the blocks our parser reads, so that giflib and
// our decoder work on the same images: our parse stops after MAX_FRAMES blocks, giflib's at the
// trailer.
#pragma once

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Where our parse of `bytes` stops reading blocks: the stream's length when it reads them all.
size_t blocksOurParseReads(const std::vector<uint8_t>& bytes);

// The first `prefix` bytes of `bytes`, then a trailer when that is not the whole stream.
std::vector<uint8_t> giflibStream(std::vector<uint8_t> bytes, size_t prefix);

// A giflib reader of `bytes`, which it neither copies nor keeps past DGifCloseFile; null when
// giflib refuses the stream's start.
class GiflibInMemory {
public:
    explicit GiflibInMemory(const std::vector<uint8_t>& bytes);
    ~GiflibInMemory();
    GiflibInMemory(const GiflibInMemory&) = delete;
    GiflibInMemory& operator=(const GiflibInMemory&) = delete;

    GifFileType* gif() const { return gif_; }

private:
    static int read(GifFileType* gif, GifByteType* into, int wanted);

    const std::vector<uint8_t>& bytes_;
    size_t position_ = 0;
    GifFileType* gif_ = nullptr;
};
