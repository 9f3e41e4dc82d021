// The whole open: a displayer opened on the input as a file, then closed. A displayer past its
// surface budget, or holding a surface once closed, stops the run. The first byte chooses the
// placement, the rest is the file:
//   bits 0-1  the scale, 1 to 4
//   bits 2-4  the image's left edge on the target, 0 to 7
//   bits 5-6  its top edge, 0 to 3
//   bit 7     the file played as stored (--as-stored)
// The target is a window surface (software) of TARGET_SIZE x TARGET_SIZE, patterned so that
// copies from it are real copies. The file is an in-memory file (memfd), opened through
// /proc/self/fd.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/gifDisplayer.h"
#include "tests/support/messageRecorder.h"

namespace {

constexpr int64_t TARGET_SIZE = 64;

// The window's surface, as the player opens images on, patterned in bands.
struct Target {
    Target() {
        for (int64_t y = 0; y < TARGET_SIZE; y += 4) {
            fillRect(window.dc(), {0, y, TARGET_SIZE, y + 2},
                     createSolidBrush(rgbColor(0x12, 0x34, uint8_t(y))));
        }
    }
    WindowSurface window{TARGET_SIZE, TARGET_SIZE};
};

struct InMemoryFile {
    InMemoryFile() : fd(memfd_create("openFuzzer", MFD_CLOEXEC)) {
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~InMemoryFile() { close(fd); }
    InMemoryFile(const InMemoryFile&) = delete;
    InMemoryFile& operator=(const InMemoryFile&) = delete;

    // The file holds `size` bytes of `data` and nothing else.
    void holdOnly(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t wrote = pwrite(fd, data + done, size - done, off_t(done));
            if (wrote <= 0) std::abort();
            done += size_t(wrote);
        }
    }
    int fd;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Target target;
    static InMemoryFile file;
    file.holdOnly(data + 1, size - 1);

    MessageRecorder notices;
    gifLoadRequest request;
    request.fileName = file.path;
    request.targetDc = target.window.dc();
    request.scale = 1 + (data[0] & 3);
    request.originX = (data[0] >> 2) & 7;
    request.originY = (data[0] >> 5) & 3;
    request.play.asStored = (data[0] >> 7) != 0;
    gifDisplayer displayer;
    displayer.open(request);
    if (displayer.surfaceBudget.bytesInUse() > MAX_DISPLAYER_SURFACE_BYTES) __builtin_trap();
    displayer.close();
    // Closing gives back every surface.
    if (displayer.surfaceBudget.bytesInUse() != 0) __builtin_trap();
    return 0;
}
