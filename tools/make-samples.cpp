// tessaview-make-samples FOLDER: writes the animations the player shows out of the box into
// FOLDER (samples/ of the project). The output is the same on every run.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/sampleAnimations.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessaview-make-samples FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!writeSampleFiles(folder)) {
        std::fprintf(stderr, "tessaview-make-samples: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
