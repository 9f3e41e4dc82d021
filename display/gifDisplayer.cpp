#include "display/gifDisplayer.h"

#include <algorithm>
#include <cstring>

#include "platform/messageBox.h"

int32_t displayerCount = 0;

namespace {

using Palette = std::array<Pixel, 256>;

Color colorOf(const RgbTriple& triple) {
    return rgbColor(triple.red, triple.green, triple.blue);
}

Palette paletteOf(const ColorTable& table) {
    Palette palette;
    std::transform(table.begin(), table.end(), palette.begin(),
                   [](const RgbTriple& triple) { return pixelOfColor(colorOf(triple)); });
    return palette;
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
                     const Palette& palette, std::optional<uint8_t> transparent) {
    if (scale == 1 && !transparent) {
        for (int64_t x = 0; x < count; ++x) out[x] = palette[indexes[x]];
        return;
    }
    for (int64_t x = 0; x < count; ++x) {
        if (transparent && indexes[x] == *transparent) continue;
        std::fill_n(out + x * scale, scale, palette[indexes[x]]);
    }
}

// A bitmap selected into its own memory context for the length of one build.
struct ScratchSurface {
    ScratchSurface(int64_t width, int64_t height)
        : bitmap(createBitmap(width, height)),
          dc(createMemoryDc()),
          savedObject(selectObject(dc.get(), bitmap.get())) {}
    ScratchSurface(const ScratchSurface&) = delete;
    ScratchSurface& operator=(const ScratchSurface&) = delete;
    ~ScratchSurface() { release(); }

    // The displaced object back into the context, then the context, then the bitmap.
    void release() {
        selectObject(dc.get(), savedObject);
        deleteDc(dc);
        deleteObject(bitmap);
    }

    BitmapHandle bitmap;
    DcHandle dc;
    SavedObject savedObject;
};

}  // namespace

gifDisplayer::gifDisplayer() : slotIndex(displayerCount++) {}

int32_t gifDisplayer::open(gifLoadRequest request) {
    scale = request.scale > 1 ? request.scale : 1;
    targetDc = request.targetDc;
    originX = request.originX;
    originY = request.originY;
    window = request.window;
    const int32_t loaded = loadFile(request.fileName);
    if (loaded == 1) return buildFrames(request.animateAllFrames);
    showMessageBox("Could not load gif.", "error");
    return loaded;
}

int32_t gifDisplayer::buildFrames(int32_t animateAllFrames) {
    makeBackdrop();
    ScratchSurface canvas(areaWidth(), areaHeight());
    int32_t startFromCanvas = 0;
    ScratchSurface backgroundFill(areaWidth(), areaHeight());

    int32_t result = 0;
    frameCount = static_cast<int32_t>(std::min<size_t>(decodedRasters.size(), MAX_FRAMES));
    const int32_t framesToBuild = animateAllFrames != 0 ? frameCount : std::min(frameCount, 1);
    std::optional<ColorTable> lastLocalPalette;
    for (int32_t i = 0; i < framesToBuild; ++i) {
        const ColorTable* framePalette = colorTableFor(i, lastLocalPalette);
        result = framePalette ? 1 : 0;
        if (framePalette) {
            buildFrame(i, *framePalette, canvas.dc.get(), backgroundFill.dc.get(), startFromCanvas);
        }
    }
    canvas.release();
    backgroundFill.release();
    return result;
}

void gifDisplayer::makeBackdrop() {
    backdropBitmap = createBitmap(areaWidth(), areaHeight());
    backdropDc = createMemoryDc();
    backdropSavedObject = selectObject(backdropDc.get(), backdropBitmap.get());
    bitBlt(backdropDc.get(), 0, 0, areaWidth(), areaHeight(), targetDc, 0, 0);
}

const ColorTable* gifDisplayer::colorTableFor(size_t i,
                                              std::optional<ColorTable>& lastLocalPalette) const {
    if (imageDescriptors.size() > i && imageDescriptors[i].localColorTableFlag &&
        localColorTables.size() > i && localColorTables[i]) {
        lastLocalPalette = *localColorTables[i];
        return &*lastLocalPalette;
    }
    if (globalColorTableFlag != 0) return &globalColorTable;
    return lastLocalPalette ? &*lastLocalPalette : nullptr;
}

void gifDisplayer::buildFrame(size_t i, const ColorTable& framePalette, DeviceContext* canvas,
                              DeviceContext* backgroundFill, int32_t& startFromCanvas) {
    makeFrameSurface(i);
    const FrameControl control = frameControl(i);
    frameDelays[i] = control.delay;
    const uint16_t disposalMethod = disposalMethodOf(i);
    fillRect(backgroundFill, {0, 0, areaWidth(), areaHeight()},
             createSolidBrush(colorOf(globalColorTable[backgroundColorIndex])));
    if (!rasterMatchesDescriptor(i)) {
        showMessageBox("The gif file contains details that are inconsistant.", "error");
        return;
    }
    drawStartingPicture(i, control, startFromCanvas, canvas, backgroundFill);
    drawPixels(i, framePalette, control);
    startFromCanvas = dispose(i, disposalMethod, startFromCanvas, canvas);
}

