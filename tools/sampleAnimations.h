// The animations the player shows out of the box, drawn in palette indexes and written with the
// project's own GIF writer. Everything is computed in integers, so the bytes are the same on every
// machine and every run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct SampleFile {
    std::string name;  // within the samples folder
    std::vector<uint8_t> bytes;
};

// The samples in the order the player places them: a ball bouncing over grass, its background
// clear; sliding tiles; a spinning lollipop.
std::vector<SampleFile> sampleFiles();
// Writes every sample into `folder`, which must exist; false when a file cannot be written.
bool writeSampleFiles(const std::filesystem::path& folder);
