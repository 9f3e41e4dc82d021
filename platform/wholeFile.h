// Reading a whole file into memory in one block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

struct WholeFile {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
};

// The whole content of an existing regular file, or nothing when the file cannot be opened, is
// not a regular file, is 4 GiB or larger, or cannot be read whole.
std::optional<WholeFile> readWholeFile(const std::filesystem::path& fileName);
