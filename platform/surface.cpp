#include "platform/surface.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/heapTuning.h"
#include "platform/limits.h"
#include "platform/parallelWork.h"

namespace {

// The pixels from which a pending fill is written out on every core, and what each core takes at
// least: below them, handing out the work costs more than it saves.
constexpr size_t CONCURRENT_FILL_FROM = size_t{1} << 18;
constexpr size_t FILL_PIECE_PIXELS = size_t{1} << 15;

// Whether `bytes` more fit in `used` without passing `limit`; they are then taken.
bool reserveWithin(std::atomic<uint64_t>& used, uint64_t limit, uint64_t bytes) {
    uint64_t inUse = used.load();
    do {
        if (bytes > limit - inUse) return false;
    } while (!used.compare_exchange_weak(inUse, inUse + bytes));
    return true;
}

std::atomic<uint64_t> liveSurfaceBytes{0};

// Gives back the heap block that holds a bitmap's pixels.
struct PixelRelease {
    void operator()(Pixel* pixels) const { std::free(pixels); }
};

// The pixel memory of a bitmap, counted toward the live surface bytes of the process; none when
// that would pass MAX_LIVE_SURFACE_BYTES or the memory cannot be had. It is a heap block, as
// platform/heapTuning.h says. Its content is not to be read before it
// is written: a bitmap keeps its black as a pending fill until a write needs it.
class PixelMemory {
public:
    explicit PixelMemory(size_t bytes) {
        if (bytes == 0 || !reserveWithin(liveSurfaceBytes, MAX_LIVE_SURFACE_BYTES, bytes)) return;
        tuneHeapOnce();
        pixels_.reset(static_cast<Pixel*>(std::malloc(bytes)));
        if (pixels_) {
            reserved_ = bytes;
        } else {
            liveSurfaceBytes -= bytes;
        }
    }
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;
    ~PixelMemory() { liveSurfaceBytes -= reserved_; }

    Pixel* pixels() const { return pixels_.get(); }

private:
    std::unique_ptr<Pixel, PixelRelease> pixels_;
    size_t reserved_ = 0;
};

}  // namespace

struct SurfaceBudget::Account {
    explicit Account(uint64_t budgetBytes) : limit(budgetBytes) {}

    // Whether `bytes` more fit; they are then taken.
    bool reserve(uint64_t bytes) { return reserveWithin(used, limit, bytes); }

    const uint64_t limit;
    std::atomic<uint64_t> used{0};
};

// A fill that covers the whole bitmap is kept as `uniform` instead of being written out: the
// pixels are then stale until some other write needs them, so a surface that only ever holds one
// color costs no memory. A new bitmap starts as such a fill of black, so its memory is written
// only where a write needs it.
class Bitmap {
public:
    Bitmap(int32_t pixelWidth, int32_t pixelHeight)
        : width(pixelWidth),
          height(pixelHeight),
          memory(size_t(pixelWidth) * size_t(pixelHeight) * sizeof(Pixel)),
          pixels(memory.pixels()),
          uniform(0) {}
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap();

    size_t pixelCount() const { return size_t(width) * size_t(height); }
    Pixel* row(int64_t y) const { return pixels + y * width; }

    int32_t width;
    int32_t height;
    PixelMemory memory;
    Pixel* pixels;
    std::optional<Pixel> uniform;
    DeviceContext* selectedInto = nullptr;
    // The budget the bitmap was made on, if any, and what it takes of it.
    std::shared_ptr<SurfaceBudget::Account> budget;
};

class DeviceContext {
public:
    DeviceContext(Bitmap* initial, std::mutex* windowLock = nullptr,
                  const SurfaceChangeListener* windowListener = nullptr)
        : selected(initial), lock(windowLock), onChange(windowListener) {}
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    ~DeviceContext();

    Bitmap* selected;
    std::mutex* lock;                       // the window's lock; null for a memory context
    const SurfaceChangeListener* onChange;  // the window's listener; null for a memory context
};

