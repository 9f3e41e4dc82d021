#include "display/frameComposer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/parallelWork.h"

namespace {

// The pixels a band of rows holds at least when a picture is composed on every core: enough to
// outweigh handing the band to another core.
constexpr int64_t BAND_PIXELS = 16384;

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

}  // namespace

bool Canvas::coversImage() const {
    return holdsBlock(picture_, 0, 0, width_, height_);
}

void Canvas::readPictureAround(DeviceContext* frame, int64_t top, int64_t bottom,
                               const Rect& opaqueArea) const {
    copyAround(frame, width_, top, bottom, picture_, 0, 0, opaqueArea);
}

void Canvas::keepFramePicture(DeviceContext* frame) {
    const SurfaceSize own = surfaceSize(surface_.dc.get());
    if (surfaceSize(frame).width > 0 && own.width >= width_ && own.height >= height_) {
        picture_ = frame;
        return;
    }
    // Where its own surface cannot hold the whole frame, or there is no frame surface, the
    // canvas keeps what a copy leaves.
    copyInBands(ownPicture(), 0, 0, width_, height_, frame, 0, 0, concurrentFrom_);
}

void Canvas::restoreFromBackdrop(const Rect& area, DeviceContext* backdrop, int64_t originX,
                                 int64_t originY) {
    const int64_t width = area.right - area.left;
    const int64_t height = area.bottom - area.top;
    copyInBands(ownPicture(), area.left, area.top, width, height, backdrop, originX + area.left,
                originY + area.top, concurrentFrom_);
}

void Canvas::takePictureOf(const Canvas& other) {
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

DeviceContext* Canvas::ownPicture() {
    DeviceContext* own = surface_.dc.get();
    if (picture_ && picture_ != own) {
        copyInBands(own, 0, 0, width_, height_, picture_, 0, 0, concurrentFrom_);
    }
    picture_ = own;
    return own;
}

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
