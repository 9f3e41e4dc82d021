// Software drawing surfaces: bitmaps, memory drawing contexts that hold one selected bitmap each,
// solid fills of half-open rectangles, exact block copies between surfaces, and the surface that
// stands for the window.
//
// Pixels are 32-bit values 0xffRRGGBB, stored row after row with no padding: QImage's
// Format_RGB32, so the window toolkit can show a surface's memory as it is. A new bitmap is black:
// every pixel is 0, which Format_RGB32 shows as black (that format disregards the top byte).
//
// Every surface shares that one pixel format, so any bitmap or memory context is compatible with
// the window's and nothing needs a context to be made from.
//
// Coordinates and sizes are 64-bit so that scaled image coordinates never wrap; positions past
// +-2^40 are taken as +-2^40, and sizes past 2^42 as 2^42. Every operation clips to the surfaces
// it touches: nothing outside a surface is read or written, and negative positions or sizes only
// clip. Every operation given a null handle, or a context that holds no
// bitmap, does nothing.
//
// Limits (platform/limits.h). A surface of more than MAX_SURFACE_PIXELS pixels is not made (null),
// nor one that would take the live surfaces of the process past MAX_LIVE_SURFACE_BYTES, nor one
// made on a SurfaceBudget that would take that budget's bitmaps past its bytes, nor one whose
// memory cannot be had. A hostile logical screen of 65535 x 65535 (17 GiB a surface) is thus
// refused outright, and the surfaces of one displayer stop at its own budget,
// MAX_DISPLAYER_SURFACE_BYTES.
//
// Threads. A window surface has its own lock, taken by every operation on its context, so one
// thread may draw on it while another copies from it. Memory contexts and bitmaps take no lock:
// one thread at a time works on each. A window surface tells its change listener, on the thread
// that drew, what each fill or copy onto it changed, once the lock has been released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

using Pixel = uint32_t;  // 0xffRRGGBB
using Color = uint32_t;  // red + 256 * green + 65536 * blue

constexpr Color rgbColor(uint8_t red, uint8_t green, uint8_t blue) {
    return Color{red} | Color{green} << 8 | Color{blue} << 16;
}

