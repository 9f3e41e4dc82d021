// The composition of a displayer's frames in playing order, shared by the build of the frames up
// front and the frames made on demand: the scratch surfaces, the canvas the disposals leave, the
// source of each frame's raster and the composer that draws each frame. Internal to display/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stop_token>

#include "decode/gifDecompressor.h"
#include "decode/gifPartDefenitions.h"
#include "display/gifDisplayer.h"
#include "platform/surface.h"

// A color table as the pixels its entries draw.
using PixelTable = std::array<Pixel, 256>;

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
    bool coversImage() const;
    // Copies rows `top` to `bottom` (excluded) of the picture to `frame`, except the pixels of
    // `opaqueArea`.
    void readPictureAround(DeviceContext* frame, int64_t top, int64_t bottom,
                           const Rect& opaqueArea) const;

    // The next frame is drawn over `frame`'s finished picture.
    void keepFramePicture(DeviceContext* frame);
    // The next frame starts from the picture with `area` showing the backdrop under it, the
    // image standing at (originX, originY) of `backdrop`.
    void restoreFromBackdrop(const Rect& area, DeviceContext* backdrop, int64_t originX,
                             int64_t originY);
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
    void takePictureOf(const Canvas& other);
    bool made() const { return surface_.made(); }

    // The displaced object back, then the context and the bitmap.
    void release() { surface_.release(); }
    // Its own surface back unless the picture is read from it.
    void releaseUnlessPicture() {
        if (picture_ != surface_.dc.get()) release();
    }

private:
    // Its own surface, holding the picture, ready to be drawn on.
    DeviceContext* ownPicture();

    ScratchSurface surface_;
    SurfaceBudget budget_;
    int64_t width_;
    int64_t height_;
    int64_t concurrentFrom_;  // the pixels from which its copies are made on every core
    // Where the picture is read from: its own surface, a finished frame's, or none while frames
    // start afresh.
    DeviceContext* picture_ = nullptr;
};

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

// Frame i's own local color table, null when it has none.
const ColorTable* localColorTableOf(const gifDisplayer& gif, size_t i);