namespace {

// Positions are taken within +-COORDINATE_RANGE and sizes within 4 * COORDINATE_RANGE: far
// beyond any surface, yet small enough that the clipping sums never overflow.
constexpr int64_t COORDINATE_RANGE = int64_t{1} << 40;

// The initial object of every memory context: a bitmap of no pixels, never deleted, so that a
// thread still drawing while the process exits finds it.
Bitmap& stockBitmap() {
    static Bitmap& stock = *new Bitmap(0, 0);
    return stock;
}

int64_t clampPosition(int64_t value) {
    return std::clamp(value, -COORDINATE_RANGE, COORDINATE_RANGE);
}

int64_t clampSize(int64_t value) {
    return std::clamp(value, -4 * COORDINATE_RANGE, 4 * COORDINATE_RANGE);
}

// Along one axis: the part of a run of `length` from `source` to `destination` that lies within
// both extents.
struct Span {
    int64_t destination = 0;
    int64_t source = 0;
    int64_t length = 0;
};

Span clipSpan(int64_t destination, int64_t source, int64_t length, int64_t destinationExtent,
              int64_t sourceExtent) {
    destination = clampPosition(destination);
    source = clampPosition(source);
    length = clampSize(length);
    const int64_t skip = std::max({int64_t{0}, -destination, -source});
    const int64_t end = std::min({length, destinationExtent - destination, sourceExtent - source});
    return {destination + skip, source + skip, std::max(int64_t{0}, end - skip)};
}

// The destination area of a clipped operation.
Rect changedArea(const Span& columns, const Span& rows) {
    return {columns.destination, rows.destination, columns.destination + columns.length,
            rows.destination + rows.length};
}

// Tells the listener of a window context what an operation changed; nothing when it changed
// nothing. Called with the window's lock released, so the listener may read the surface.
void notifyChange(DeviceContext* dc, const Rect& changed) {
    if (!dc || !dc->onChange || !*dc->onChange) return;
    if (changed.right > changed.left && changed.bottom > changed.top) (*dc->onChange)(changed);
}

bool coversWhole(const Bitmap& bitmap, const Span& columns, const Span& rows) {
    return columns.length == bitmap.width && rows.length == bitmap.height;
}

// Calls `write(first, end)` over rows [0, rows) of `bitmap`, `columns` pixels of each: a large
// block on every core, a piece of rows each, unless the bitmap is the window's, which the
// animation thread draws on from its one thread.
template <class Write>
void writeRows(Bitmap& bitmap, int64_t rows, int64_t columns, const Write& write) {
    const bool window = bitmap.selectedInto && bitmap.selectedInto->lock;
    if (window || size_t(rows) * size_t(columns) < CONCURRENT_FILL_FROM) {
        write(0, rows);
        return;
    }
    const size_t rowsPerPiece = std::max<size_t>(1, FILL_PIECE_PIXELS / size_t(columns));
    forEachPiece(size_t(rows), rowsPerPiece,
                 [&](size_t first, size_t end) { write(int64_t(first), int64_t(end)); });
}

// Writes a pending uniform fill out to the pixels, which are about to be read or partly written.
void materialize(Bitmap& bitmap) {
    if (!bitmap.uniform) return;
    const Pixel value = *bitmap.uniform;
    writeRows(bitmap, bitmap.height, bitmap.width, [&](int64_t first, int64_t end) {
        std::fill(bitmap.row(first), bitmap.row(end), value);
    });
    bitmap.uniform.reset();
}

void fillArea(Bitmap& bitmap, const Span& columns, const Span& rows, Pixel value) {
    if (columns.length == 0 || rows.length == 0) return;
    if (coversWhole(bitmap, columns, rows)) {
        bitmap.uniform = value;
        return;
    }
    materialize(bitmap);
    for (int64_t y = rows.destination; y < rows.destination + rows.length; ++y) {
        std::fill_n(bitmap.row(y) + columns.destination, columns.length, value);
    }
}

void copyArea(Bitmap& destination, const Span& columns, const Span& rows, const Bitmap& source) {
    if (columns.length == 0 || rows.length == 0) return;
    if (source.uniform) {
        fillArea(destination, columns, rows, *source.uniform);
        return;
    }
    if (coversWhole(destination, columns, rows)) {
        destination.uniform.reset();
    } else {
        materialize(destination);
    }
    auto copyRow = [&](int64_t offset) {
        std::memmove(destination.row(rows.destination + offset) + columns.destination,
                     source.row(rows.source + offset) + columns.source,
                     size_t(columns.length) * sizeof(Pixel));
    };
    // Within one surface a block moved down is copied bottom row first, so no row is overwritten
    // before it has been read.
    if (&destination == &source) {
        const bool bottomUp = rows.destination > rows.source;
        for (int64_t i = 0; i < rows.length; ++i) copyRow(bottomUp ? rows.length - 1 - i : i);
        return;
    }
    // Rows as wide as both surfaces lie end to end in each, so a run of them is one copy.
    const bool wholeRows = columns.length == destination.width && columns.length == source.width;
    writeRows(destination, rows.length, columns.length, [&](int64_t first, int64_t end) {
        if (wholeRows) {
            std::memcpy(destination.row(rows.destination + first), source.row(rows.source + first),
                        size_t(end - first) * size_t(columns.length) * sizeof(Pixel));
            return;
        }
        for (int64_t offset = first; offset < end; ++offset) copyRow(offset);
    });
}

Bitmap& surfaceOf(DeviceContext* dc) {
    return dc ? *dc->selected : stockBitmap();
}

// The locks of the window contexts among the two, held for one operation.
class ContextLocks {
public:
    explicit ContextLocks(DeviceContext* first, DeviceContext* second = nullptr) {
        std::mutex* a = first ? first->lock : nullptr;
        std::mutex* b = second ? second->lock : nullptr;
        if (a == b) b = nullptr;
        if (!a) std::swap(a, b);
        if (a && b) {
            std::lock(*a, *b);
            first_ = std::unique_lock(*a, std::adopt_lock);
            second_ = std::unique_lock(*b, std::adopt_lock);
        } else if (a) {
            first_ = std::unique_lock(*a);
        }
    }

private:
    std::unique_lock<std::mutex> first_;
    std::unique_lock<std::mutex> second_;
};

}  // namespace

