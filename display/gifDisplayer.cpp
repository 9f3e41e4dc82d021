#include "display/gifDisplayer.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "platform/messageBox.h"
#include "platform/parallelWork.h"

int32_t displayerCount = 0;

namespace {

// The pixels a band of rows holds at least when a picture is composed on every core: enough to
// outweigh handing the band to another core.
constexpr int64_t BAND_PIXELS = 16384;

// A color table as the pixels its entries draw.
using PixelTable = std::array<Pixel, 256>;

Color colorOf(const RgbTriple& triple) {
    return rgbColor(triple.red, triple.green, triple.blue);
}

PixelTable pixelTableOf(const ColorTable& table) {
    PixelTable pixels;
    std::transform(table.begin(), table.end(), pixels.begin(),
                   [](const RgbTriple& triple) { return pixelOfColor(colorOf(triple)); });
    return pixels;
}

// The row at which stored row k of an interlaced image of `height` rows is shown: the rows are
// stored in four passes, rows 0, 8, 16, ...; then 4, 12, ...; then 2, 6, ...; then 1, 3, ...
uint32_t interlacedRow(uint32_t k, uint32_t height) {
    struct Pass {
        uint32_t first;
        uint32_t step;
    };
    constexpr Pass passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const Pass& pass : passes) {
        const uint32_t rows =
            height > pass.first ? (height - pass.first + pass.step - 1) / pass.step : 0;
        if (k < rows) return pass.first + k * pass.step;
        k -= rows;
    }
    return k;
}

// Writes `count` indexed pixels as blocks `scale` wide, leaving the pixels of `transparent`
// untouched when given.
void writeIndexedRow(Pixel* out, const uint8_t* indexes, int64_t count, int64_t scale,
                     const PixelTable& pixels, std::optional<uint8_t> transparent) {
    if (scale == 1 && !transparent) {
        for (int64_t x = 0; x < count; ++x) out[x] = pixels[indexes[x]];
    } else if (scale == 1) {
        for (int64_t x = 0; x < count; ++x) {
            if (indexes[x] != *transparent) out[x] = pixels[indexes[x]];
        }
    } else {
        for (int64_t x = 0; x < count; ++x) {
            if (transparent && indexes[x] == *transparent) continue;
            std::fill_n(out + x * scale, scale, pixels[indexes[x]]);
        }
    }
}

// Copies rows `top` to `bottom` (excluded) of the `width`-wide picture at (x, y) of `source` to the
// same rows of `frame`, from its column 0, except the pixels of `opaqueArea`, which the frame's own
// pixels cover: the bands above and below it, then left and right of it.
void copyAround(DeviceContext* frame, int64_t width, int64_t top, int64_t bottom,
                DeviceContext* source, int64_t x, int64_t y, const Rect& opaqueArea) {
    const int64_t opaqueTop = std::clamp(opaqueArea.top, top, bottom);
    const int64_t opaqueBottom = std::clamp(opaqueArea.bottom, opaqueTop, bottom);
    bitBlt(frame, 0, top, width, opaqueTop - top, source, x, y + top);
    bitBlt(frame, 0, opaqueBottom, width, bottom - opaqueBottom, source, x, y + opaqueBottom);
    bitBlt(frame, 0, opaqueTop, opaqueArea.left, opaqueBottom - opaqueTop, source, x,
           y + opaqueTop);
    bitBlt(frame, opaqueArea.right, opaqueTop, width - opaqueArea.right, opaqueBottom - opaqueTop,
           source, x + opaqueArea.right, y + opaqueTop);
}

// Whether the surface of `dc` holds the `width` x `height` block at (x, y) whole.
bool holdsBlock(DeviceContext* dc, int64_t x, int64_t y, int64_t width, int64_t height) {
    const SurfaceSize size = surfaceSize(dc);
    return x >= 0 && y >= 0 && size.width >= x + width && size.height >= y + height;
}

// Calls `draw(firstRow, endRow)` over bands of `rows` rows of `pixelsPerRow` pixels each that
// together cover each row once: when `inBands`, on every core, bands of BAND_PIXELS (or
// `concurrentFrom`, when fewer); else as one band on this thread. Every band must write rows of
// its own only, into memory contexts that are drawable already.
void forEachBandOfRows(int64_t rows, int64_t pixelsPerRow, bool inBands, int64_t concurrentFrom,
                       const std::function<void(int64_t, int64_t)>& draw) {
    if (rows <= 0) return;
    if (!inBands || rows == 1) {
        draw(0, rows);
        return;
    }
    const int64_t bandPixels = std::min(BAND_PIXELS, concurrentFrom);
    const int64_t rowsPerBand =
        std::max<int64_t>(1, bandPixels / std::max<int64_t>(pixelsPerRow, 1));
    forEachPiece(size_t(rows), size_t(rowsPerBand),
                 [&](size_t first, size_t end) { draw(int64_t(first), int64_t(end)); });
}

// bitBlt into memory context `destination`, in bands of rows on every core when the block holds
// at least `concurrentFrom` pixels (see forEachBandOfRows). The two surfaces must differ.
void copyInBands(DeviceContext* destination, int64_t x, int64_t y, int64_t width, int64_t height,
                 DeviceContext* source, int64_t sourceX, int64_t sourceY, int64_t concurrentFrom) {
    if (height < 2 || width * height < concurrentFrom) {
        bitBlt(destination, x, y, width, height, source, sourceX, sourceY);
        return;
    }
    writeOutPixels(destination);
    forEachBandOfRows(height, width, true, concurrentFrom, [&](int64_t firstRow, int64_t endRow) {
        bitBlt(destination, x, y + firstRow, width, endRow - firstRow, source, sourceX,
               sourceY + firstRow);
    });
}

