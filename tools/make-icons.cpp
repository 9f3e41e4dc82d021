// tessaview-make-icons FOLDER: writes the application icon, a film frame with a play mark over a
// second tile behind it, as FOLDER/tessaview-16.png, -32.png and -48.png (RGBA). The picture is
// computed in integers, each pixel from 8 x 8 samples for its coverage, so every run writes the
// same pixels.
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The design is drawn on a square of DESIGN x DESIGN units.
constexpr int DESIGN = 4096;
constexpr int SAMPLES = 8;  // per pixel in each direction

struct Rgba {
    uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

constexpr Rgba LIGHT_TILE{150, 185, 235, 255};
constexpr Rgba BLUE{70, 125, 200, 255};
constexpr Rgba DARK_BLUE{30, 70, 140, 255};
constexpr Rgba HOLE{220, 232, 250, 255};
constexpr Rgba WHITE{255, 255, 255, 255};

struct RoundedRect {
    int left, top, right, bottom, radius;

    bool contains(int x, int y) const {
        const int dx = std::max({left + radius - x, x - (right - radius), 0});
        const int dy = std::max({top + radius - y, y - (bottom - radius), 0});
        return x >= left && x < right && y >= top && y < bottom &&
               dx * dx + dy * dy <= radius * radius;
    }
    RoundedRect inset(int by) const {
        return {left + by, top + by, right - by, bottom - by, std::max(radius - by, 0)};
    }
};

// A triangle pointing right, its tip at (right, middle of top and bottom).
struct PlayMark {
    int left, top, right, bottom;

    bool contains(int x, int y) const {
        const int middle = (top + bottom) / 2;
        return x >= left && x < right &&
               2 * std::abs(y - middle) * (right - left) <= (right - x) * (bottom - top);
    }
};

// The tiles' edges lie on multiples of 256 units, whole pixels of the 16 x 16 icon, so that the
// smallest icon keeps crisp outlines.
constexpr RoundedRect BACK_TILE{1024, 256, 3840, 3072, 384};
constexpr RoundedRect FRONT_TILE{256, 768, 3328, 3840, 384};
constexpr int BORDER = 256;
constexpr int HOLE_SIZE = 384;
constexpr std::array<int, 3> HOLE_LEFTS = {704, 1600, 2496};
constexpr std::array<int, 2> HOLE_TOPS = {1152, 3072};
constexpr PlayMark PLAY{1408, 1664, 2432, 2944};

// The color of the design at (x, y), in design units; transparent outside every shape. Shapes
// are tested from the top one down.
Rgba designAt(int x, int y) {
    if (PLAY.contains(x, y)) return WHITE;
    for (int top : HOLE_TOPS) {
        for (int left : HOLE_LEFTS) {
            if (RoundedRect{left, top, left + HOLE_SIZE, top + HOLE_SIZE, 64}.contains(x, y)) {
                return HOLE;
            }
        }
    }
    if (FRONT_TILE.inset(BORDER).contains(x, y)) return BLUE;
    if (FRONT_TILE.contains(x, y)) return DARK_BLUE;
    if (BACK_TILE.inset(BORDER * 3 / 4).contains(x, y)) return LIGHT_TILE;
    if (BACK_TILE.contains(x, y)) return BLUE;
    return {};
}

// The design at `size` x `size` pixels, rows of RGBA bytes with straight (not premultiplied)
// alpha: each pixel the average of its samples, weighted by their coverage.
std::vector<std::vector<uint8_t>> iconRows(int size) {
    const int span = size * SAMPLES;
    const auto designCoordinate = [&](int pixel, int sample) {
        return (2 * (pixel * SAMPLES + sample) + 1) * DESIGN / (2 * span);
    };
    std::vector<std::vector<uint8_t>> rows(size_t(size), std::vector<uint8_t>(4 * size_t(size)));
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            std::array<int, 4> sum{};  // red, green and blue times alpha, then alpha
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const Rgba c = designAt(designCoordinate(px, sx), designCoordinate(py, sy));
                    sum[0] += c.red * c.alpha;
                    sum[1] += c.green * c.alpha;
                    sum[2] += c.blue * c.alpha;
                    sum[3] += c.alpha;
                }
            }
            uint8_t* out = &rows[size_t(py)][4 * size_t(px)];
            for (size_t k = 0; k < 3; ++k) {
                out[k] = uint8_t(sum[3] == 0 ? 0 : (sum[k] + sum[3] / 2) / sum[3]);
            }
            out[3] = uint8_t((sum[3] + SAMPLES * SAMPLES / 2) / (SAMPLES * SAMPLES));
        }
    }
    return rows;
}

// libpng reports errors by a jump back into this function, so nothing here that needs
// destroying is made after setjmp.
bool writePngRows(png_structp png, png_infop info, FILE* file, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    const auto size = png_uint_32(rows.size());
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

bool writeIcon(const std::filesystem::path& path, int size) {
    std::vector<std::vector<uint8_t>> pixels = iconRows(size);
    std::vector<png_bytep> rows;
    for (std::vector<uint8_t>& row : pixels) rows.push_back(row.data());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool written = info && writePngRows(png, info, file, rows);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessaview-make-icons FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (int size : {16, 32, 48}) {
        const std::filesystem::path path = folder / ("tessaview-" + std::to_string(size) + ".png");
        if (!writeIcon(path, size)) {
            std::fprintf(stderr, "tessaview-make-icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