Bitmap::~Bitmap() {
    if (selectedInto) selectedInto->selected = &stockBitmap();
    if (budget) budget->used -= pixelCount() * sizeof(Pixel);
}

DeviceContext::~DeviceContext() {
    if (selected != &stockBitmap()) selected->selectedInto = nullptr;
}

void BitmapDeleter::operator()(Bitmap* bitmap) const {
    delete bitmap;
}

void DeviceContextDeleter::operator()(DeviceContext* dc) const {
    delete dc;
}

namespace {

// Whether a bitmap of `width` x `height` is allowed at all: positive and within MAX_SURFACE_PIXELS.
bool allowedSize(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= MAX_SURFACE_PIXELS / height;
}

// The pixel bytes of a bitmap of an allowed size.
uint64_t bitmapBytes(int64_t width, int64_t height) {
    return uint64_t(width) * uint64_t(height) * sizeof(Pixel);
}

// Copies `count` pixels of row `y` of `bitmap`, from column `x`, to `out`.
void copyRowOut(const Bitmap& bitmap, int64_t y, int64_t x, int64_t count, Pixel* out) {
    if (bitmap.uniform) {
        std::fill_n(out, count, *bitmap.uniform);
    } else {
        std::copy_n(bitmap.row(y) + x, count, out);
    }
}

}  // namespace

BitmapHandle createBitmap(int64_t width, int64_t height) {
    if (!allowedSize(width, height)) return {};
    BitmapHandle bitmap(new Bitmap(static_cast<int32_t>(width), static_cast<int32_t>(height)));
    if (!bitmap->pixels) return {};
    return bitmap;
}

SurfaceBudget::SurfaceBudget(uint64_t bytes) : account_(std::make_shared<Account>(bytes)) {}

uint64_t SurfaceBudget::bytesInUse() const {
    return account_->used.load();
}

uint64_t SurfaceBudget::bytesLeft() const {
    return account_->limit - account_->used.load();
}

BitmapHandle createBitmap(int64_t width, int64_t height, const SurfaceBudget& budget) {
    if (!allowedSize(width, height)) return {};
    const uint64_t bytes = bitmapBytes(width, height);
    if (!budget.account_->reserve(bytes)) return {};
    BitmapHandle bitmap = createBitmap(width, height);
    if (!bitmap) {
        budget.account_->used -= bytes;
        return {};
    }
    bitmap->budget = budget.account_;
    return bitmap;
}

DcHandle createMemoryDc() {
    return DcHandle(new DeviceContext(&stockBitmap()));
}

SavedObject selectObject(DeviceContext* dc, Bitmap* bitmap) {
    if (!dc || dc->lock || !bitmap || bitmap->selectedInto) return nullptr;
    Bitmap* displaced = std::exchange(dc->selected, bitmap);
    // The stock bitmap, shared by every context on every thread, is never marked selected.
    if (displaced != &stockBitmap()) displaced->selectedInto = nullptr;
    if (bitmap != &stockBitmap()) bitmap->selectedInto = dc;
    return displaced;
}