// A bitmap selected into its own memory context, for the length of one build or of the frames
// made on demand.
struct ScratchSurface {
    ScratchSurface(int64_t width, int64_t height, const SurfaceBudget& budget)
        : bitmap(createBitmap(width, height, budget)),
          dc(createMemoryDc()),
          savedObject(selectObject(dc.get(), bitmap.get())) {}
    ScratchSurface(const ScratchSurface&) = delete;
    ScratchSurface& operator=(const ScratchSurface&) = delete;
    ~ScratchSurface() { release(); }

    // The displaced object back into the context, then the context, then the bitmap.
    void release() { releaseSurface(dc, savedObject, bitmap); }
    // Black again, as a new bitmap of the same size: for a surface reused for a frame that draws
    // nothing.
    void renew(const SurfaceBudget& budget) {
        const SurfaceSize size = surfaceSize(dc.get());
        release();
        bitmap = createBitmap(size.width, size.height, budget);
        dc = createMemoryDc();
        savedObject = selectObject(dc.get(), bitmap.get());
    }
    bool made() const { return surfaceSize(dc.get()).width > 0; }

    BitmapHandle bitmap;
    DcHandle dc;
    SavedObject savedObject;
};

// The picture the next frame starts from, as the disposal of the frames before leaves it; until
// a disposal gives it one, frames start afresh. Keeping a frame's picture refers to that frame's
// finished surface instead of copying it. Whatever is drawn on the canvas afterwards goes to its
// own surface, which takes the kept picture first: a finished frame is only ever read.
class Canvas {
public:
    // Its own surface covers the area, as the backdrop does; only its top-left image-sized part
    // is read.
    explicit Canvas(const gifDisplayer& gif)
        : surface_(gif.areaWidth(), gif.areaHeight(), gif.surfaceBudget),
          budget_(gif.surfaceBudget),
          width_(gif.imageWidth()),
          height_(gif.imageHeight()),
          concurrentFrom_(gif.concurrentComposeFrom) {}

    bool startsAfresh() const { return picture_ == nullptr; }
    // Whether its picture covers the whole image.
    bool coversImage() const { return holdsBlock(picture_, 0, 0, width_, height_); }
    // Copies rows `top` to `bottom` (excluded) of the picture to `frame`, except the pixels of
    // `opaqueArea`.
    void readPictureAround(DeviceContext* frame, int64_t top, int64_t bottom,
                           const Rect& opaqueArea) const {
        copyAround(frame, width_, top, bottom, picture_, 0, 0, opaqueArea);
    }

    // The next frame is drawn over `frame`'s finished picture.
    void keepFramePicture(DeviceContext* frame) {
        const SurfaceSize own = surfaceSize(surface_.dc.get());
        if (surfaceSize(frame).width > 0 && own.width >= width_ && own.height >= height_) {
            picture_ = frame;
            return;
        }
        // Where its own surface cannot hold the whole frame, or there is no frame surface, the
        // canvas keeps what a copy leaves.
        copyInBands(ownPicture(), 0, 0, width_, height_, frame, 0, 0, concurrentFrom_);
    }
    // The next frame starts from the picture with `area` showing the backdrop under it, the
    // image standing at (originX, originY) of `backdrop`.
    void restoreFromBackdrop(const Rect& area, DeviceContext* backdrop, int64_t originX,
                             int64_t originY) {
        const int64_t width = area.right - area.left;
        const int64_t height = area.bottom - area.top;
        copyInBands(ownPicture(), area.left, area.top, width, height, backdrop, originX + area.left,
                    originY + area.top, concurrentFrom_);
    }
    // The next frame starts from the picture as it stands: its own surface as made when nothing
    // was kept yet.
    void keepAsItStands() {
        if (!picture_) picture_ = surface_.dc.get();
    }
    // The picture is no longer read from `frame`, which is about to be drawn over: it is copied to
    // its own surface first.
    void letGoOf(DeviceContext* frame) {
        if (picture_ == frame) ownPicture();
    }
    // The picture that `other`, another canvas of the same image, holds: read from the same
    // finished frame, or copied from its own surface.
    void takePictureOf(const Canvas& other) {
        if (!other.picture_) {
            // Its own surface black again, as the picture of a canvas that starts afresh.
            surface_.renew(budget_);
            picture_ = nullptr;
            return;
        }
        if (other.picture_ != other.surface_.dc.get()) {
            picture_ = other.picture_;
            return;
        }
        picture_ = surface_.dc.get();
        copyInBands(picture_, 0, 0, width_, height_, other.picture_, 0, 0, concurrentFrom_);
    }
    bool made() const { return surface_.made(); }

    // The displaced object back, then the context and the bitmap.
    void release() { surface_.release(); }
    // Its own surface back unless the picture is read from it.
    void releaseUnlessPicture() {
        if (picture_ != surface_.dc.get()) release();
    }

private:
    // Its own surface, holding the picture, ready to be drawn on.
    DeviceContext* ownPicture() {
        DeviceContext* own = surface_.dc.get();
        if (picture_ && picture_ != own) {
            copyInBands(own, 0, 0, width_, height_, picture_, 0, 0, concurrentFrom_);
        }
        picture_ = own;
        return own;
    }

    ScratchSurface surface_;
    SurfaceBudget budget_;
    int64_t width_;
    int64_t height_;
    int64_t concurrentFrom_;  // the pixels from which its copies are made on every core
    // Where the picture is read from: its own surface, a finished frame's, or none while frames
    // start afresh.
    DeviceContext* picture_ = nullptr;
};

// The surface pixels that frame i's own pixels land on, transparent ones included.
int64_t framePixelsShown(const gifDisplayer& gif, size_t i) {
    const ImageDescriptorRecord& d = gif.imageDescriptors[i];
    const int64_t columns = std::clamp<int64_t>(gif.screenWidth - d.left, 0, d.width);
    const int64_t rows = std::clamp<int64_t>(gif.screenHeight - d.top, 0, d.height);
    return columns * rows * gif.scale * gif.scale;
}

