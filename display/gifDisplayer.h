// One animated image placed on a target surface: the parsed file (it is its own reader and
// decoder) plus one finished surface per frame with that frame's delay, a snapshot of the target
// under the image, and the animation state. The frames that the surface budget holds are composed
// once, when the image is opened; playing them only copies finished surfaces. The frames past
// them are composed as they come due, on a worker, into a few surfaces reused round the loop
// (FramesOnDemand); the animation only changes which frame is current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "decode/gifReader.h"
#include "display/animationScheduler.h"
#include "display/playMode.h"
#include "platform/limits.h"
#include "platform/surface.h"
#include "platform/window.h"

struct gifLoadRequest {
    std::filesystem::path fileName;
    DeviceContext* targetDc = nullptr;  // all surfaces are made compatible with it
    int32_t animateAllFrames = 1;       // 0: build frame 0 only
    WindowHandle window = nullptr;      // the window asked to repaint
    int32_t scale = 1;                  // below 1 is taken as 1
    int32_t originX = 0;                // the image's top-left on the target
    int32_t originY = 0;
    PlayMode play{};  // how the file is played
    // Told why the file did not load, before the notice says that it could not be; none: nothing
    // is told. An open asked to stop tells nothing.
    std::function<void(const LoadFailure& failure)> tellFailure = nullptr;
};

// Displayers constructed in this process so far; each takes its slotIndex from it.
extern int32_t displayerCount;

class FramesOnDemand;

// What frame i's graphic control says about showing it: its transparency and its delay.
struct FrameControl {
    int32_t transparentFlag = 0;
    uint8_t transparentIndex = 0;
    uint32_t delay = 100;  // milliseconds
};

class gifDisplayer : public gifReader {
public:
    // The frame slots of a displayer whose file is played by default: one a block the parse may
    // read.
    static constexpr size_t FRAME_SLOTS = MAX_FRAMES;
    // The disposal method of a frame without a graphic control.
    static constexpr uint16_t NO_GRAPHIC_CONTROL = 99;
    // The pixels from which a frame's own pixels (on its surface) are composed on every core, and
    // the canvas's copies made, a band of rows each: below it, handing the bands out costs more
    // than it saves.
    static constexpr int64_t CONCURRENT_COMPOSE_FROM = 1 << 17;

    gifDisplayer();
    // Closes the displayer first, so that a displayer destroyed while it plays is never drawn
    // again.
    ~gifDisplayer() override;

    // Stores the placement, loads the file and builds its frames, each frame composed as soon as
    // its raster is in: the result of buildFrames, or the load result after telling the request
    // why (loadFailure) and the user that the file could not be loaded (and giving back what was
    // built). Once openStop is asked to stop,
    // the decode under way ends early and no further image is decoded or frame composed; an open
    // stopped so tells nothing more and returns 0, holding what it had made for close to release.
    int32_t open(gifLoadRequest request);
    // Takes the backdrop snapshot and composes every frame (only frame 0 when `animateAllFrames`
    // is 0) into its own surface. 0 when there is no raster or the last frame processed had no
    // color table, else 1.
    int32_t buildFrames(int32_t animateAllFrames);

    // Restarts the image at frame 0, registers it in animationSlots and makes sure the animation
    // thread runs. Main thread only.
    void startAnimation();
    // The animation state of a start at tick `now`: frame 0, due from `now`, with the loops the
    // file asks for still to play when it is played as stored (else it loops for ever).
    void playFromStart(uint32_t now);
    // Copies the current frame to the target (see copyCurrentFrame) and moves on to the next frame
    // once the current one's delay has run out, posting a paint message to the window when it does.
    // Played as stored, it moves on first, so that a frame is copied at the tick at which it falls
    // due, and it stays on the last frame once its loops are spent. A frame made on demand that is
    // not made yet is late: the previous picture stays, and the frame's delay runs from the tick
    // that shows it. Animation thread only, with animationMutex held.
    void drawCurrentFrame();
    // Paused, one step back: the current frame becomes the one before it, the last one before the
    // first. Animation thread only, with animationMutex held, for an image with frames.
    void stepBack();
    // Copies the current frame to the target: its own surface when it was composed up front (where
    // it was left unbuilt, the latest built frame before it); else the surface the worker made it
    // on, false when that is not made yet. Whatever moves currentFrame (on, back, by steps) needs
    // nothing else: the worker makes the frames from the current one on, and makes a frame behind
    // the ones it holds again from the frames it keeps. With animationMutex held, or before the
    // image is started.
    bool copyCurrentFrame();
    // Calls `use` with frame i's finished surface, waiting for the worker to make it when it is
    // made on demand; nothing is called for a frame left unbuilt. Makes i the frame the worker
    // works from: for tools and tests, while the image is not playing.
    void useFrame(int32_t i, const std::function<void(DeviceContext*)>& use);
    // The frames composed up front, from frame 0: frameCount unless the frames from there on are
    // made on demand.
    int32_t framesUpFront() const;
    // Played as stored, with a frame still to move on to: the milliseconds until the current
    // frame's delay runs out, 0 when it has. Nothing otherwise. With animationMutex held.
    std::optional<uint32_t> timeToNextFrame() const;
    // Unregisters the displayer, then releases every surface and the parsed frames, and forgets
    // the target and the window. Main thread only; closing again does nothing.
    void close();

