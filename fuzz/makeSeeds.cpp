// Writes the seed corpora of the three fuzz targets into OUTDIR:
//   OUTDIR/parse       each GIF given, a few streams made by the tests' GIF writer, and the crafted
//                      worst cases of tests/support/hostileGifs
//   OUTDIR/decompress  per image of each of those: its minimum code size byte, then its joined
//                      LZW data (the decoder target's input form)
//   OUTDIR/open        each stream of parse/ behind one placement byte per scale 1 to 4, and
//                      one at scale 1 played as stored (the whole-open target's input form)
// usage: tessaview-fuzz-seeds OUTDIR [GIF...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/gifReader.h"
#include "encode/gifWriter.h"
#include "platform/messageBox.h"
#include "platform/wholeFile.h"
#include "tests/support/hostileGifs.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void write(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes pattern(size_t count, unsigned colors, unsigned step = 1) {
    Bytes pixels(count);
    for (size_t i = 0; i < count; ++i) pixels[i] = uint8_t((i / step) % colors);
    return pixels;
}

// Streams like the tests': every disposal method, transparency, local tables, interlacing,
// frames past the screen, comments and application blocks.
std::vector<std::pair<std::string, Bytes>> writtenStreams() {
    std::vector<std::pair<std::string, Bytes>> streams;
    {
        GifWriter gif = gifWithGlobalTable(8, 6, 9);
        gif.application("NETSCAPE2.0", Bytes{1, 0, 0});
        for (uint8_t disposal = 0; disposal < 4; ++disposal) {
            gif.graphicControl(uint8_t(disposal << 2 | (disposal & 1)), 5, 3);
            gif.image(disposal, 1, 5, 4, pattern(20, 10));
        }
        streams.emplace_back("written-disposals.gif", gif.trailer().bytes());
    }
    {
        GifWriter gif = gifWithGlobalTable(12, 9);
        gif.graphicControl(0x09, 10, 9);
        gif.imageDescriptor(2, 1, 9, 8, 0x80 | 0x40 | 0x03).testColorTable(16);
        gif.imageData(pattern(72, 16, 3), 4);
        gif.comment("interlaced, local table");
        streams.emplace_back("written-interlaced-local.gif", gif.trailer().bytes());
    }
    {
        GifWriter gif = gifWithGlobalTable(6, 6);
        gif.graphicControl(0x04);
        gif.image(4, 4, 6, 6, pattern(36, 7));  // reaches past the screen
        gif.plainText("text");
        gif.graphicControl(0x08, 0, 0);
        gif.image(0, 0, 3, 3, pattern(9, 2), 2);
        streams.emplace_back("written-past-screen.gif", gif.trailer().bytes());
    }
    {
        GifWriter gif;
        gif.header("GIF87a").screen(16, 16, 0x00);  // no global table
        gif.imageDescriptor(0, 0, 16, 16, 0x81).testColorTable(4);
        gif.imageData(pattern(256, 4, 5), 2, LzwOptions{false, false, false});
        streams.emplace_back("written-no-global-table.gif", gif.trailer().bytes());
    }
    {
        GifWriter gif = gifWithGlobalTable(40, 30);
        for (int frame = 0; frame < 6; ++frame) {
            gif.graphicControl(uint8_t(0x04 + (frame % 2)), 2, uint8_t(frame));
            gif.image(0, 0, 40, 30, pattern(1200, 10, unsigned(frame + 1)));
        }
        streams.emplace_back("written-frames.gif", gif.trailer().bytes());
    }
    return streams;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessaview-fuzz-seeds OUTDIR [GIF...]\n");
        return 2;
    }
    setMessageBoxPresenter([](std::string_view, std::string_view) {});
    const fs::path out = argv[1];
    for (const char* folder : {"parse", "decompress", "open"}) fs::create_directories(out / folder);

    std::vector<std::pair<std::string, Bytes>> streams = writtenStreams();
    for (HostileGif& gif : hostileGifs()) {
        streams.emplace_back("hostile-" + gif.name + ".gif", std::move(gif.bytes));
    }
    for (int i = 2; i < argc; ++i) {
        std::optional<WholeFile> file = readWholeFile(argv[i]);
        if (!file) continue;
        streams.emplace_back(fs::path(argv[i]).filename().string(),
                             Bytes(file->bytes.data(), file->bytes.data() + file->size));
    }

    for (const auto& [name, bytes] : streams) {
        write(out / "parse" / name, bytes);
        for (uint8_t scale = 1; scale <= 4; ++scale) {
            Bytes placed{uint8_t(scale - 1)};
            placed.insert(placed.end(), bytes.begin(), bytes.end());
            write(out / "open" / (name + ".scale" + std::to_string(scale)), placed);
        }
        Bytes asStored{0x80};  // scale 1, played as stored
        asStored.insert(asStored.end(), bytes.begin(), bytes.end());
        write(out / "open" / (name + ".as-stored"), asStored);
        gifReader reader;
        reader.parseStream(bytes.data(), uint32_t(bytes.size()));
        for (size_t k = 0; k < reader.compressedData.size() && k < 8; ++k) {
            Bytes codes{reader.lzwMinimumCodeSizes[k]};
            const ByteBuffer& data = reader.compressedData[k];
            codes.insert(codes.end(), data.data(), data.data() + data.size());
            write(out / "decompress" / (name + ".image" + std::to_string(k)), codes);
        }
    }
    return 0;
}