// Whether frame i draws enough of its own pixels to be composed in bands of rows on every core.
bool drawnInBands(const gifDisplayer& gif, size_t i) {
    return framePixelsShown(gif, i) >= gif.concurrentComposeFrom;
}

// The raster of frame i for one composition: the model's, or, where the model let it go, decoded
// again from the image's compressed data and held until the next is asked for or let go.
class RasterSource {
public:
    // The raster, at least the descriptor's pixels; null when it cannot be made again.
    const uint8_t* rasterOf(const gifDisplayer& gif, size_t i, const std::stop_token& stop) {
        if (!gif.rasterLetGo(i)) return gif.decodedRasters[i].data();
        letGo();
        decoder_.rasterSizeHint = gif.decodedSizes[i];
        held_ = decoder_.decodeImage(gif.lzwMinimumCodeSizes[i], gif.compressedData[i].data(),
                                     gif.compressedSizes[i], stop);
        const bool whole = held_.raster && held_.rasterSize == gif.decodedSizes[i];
        return whole ? held_.raster.data() : nullptr;
    }
    void letGo() { held_ = DecodedImage{}; }

private:
    gifDecompressor decoder_;
    DecodedImage held_;
};

// The working state of the composition of one displayer's frames in playing order, and the steps
// that compose each frame: what the next frame starts from and the local color table in force.
class FrameComposer {
public:
    explicit FrameComposer(const gifDisplayer& gif)
        : gif_(gif),
          canvas_(gif),
          backgroundFill_(gif.areaWidth(), gif.areaHeight(), gif.surfaceBudget) {}

    // The color table frame i is drawn with, which stays in force for the frames after it
    // without one; null when there is none.
    const ColorTable* chooseColorTable(size_t i);
    // Composes frame i, whose raster is consistent with its descriptor, onto `frame` with `table`,
    // then disposes of it; a band not drawn yet once `stop` is asked to stop is dropped. False,
    // drawing nothing, when its raster cannot be made again.
    bool draw(size_t i, const ColorTable& table, DeviceContext* frame, const std::stop_token& stop);
    // The composition as it stood in `resume`, a composer of the same image.
    void restartFrom(const FrameComposer& resume) {
        lastLocalColorTable_ = resume.lastLocalColorTable_;
        canvas_.takePictureOf(resume.canvas_);
    }
    // The canvas no longer reads from `frame`, about to be drawn over.
    void letGoOf(DeviceContext* frame) { canvas_.letGoOf(frame); }
    // Whether its scratch surfaces were made.
    bool made() const { return canvas_.made() && backgroundFill_.made(); }
    // The displaced objects back, then the contexts and bitmaps: canvas, then backgroundFill.
    void releaseScratchSurfaces() {
        canvas_.release();
        backgroundFill_.release();
    }
    // Only what restartFrom reads is kept.
    void keepOnlyWhereItStands() {
        canvas_.releaseUnlessPicture();
        backgroundFill_.release();
    }

private:
    Rect opaqueArea(size_t i, const uint8_t* raster, const FrameControl& control) const;
    DeviceContext* freshStartingPicture(const FrameControl& control) const;
    bool startingPictureCoversFrame(const FrameControl& control) const;
    void drawStartingPicture(DeviceContext* frame, const FrameControl& control, const Rect& opaque,
                             int64_t top, int64_t bottom);
    void drawPixels(size_t i, const uint8_t* raster, const PixelRows& surface,
                    const PixelTable& pixels, const FrameControl& control, int64_t firstRow,
                    int64_t endRow) const;
    void dispose(size_t i, DeviceContext* frame, uint16_t disposalMethod);

    const gifDisplayer& gif_;
    // Points into the model's local color tables, which do not change while frames are composed.
    const ColorTable* lastLocalColorTable_ = nullptr;
    Canvas canvas_;
    ScratchSurface backgroundFill_;
    RasterSource rasters_;
};

bool FrameComposer::draw(size_t i, const ColorTable& table, DeviceContext* frame,
                         const std::stop_token& stop) {
    const FrameControl control = gif_.frameControl(i);
    const uint16_t disposalMethod = gif_.disposalMethodOf(i);
    fillRect(backgroundFill_.dc.get(), {0, 0, gif_.areaWidth(), gif_.areaHeight()},
             createSolidBrush(colorOf(gif_.globalColorTable[gif_.backgroundColorIndex])));
    const uint8_t* raster = rasters_.rasterOf(gif_, i, stop);
    if (!raster) return false;
    // Each band of rows gets its starting picture and then its pixels; no band touches another's
    // rows, so the bands of a frame that draws many pixels of its own are drawn at once. What the
    // new surface holds (its pending black) is dropped rather than written out when nothing of it
    // is left to show, its own pixels, or its own pixels and its starting picture, covering it
    // whole; else, drawn in bands, it is written out first, here, so that the bands only write
    // pixels. A starting picture copied whole, as one band, may leave it a single color again;
    // taking its pixels after it then writes that out.
    const Rect opaque = opaqueArea(i, raster, control);
    const int64_t s = gif_.scale;
    const bool inBands = drawnInBands(gif_, i);
    const bool opaqueWhole = opaque.left == 0 && opaque.top == 0 &&
                             opaque.right == gif_.imageWidth() &&
                             opaque.bottom == gif_.imageHeight();
    if (opaqueWhole || startingPictureCoversFrame(control)) {
        pixelsToOverwrite(frame);
    } else if (inBands) {
        writeOutPixels(frame);
    }
    const PixelTable pixels = pixelTableOf(table);
    forEachBandOfRows(gif_.screenHeight, gif_.imageWidth() * s, inBands, gif_.concurrentComposeFrom,
                      [&](int64_t firstRow, int64_t endRow) {
                          // A composition asked to stop draws no further band: the frame is
                          // dropped.
                          if (stop.stop_requested()) return;
                          drawStartingPicture(frame, control, opaque, firstRow * s, endRow * s);
                          drawPixels(i, raster, writeOutPixels(frame), pixels, control, firstRow,
                                     endRow);
                      });
    dispose(i, frame, disposalMethod);
    rasters_.letGo();
    return true;
}

