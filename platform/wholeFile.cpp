#include "platform/wholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/limits.h"
#include "platform/parallelWork.h"

namespace {

static_assert(MAX_FILE_BYTES < uint64_t{1} << 32, "a file's size must fit the reader's 32 bits");

FileReadFunction fileRead = ::pread;

// What each core reads at least of a file read in pieces.
constexpr uint64_t READ_PIECE_BYTES = uint64_t{2} << 20;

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

constexpr FileProblem NO_PROBLEM{};

FileProblem systemProblem(int error) {
    return {FileProblem::Kind::System, error};
}

bool failed(const FileProblem& problem) {
    return problem.kind != FileProblem::Kind::None;
}

// Reads exactly the `size` bytes at `offset`; a problem when the file yields fewer or the read
// fails.
FileProblem readFully(int fd, uint8_t* into, uint64_t size, uint64_t offset) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = fileRead(fd, into + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return systemProblem(errno);
        if (got == 0) return {FileProblem::Kind::ShorterThanItsSize};
        done += static_cast<uint64_t>(got);
    }
    return NO_PROBLEM;
}

// A buffer of `size` bytes (at least one), or null when the memory cannot be had.
std::unique_ptr<uint8_t[]> bufferOf(uint64_t size) {
    try {
        return std::make_unique_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Reads the bytes from `from` to `size` of the file into the same bytes of `into`, in pieces of
// READ_PIECE_BYTES on every core; the problem of a piece that cannot be read whole.
FileProblem readInPieces(int fd, uint8_t* into, uint64_t from, uint64_t size) {
    std::mutex problemLock;
    FileProblem problem;  // guarded by problemLock
    const uint64_t pieces = (size + READ_PIECE_BYTES - 1) / READ_PIECE_BYTES;
    try {
        forEachPiece(size_t(pieces), 1, [&](size_t first, size_t end) {
            const uint64_t begin = std::max(from, first * READ_PIECE_BYTES);
            const uint64_t stop = std::min(size, end * READ_PIECE_BYTES);
            if (begin >= stop) return;
            const FileProblem piece = readFully(fd, into + begin, stop - begin, begin);
            const std::lock_guard lock(problemLock);
            if (failed(piece)) problem = piece;
        });
    } catch (const std::bad_alloc&) {
        // Without memory to hand the pieces out, this thread reads them all.
        return readFully(fd, into + from, size - from, from);
    }
    return problem;
}

// An open regular file and its size.
struct RegularFile {
    FileDescriptor file;
    uint64_t size = 0;
};

// The open file, or nothing, `problem` then saying why.
std::optional<RegularFile> openRegularFile(const std::filesystem::path& fileName,
                                           FileProblem& problem) {
    // Non-blocking open, so that a FIFO or device named by mistake cannot stall the caller.
    FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
        problem = systemProblem(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        problem = systemProblem(errno);
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        problem = systemProblem(EISDIR);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = {FileProblem::Kind::NotARegularFile};
        return std::nullopt;
    }
    return RegularFile{std::move(file), static_cast<uint64_t>(status.st_size)};
}

// The whole content of the file, or nothing, `problem` then saying why.
std::optional<WholeFile> readWhole(const std::filesystem::path& fileName, size_t headSize,
                                   const FileHeadCheck& acceptHead, uint64_t concurrentFrom,
                                   FileProblem& problem) {
    const std::optional<RegularFile> file = openRegularFile(fileName, problem);
    if (!file) return std::nullopt;
    const int fd = file->file.fd;
    const uint64_t size = file->size;
    if (size > MAX_FILE_BYTES) {
        problem = {FileProblem::Kind::TooLarge};
        return std::nullopt;
    }

    // The head first, so that a file refused by it costs neither its memory nor its reading.
    const uint64_t headLength = acceptHead ? std::min<uint64_t>(headSize, size) : 0;
    const std::unique_ptr<uint8_t[]> head = bufferOf(headLength);
    if (!head) {
        problem = systemProblem(ENOMEM);
        return std::nullopt;
    }
    problem = readFully(fd, head.get(), headLength, 0);
    if (failed(problem)) return std::nullopt;
    if (acceptHead && !acceptHead({head.get(), headLength})) {
        problem = {FileProblem::Kind::HeadRefused};
        return std::nullopt;
    }

    WholeFile whole{ByteBuffer::forWriting(size_t(size)), static_cast<uint32_t>(size)};
    if (!whole.bytes) {
        problem = systemProblem(ENOMEM);
        return std::nullopt;
    }
    std::copy_n(head.get(), headLength, whole.bytes.data());
    problem = size >= concurrentFrom
                  ? readInPieces(fd, whole.bytes.data(), headLength, size)
                  : readFully(fd, whole.bytes.data() + headLength, size - headLength, headLength);
    if (failed(problem)) return std::nullopt;
    return whole;
}

}  // namespace

std::optional<WholeFile> readWholeFile(const std::filesystem::path& fileName, size_t headSize,
                                       const FileHeadCheck& acceptHead, uint64_t concurrentFrom,
                                       FileProblem* problem) {
    FileProblem why;
    std::optional<WholeFile> whole = readWhole(fileName, headSize, acceptHead, concurrentFrom, why);
    if (problem) *problem = why;
    return whole;
}

std::optional<std::vector<uint8_t>> readFileStart(const std::filesystem::path& fileName,
                                                  size_t count) {
    FileProblem problem;
    std::optional<RegularFile> file = openRegularFile(fileName, problem);
    if (!file) return std::nullopt;
    std::vector<uint8_t> start(std::min<uint64_t>(count, file->size));
    if (failed(readFully(file->file.fd, start.data(), start.size(), 0))) return std::nullopt;
    return start;
}

FileReadFunction setFileReadFunction(FileReadFunction read) {
    return std::exchange(fileRead, read);
}
