// Where the shared GIF corpus lives: $TESSAVIEW_CORPUS, else ../shared/corpus beside the project.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

std::optional<std::filesystem::path> corpusDirectory();
// The .gif files of one corpus folder ("real" or "damaged"), sorted; empty when it is absent.
std::vector<std::filesystem::path> corpusFiles(const char* folder);
std::vector<uint8_t> readBytes(const std::filesystem::path& file);

// Skips the calling test when the corpus is absent.
#define SKIP_WITHOUT_CORPUS()                                                 \
    do {                                                                      \
        if (!corpusDirectory()) GTEST_SKIP() << "the GIF corpus is not here"; \
    } while (false)