// Frame i's own local color table, null when it has none.
const ColorTable* localColorTableOf(const gifDisplayer& gif, size_t i) {
    if (gif.imageDescriptors.size() > i && gif.imageDescriptors[i].localColorTableFlag &&
        gif.localColorTables.size() > i && gif.localColorTables[i]) {
        return &*gif.localColorTables[i];
    }
    return nullptr;
}

const ColorTable* FrameComposer::chooseColorTable(size_t i) {
    if (const ColorTable* local = localColorTableOf(gif_, i)) {
        lastLocalColorTable_ = local;
        return local;
    }
    if (gif_.globalColorTableFlag != 0) return &gif_.globalColorTable;
    return lastLocalColorTable_;
}

// The part of the frame surface that frame i's own pixels cover whole: its rectangle within the
// surface, or nothing when transparent pixels let the starting picture show through.
Rect FrameComposer::opaqueArea(size_t i, const uint8_t* raster, const FrameControl& control) const {
    const ImageDescriptorRecord& d = gif_.imageDescriptors[i];
    if (control.transparentFlag &&
        std::memchr(raster, control.transparentIndex, size_t{d.width} * d.height)) {
        return {};
    }
    const int64_t s = gif_.scale;
    const Rect area = {d.left * s, d.top * s,
                       std::min<int64_t>(d.left + d.width, gif_.screenWidth) * s,
                       std::min<int64_t>(d.top + d.height, gif_.screenHeight) * s};
    return area.right > area.left && area.bottom > area.top ? area : Rect{};
}

// Where a frame starts from while frames start afresh, the image standing at (originX, originY)
// of it: the target under the image when the frame's transparent pixels are of the background
// index, else the background color.
DeviceContext* FrameComposer::freshStartingPicture(const FrameControl& control) const {
    const bool showsTarget =
        control.transparentFlag == 1 && control.transparentIndex == gif_.backgroundColorIndex;
    return showsTarget ? gif_.backdropDc.get() : backgroundFill_.dc.get();
}

// Whether the starting picture covers the frame surface whole (a surface that could not be made
// covers nothing).
bool FrameComposer::startingPictureCoversFrame(const FrameControl& control) const {
    if (!canvas_.startsAfresh()) return canvas_.coversImage();
    return holdsBlock(freshStartingPicture(control), gif_.originX, gif_.originY, gif_.imageWidth(),
                      gif_.imageHeight());
}

// The starting picture of surface rows `top` to `bottom` (excluded) is copied everywhere but where
// the frame's own pixels will cover it: the canvas's picture, else the fresh starting picture.
void FrameComposer::drawStartingPicture(DeviceContext* frame, const FrameControl& control,
                                        const Rect& opaque, int64_t top, int64_t bottom) {
    if (!canvas_.startsAfresh()) {
        canvas_.readPictureAround(frame, top, bottom, opaque);
        return;
    }
    copyAround(frame, gif_.imageWidth(), top, bottom, freshStartingPicture(control), gif_.originX,
               gif_.originY, opaque);
}

// The pixels of screen rows `firstRow` to `endRow` (excluded): each pixel becomes a scale x scale
// block; the row of blocks is written once and copied to the block's other rows unless
// transparent pixels in it let each row's own picture show through.
void FrameComposer::drawPixels(size_t i, const uint8_t* raster, const PixelRows& surface,
                               const PixelTable& pixels, const FrameControl& control,
                               int64_t firstRow, int64_t endRow) const {
    const ImageDescriptorRecord& descriptor = gif_.imageDescriptors[i];
    const int64_t s = gif_.scale;
    const int64_t visibleColumns =
        std::clamp<int64_t>(surface.width / s - descriptor.left, 0, descriptor.width);
    const int64_t endVisible = std::min<int64_t>(endRow, surface.height / s);
    if (visibleColumns == 0) return;
    const std::optional<uint8_t> transparent =
        control.transparentFlag ? std::optional(control.transparentIndex) : std::nullopt;

    // The stored rows that can land in the band: all of them when interlaced, whose rows are
    // stored out of order.
    const int64_t height = descriptor.height;
    const int64_t firstStored =
        descriptor.interlaceFlag ? 0 : std::clamp<int64_t>(firstRow - descriptor.top, 0, height);
    const int64_t endStored =
        descriptor.interlaceFlag ? height : std::clamp<int64_t>(endRow - descriptor.top, 0, height);
    for (int64_t k = firstStored; k < endStored; ++k) {
        const int64_t y =
            descriptor.top +
            (descriptor.interlaceFlag ? interlacedRow(uint32_t(k), uint32_t(height)) : k);
        if (y < firstRow || y >= endVisible) continue;
        const uint8_t* indexes = raster + size_t(k) * descriptor.width;
        const bool showsThrough =
            transparent && std::memchr(indexes, *transparent, size_t(visibleColumns)) != nullptr;
        const std::optional<uint8_t> skipped = showsThrough ? transparent : std::nullopt;
        Pixel* first = surface.row(y * s) + descriptor.left * s;
        writeIndexedRow(first, indexes, visibleColumns, s, pixels, skipped);
        for (int64_t r = 1; r < s; ++r) {
            Pixel* out = surface.row(y * s + r) + descriptor.left * s;
            if (showsThrough) {
                writeIndexedRow(out, indexes, visibleColumns, s, pixels, skipped);
            } else {
                std::memcpy(out, first, size_t(visibleColumns * s) * sizeof(Pixel));
            }
        }
    }
}

