// Reading a whole file into memory in one block, or the first bytes of one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/byteBuffer.h"

// The bytes of a file, in one heap block (platform/byteBuffer.h).
struct WholeFile {
    ByteBuffer bytes;
    uint32_t size = 0;
};

// Says from the first bytes of a file whether the rest is worth reading.
using FileHeadCheck = std::function<bool(std::span<const uint8_t> head)>;

// Why a file was not read whole.
struct FileProblem {
    enum class Kind : uint8_t {
        None,
        System,              // the system refused to open, examine or read it: `error` says why
        NotARegularFile,     // a FIFO, a socket or a device (a folder is System, EISDIR)
        TooLarge,            // larger than MAX_FILE_BYTES
        ShorterThanItsSize,  // it yielded fewer bytes than its size: it shrank while it was read
        HeadRefused,         // the head check refused its first bytes
    };
    Kind kind = Kind::None;
    int error = 0;  // an errno value, for System
};

// The whole content of an existing regular file, or nothing when the file cannot be opened, is
// not a regular file, is larger than MAX_FILE_BYTES (platform/limits.h), or cannot be read whole;
// `problem`, when given, then says why. When `acceptHead` is given it is shown the first
// `headSize` bytes (all of a shorter file) before anything more is read, and when it refuses them
// the result is nothing. A file of at least `concurrentFrom` bytes is read in pieces on every
// core, so that the fresh pages are faulted in and filled at once.
std::optional<WholeFile> readWholeFile(const std::filesystem::path& fileName, size_t headSize = 0,
                                       const FileHeadCheck& acceptHead = {},
                                       uint64_t concurrentFrom = UINT64_MAX,
                                       FileProblem* problem = nullptr);

// How the bytes at an offset are fetched from an open file: ::pread, unless a test stands in for
// it (to make a file yield fewer bytes than its size, or to count what is read); it may be called
// from several threads at once. Returns the one it replaces.
using FileReadFunction = ssize_t (*)(int fd, void* into, size_t count, off_t offset);
FileReadFunction setFileReadFunction(FileReadFunction read);
// The first `count` bytes of an existing regular file, fewer when it is shorter; nothing when it
// cannot be opened, is not a regular file, or cannot be read.
std::optional<std::vector<uint8_t>> readFileStart(const std::filesystem::path& fileName,
                                                  size_t count);
