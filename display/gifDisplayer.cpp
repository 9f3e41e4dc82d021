#include "display/gifDisplayer.h"

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "display/frameComposer.h"
#include "display/framesOnDemand.h"
#include "platform/messageBox.h"

int32_t displayerCount = 0;

namespace {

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
