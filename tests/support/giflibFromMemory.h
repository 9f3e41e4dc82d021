// giflib, the tests' oracle, reading a stream held in memory. Include it only where giflib's
// headers and library are given to the test.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// An open giflib file over `bytes`, which must outlive it; gif() is null when giflib refused the
// stream's start. Closed with the reader.
class GiflibFromMemory {
public:
    explicit GiflibFromMemory(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
        int error = 0;
        gif_ = DGifOpen(this, read, &error);
    }
    ~GiflibFromMemory() {
        int error = 0;
        if (gif_) DGifCloseFile(gif_, &error);
    }
    GiflibFromMemory(const GiflibFromMemory&) = delete;
    GiflibFromMemory& operator=(const GiflibFromMemory&) = delete;

    GifFileType* gif() const { return gif_; }

private:
    static int read(GifFileType* gif, GifByteType* into, int wanted) {
        auto* self = static_cast<GiflibFromMemory*>(gif->UserData);
        const size_t count = std::min(size_t(wanted), self->bytes_.size() - self->at_);
        std::memcpy(into, self->bytes_.data() + self->at_, count);
        self->at_ += count;
        return int(count);
    }

    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
    GifFileType* gif_ = nullptr;
};
