#include "tools/sampleAnimations.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>

#include "encode/gifWriter.h"

namespace {

// A picture of palette indexes, row after row.
class IndexedImage {
public:
    IndexedImage(int width, int height, uint8_t fill)
        : width_(width), height_(height), pixels_(size_t(width) * size_t(height), fill) {}

    int width() const { return width_; }
    int height() const { return height_; }
    std::span<const uint8_t> pixels() const { return pixels_; }

    // Sets every pixel of the `width` x `height` block at (left, top) that lies on the picture to
    // what `indexAt(x, y)` gives, x and y counted from the block's corner; a pixel it gives nothing
    // for keeps its index.
    template <class IndexAt>
    void paint(int left, int top, int width, int height, IndexAt indexAt) {
        for (int y = std::max(0, -top); y < height && top + y < height_; ++y) {
            for (int x = std::max(0, -left); x < width && left + x < width_; ++x) {
                const std::optional<uint8_t> index = indexAt(x, y);
                if (index) pixels_[size_t(top + y) * size_t(width_) + size_t(left + x)] = *index;
            }
        }
    }

    IndexedImage crop(int left, int top, int width, int height) const {
        IndexedImage part(width, height, 0);
        part.paint(0, 0, width, height, [&](int x, int y) {
            return pixels_[size_t(top + y) * size_t(width_) + size_t(left + x)];
        });
        return part;
    }

private:
    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

struct Frame {
    int left = 0;
    int top = 0;
    IndexedImage image;
    uint16_t delay = 0;  // hundredths of a second
    uint8_t disposal = 1;
    std::optional<uint8_t> transparent{};
    std::vector<RgbTriple> localTable{};  // empty: the frame uses the global table
};

struct Animation {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<RgbTriple> globalTable;
    uint8_t background = 0;
    std::vector<Frame> frames;
};

// Color tables hold a power of two entries, 2 to 256; the size field n of a packed byte stands
// for 2^(n+1) entries.
uint8_t tableSizeField(size_t entries) {
    return uint8_t(std::bit_width(entries) - 2);
}

// The smallest code size whose root codes cover every entry of the table.
uint8_t minimumCodeSizeFor(size_t entries) {
    return uint8_t(std::max(2, int(std::bit_width(entries)) - 1));
}

std::vector<uint8_t> encode(const Animation& animation) {
    constexpr uint8_t GLOBAL_TABLE_8_BIT_COLOR = 0xF0;
    constexpr uint8_t LOCAL_TABLE = 0x80;
    constexpr uint8_t LOOP_FOREVER[] = {1, 0, 0};
    GifWriter gif;
    gif.header()
        .screen(animation.width, animation.height,
                uint8_t(GLOBAL_TABLE_8_BIT_COLOR | tableSizeField(animation.globalTable.size())),
                animation.background)
        .colorTable(animation.globalTable)
        .application("NETSCAPE2.0", LOOP_FOREVER);
    for (const Frame& frame : animation.frames) {
        const bool local = !frame.localTable.empty();
        const size_t entries = local ? frame.localTable.size() : animation.globalTable.size();
        gif.graphicControl(uint8_t(frame.disposal << 2 | (frame.transparent ? 1 : 0)), frame.delay,
                           frame.transparent.value_or(0));
        gif.imageDescriptor(uint16_t(frame.left), uint16_t(frame.top),
                            uint16_t(frame.image.width()), uint16_t(frame.image.height()),
                            local ? uint8_t(LOCAL_TABLE | tableSizeField(entries)) : 0);
        if (local) gif.colorTable(frame.localTable);
        gif.imageData(frame.image.pixels(), minimumCodeSizeFor(entries));
    }
    return gif.trailer().bytes();
}

// Hue in degrees (0 to 359), saturation and value 0 to 255.
RgbTriple hsv(int hue, int saturation, int value) {
    const int f = hue % 60 * 255 / 60;
    const auto scaled = [&](int fraction) {
        return uint8_t(value * (255 - saturation * fraction / 255) / 255);
    };
    const uint8_t v = uint8_t(value), p = scaled(255), q = scaled(f), t = scaled(255 - f);
    switch (hue / 60) {
        case 0:
            return {v, t, p};
        case 1:
            return {q, v, p};
        case 2:
            return {p, v, t};
        case 3:
            return {p, q, v};
        case 4:
            return {t, p, v};
        default:
            return {v, p, q};
    }
}

// Whether (dx, dy) lies inside the ellipse of half-axes a and b centered on the origin.
bool insideEllipse(int dx, int dy, int a, int b) {
    return dx * dx * b * b + dy * dy * a * a <= a * a * b * b;
}

int integerSquareRoot(int n) {
    int root = 0;
    while ((root + 1) * (root + 1) <= n) ++root;
    return root;
}

// The direction of (dx, dy) as the position along the diamond |x| + |y| = 1, from 0 (along +x)
// to 4096 (a full turn, through +y first): it grows with the true angle, which is all a spiral
// needs.
int diamondAngle(int dx, int dy) {
    const int sum = std::abs(dx) + std::abs(dy);
    if (sum == 0) return 0;
    if (dy >= 0) return dx >= 0 ? 1024 * dy / sum : 1024 - 1024 * dx / sum;
    return dx < 0 ? 2048 - 1024 * dy / sum : 3072 + 1024 * dx / sum;
}

// ---- The bouncing ball: a clear background, so the window shows through everywhere but the ball
// and the grass. Frame 0 lays the grass and keeps it; each ball frame is cleared back to the
// window when the next is shown, so the ball leaves no trail. The second bounce recolors the ball
// with a local table.

namespace ball {

constexpr uint16_t WIDTH = 160, HEIGHT = 120;
constexpr int GROUND = 106;        // the first row of solid grass
constexpr int FLOOR = GROUND - 2;  // the ball rests on the tips of the blades
constexpr int FRAMES_PER_BOUNCE = 8, BOUNCES = 2;
enum Index : uint8_t { CLEAR, BODY, SHADE, SHINE, RIM, GRASS, GRASS_DARK, SOIL };

std::vector<RgbTriple> tableWithBall(RgbTriple body, RgbTriple shade, RgbTriple shine,
                                     RgbTriple rim) {
    return {{255, 255, 255}, body, shade, shine, rim, {90, 175, 70}, {50, 120, 45}, {125, 85, 50}};
}

const std::vector<RgbTriple> RED_BALL =
    tableWithBall({235, 80, 60}, {180, 45, 35}, {255, 215, 190}, {110, 25, 20});
const std::vector<RgbTriple> GOLD_BALL =
    tableWithBall({250, 195, 50}, {205, 140, 25}, {255, 245, 200}, {130, 80, 10});

std::optional<uint8_t> grassAt(int x, int y) {
    const int blade = x % 7 == 3 ? 2 : x % 7 == 2 || x % 7 == 4 ? 1 : 0;
    if (y < GROUND - blade) return std::nullopt;
    if (y < GROUND + 2) return GRASS;
    if (y < GROUND + 5) return GRASS_DARK;
    return (x * 7 + y * 13) % 11 == 0 ? GRASS_DARK : SOIL;
}

// The ball filling a block of a x b pixels (both even): a rim, a shine toward the top left and a
// crescent of shade toward the bottom right.
IndexedImage ballPicture(int a, int b) {
    IndexedImage picture(a, b, CLEAR);
    picture.paint(0, 0, a, b, [&](int x, int y) -> std::optional<uint8_t> {
        const int dx = 2 * x + 1 - a, dy = 2 * y + 1 - b;  // in half pixels from the center
        if (!insideEllipse(dx, dy, a, b)) return std::nullopt;
        if (!insideEllipse(dx, dy, a - 3, b - 3)) return RIM;
        if (insideEllipse(dx + a / 3, dy + b / 3, a / 4, b / 4)) return SHINE;
        return insideEllipse(dx + a / 4, dy + b / 4, a, b) ? BODY : SHADE;
    });
    return picture;
}

Frame ballFrame(int f) {
    const int phase = f % FRAMES_PER_BOUNCE;
    const int rise = 64 * phase * (FRAMES_PER_BOUNCE - phase) / 16;
    // Squashed on the grass, stretched as it leaves and lands, round in between.
    const bool leavingOrLanding = phase == 1 || phase == FRAMES_PER_BOUNCE - 1;
    const int a = phase == 0 ? 34 : leavingOrLanding ? 26 : 30;
    const int b = phase == 0 ? 24 : leavingOrLanding ? 34 : 30;
    const int lastFrame = FRAMES_PER_BOUNCE * BOUNCES - 1;
    const int centerX = 20 + f * (WIDTH - 40) / lastFrame;
    const bool secondBounce = f >= FRAMES_PER_BOUNCE;
    return {.left = centerX - a / 2,
            .top = FLOOR - rise - b,
            .image = ballPicture(a, b),
            .delay = 5,
            .disposal = 2,
            .transparent = CLEAR,
            .localTable = secondBounce ? GOLD_BALL : std::vector<RgbTriple>{}};
}

Animation animation() {
    IndexedImage grass(WIDTH, HEIGHT, CLEAR);
    grass.paint(0, 0, WIDTH, HEIGHT, grassAt);
    Animation gif{WIDTH, HEIGHT, RED_BALL, CLEAR, {}};
    gif.frames.push_back({.image = grass, .delay = 5, .disposal = 1, .transparent = CLEAR});
    for (int f = 0; f < FRAMES_PER_BOUNCE * BOUNCES; ++f) gif.frames.push_back(ballFrame(f));
    return gif;
}

}  // namespace ball

// ---- Sliding tiles: fourteen tiles in rainbow order on a board of 5 x 3 cells. The gap wanders
// off and back, each tile sliding over in three steps; a sliding tile glows in a local table of
// its own, and lands in its own colors.

namespace tiles {

constexpr int COLUMNS = 5, ROWS = 3, CELLS = COLUMNS * ROWS, TILES = CELLS - 1;
constexpr int SIZE = 36, GAP = 4, STEPS = 3;
constexpr uint16_t WIDTH = COLUMNS * (SIZE + GAP) + GAP, HEIGHT = ROWS * (SIZE + GAP) + GAP;
constexpr RgbTriple BOARD{30, 34, 48};
// Index 0 is the board; tile t has base, light and dark at 1 + 3t, 2 + 3t and 3 + 3t globally,
// and at 1, 2 and 3 in a tile's local table.
enum Shade : uint8_t { BASE, LIGHT, DARK };

int hueOf(int tile) {
    return tile * 300 / (TILES - 1);
}

std::array<RgbTriple, 3> shadesOf(int tile, bool glowing) {
    const int hue = hueOf(tile);
    if (glowing) return {hsv(hue, 110, 255), hsv(hue, 50, 255), hsv(hue, 160, 215)};
    return {hsv(hue, 175, 235), hsv(hue, 90, 255), hsv(hue, 200, 150)};
}

std::vector<RgbTriple> globalTable() {
    std::vector<RgbTriple> table(64, BOARD);
    for (int t = 0; t < TILES; ++t) {
        const std::array<RgbTriple, 3> shades = shadesOf(t, false);
        std::copy(shades.begin(), shades.end(), table.begin() + 1 + 3 * t);
    }
    return table;
}

std::vector<RgbTriple> localTable(int tile, bool glowing) {
    const std::array<RgbTriple, 3> shades = shadesOf(tile, glowing);
    return {BOARD, shades[BASE], shades[LIGHT], shades[DARK]};
}

// The shade of a tile's pixel: rounded corners, light bevel top and left, dark bevel bottom and
// right, a diamond outline in the middle.
std::optional<Shade> tileShadeAt(int x, int y) {
    constexpr int RADIUS = 5, BEVEL = 3, MIDDLE = SIZE / 2;
    const int cornerX = std::max({RADIUS - x, x - (SIZE - 1 - RADIUS), 0});
    const int cornerY = std::max({RADIUS - y, y - (SIZE - 1 - RADIUS), 0});
    if (cornerX * cornerX + cornerY * cornerY > RADIUS * RADIUS) return std::nullopt;
    const bool upperLeft = x + y < SIZE - 1;
    if ((x < BEVEL || y < BEVEL) && upperLeft) return LIGHT;
    if ((x >= SIZE - BEVEL || y >= SIZE - BEVEL) && !upperLeft) return DARK;
    const int diamond = std::abs(2 * x + 1 - SIZE) + std::abs(2 * y + 1 - SIZE);
    return diamond >= 2 * MIDDLE / 3 && diamond < 2 * MIDDLE / 3 + 5 ? LIGHT : BASE;
}

// Draws a tile with its shades at `first` + shade on `picture` at (left, top).
void drawTile(IndexedImage& picture, int left, int top, uint8_t first) {
    picture.paint(left, top, SIZE, SIZE, [&](int x, int y) -> std::optional<uint8_t> {
        const std::optional<Shade> shade = tileShadeAt(x, y);
        if (!shade) return std::nullopt;
        return uint8_t(first + *shade);
    });
}

int cellLeft(int cell) {
    return GAP + cell % COLUMNS * (SIZE + GAP);
}
int cellTop(int cell) {
    return GAP + cell / COLUMNS * (SIZE + GAP);
}

// The gap's way off from the bottom right corner, and back the same way.
std::vector<int> gapPath() {
    std::vector<int> path = {14, 13, 8, 7, 6, 1, 2, 3};
    path.insert(path.end(), path.rbegin() + 1, path.rend());
    return path;
}

// The steps of tile `tile` sliding from cell `from` to the neighbouring cell `to`, each drawn over
// the block both cells span.
void addSlide(std::vector<Frame>& frames, int tile, int from, int to, uint16_t holdAtEnd) {
    const int left = std::min(cellLeft(from), cellLeft(to));
    const int top = std::min(cellTop(from), cellTop(to));
    const int width = std::abs(cellLeft(from) - cellLeft(to)) + SIZE;
    const int height = std::abs(cellTop(from) - cellTop(to)) + SIZE;
    for (int step = 1; step <= STEPS; ++step) {
        IndexedImage block(width, height, 0);
        const int x = cellLeft(from) + (cellLeft(to) - cellLeft(from)) * step / STEPS;
        const int y = cellTop(from) + (cellTop(to) - cellTop(from)) * step / STEPS;
        drawTile(block, x - left, y - top, 1);
        const bool landed = step == STEPS;
        frames.push_back({.left = left,
                          .top = top,
                          .image = block,
                          .delay = landed ? holdAtEnd : uint16_t{4},
                          .disposal = 1,
                          .localTable = localTable(tile, !landed)});
    }
}

Animation animation() {
    std::array<int, CELLS> tileAt{};
    IndexedImage board(WIDTH, HEIGHT, 0);
    for (int cell = 0; cell < TILES; ++cell) {
        tileAt[size_t(cell)] = cell;
        drawTile(board, cellLeft(cell), cellTop(cell), uint8_t(1 + 3 * cell));
    }
    Animation gif{WIDTH, HEIGHT, globalTable(), 0, {}};
    gif.frames.push_back({.image = board, .delay = 20, .disposal = 1});

    const std::vector<int> path = gapPath();
    const size_t turn = path.size() / 2;
    for (size_t k = 1; k < path.size(); ++k) {
        const int gap = path[k - 1], next = path[k];
        const uint16_t hold = k == turn ? 60 : k + 1 == path.size() ? 100 : 4;
        addSlide(gif.frames, tileAt[size_t(next)], next, gap, hold);
        tileAt[size_t(gap)] = tileAt[size_t(next)];
    }
    return gif;
}

}  // namespace tiles

// ---- A spinning lollipop, shown at twice its size: a rainbow spiral on a stick over a dusk sky.
// Every frame after the first redraws the same spiral pixels with a local table whose colors have
// moved on by one, so the spiral turns.

namespace lollipop {

constexpr uint16_t WIDTH = 64, HEIGHT = 88;
constexpr int CENTER = 32, RADIUS = 28, RIM = 2, STICK = 4;
constexpr int COLORS = 12;  // spiral colors, indexes 0 to 11
enum Index : uint8_t { WHITE = COLORS, SKY_TOP, SKY_MIDDLE, SKY_BOTTOM };

std::vector<RgbTriple> tableTurnedBy(int turn) {
    std::vector<RgbTriple> table;
    for (int k = 0; k < COLORS; ++k) table.push_back(hsv((k + turn) % COLORS * 30, 190, 245));
    table.insert(table.end(), {{245, 242, 235}, {25, 30, 70}, {50, 38, 98}, {80, 45, 118}});
    return table;
}

// Three bands of sky, their borders dithered.
uint8_t skyAt(int x, int y) {
    const int band = std::min(2, (3 * y + 20 * ((x + y) % 2)) / HEIGHT);
    return uint8_t(SKY_TOP + band);
}

std::optional<uint8_t> candyAt(int x, int y) {
    const int dx = 2 * (x - CENTER) + 1, dy = 2 * (y - CENTER) + 1;  // in half pixels
    const int r = integerSquareRoot(dx * dx + dy * dy);
    if (r > 2 * RADIUS) return std::nullopt;
    if (r > 2 * (RADIUS - RIM)) return WHITE;
    return uint8_t((r * COLORS / 18 + diamondAngle(dx, dy) * COLORS / 4096) % COLORS);
}

Animation animation() {
    IndexedImage picture(WIDTH, HEIGHT, 0);
    picture.paint(0, 0, WIDTH, HEIGHT, [](int x, int y) { return skyAt(x, y); });
    picture.paint(CENTER - STICK / 2, CENTER, STICK, HEIGHT - CENTER - 2,
                  [](int, int) { return WHITE; });
    picture.paint(0, 0, WIDTH, HEIGHT, candyAt);

    Animation gif{WIDTH, HEIGHT, tableTurnedBy(0), SKY_TOP, {}};
    gif.frames.push_back({.image = picture, .delay = 8, .disposal = 1});
    const int corner = CENTER - RADIUS, side = 2 * RADIUS;
    const IndexedImage candy = picture.crop(corner, corner, side, side);
    for (int turn = 1; turn < COLORS; ++turn) {
        gif.frames.push_back({.left = corner,
                              .top = corner,
                              .image = candy,
                              .delay = 8,
                              .disposal = 1,
                              .localTable = tableTurnedBy(turn)});
    }
    return gif;
}

}  // namespace lollipop

}  // namespace

std::vector<SampleFile> sampleFiles() {
    return {{"forGif.GIF", encode(ball::animation())},
            {"forGif2.GIF", encode(tiles::animation())},
            {"forGif3.GIF", encode(lollipop::animation())}};
}

bool writeSampleFiles(const std::filesystem::path& folder) {
    for (const SampleFile& sample : sampleFiles()) {
        std::ofstream out(folder / sample.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(sample.bytes.data()),
                  std::streamsize(sample.bytes.size()));
        if (!out) return false;
    }
    return true;
}