void gifDisplayer::makeFrameSurface(size_t i) {
    frameBitmaps[i] = createBitmap(imageWidth(), imageHeight());
    frameDcs[i] = createMemoryDc();
    frameSavedObjects[i] = selectObject(frameDcs[i].get(), frameBitmaps[i].get());
}

FrameControl gifDisplayer::frameControl(size_t i) const {
    FrameControl control;
    if (rawGraphicControls.size() <= i || !rawGraphicControls[i]) return control;
    const RawGraphicControl& block = *rawGraphicControls[i];
    if (block[3] & 1) {
        control.transparentFlag = 1;
        control.transparentIndex = block[6];
    }
    const uint32_t delayTime = block[4] | uint32_t{block[5]} << 8;
    if (delayTime != 0) {
        control.delay = tickInterval <= 10    ? delayTime
                        : tickInterval <= 100 ? 10 * delayTime
                                              : 100 * delayTime;
    }
    return control;
}

uint16_t gifDisplayer::disposalMethodOf(size_t i) const {
    if (graphicControls.size() <= i || !graphicControls[i]) return NO_GRAPHIC_CONTROL;
    return graphicControls[i]->disposalMethod;
}

bool gifDisplayer::rasterMatchesDescriptor(size_t i) const {
    if (imageDescriptors.size() <= i || decodedSizes.size() <= i) return false;
    const uint32_t pixels = uint32_t{imageDescriptors[i].width} * imageDescriptors[i].height;
    return pixels == decodedSizes[i] && decodedRasters[i].size() >= pixels;
}

void gifDisplayer::drawStartingPicture(size_t i, const FrameControl& control,
                                       int32_t startFromCanvas, DeviceContext* canvas,
                                       DeviceContext* backgroundFill) {
    DeviceContext* frame = frameDcs[i].get();
    if (startFromCanvas == 1) {
        bitBlt(frame, 0, 0, imageWidth(), imageHeight(), canvas, 0, 0);
        return;
    }
    const bool showsTarget =
        control.transparentFlag == 1 && control.transparentIndex == backgroundColorIndex;
    stretchBlt(frame, 0, 0, imageWidth(), imageHeight(),
               showsTarget ? backdropDc.get() : backgroundFill, originX, originY, imageWidth(),
               imageHeight());
}

// Each pixel becomes a scale x scale block; the row of blocks is written once and copied to the
// block's other rows unless transparent pixels in it let each row's own picture show through.
void gifDisplayer::drawPixels(size_t i, const ColorTable& framePalette,
                              const FrameControl& control) {
    const PixelRows surface = drawablePixels(frameDcs[i].get());
    const ImageDescriptorRecord& descriptor = imageDescriptors[i];
    const int64_t s = scale;
    const int64_t visibleColumns =
        std::clamp<int64_t>(surface.width / s - descriptor.left, 0, descriptor.width);
    const int64_t visibleRows = surface.height / s;
    if (visibleColumns == 0) return;
    const Palette palette = paletteOf(framePalette);
    const std::optional<uint8_t> transparent =
        control.transparentFlag ? std::optional(control.transparentIndex) : std::nullopt;

    for (uint32_t k = 0; k < descriptor.height; ++k) {
        const int64_t y =
            descriptor.top + (descriptor.interlaceFlag ? interlacedRow(k, descriptor.height) : k);
        if (y >= visibleRows) continue;
        const uint8_t* indexes = decodedRasters[i].data() + size_t{k} * descriptor.width;
        const bool showsThrough =
            transparent && std::memchr(indexes, *transparent, size_t(visibleColumns)) != nullptr;
        const std::optional<uint8_t> skipped = showsThrough ? transparent : std::nullopt;
        Pixel* first = surface.row(y * s) + descriptor.left * s;
        writeIndexedRow(first, indexes, visibleColumns, s, palette, skipped);
        for (int64_t r = 1; r < s; ++r) {
            Pixel* out = surface.row(y * s + r) + descriptor.left * s;
            if (showsThrough) {
                writeIndexedRow(out, indexes, visibleColumns, s, palette, skipped);
            } else {
                std::memcpy(out, first, size_t(visibleColumns * s) * sizeof(Pixel));
            }
        }
    }
}

int32_t gifDisplayer::dispose(size_t i, uint16_t method, int32_t startFromCanvas,
                              DeviceContext* canvas) {
    const ImageDescriptorRecord& d = imageDescriptors[i];
    const int64_t s = scale;
    switch (method) {
        case 0:
            return 0;
        case 1:
            bitBlt(canvas, 0, 0, imageWidth(), imageHeight(), frameDcs[i].get(), 0, 0);
            return 1;
        case 2:
            stretchBlt(canvas, d.left * s, d.top * s, d.width * s, d.height * s, backdropDc.get(),
                       originX + d.left * s, originY + d.top * s, d.width * s, d.height * s);
            return 1;
        case 3:
            return 1;
        default:
            return startFromCanvas;
    }
}