constexpr Pixel pixelOfColor(Color color) {
    return 0xFF000000u | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

// Right column and bottom row excluded.
struct Rect {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
};

// A solid brush is a plain value: making one costs nothing and nothing needs releasing.
struct Brush {
    Color color = 0;
};

constexpr Brush createSolidBrush(Color color) {
    return Brush{color};
}

class Bitmap;
class DeviceContext;
struct BitmapDeleter {
    void operator()(Bitmap* bitmap) const;
};
struct DeviceContextDeleter {
    void operator()(DeviceContext* dc) const;
};
using BitmapHandle = std::unique_ptr<Bitmap, BitmapDeleter>;
using DcHandle = std::unique_ptr<DeviceContext, DeviceContextDeleter>;
// What selecting a bitmap into a memory context displaced: the context's own empty initial
// bitmap, or the bitmap selected before. Never owned; it is selected back before the context is
// deleted.
using SavedObject = Bitmap*;

// A bitmap of `width` x `height` black pixels; null when the size is not positive or passes the
// limits above, or the memory cannot be had.
BitmapHandle createBitmap(int64_t width, int64_t height);
// A share of surface memory: the bitmaps made on it hold at most `bytes` in all at any one time. A
// bitmap gives its bytes back when it is deleted, and may outlive the budget it was made on.
// Copies of a budget share one account.
class SurfaceBudget {
public:
    explicit SurfaceBudget(uint64_t bytes);
    // What the bitmaps made on it hold now.
    uint64_t bytesInUse() const;
    // What more bitmaps may take of it now.
    uint64_t bytesLeft() const;

    struct Account;

private:
    friend BitmapHandle createBitmap(int64_t width, int64_t height, const SurfaceBudget& budget);
    std::shared_ptr<Account> account_;
};
// The same bitmap as createBitmap(width, height), also null when its bytes would take `budget`
// past its bytes.
BitmapHandle createBitmap(int64_t width, int64_t height, const SurfaceBudget& budget);
// A memory context holding its empty initial bitmap.
DcHandle createMemoryDc();
// Selects `bitmap` into memory context `dc` and returns the displaced object. Null, and nothing
// changes, when `dc` is null or a window's, `bitmap` is null, or `bitmap` is in a context already.
SavedObject selectObject(DeviceContext* dc, Bitmap* bitmap);
void deleteDc(DcHandle& dc);
void deleteObject(BitmapHandle& bitmap);
// Undoes a selection: `savedObject` back into `dc`, then deletes `dc` and `bitmap`. All three are
// empty afterwards; any of them may be empty before.
void releaseSurface(DcHandle& dc, SavedObject& savedObject, BitmapHandle& bitmap);

// Every pixel of `rect` that lies on the surface of `dc` becomes `brush`'s color.
void fillRect(DeviceContext* dc, const Rect& rect, Brush brush);
// Copies the `width` x `height` block at (sourceX, sourceY) of `source` to (x, y) of
// `destination`, as far as it lies on both surfaces. The two may be the same surface, with
// overlapping blocks.
void bitBlt(DeviceContext* destination, int64_t x, int64_t y, int64_t width, int64_t height,
            DeviceContext* source, int64_t sourceX, int64_t sourceY);
// Copies the `sourceWidth` x `sourceHeight` block at (sourceX, sourceY) of `source` to the `width`
// x `height` block at (x, y) of `destination`, scaled to fit it: each destination pixel takes the
// source pixel its position maps to, rows and columns repeated or dropped as the sizes ask. Of
// equal sizes it is exactly bitBlt. Destination pixels whose source pixels lie off the source are
// left as they are; a size that is not positive copies nothing, and so does a copy of unequal
// sizes within one surface.
void stretchBlt(DeviceContext* destination, int64_t x, int64_t y, int64_t width, int64_t height,
                DeviceContext* source, int64_t sourceX, int64_t sourceY, int64_t sourceWidth,
                int64_t sourceHeight);

struct SurfaceSize {
    int32_t width = 0;
    int32_t height = 0;
};
// The size of the bitmap `dc` holds; 0 x 0 when it holds none.
SurfaceSize surfaceSize(DeviceContext* dc);
// Every pixel of the surface of `dc`, row after row; empty when it holds no bitmap.
std::vector<Pixel> readPixels(DeviceContext* dc);
// Row `y` of the surface of `dc` into `row`, as many pixels as both hold; false when there is no
// such row.
bool readRow(DeviceContext* dc, int64_t y, std::span<Pixel> row);

// The pixels of the bitmap selected into memory context `dc`, for drawing many at once.
struct PixelRows {
    Pixel* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    Pixel* row(int64_t y) const { return pixels + y * width; }
};
// Writes a pending fill of one color (a whole-surface fill, or a new bitmap's black) out to the
// pixels of the surface of memory context `dc`, and returns them, for a caller that draws some
// and reads the rest. Empty when `dc` is null, a window's, or holds no bitmap.
PixelRows writeOutPixels(DeviceContext* dc);
// The same pixels for a caller that writes every one before any is read: a pending fill is dropped
// rather than written out.
PixelRows pixelsToOverwrite(DeviceContext* dc);
// Copies the `block.width` x `block.height` pixels at (x, y) of the surface of `dc` into `block`,
// as far as they lie on the surface; the rest of `block` keeps its pixels. Takes the window's lock
// for the copy only, so a window's picture can be shown a part at a time while it is drawn on.
void readPixelBlock(DeviceContext* dc, int64_t x, int64_t y, const PixelRows& block);

// Called with the part of a window surface that a fill or a copy has just changed.
using SurfaceChangeListener = std::function<void(const Rect& changed)>;

// The window's own surface, drawn on from one thread while another copies from it. It covers the
// window's area from its top-left corner: all of it, or, where the area passes MAX_SURFACE_PIXELS,
// its top rows as far as that allows, so that what lies beyond is drawn nowhere.
class WindowSurface {
public:
    // A black surface for an area of `width` x `height`; its context holds no bitmap when none
    // can be made. `onChange`, when given, hears of every change drawn on it, from the thread that
    // drew it.
    WindowSurface(int64_t width, int64_t height, SurfaceChangeListener onChange = {});
    WindowSurface(const WindowSurface&) = delete;
    WindowSurface& operator=(const WindowSurface&) = delete;

    // Makes the surface cover an area of at least `width` x `height` as well: what it shows stays
    // and the new part is black. Nothing changes when it covers that already, or when the larger
    // bitmap cannot be made. It takes the lock for the copy to the larger bitmap only, so others
    // may draw on it meanwhile.
    void grow(int64_t width, int64_t height);

    // The window's drawing context, valid while the surface lives.
    DeviceContext* dc() const { return dc_.get(); }

private:
    std::mutex lock_;
    const SurfaceChangeListener onChange_;
    BitmapHandle bitmap_;
    DcHandle dc_;
};
