#include "bench/benchInputs.h"

#include <gif_lib.h>

#include <cstdio>
#include <random>

#include "tests/support/corpus.h"

namespace {

constexpr const char* CORPUS_FILES[] = {"harvesters",          "note",        "sample_big",
                                        "gifplayer-muybridge", "moon_impact", "hibiscus.regular"};
constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

int writeToMemory(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

// Encodes `frames` images of WIDTH × HEIGHT with a 256-entry gray table; `pixel(frame, x, y)`
// gives each index. Frames after the first come with a graphic control block each that keeps
// the frame, so every frame is drawn over the one before.
template <typename PixelAt>
std::vector<uint8_t> encodeWithGiflib(int frames, PixelAt pixel) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeToMemory, &error);
    if (gif == nullptr) return {};
    std::vector<GifColorType> colors(256);
    for (size_t i = 0; i < colors.size(); ++i) {
        const auto level = static_cast<GifByteType>(i);
        colors[i] = GifColorType{level, level, level};
    }
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    EGifSetGifVersion(gif, true);
    bool ok = map != nullptr && EGifPutScreenDesc(gif, WIDTH, HEIGHT, 8, 0, map) == GIF_OK;
    std::vector<GifPixelType> row(static_cast<size_t>(WIDTH));
    for (int frame = 0; ok && frame < frames; ++frame) {
        if (frames > 1) {
            const GifByteType control[4] = {0x04, 10, 0, 0};  // keep the frame, 0.1 s
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, 0, 0, WIDTH, HEIGHT, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) row[size_t(x)] = pixel(frame, x, y);
            ok = EGifPutLine(gif, row.data(), WIDTH) == GIF_OK;
        }
    }
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    GifFreeMapObject(map);
    return ok ? out : std::vector<uint8_t>{};
}

std::vector<uint8_t> noiseImage(int frames) {
    std::mt19937 random(20240611);
    return encodeWithGiflib(
        frames, [&](int, int, int) { return static_cast<GifPixelType>(random() >> 24); });
}

// Indices rise slowly left to right and top to bottom; each frame shifts them by 8.
std::vector<uint8_t> gradientImage(int frames) {
    return encodeWithGiflib(frames, [](int frame, int x, int y) {
        return static_cast<GifPixelType>(x * 160 / WIDTH + y * 32 / HEIGHT + 8 * frame);
    });
}

}  // namespace

std::vector<BenchStream> benchStreams() {
    std::vector<BenchStream> streams;
    const auto corpus = corpusDirectory();
    if (!corpus) std::fprintf(stderr, "no GIF corpus found; corpus files skipped\n");
    for (const char* name : CORPUS_FILES) {
        if (!corpus) break;
        const auto file = *corpus / "real" / (std::string(name) + ".gif");
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
            std::fprintf(stderr, "%s: not in the corpus; skipped\n", name);
            continue;
        }
        streams.push_back({name, readBytes(file)});
    }
    streams.push_back({"noise-1920x1080", noiseImage(1)});
    streams.push_back({"noise-1920x1080x8", noiseImage(8)});
    streams.push_back({"gradient-1920x1080", gradientImage(1)});
    streams.push_back({"gradient-1920x1080x8", gradientImage(8)});
    return streams;
}