    // Transparency and delay of frame i, from its graphic control as the parse decoded it.
    FrameControl frameControl(size_t i) const;
    // The disposal method of frame i, NO_GRAPHIC_CONTROL when it has none.
    uint16_t disposalMethodOf(size_t i) const;
    // Whether frame i's descriptor and raster agree on its pixel count.
    bool rasterMatchesDescriptor(size_t i) const;

    // Image coordinates: the frame surfaces are imageWidth() x imageHeight(). Target
    // coordinates: the backdrop and the scratch surfaces reach areaWidth() x areaHeight().
    int64_t imageWidth() const { return int64_t{scale} * screenWidth; }
    int64_t imageHeight() const { return int64_t{scale} * screenHeight; }
    int64_t areaWidth() const { return imageWidth() + originX; }
    int64_t areaHeight() const { return imageHeight() + originY; }

    // Every surface of the displayer is made on it, so that they hold at most
    // MAX_DISPLAYER_SURFACE_BYTES together (platform/limits.h): the frames up front stop where the
    // surfaces of the frames made on demand still fit beside them. A surface that would pass it is
    // not made, and while its frame is current the latest frame built before it shows.
    // CONCURRENT_COMPOSE_FROM, unless a test chooses either way.
    int64_t concurrentComposeFrom = CONCURRENT_COMPOSE_FROM;
    SurfaceBudget surfaceBudget{MAX_DISPLAYER_SURFACE_BYTES};
    // The surface bytes of the frames composed up front when not every frame fits: the play mode's
    // (PlayMode::upFrontFrameBytes), unless a tool or a test chooses other.
    std::optional<uint64_t> upFrontFrameBytes;
    DeviceContext* targetDc = nullptr;
    WindowHandle window = nullptr;
    int32_t scale = 1;
    int32_t originX = 0;
    int32_t originY = 0;
    // How the last open played its file (gifLoadRequest::play).
    PlayMode playMode;
    // One slot per frame: FRAME_SLOTS, and as many as blockBound once a file was played as stored.
    std::vector<BitmapHandle> frameBitmaps = std::vector<BitmapHandle>(FRAME_SLOTS);
    std::vector<SavedObject> frameSavedObjects = std::vector<SavedObject>(FRAME_SLOTS);
    std::vector<DcHandle> frameDcs = std::vector<DcHandle>(FRAME_SLOTS);
    std::vector<uint32_t> frameDelays = std::vector<uint32_t>(FRAME_SLOTS);
    BitmapHandle backdropBitmap;
    SavedObject backdropSavedObject = nullptr;
    DcHandle backdropDc;
    int32_t currentFrame = 0;
    int32_t frameCount = 0;
    uint32_t lastFrameTick = 0;
    // The times the image is still to go round from its last frame to its first; nothing: for
    // ever. Played as stored it starts at the file's loop count, so that the file plays loop count
    // + 1 times: once without the extension, and for ever for a count of 0.
    std::optional<uint32_t> loopsLeft;
    uint8_t tickInterval = 100;
    int32_t slotIndex;

    // The backdrop: a snapshot of the target from its origin to the far corner of the image area.
    void makeBackdrop();
    // The frames made on demand, none when every frame was composed up front. Stopped and gone
    // before any surface is released.
    std::unique_ptr<FramesOnDemand> framesOnDemand;
    // Every frame surface and the backdrop back, their handles null, the frames on demand gone.
    void releaseSurfaces();

private:
    // The surface of the latest frame built up front at or before the current one in playing
    // order (wrapping round to the end of the loop); null when none was built.
    DeviceContext* latestBuiltSurface() const;
    // Copies the current frame; when it is late, its delay is to run from a later tick. Whether it
    // was shown.
    bool showOrWait();
    // Whether the current frame, made on demand, was not made yet at the last draw.
    bool late_ = false;
    // Whether the image stays on its last frame for good: its loops are spent.
    bool spent() const { return loopsLeft == 0u && currentFrame + 1 >= frameCount; }
    // Moves on to the next frame when the current one's delay has run out; whether it did.
    bool moveOnWhenDue();
    // Grows the frame slots to blockBound; where the memory cannot be had, the bound comes down to
    // the slots there are.
    void makeFrameSlots();

    // Whether slotIndex names an entry of animationSlots.
    bool hasAnimationSlot() const { return slotIndex >= 0 && slotIndex < ANIMATION_SLOTS; }
};
