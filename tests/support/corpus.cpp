/*
 * Finds the GIF corpus on disk, lists the files of one of its folders and reads files whole.
 */
#include "tests/support/corpus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::optional<std::filesystem::path> corpusDirectory() {
    std::filesystem::path candidate;
    if (const char* fromEnvironment = std::getenv("TESSAVIEW_CORPUS")) {
        candidate = fromEnvironment;
    } else {
        candidate = std::filesystem::path(TESSAVIEW_SOURCE_DIR) / ".." / "shared" / "corpus";
    }
    std::error_code error;
    // A corpus counts as present only if it has a "real" folder; an error while looking counts as
    // absent.
    if (!std::filesystem::is_directory(candidate / "real", error)) return std::nullopt;
    return candidate;
}

std::vector<std::filesystem::path> corpusFiles(const char* folder) {
    std::vector<std::filesystem::path> files;
    const auto root = corpusDirectory();
    if (!root) return files;
    std::error_code error;
    // If the folder cannot be opened, error is set and the iterator is already at its end, so the
    // list stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(*root / folder, error)) {
        if (entry.path().extension() == ".gif") files.push_back(entry.path());
    }
    // Directories are listed in no particular order.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
