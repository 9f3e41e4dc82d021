// tessaview-frames: shows what the player makes of a GIF file.
//   info FILE            the parsed model, the blocks read, the load result, why the file did not
//                        load, and the notices raised
//   indexes FILE OUTDIR  each decoded raster as raw bytes, OUTDIR/raster-NNN.bin
//   render [--scale N | --place 1|2|3] [--backdrop RRGGBB] [--first-only] [--format png|ppm]
//          [--as-stored] [--on-demand]
//          FILE OUTDIR   each built frame surface as OUTDIR/frame-NNN.png (or .ppm), and
//                        OUTDIR/frames.tsv describing every frame
#include <png.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/imagePlaces.h"
#include "decode/gifReader.h"
#include "display/gifDisplayer.h"
#include "platform/limits.h"
#include "platform/messageBox.h"
#include "platform/surface.h"
#include "platform/wholeFile.h"

namespace {

// Printed with %s through data(), here and in main, which needs a terminating zero. A string
// literal has one, so keep both texts literals and not views of a part of a longer string.
constexpr std::string_view USAGE =
    "Usage: tessaview-frames info FILE\n"
    "  or:  tessaview-frames indexes FILE OUTDIR\n"
    "  or:  tessaview-frames render [OPTION]... FILE OUTDIR\n";

// Goes to standard output after USAGE. The defaults it names are those of RenderOptions, and the
// exit statuses are the values of ExitStatus, so a change to either belongs here too.
constexpr std::string_view HELP =
    "Shows what the player makes of a GIF file.\n"
    "\n"
    "Commands:\n"
    "  info FILE            print the parsed model, the blocks read (and whether the 128-block\n"
    "                       bound stopped the walk), the load result, why the file did not\n"
    "                       load when it did not, and the notices raised\n"
    "  indexes FILE OUTDIR  write each decoded raster as raw bytes, OUTDIR/raster-NNN.bin\n"
    "  render FILE OUTDIR   compose the frames as the player does, on a target filled with\n"
    "                       the backdrop color that reaches the image's size times the scale\n"
    "                       past its origin, and write each built frame as\n"
    "                       OUTDIR/frame-NNN.png (or .ppm) and OUTDIR/frames.tsv: per frame,\n"
    "                       whether it was built, its delay in milliseconds, disposal,\n"
    "                       transparency, placement, whether its sizes were consistent and\n"
    "                       whether it was made on demand (composed as it came due, past\n"
    "                       the frames its budgets hold up front)\n"
    "\n"
    "Render options:\n"
    "  --scale N            the image at N times its size (1 unless given), its origin at\n"
    "                       the target's top-left corner\n"
    "  --place 1|2|3        the image where the player shows its first, second or third\n"
    "                       image: its origin at (50, 100), at (150, 200) or at (300, 100),\n"
    "                       the third at twice its size (instead of --scale); each frame is\n"
    "                       written at the image's size times the scale, as without it\n"
    "  --backdrop RRGGBB    the target's color (ffffff, white, unless given)\n"
    "  --first-only         build the first frame only\n"
    "  --format png|ppm     the frames' file format (png unless given)\n"
    "  --as-stored          play the file as stored, as the player's --as-stored does: the\n"
    "                       images up to the stored block bound, each for its stored delay,\n"
    "                       within the budgets of a file played so\n"
    "  --on-demand          compose no frame up front: every frame is made as it is made on\n"
    "                       demand, in playing order\n"
    "\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the file loaded\n"
    "  1  the file did not load, or an output file could not be written\n"
    "  2  usage error\n";

// The process's exit status, returned from main as it is. NOT_LOADED also covers a file that
// loaded but whose output could not be written, so a script cannot tell the two apart by the
// status alone.
enum ExitStatus { LOADED = 0, NOT_LOADED = 1, USAGE_ERROR = 2 };

// Holds copies of the strings, because the presenter is handed views that need not outlive its
// call, while the notices are printed after the load.
struct Notice {
    std::string text;
    std::string caption;
};

// Keeps text from the file on one line and unambiguous: a byte outside printable ASCII becomes \x
// and two hex digits, so a line feed gives \x0a. The backslash is escaped too, as \x5c, so an
// escape in the output can't be mistaken for the same characters in the file.
std::string printable(const uint8_t* bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Room for the backslash, the x, two digits and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

// Prints whatever the reader holds, also after a failed load, when the model may be partial. Each
// list is walked by its own size, so lists of different lengths do no harm here.
void printModel(const gifReader& gif) {
    std::printf("header: %s\n", printable(gif.header.data(), gif.header.size()).c_str());
    std::printf(
        "screen: width=%u height=%u globalColorTableFlag=%u colorResolution=%u sortFlag=%u "
        "globalColorTableSize=%u backgroundColorIndex=%u\n",
        gif.screenWidth, gif.screenHeight, gif.globalColorTableFlag, gif.colorResolution,
        gif.sortFlag, gif.globalColorTableSize, gif.backgroundColorIndex);
    for (size_t k = 0; k < gif.graphicControls.size(); ++k) {
        // An entry may be empty. It still gets a line, so that k remains the position in the list
        // and no number is skipped.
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

// Loads the file with a presenter that collects the message boxes instead of showing them, then
// prints the model, the block count, the result and the collected notices in that order. The model
// is printed whether or not the load succeeded.
int showInfo(const std::filesystem::path& file) {
    std::vector<Notice> notices;
    // Setting a presenter hands back the one it replaces, which is kept to be put back after the
    // load.
    MessageBoxPresenter previous =
        setMessageBoxPresenter([&notices](std::string_view text, std::string_view caption) {
            notices.push_back({std::string(text), std::string(caption)});
        });
    gifReader gif;
    const int32_t result = gif.loadFile(file);
    // The collecting presenter refers to the local `notices`, so it has to be replaced before this
    // function returns. After this line, message boxes go where they went before.
    setMessageBoxPresenter(std::move(previous));

    printModel(gif);
    std::printf("blocks: read=%d bound=%d boundReached=%d\n", gif.blocksRead, MAX_FRAMES,
                gif.blocksRead == MAX_FRAMES ? 1 : 0);
    std::printf("result: %d\n", result);
    // Only 1 means the file loaded; the reason is printed for every other value.
    if (result != 1) std::printf("reason: %s\n", describeLoadFailure(gif.loadFailure).c_str());
    for (const Notice& notice : notices) {
        std::printf("notice: %s: %s\n", notice.caption.c_str(), notice.text.c_str());
    }
    return result == 1 ? LOADED : NOT_LOADED;
}

// Needs no separate check of the opening: a stream that failed to open stays in its failed state,
// the write does nothing, and the result is false.
bool writeFile(const std::filesystem::path& path, const uint8_t* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// Writes the rasters that were decoded even when the load failed as a whole. The load result
// decides the exit status only at the end, after the files are written.
int writeIndexes(const std::filesystem::path& file, const std::filesystem::path& outDir) {
    gifReader gif;
    const int32_t result = gif.loadFile(file);
    std::error_code error;
    // The error code overload reports failure without throwing. The code isn't looked at: a folder
    // that can't be made shows up as a failed write of the first raster.
    std::filesystem::create_directories(outDir, error);
    for (size_t k = 0; k < gif.decodedRasters.size(); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "raster-%03zu.bin", k);
        // The length comes from decodedSizes, not from the raster itself, so the two lists must
        // run in parallel and a size must not exceed the bytes its raster holds.
        if (!writeFile(outDir / name, gif.decodedRasters[k].data(), gif.decodedSizes[k])) {
            std::fprintf(stderr, "tessaview-frames: cannot write %s\n", (outDir / name).c_str());
            return NOT_LOADED;
        }
    }
    return result == 1 ? LOADED : NOT_LOADED;
}

enum class ImageFormat { PNG, PPM };

// Filled by parseRenderOptions and then only read. The initial values are what applies when an
// option isn't given.
struct RenderOptions {
    // The origin at the target's corner and the image at its own size. --scale changes the scale
    // alone, while --place replaces the whole value, which is why the two exclude each other.
    ImagePlace place{0, 0, 1};
    Color backdrop = rgbColor(0xFF, 0xFF, 0xFF);
    bool firstOnly = false;
    ImageFormat format = ImageFormat::PNG;
    PlayMode play;
    bool onDemand = false;
    std::filesystem::path file;
    std::filesystem::path outDir;
};

// Accepts the text only when the number takes up all of it: "12" gives 12, while "12x" stops
// before the end and gives nothing. Empty text, leading spaces, a plus sign and a value too large
// for Number give nothing as well.
template <class Number>
std::optional<Number> parseNumber(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Takes exactly six hex digits in either case, so "fff" and "0xff80" are refused. "ff8000" parses
// to 0xFF8000, and the shifts with the casts to a byte split it into 255, 128 and 0.
std::optional<Color> parseColor(std::string_view text) {
    const std::optional<uint32_t> rgb = text.size() == 6 && text[0] != '+' && text[0] != '-'
                                            ? parseNumber<uint32_t>(text, 16)
                                            : std::nullopt;
    if (!rgb) return std::nullopt;
    return rgbColor(uint8_t(*rgb >> 16), uint8_t(*rgb >> 8), uint8_t(*rgb));
}

// The options and the two operands of the render view, nothing when they do not parse.
std::optional<RenderOptions> parseRenderOptions(const std::vector<std::string_view>& args) {
    RenderOptions options;
    bool scaleGiven = false;
    bool placeGiven = false;
    std::vector<std::string_view> operands;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string_view arg = args[k];
        // A look at the next argument without consuming it. Each branch that uses the value steps
        // k past it; without that step the value would be taken for an operand on the next turn.
        const std::optional<std::string_view> value =
            k + 1 < args.size() ? std::optional(args[k + 1]) : std::nullopt;
        if (arg == "--first-only") {
            options.firstOnly = true;
        } else if (arg == "--as-stored") {
            options.play.asStored = true;
        } else if (arg == "--on-demand") {
            options.onDemand = true;
        } else if (arg == "--scale" && value) {
            const std::optional<int32_t> scale = parseNumber<int32_t>(*value);
            // The check against placeGiven here and the one against scaleGiven below refuse the
            // pair in either order. The same option given twice is accepted, and the last one
            // counts.
            if (!scale || *scale < 1 || placeGiven) return std::nullopt;
            options.place.scale = *scale;
            scaleGiven = true;
            ++k;
        } else if (arg == "--place" && value) {
            const std::optional<size_t> place = parseNumber<size_t>(*value);
            // Places are counted from 1 on the command line and from 0 in the table. The range
            // check must come before the lookup below, which has no check of its own.
            if (!place || *place < 1 || *place > IMAGE_PLACES.size() || scaleGiven) {
                return std::nullopt;
            }
            options.place = IMAGE_PLACES[*place - 1];
            placeGiven = true;
            ++k;
        } else if (arg == "--backdrop" && value) {
            const std::optional<Color> color = parseColor(*value);
            if (!color) return std::nullopt;
            options.backdrop = *color;
            ++k;
        } else if (arg == "--format" && value && (*value == "png" || *value == "ppm")) {
            // Only "png" and "ppm" get here. With another value the condition fails and the option
            // falls through to the refusal of unknown options.
            options.format = *value == "png" ? ImageFormat::PNG : ImageFormat::PPM;
            ++k;
        } else if (arg.starts_with("--")) {
            // Reached by unknown options and also by known ones whose value is missing, such as a
            // --scale at the very end.
            return std::nullopt;
        } else {
            operands.push_back(arg);
        }
    }
    // Options may stand before, between or after the operands, but the order of the operands
    // counts: the file first, then the output folder.
    if (operands.size() != 2) return std::nullopt;
    options.file = operands[0];
    options.outDir = operands[1];
    return options;
}

// The logical screen size from the file's descriptor, 0 x 0 when the file is shorter or cannot
// be read as the player reads it (a FIFO, say).
SurfaceSize logicalScreenOf(const std::filesystem::path& file) {
    // Ten bytes reach just past the two sizes: six of signature and version, two of width, two of
    // height. The signature isn't looked at here.
    const std::optional<std::vector<uint8_t>> head = readFileStart(file, 10);
    if (!head || head->size() < 10) return {};
    const std::vector<uint8_t>& bytes = *head;
    // Both sizes are stored low byte first: the bytes 0x40 0x01 give 64 | 256 = 320. The largest
    // possible size is 65535.
    return {bytes[6] | bytes[7] << 8, bytes[8] | bytes[9] << 8};
}

// Row y of the surface of `dc` as red, green, blue bytes.
void readRgbRow(DeviceContext* dc, int32_t y, std::vector<Pixel>& pixels,
                std::vector<uint8_t>& rgb) {
    // The caller owns both buffers and reuses them for all rows; `rgb` must already hold three
    // bytes for each pixel. A pixel carries red in bits 16 to 23, green in 8 to 15 and blue in 0
    // to 7, so 0xFF8000 becomes 255, 128, 0, and bits above these are dropped.
    readRow(dc, y, pixels);
    for (size_t x = 0; x < pixels.size(); ++x) {
        rgb[3 * x] = uint8_t(pixels[x] >> 16);
        rgb[3 * x + 1] = uint8_t(pixels[x] >> 8);
        rgb[3 * x + 2] = uint8_t(pixels[x]);
    }
}

// libpng reports errors by a jump back into this function, so nothing here that needs
// destroying is made after setjmp.
bool writePngRows(png_structp png, png_infop info, FILE* file, DeviceContext* dc, SurfaceSize size,
                  std::vector<Pixel>& pixels, std::vector<uint8_t>& rgb) {
    // The first pass returns 0 and goes on. An error in a later libpng call comes back here with a
    // nonzero value, and the caller then frees the structures and closes the file, as it does
    // after success.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // Eight bits a channel without alpha makes three bytes a pixel, the layout readRgbRow
    // produces. The header has to be set before png_write_info, and exactly `size.height` rows
    // must follow before png_write_end.
    png_set_IHDR(png, info, png_uint_32(size.width), png_uint_32(size.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < size.height; ++y) {
        readRgbRow(dc, y, pixels, rgb);
        png_write_row(png, rgb.data());
    }
    png_write_end(png, nullptr);
    return true;
}

// Owns the file, the libpng structures and the row buffers, so that writePngRows can be left by a
// jump without leaking any of them.
bool writePng(const std::filesystem::path& path, DeviceContext* dc, SurfaceSize size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // With no handlers given, libpng uses its own, which print the message and jump to the point
    // set in writePngRows.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<Pixel> pixels(size_t(size.width));
    std::vector<uint8_t> rgb(3 * size_t(size.width));
    const bool written = info && writePngRows(png, info, file, dc, size, pixels, rgb);
    // Also right when creation failed halfway: libpng skips a null structure.
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that the file is closed even when writing failed. It also flushes the
    // last buffered bytes, so a full disk may show only here.
    return std::fclose(file) == 0 && written;
}

// The binary PPM form: a short text header with the sizes and the largest channel value, then bare
// RGB rows without padding. A stream's error state persists, so the one check at the end covers
// the opening, the header and the rows.
bool writePpm(const std::filesystem::path& path, DeviceContext* dc, SurfaceSize size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << size.width << ' ' << size.height << "\n255\n";
    std::vector<Pixel> pixels(size_t(size.width));
    std::vector<uint8_t> rgb(3 * size_t(size.width));
    for (int32_t y = 0; y < size.height; ++y) {
        readRgbRow(dc, y, pixels, rgb);
        out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    }
    return static_cast<bool>(out);
}

// Writes frame i's surface; false when the file cannot be written.
bool writeFrame(DeviceContext* dc, int32_t i, const RenderOptions& options) {
    // The number is padded to three digits, so frame 7 becomes frame-007.png and names sort in
    // playing order up to frame 999.
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03d.%s", i,
                  options.format == ImageFormat::PNG ? "png" : "ppm");
    const std::filesystem::path path = options.outDir / name;
    const bool written = options.format == ImageFormat::PNG ? writePng(path, dc, surfaceSize(dc))
                                                            : writePpm(path, dc, surfaceSize(dc));
    if (!written) std::fprintf(stderr, "tessaview-frames: cannot write %s\n", path.c_str());
    return written;
}

// Writes every frame that has a surface, in playing order; false when a file cannot be written.
bool writeFrames(gifDisplayer& gif, const RenderOptions& options) {
    // Set from inside the callback. A frame for which the callback doesn't run leaves it true, so
    // a missing surface isn't an error; the first failed write ends the loop.
    bool written = true;
    for (int32_t i = 0; i < gif.frameCount && written; ++i) {
        gif.useFrame(i, [&](DeviceContext* dc) { written = writeFrame(dc, i, options); });
    }
    return written;
}

// Whether frame i has a surface: composed up front, or made on demand.
bool hasSurface(const gifDisplayer& gif, int32_t i) {
    // A frame made on demand has no entry in frameBitmaps, so it is recognized by its position:
    // with 10 frames up front, frame 12 counts only if framesOnDemand is set.
    return gif.frameBitmaps[i] || (gif.framesOnDemand && i >= gif.framesUpFront());
}

// Writes a row for every frame, also for those without a surface, whose image file is absent. The
// values must keep the order of the names in the heading row.
bool writeFrameTable(const gifDisplayer& gif, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::trunc);
    out << "index\tbuilt\tdelay_ms\tdisposal\ttransparent\ttransparent_index\tleft\ttop\twidth"
           "\theight\tconsistent\ton_demand\n";
    for (int32_t i = 0; i < gif.frameCount; ++i) {
        const FrameControl control = gif.frameControl(i);
        // There may be fewer descriptors than frames; a frame past the end of the list gets the
        // values of a default record.
        const ImageDescriptorRecord descriptor = size_t(i) < gif.imageDescriptors.size()
                                                     ? gif.imageDescriptors[i]
                                                     : ImageDescriptorRecord{};
        // The braces around the transparent index make it an int, since a byte-wide value would be
        // streamed as a character. The last column is 1 for a frame that has a surface but no
        // bitmap kept from up front.
        out << i << '\t' << (hasSurface(gif, i) ? 1 : 0) << '\t' << gif.frameDelays[i] << '\t'
            << gif.disposalMethodOf(i) << '\t' << control.transparentFlag << '\t'
            << int{control.transparentIndex} << '\t' << descriptor.left << '\t' << descriptor.top
            << '\t' << descriptor.width << '\t' << descriptor.height << '\t'
            << (gif.rasterMatchesDescriptor(i) ? 1 : 0) << '\t'
            << (hasSurface(gif, i) && !gif.frameBitmaps[i] ? 1 : 0) << '\n';
    }
    if (!out) std::fprintf(stderr, "tessaview-frames: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

// Opens the file at its place on a target filled with the backdrop color that reaches the scaled
// logical screen's far corner, and writes what was built.
int render(const RenderOptions& options) {
    // The target must exist before the displayer opens the file, so the size is read from the file
    // separately. For an unreadable file it is 0 x 0 and the target reaches no further than the
    // origin.
    const SurfaceSize screen = logicalScreenOf(options.file);
    const ImagePlace& place = options.place;
    // Computed in 64 bits, because a large --scale times a size of up to 65535 overflows 32. At
    // the third place, with origin (300, 100) and scale 2, a 320 x 240 image gives 300 + 640 = 940
    // by 100 + 480 = 580.
    const int64_t width = place.originX + int64_t{place.scale} * screen.width;
    const int64_t height = place.originY + int64_t{place.scale} * screen.height;
    // Declared before the displayer that is given its context, and so destroyed after it.
    const WindowSurface target(width, height);
    fillRect(target.dc(), {0, 0, width, height}, createSolidBrush(options.backdrop));

    gifDisplayer gif;
    // Has to be set before open(). A budget of zero bytes leaves no room for frames composed up
    // front.
    if (options.onDemand) gif.upFrontFrameBytes = 0;
    const int32_t result = gif.open({options.file, target.dc(), options.firstOnly ? 0 : 1, nullptr,
                                     place.scale, place.originX, place.originY, options.play});
    std::error_code error;
    std::filesystem::create_directories(options.outDir, error);
    // Runs whatever open() returned, so a file that failed to load can still leave a frames.tsv.
    // The table is written only after all the frame files were.
    const bool written =
        writeFrames(gif, options) && writeFrameTable(gif, options.outDir / "frames.tsv");
    return result == 1 && written ? LOADED : NOT_LOADED;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Help and version are recognized only as the sole argument; "render --help" is refused as an
    // unknown option and ends with status 2.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("%s\n%s", USAGE.data(), HELP.data());
        return LOADED;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("tessaview-frames %s\n", TESSAVIEW_VERSION);
        return LOADED;
    }
    // Each command needs its exact number of arguments. With another number no branch matches and
    // control reaches the usage message at the end.
    if (args.size() == 2 && args[0] == "info") return showInfo(args[1]);
    if (args.size() == 3 && args[0] == "indexes") return writeIndexes(args[1], args[2]);
    if (!args.empty() && args[0] == "render") {
        const std::optional<RenderOptions> options =
            parseRenderOptions({args.begin() + 1, args.end()});
        // Options that don't parse fall through to the same usage message, which goes to standard
        // error so that standard output holds results only.
        if (options) return render(*options);
    }
    std::fprintf(stderr, "%sTry 'tessaview-frames --help' for more.\n", USAGE.data());
    return USAGE_ERROR;
}
