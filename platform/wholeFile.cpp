#include "platform/wholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace {

// Closes the descriptor when the read is over, on every path.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

bool readFully(int fd, uint8_t* into, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, into + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<uint64_t>(got);
    }
    return true;
}

// An open regular file and its size.
struct RegularFile {
    FileDescriptor file;
    uint64_t size = 0;
};

std::optional<RegularFile> openRegularFile(const std::filesystem::path& fileName) {
    // Non-blocking open, so that a FIFO or device named by mistake cannot stall the caller.
    FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return RegularFile{std::move(file), static_cast<uint64_t>(status.st_size)};
}

}  // namespace

std::optional<WholeFile> readWholeFile(const std::filesystem::path& fileName) {
    std::optional<RegularFile> file = openRegularFile(fileName);
    if (!file) return std::nullopt;
    const uint64_t size = file->size;
    if (size >= (uint64_t{1} << 32)) return std::nullopt;

    WholeFile whole;
    try {
        whole.bytes = std::make_unique_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!readFully(file->file.fd, whole.bytes.get(), size)) return std::nullopt;
    whole.size = static_cast<uint32_t>(size);
    return whole;
}

std::optional<std::vector<uint8_t>> readFileStart(const std::filesystem::path& fileName,
                                                  size_t count) {
    std::optional<RegularFile> file = openRegularFile(fileName);
    if (!file) return std::nullopt;
    std::vector<uint8_t> start(std::min<uint64_t>(count, file->size));
    if (!readFully(file->file.fd, start.data(), start.size())) return std::nullopt;
    return start;
}
