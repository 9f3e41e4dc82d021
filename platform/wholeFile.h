// Reading a whole file into memory in one block, or the first bytes of one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

struct WholeFile {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
};

// The whole content of an existing regular file, or nothing when the file cannot be opened, is
// not a regular file, is 4 GiB or larger, or cannot be read whole.
std::optional<WholeFile> readWholeFile(const std::filesystem::path& fileName);
// The first `count` bytes of an existing regular file, fewer when it is shorter; nothing when it
// cannot be opened, is not a regular file, or cannot be read.
std::optional<std::vector<uint8_t>> readFileStart(const std::filesystem::path& fileName,
                                                  size_t count);