// What the next frame starts from. Method 0 ("no disposal specified") and a frame without a
// graphic control keep the frame's picture as method 1 does, as stored files expect: the next
// frame is drawn over this one.
void FrameComposer::dispose(size_t i, DeviceContext* frame, uint16_t disposalMethod) {
    switch (disposalMethod) {
        case 0:
        case 1:
        case gifDisplayer::NO_GRAPHIC_CONTROL:
            canvas_.keepFramePicture(frame);
            return;
        case 2: {
            const ImageDescriptorRecord& d = gif_.imageDescriptors[i];
            const int64_t s = gif_.scale;
            canvas_.restoreFromBackdrop(
                {d.left * s, d.top * s, (d.left + d.width) * s, (d.top + d.height) * s},
                gif_.backdropDc.get(), gif_.originX, gif_.originY);
            return;
        }
        case 3:
            canvas_.keepAsItStands();
            return;
        default:  // 4 to 7 leave the canvas as it is
            return;
    }
}

// The frames a displayer whose frames are made on demand holds made ahead of the current one, and
// the surfaces it keeps for them: one more, for the frame before the current one, where they fit.
// Two is the least that plays: one surface shown while the next frame is made on the other.
constexpr int32_t FRAMES_AHEAD = 2;
constexpr int32_t RING_SLOTS = FRAMES_AHEAD + 1;
constexpr int32_t FEWEST_RING_SLOTS = 2;

uint64_t surfaceBytes(int64_t width, int64_t height) {
    return uint64_t(std::max<int64_t>(width, 0)) * uint64_t(std::max<int64_t>(height, 0)) *
           sizeof(Pixel);
}

// How a build shares the surface budget out: the frames it composes up front, and the surfaces of
// the ring of the frames made on demand past them.
struct FrameShares {
    size_t upFront = 0;
    int32_t ringSlots = RING_SLOTS;
};

// The frames of `images` to compose up front and the ring for the rest: every frame up front when
// their surfaces fit the surface budget's room and the play mode's share for them, or when the
// scratch surfaces of the frames made on demand could not be made; else the ring of three with as
// many frames up front as fit beside it. Where that does not fit, no frame is composed up front, so
// that the build gives both its scratch surfaces back, and the ring is of three or else of two
// surfaces. Where not even those fit, the frames are composed up front while their surfaces can be
// had.
FrameShares shareFrames(const gifDisplayer& gif, size_t images, bool scratchMade) {
    const uint64_t frameBytes = surfaceBytes(gif.imageWidth(), gif.imageHeight());
    const uint64_t room = gif.surfaceBudget.bytesLeft();
    // The mode's share holds at least the first frame, so that it is ready when the image starts.
    const uint64_t share = std::min(room, gif.upFrontFrameBytes.value_or(std::max(
                                              gif.playMode.upFrontFrameBytes(), frameBytes)));
    // Without scratch surfaces no frame can be made on demand.
    if (frameBytes == 0 || images * frameBytes <= share || !scratchMade) return {images};
    // Beside frames up front, the ring needs a second scratch surface beside the two the build
    // gives back, since the first keeps where the composition stood before the frames made on
    // demand.
    const uint64_t besideUpFront =
        RING_SLOTS * frameBytes + surfaceBytes(gif.areaWidth(), gif.areaHeight());
    if (besideUpFront <= room) {
        return {size_t(std::min(share, room - besideUpFront) / frameBytes), RING_SLOTS};
    }
    for (int32_t slots = RING_SLOTS; slots >= FEWEST_RING_SLOTS; --slots) {
        if (uint64_t(slots) * frameBytes <= room) return {0, slots};
    }
    return {images};
}

}  // namespace

// The frames from `first` on, composed as they come due: a worker composes the frames from the
// current one on, in playing order, into a ring of surfaces reused round the loop, from the running
// composition; round the loop, or for a frame behind the running composition, it starts again from
// where the composition stood before `first`. The animation thread asks for the current frame and
// copies it under the ring's lock; the worker writes only a surface it has taken out of the ring
// under that lock. The ring keeps the frame before the current one when it can, so a step back
// shows at once.
class FramesOnDemand {
public:
    // `resume` holds the composition as it stood before `first`; the ring has `ringSlots`
    // surfaces, at least two. The worker starts at once.
    FramesOnDemand(const gifDisplayer& gif, int32_t first, int32_t ringSlots,
                   std::unique_ptr<FrameComposer> resume)
        : gif_(gif),
          first_(first),
          count_(gif.frameCount),
          framesWanted_(std::min({FRAMES_AHEAD, ringSlots, count_ - first_})),
          resume_(std::move(resume)),
          working_(gif),
          next_(count_),
          ring_(size_t(ringSlots)) {
        for (Slot& slot : ring_)
            slot.surface.emplace(gif.imageWidth(), gif.imageHeight(), gif.surfaceBudget);
        if (!made()) return;
        worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
    }
    FramesOnDemand(const FramesOnDemand&) = delete;
    FramesOnDemand& operator=(const FramesOnDemand&) = delete;

    // Whether its surfaces were made and its worker runs.
    bool running() const { return worker_.joinable(); }
    int32_t first() const { return first_; }

    // Makes `frame` the current one. For a frame made on demand: whether it is made, `use` called
    // with its surface when it was drawn; nothing for a frame made up front.
    std::optional<bool> show(int32_t frame, const std::function<void(DeviceContext*)>& use) {
        const std::lock_guard lock(mutex_);
        makeCurrent(frame);
        if (frame < first_) return std::nullopt;
        const Slot* slot = slotHolding(frame);
        if (slot && slot->drawn) use(slot->surface->dc.get());
        return slot != nullptr;
    }
    // The same, waiting until the frame is made.
    void waitFor(int32_t frame, const std::function<void(DeviceContext*)>& use) {
        std::unique_lock lock(mutex_);
        makeCurrent(frame);
        frameMade_.wait(lock, [&] { return slotHolding(frame) != nullptr; });
        if (slotHolding(frame)->drawn) use(slotHolding(frame)->surface->dc.get());
    }

private:
    static constexpr int32_t NO_FRAME = -1;
    struct Slot {
        std::optional<ScratchSurface> surface;
        int32_t frame = NO_FRAME;
        bool drawn = false;  // false for a frame that has no color table, left unbuilt
    };
    struct Job {
        int32_t frame = NO_FRAME;
        Slot* slot = nullptr;
    };

