/*
 * Cuts a stream to the blocks our parse reads and serves it to giflib from memory through a read
 * callback.
 */
#include "bench/giflibStreams.h"

#include <algorithm>
#include <cstring>

#include "decode/gifReader.h"

size_t blocksOurParseReads(const std::vector<uint8_t>& bytes) {
    gifReader reader;
    // The walk alone: no image is taken, and none is decoded ahead.
    reader.concurrentDecodeFrom = UINT64_MAX;
    const StreamParse parse(reader, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return reader.readPosition;
}

std::vector<uint8_t> giflibStream(std::vector<uint8_t> bytes, size_t prefix) {
    // A prefix of 100 in 250 bytes gives 101 bytes; a prefix of 250 leaves them unchanged.
    if (prefix < bytes.size()) {
        bytes.resize(prefix);
        bytes.push_back(0x3B);
    }
    return bytes;
}

GiflibInMemory::GiflibInMemory(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
    int error = 0;
    // DGifOpen calls read at once for the signature, so bytes_ and position_ must already be set.
    gif_ = DGifOpen(this, read, &error);
}

GiflibInMemory::~GiflibInMemory() {
    int error = 0;
    if (gif_) DGifCloseFile(gif_, &error);
}

int GiflibInMemory::read(GifFileType* gif, GifByteType* into, int wanted) {
    auto& self = *static_cast<GiflibInMemory*>(gif->UserData);
    // With 30 bytes left, a request for 100 gets 30 and the next gets 0; a negative request counts
    // as 0.
    const size_t count =
        std::min(static_cast<size_t>(std::max(wanted, 0)), self.bytes_.size() - self.position_);
    std::memcpy(into, self.bytes_.data() + self.position_, count);
    self.position_ += count;
    return static_cast<int>(count);
}
