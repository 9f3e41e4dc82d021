// tessaview-make-playback-gifs FOLDER: writes the long and large animations of solid frames that
// the playback measurements and tests play into FOLDER.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/playbackAnimations.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tessaview-make-playback-gifs FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!writePlaybackGifs(folder)) {
        std::fprintf(stderr, "tessaview-make-playback-gifs: cannot write into %s\n",
                     folder.c_str());
        return 1;
    }
    return 0;
}