    bool made() const {
        return working_.made() && std::all_of(ring_.begin(), ring_.end(),
                                              [](const Slot& s) { return s.surface->made(); });
    }
    // With mutex_ held.
    void makeCurrent(int32_t frame) {
        if (frame == current_) return;
        current_ = frame;
        currentChanged_.notify_one();
    }
    const Slot* slotHolding(int32_t frame) const {
        for (const Slot& slot : ring_) {
            if (slot.frame == frame) return &slot;
        }
        return nullptr;
    }
    // The n-th frame made on demand from the current one on, in playing order.
    int32_t onDemandAhead(int32_t n) const {
        const int32_t span = count_ - first_;
        const int32_t from = std::max(current_, first_) - first_;
        return first_ + (from + n) % span;
    }
    bool wanted(int32_t frame) const {
        for (int32_t n = 0; n < framesWanted_; ++n) {
            if (onDemandAhead(n) == frame) return true;
        }
        return false;
    }
    // The first frame wanted that the ring lacks, and the slot to make it on: one that holds no
    // frame wanted, the frame before the current one last. With mutex_ held.
    std::optional<Job> nextJob() {
        for (int32_t n = 0; n < framesWanted_; ++n) {
            const int32_t frame = onDemandAhead(n);
            if (slotHolding(frame)) continue;
            const int32_t behind = (current_ + count_ - 1) % count_;
            Slot* reused = nullptr;
            for (Slot& slot : ring_) {
                if (wanted(slot.frame)) continue;
                if (!reused || reused->frame == behind) reused = &slot;
            }
            return Job{frame, reused};
        }
        return std::nullopt;
    }

    void work(const std::stop_token& stop) {
        for (;;) {
            std::optional<Job> job;
            {
                std::unique_lock lock(mutex_);
                if (!currentChanged_.wait(lock, stop,
                                          [&] { return (job = nextJob()).has_value(); })) {
                    return;
                }
                job->slot->frame = NO_FRAME;
            }
            const bool drawn = makeFrame(job->frame, *job->slot->surface, stop);
            if (stop.stop_requested()) return;
            {
                const std::lock_guard lock(mutex_);
                job->slot->frame = job->frame;
                job->slot->drawn = drawn;
            }
            frameMade_.notify_all();
        }
    }
    // Composes `frame` onto `surface`, from the running composition: from where it stood before
    // `first` when `frame` is behind it, and through the frames between when it is ahead. Whether
    // the frame was drawn: false for a frame that has no color table.
    bool makeFrame(int32_t frame, ScratchSurface& surface, const std::stop_token& stop) {
        if (frame < next_) {
            working_.restartFrom(*resume_);
            next_ = first_;
        }
        bool drawn = false;
        for (; next_ <= frame && !stop.stop_requested(); ++next_) {
            drawn = compose(size_t(next_), surface, stop);
        }
        return drawn;
    }
    bool compose(size_t i, ScratchSurface& surface, const std::stop_token& stop) {
        working_.letGoOf(surface.dc.get());
        const ColorTable* table = working_.chooseColorTable(i);
        if (!table) return false;
        // A frame that draws nothing is black, as a frame composed up front on a new surface.
        if (!gif_.rasterMatchesDescriptor(i) || !working_.draw(i, *table, surface.dc.get(), stop)) {
            surface.renew(gif_.surfaceBudget);
        }
        return true;
    }

    const gifDisplayer& gif_;
    const int32_t first_;
    const int32_t count_;
    // The frames from the current one on that the ring holds made: as many as it has surfaces, but
    // no more than FRAMES_AHEAD, so that a ring of three keeps the frame before the current one.
    const int32_t framesWanted_;
    const std::unique_ptr<FrameComposer> resume_;
    // The worker's alone.
    FrameComposer working_;
    int32_t next_;  // the frame the running composition is ready for
    std::vector<Slot> ring_;
    std::mutex mutex_;
    std::condition_variable_any currentChanged_;
    std::condition_variable_any frameMade_;
    int32_t current_ = 0;
    // Last, so that the worker has ended before anything it uses goes.
    std::jthread worker_;
};

namespace {

// The bytes of compressed data let go from which they are given back to the system.
constexpr uint64_t GIVE_BACK_FROM = uint64_t{32} << 20;

// One build of a displayer's frames. Beginning it takes the backdrop and makes the scratch
// surfaces; the frames wanted are then learnt in order, each once its raster is in the model, and
// those that the surfaces hold composed; ending it gives the scratch surfaces back, or hands them
// to the frames made on demand when there are frames past those composed. The notices the frames
// raise are kept and shown when the build ends, after every notice of the decode before it.
class FrameBuild {
public:
    FrameBuild(gifDisplayer& gif, int32_t animateAllFrames)
        : gif_(gif),
          framesWanted_(animateAllFrames != 0 ? gif.frameDelays.size() : 1),
          composer_(std::make_unique<FrameComposer>((gif.makeBackdrop(), gif))),
          shares_(animateAllFrames != 0
                      ? shareFrames(gif, std::min(gif.compressedData.size(), framesWanted_),
                                    composer_->made())
                      : FrameShares{framesWanted_}) {}