void deleteDc(DcHandle& dc) {
    dc.reset();
}

void deleteObject(BitmapHandle& bitmap) {
    bitmap.reset();
}

void releaseSurface(DcHandle& dc, SavedObject& savedObject, BitmapHandle& bitmap) {
    if (dc) {
        selectObject(dc.get(), savedObject);
        deleteDc(dc);
    }
    savedObject = nullptr;
    if (bitmap) deleteObject(bitmap);
}

void fillRect(DeviceContext* dc, const Rect& rect, Brush brush) {
    Rect changed;
    {
        ContextLocks locks(dc);
        Bitmap& bitmap = surfaceOf(dc);
        const int64_t left = clampPosition(rect.left);
        const int64_t top = clampPosition(rect.top);
        const Span columns =
            clipSpan(left, left, clampPosition(rect.right) - left, bitmap.width, bitmap.width);
        const Span rows =
            clipSpan(top, top, clampPosition(rect.bottom) - top, bitmap.height, bitmap.height);
        fillArea(bitmap, columns, rows, pixelOfColor(brush.color));
        changed = changedArea(columns, rows);
    }
    notifyChange(dc, changed);
}

void bitBlt(DeviceContext* destination, int64_t x, int64_t y, int64_t width, int64_t height,
            DeviceContext* source, int64_t sourceX, int64_t sourceY) {
    Rect changed;
    {
        ContextLocks locks(destination, source);
        Bitmap& to = surfaceOf(destination);
        const Bitmap& from = surfaceOf(source);
        const Span columns = clipSpan(x, sourceX, width, to.width, from.width);
        const Span rows = clipSpan(y, sourceY, height, to.height, from.height);
        copyArea(to, columns, rows, from);
        changed = changedArea(columns, rows);
    }
    notifyChange(destination, changed);
}

namespace {

// Along one axis of a stretched copy: the source position that destination position `offset` of a
// run of `length` maps to, in a source run of `sourceLength`. Both lengths are positive and within
// 4 * COORDINATE_RANGE, so the product is taken in 128 bits.
int64_t stretchedPosition(int64_t offset, int64_t length, int64_t sourceLength) {
    __extension__ using Wide = __int128;
    return static_cast<int64_t>(Wide{offset} * sourceLength / length);
}

// The pixel at (x, y) of `bitmap`, which lies on it.
Pixel pixelAt(const Bitmap& bitmap, int64_t x, int64_t y) {
    return bitmap.uniform ? *bitmap.uniform : bitmap.row(y)[x];
}

// Writes the destination block of a stretched copy from `source`, which is not `destination`;
// returns the part of the destination that the block covers.
Rect stretchArea(Bitmap& destination, const Rect& block, const Bitmap& source, int64_t sourceX,
                 int64_t sourceY, int64_t sourceWidth, int64_t sourceHeight) {
    const int64_t width = block.right - block.left;
    const int64_t height = block.bottom - block.top;
    const Span columns =
        clipSpan(block.left, block.left, width, destination.width, destination.width);
    const Span rows =
        clipSpan(block.top, block.top, height, destination.height, destination.height);
    if (columns.length == 0 || rows.length == 0) return {};
    materialize(destination);
    for (int64_t y = rows.destination; y < rows.destination + rows.length; ++y) {
        const int64_t fromY = sourceY + stretchedPosition(y - block.top, height, sourceHeight);
        if (fromY < 0 || fromY >= source.height) continue;
        for (int64_t x = columns.destination; x < columns.destination + columns.length; ++x) {
            const int64_t fromX = sourceX + stretchedPosition(x - block.left, width, sourceWidth);
            if (fromX >= 0 && fromX < source.width)
                destination.row(y)[x] = pixelAt(source, fromX, fromY);
        }
    }
    return changedArea(columns, rows);
}

}  // namespace

