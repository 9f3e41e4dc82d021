// tessaview-frames: shows what the player makes of a GIF file.
//   info FILE            the parsed model, the load result and the notices raised
//   indexes FILE OUTDIR  each decoded raster as raw bytes, OUTDIR/raster-NNN.bin
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/gifReader.h"
#include "platform/messageBox.h"

namespace {

constexpr const char* USAGE =
    "usage: tessaview-frames info FILE | tessaview-frames indexes FILE OUTDIR";

enum ExitStatus { LOADED = 0, NOT_LOADED = 1, USAGE_ERROR = 2 };

struct Notice {
    std::string text;
    std::string caption;
};

std::string printable(const uint8_t* bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

void printModel(const gifReader& gif) {
    std::printf("header: %s\n", printable(gif.header.data(), gif.header.size()).c_str());
    std::printf(
        "screen: width=%u height=%u globalColorTableFlag=%u colorResolution=%u sortFlag=%u "
        "globalColorTableSize=%u backgroundColorIndex=%u\n",
        gif.screenWidth, gif.screenHeight, gif.globalColorTableFlag, gif.colorResolution,
        gif.sortFlag, gif.globalColorTableSize, gif.backgroundColorIndex);
    for (size_t k = 0; k < gif.graphicControls.size(); ++k) {
        if (const auto& control = gif.graphicControls[k]) {
            std::printf(
                "graphicControl[%zu]: disposalMethod=%u userInputFlag=%u transparentColorFlag=%u "
                "delayTime=%u transparentColorIndex=%u\n",
                k, control->disposalMethod, control->userInputFlag, control->transparentColorFlag,
                control->delayTime, control->transparentColorIndex);
        } else {
            std::printf("graphicControl[%zu]: empty\n", k);
        }
    }
    for (size_t k = 0; k < gif.imageDescriptors.size(); ++k) {
        const ImageDescriptorRecord& d = gif.imageDescriptors[k];
        std::printf(
            "imageDescriptor[%zu]: left=%u top=%u width=%u height=%u localColorTableFlag=%u "
            "interlaceFlag=%u sortFlag=%u localColorTableSize=%u\n",
            k, d.left, d.top, d.width, d.height, d.localColorTableFlag, d.interlaceFlag, d.sortFlag,
            d.localColorTableSize);
    }
    for (size_t k = 0; k < gif.localColorTables.size(); ++k) {
        std::printf("localColorTable[%zu]: %s\n", k,
                    gif.localColorTables[k] ? "present" : "absent");
    }
    for (size_t k = 0; k < gif.lzwMinimumCodeSizes.size(); ++k) {
        std::printf("lzwMinimumCodeSize[%zu]: %u\n", k, gif.lzwMinimumCodeSizes[k]);
    }
    for (size_t k = 0; k < gif.compressedSizes.size(); ++k) {
        std::printf("compressedSize[%zu]: %u\n", k, gif.compressedSizes[k]);
    }
    for (size_t k = 0; k < gif.decodedSizes.size(); ++k) {
        std::printf("decodedSize[%zu]: %u\n", k, gif.decodedSizes[k]);
    }
}

int showInfo(const std::filesystem::path& file) {
    std::vector<Notice> notices;
    MessageBoxPresenter previous =
        setMessageBoxPresenter([&notices](std::string_view text, std::string_view caption) {
            notices.push_back({std::string(text), std::string(caption)});
        });
    gifReader gif;
    const int32_t result = gif.loadFile(file);
    setMessageBoxPresenter(std::move(previous));

    printModel(gif);
    std::printf("result: %d\n", result);
    for (const Notice& notice : notices) {
        std::printf("notice: %s: %s\n", notice.caption.c_str(), notice.text.c_str());
    }
    return result == 1 ? LOADED : NOT_LOADED;
}

bool writeFile(const std::filesystem::path& path, const uint8_t* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

int writeIndexes(const std::filesystem::path& file, const std::filesystem::path& outDir) {
    gifReader gif;
    const int32_t result = gif.loadFile(file);
    std::error_code error;
    std::filesystem::create_directories(outDir, error);
    for (size_t k = 0; k < gif.decodedRasters.size(); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "raster-%03zu.bin", k);
        if (!writeFile(outDir / name, gif.decodedRasters[k].data(), gif.decodedSizes[k])) {
            std::fprintf(stderr, "tessaview-frames: cannot write %s\n", (outDir / name).c_str());
            return NOT_LOADED;
        }
    }
    return result == 1 ? LOADED : NOT_LOADED;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("%s\n", USAGE);
        return LOADED;
    }
    if (args.size() == 2 && args[0] == "info") return showInfo(args[1]);
    if (args.size() == 3 && args[0] == "indexes") return writeIndexes(args[1], args[2]);
    std::fprintf(stderr, "%s\n", USAGE);
    return USAGE_ERROR;
}