    // Learns and composes the frames wanted whose rasters the model holds, from the first not
    // composed yet.
    void composeReadyFrames() {
        const size_t ready =
            std::min({gif_.decodedRasters.size(), framesWanted_, gif_.frameDelays.size()});
        for (; composed_ < ready && !gif_.openStop.stop_requested(); ++composed_) {
            result_ = composeFrame(composed_);
            if (framesMadeOnDemand()) letGoOfDataNotDecodedAgain(composed_);
        }
    }
    // Composes what is left, counts the frames, starts the frames made on demand and gives the
    // scratch surfaces back, then shows the frames' notices. 0 when there is no raster or the last
    // frame processed had no color table, else 1.
    int32_t end() {
        composeReadyFrames();
        gif_.frameCount = int32_t(std::min(gif_.decodedRasters.size(), gif_.frameDelays.size()));
        if (shares_.upFront < size_t(gif_.frameCount) && !gif_.openStop.stop_requested()) {
            startFramesOnDemand();
        }
        if (composer_) composer_->releaseScratchSurfaces();
        for (const Notice& notice : notices_) {
            if (gif_.openStop.stop_requested()) break;
            showMessageBox(notice.text, notice.caption);
        }
        return gif_.openStop.stop_requested() ? 0 : result_;
    }
    // Takes the backdrop again and composes the frames from the first again: for a load whose
    // notices were shown after the backdrop was taken, while what lies under the image may have
    // changed.
    void restart() {
        composer_ = std::make_unique<FrameComposer>((gif_.makeBackdrop(), gif_));
        composed_ = 0;
        result_ = 0;
        localTableSeen_ = false;
        notices_.clear();
    }
    // Gives every surface back, as if no frame had been begun: for a load that failed after all.
    void abandon() {
        composer_->releaseScratchSurfaces();
        gif_.releaseSurfaces();
        std::fill(gif_.frameDelays.begin(), gif_.frameDelays.end(), 0);
    }

private:
    // Frame i's delay, color table and consistency, and its surface when it is composed up
    // front: 0 when it has no color table, else 1.
    int32_t composeFrame(size_t i) {
        if (!hasColorTable(i)) return 0;
        gif_.frameDelays[i] = gif_.frameControl(i).delay;
        const ColorTable* table = i < shares_.upFront ? composer_->chooseColorTable(i) : nullptr;
        if (table) makeFrameSurface(i);
        if (!gif_.rasterMatchesDescriptor(i)) {
            notices_.push_back({"The gif file contains details that are inconsistant.", "error"});
        } else if (table) {
            composer_->draw(i, *table, gif_.frameDcs[i].get(), gif_.openStop);
            if (i == 0 && gif_.playMode.showsFirstFrameEarly()) showFirstFrame();
        }
        return 1;
    }
    // Whether the frames past those composed up front are to be made on demand.
    bool framesMadeOnDemand() const {
        return shares_.upFront < std::min(gif_.compressedData.size(), framesWanted_);
    }
    // A file whose frames are made on demand keeps the compressed data of an image only while its
    // raster may be decoded again from them: while the model holds the raster, they are let go.
    // Their bytes go back to the system a few tens of megabytes at a time, as the heap, tuned to
    // keep what it is given back, would otherwise hold them.
    void letGoOfDataNotDecodedAgain(size_t i) {
        if (i >= gif_.compressedData.size() || gif_.rasterLetGo(i)) return;
        dataLetGo_ += gif_.compressedData[i].size();
        gif_.compressedData[i] = {};
        if (dataLetGo_ >= GIVE_BACK_FROM) giveBackDataLetGo();
    }
    void giveBackDataLetGo() {
        if (dataLetGo_ > 0) malloc_trim(0);
        dataLetGo_ = 0;
    }
    // Frame 0 on the target, the window asked to repaint.
    void showFirstFrame() {
        stretchBlt(gif_.targetDc, gif_.originX, gif_.originY, gif_.imageWidth(), gif_.imageHeight(),
                   gif_.frameDcs[0].get(), 0, 0, gif_.imageWidth(), gif_.imageHeight());
        postPaintMessage(gif_.window);
    }
    // Whether frame i has a color table: its own, the global one or a local one before it.
    bool hasColorTable(size_t i) {
        localTableSeen_ = localTableSeen_ || localColorTableOf(gif_, i);
        return localTableSeen_ || gif_.globalColorTableFlag != 0;
    }
    void makeFrameSurface(size_t i) {
        // A surface built before gives its bytes back first.
        gif_.frameBitmaps[i].reset();
        gif_.frameBitmaps[i] =
            createBitmap(gif_.imageWidth(), gif_.imageHeight(), gif_.surfaceBudget);
        gif_.frameDcs[i] = createMemoryDc();
        gif_.frameSavedObjects[i] =
            selectObject(gif_.frameDcs[i].get(), gif_.frameBitmaps[i].get());
    }
    // The frames from shares_.upFront on made on demand, from the composition as it stands; where
    // their surfaces or their worker cannot be had, those frames are left unbuilt.
    void startFramesOnDemand() {
        composer_->keepOnlyWhereItStands();
        giveBackDataLetGo();
        try {
            auto frames = std::make_unique<FramesOnDemand>(gif_, int32_t(shares_.upFront),
                                                           shares_.ringSlots, std::move(composer_));
            if (frames->running()) gif_.framesOnDemand = std::move(frames);
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {
        }
    }

    gifDisplayer& gif_;
    size_t framesWanted_;
    std::unique_ptr<FrameComposer> composer_;
    FrameShares shares_;
    // The bytes of compressed data let go and not yet given back to the system.
    uint64_t dataLetGo_ = 0;
    size_t composed_ = 0;
    int32_t result_ = 0;
    bool localTableSeen_ = false;
    Notices notices_;
};

}  // namespace

gifDisplayer::gifDisplayer() : slotIndex(displayerCount++) {}

gifDisplayer::~gifDisplayer() {
    close();
}

int32_t gifDisplayer::open(gifLoadRequest request) {
    scale = request.scale > 1 ? request.scale : 1;
    targetDc = request.targetDc;
    originX = request.originX;
    originY = request.originY;
    window = request.window;
    playMode = request.play;
    blockBound = playMode.blockBound();
    buffersWithinBudget = playMode.buffersWithinBudget();
    decodedBytesBudget = playMode.decodedBytes();
    gif87aTaken = playMode.takesGif87a();
    // A raster past the budget is made again when its frame is composed.
    rastersOnDemand = true;
    framesOnDemand.reset();
    makeFrameSlots();
    // The file is read, parsed and built as one pipeline: once its blocks are read, each image's
    // raster is handed to the model in file order (decoded ahead on the workers where that pays)
    // and its frame composed right after, while the later images are still decoding.
    std::optional<FrameBuild> build;
    int32_t loaded = 0;
    uint64_t noticesBefore = 0;
    forgetStream();
    if (std::optional<WholeFile> file = readFile(request.fileName)) {
        StreamParse parse(*this, file->bytes.data(), file->size);
        // The walk has copied what the parse reads on: the file goes before the rasters come.
        forgetStream();
        file.reset();
        if (parse.imagesLeft()) build.emplace(*this, request.animateAllFrames);
        noticesBefore = messageBoxesShown();
        while (parse.imagesLeft()) {
            parse.takeNextImage();
            build->composeReadyFrames();
        }
        loaded = parse.result();
        // The backdrop is of the target as it stands once the load's notices are dismissed.
        if (build && loaded == 1 && messageBoxesShown() != noticesBefore) build->restart();
    }
    forgetStream();
    // A stopped open tells nothing more and holds what it made for close to release.
    if (openStop.stop_requested()) {
        if (build) build->end();
        return 0;
    }
    if (loaded != 1) {
        if (build) build->abandon();
        if (request.tellFailure) request.tellFailure(loadFailure);
        showMessageBox("Could not load gif.", "error");
        return loaded;
    }
    return build->end();
}

int32_t gifDisplayer::buildFrames(int32_t animateAllFrames) {
    return FrameBuild(*this, animateAllFrames).end();
}

void gifDisplayer::makeFrameSlots() {
    const size_t slots = size_t(blockBound);
    if (frameDelays.size() >= slots) return;
    try {
        // Reserved first, so that the slots grow all four or none.
        frameBitmaps.reserve(slots);
        frameSavedObjects.reserve(slots);
        frameDcs.reserve(slots);
        frameDelays.reserve(slots);
    } catch (const std::bad_alloc&) {
        blockBound = int32_t(frameDelays.size());
        return;
    }
    frameBitmaps.resize(slots);
    frameSavedObjects.resize(slots);
    frameDcs.resize(slots);
    frameDelays.resize(slots);
}

void gifDisplayer::makeBackdrop() {
    backdropBitmap.reset();
    backdropBitmap = createBitmap(areaWidth(), areaHeight(), surfaceBudget);
    backdropDc = createMemoryDc();
    backdropSavedObject = selectObject(backdropDc.get(), backdropBitmap.get());
    // Copied from the target in one piece, under its lock.
    bitBlt(backdropDc.get(), 0, 0, areaWidth(), areaHeight(), targetDc, 0, 0);
}

FrameControl gifDisplayer::frameControl(size_t i) const {
    FrameControl control;
    if (graphicControls.size() <= i || !graphicControls[i]) return control;
    const GraphicControlRecord& record = *graphicControls[i];
    if (record.transparentColorFlag) {
        control.transparentFlag = 1;
        control.transparentIndex = static_cast<uint8_t>(record.transparentColorIndex);
    }
    control.delay = playMode.frameDelay(record.delayTime, tickInterval);
    return control;
}

uint16_t gifDisplayer::disposalMethodOf(size_t i) const {
    if (graphicControls.size() <= i || !graphicControls[i]) return NO_GRAPHIC_CONTROL;
    return graphicControls[i]->disposalMethod;
}

bool gifDisplayer::rasterMatchesDescriptor(size_t i) const {
    if (imageDescriptors.size() <= i || decodedSizes.size() <= i) return false;
    const uint32_t pixels = uint32_t{imageDescriptors[i].width} * imageDescriptors[i].height;
    return pixels == decodedSizes[i] && (decodedRasters[i].size() >= pixels || rasterLetGo(i));
}

int32_t gifDisplayer::framesUpFront() const {
    return framesOnDemand ? framesOnDemand->first() : frameCount;
}

DeviceContext* gifDisplayer::latestBuiltSurface() const {
    for (int32_t back = 0; back < frameCount; ++back) {
        const int32_t frame = (currentFrame + frameCount - back) % frameCount;
        if (frameBitmaps[size_t(frame)]) return frameDcs[size_t(frame)].get();
    }
    return nullptr;
}

bool gifDisplayer::copyCurrentFrame() {
    const auto copy = [this](DeviceContext* frame) {
        stretchBlt(targetDc, originX, originY, imageWidth(), imageHeight(), frame, 0, 0,
                   imageWidth(), imageHeight());
    };
    if (framesOnDemand) {
        if (const std::optional<bool> made = framesOnDemand->show(currentFrame, copy)) return *made;
    }
    if (DeviceContext* frame = latestBuiltSurface()) copy(frame);
    return true;
}

void gifDisplayer::useFrame(int32_t i, const std::function<void(DeviceContext*)>& use) {
    if (i < 0 || i >= frameCount) return;
    if (framesOnDemand && i >= framesOnDemand->first()) {
        framesOnDemand->waitFor(i, use);
    } else if (frameBitmaps[size_t(i)]) {
        use(frameDcs[size_t(i)].get());
    }
}

void gifDisplayer::releaseSurfaces() {
    framesOnDemand.reset();
    for (size_t i = 0; i < frameBitmaps.size(); ++i) {
        releaseSurface(frameDcs[i], frameSavedObjects[i], frameBitmaps[i]);
    }
    releaseSurface(backdropDc, backdropSavedObject, backdropBitmap);
}