void stretchBlt(DeviceContext* destination, int64_t x, int64_t y, int64_t width, int64_t height,
                DeviceContext* source, int64_t sourceX, int64_t sourceY, int64_t sourceWidth,
                int64_t sourceHeight) {
    if (width == sourceWidth && height == sourceHeight) {
        bitBlt(destination, x, y, width, height, source, sourceX, sourceY);
        return;
    }
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
    Rect changed;
    {
        ContextLocks locks(destination, source);
        Bitmap& to = surfaceOf(destination);
        const Bitmap& from = surfaceOf(source);
        const Rect block = {clampPosition(x), clampPosition(y), clampPosition(x) + clampSize(width),
                            clampPosition(y) + clampSize(height)};
        if (&to != &from) {
            changed = stretchArea(to, block, from, clampPosition(sourceX), clampPosition(sourceY),
                                  clampSize(sourceWidth), clampSize(sourceHeight));
        }
    }
    notifyChange(destination, changed);
}

SurfaceSize surfaceSize(DeviceContext* dc) {
    ContextLocks locks(dc);
    const Bitmap& bitmap = surfaceOf(dc);
    return {bitmap.width, bitmap.height};
}

std::vector<Pixel> readPixels(DeviceContext* dc) {
    ContextLocks locks(dc);
    const Bitmap& bitmap = surfaceOf(dc);
    if (bitmap.uniform) return std::vector<Pixel>(bitmap.pixelCount(), *bitmap.uniform);
    return {bitmap.pixels, bitmap.pixels + bitmap.pixelCount()};
}

bool readRow(DeviceContext* dc, int64_t y, std::span<Pixel> row) {
    ContextLocks locks(dc);
    const Bitmap& bitmap = surfaceOf(dc);
    if (y < 0 || y >= bitmap.height) return false;
    const size_t count = std::min(row.size(), size_t(bitmap.width));
    copyRowOut(bitmap, y, 0, static_cast<int64_t>(count), row.data());
    return true;
}

PixelRows writeOutPixels(DeviceContext* dc) {
    if (!dc || dc->lock) return {};
    Bitmap& bitmap = *dc->selected;
    materialize(bitmap);
    return {bitmap.pixels, bitmap.width, bitmap.height};
}

PixelRows pixelsToOverwrite(DeviceContext* dc) {
    if (!dc || dc->lock) return {};
    Bitmap& bitmap = *dc->selected;
    bitmap.uniform.reset();
    return {bitmap.pixels, bitmap.width, bitmap.height};
}

void readPixelBlock(DeviceContext* dc, int64_t x, int64_t y, const PixelRows& block) {
    ContextLocks locks(dc);
    const Bitmap& bitmap = surfaceOf(dc);
    const Span columns = clipSpan(0, x, block.width, block.width, bitmap.width);
    const Span rows = clipSpan(0, y, block.height, block.height, bitmap.height);
    for (int64_t i = 0; i < rows.length; ++i) {
        copyRowOut(bitmap, rows.source + i, columns.source, columns.length,
                   block.row(rows.destination + i) + columns.destination);
    }
}

namespace {

// The bitmap of a window surface for an area of `width` x `height`: all of it, or its top rows,
// as many as MAX_SURFACE_PIXELS allows.
BitmapHandle createWindowBitmap(int64_t width, int64_t height) {
    const int64_t columns = std::clamp<int64_t>(width, 0, MAX_SURFACE_PIXELS);
    if (columns == 0) return {};
    return createBitmap(columns, std::min(height, MAX_SURFACE_PIXELS / columns));
}

}  // namespace

WindowSurface::WindowSurface(int64_t width, int64_t height, SurfaceChangeListener onChange)
    : onChange_(std::move(onChange)),
      bitmap_(createWindowBitmap(width, height)),
      dc_(new DeviceContext(bitmap_ ? bitmap_.get() : &stockBitmap(), &lock_, &onChange_)) {
    if (bitmap_) bitmap_->selectedInto = dc_.get();
}

void WindowSurface::grow(int64_t width, int64_t height) {
    const SurfaceSize covered = surfaceSize(dc());
    if (width <= covered.width && height <= covered.height) return;
    BitmapHandle larger = createWindowBitmap(std::max<int64_t>(width, covered.width),
                                             std::max<int64_t>(height, covered.height));
    if (!larger || (larger->width <= covered.width && larger->height <= covered.height)) return;
    const std::lock_guard lock(lock_);
    const Bitmap& shown = *dc_->selected;
    copyArea(*larger, {0, 0, std::min(shown.width, larger->width)},
             {0, 0, std::min(shown.height, larger->height)}, shown);
    if (bitmap_) bitmap_->selectedInto = nullptr;
    larger->selectedInto = dc_.get();
    dc_->selected = larger.get();
    // The bitmap shown before is released once the lock is.
    std::swap(bitmap_, larger);
}
