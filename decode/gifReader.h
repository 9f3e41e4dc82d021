// Reader of one GIF file into the data model: reads the file whole, checks the header, decodes
// the logical screen and global color table, walks the blocks (at most blockBound of them) and
// decodes every image it counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>

#include "decode/decodesAhead.h"
#include "decode/gifDecompressor.h"
#include "decode/gifPartDefenitions.h"
#include "decode/loadFailure.h"
#include "platform/limits.h"
#include "platform/wholeFile.h"

// Why a stream that begins with `head`, its first six bytes (all of a shorter one), is refused on
// them: None for a GIF89a header, and for a GIF87a one when `gif87aTaken`.
LoadFailure::Reason gifHeaderRefusal(std::span<const uint8_t> head, bool gif87aTaken);

class gifReader : public gifPartDefenitions, public gifDecompressor {
public:
    // The most raster bytes one parse keeps in all (platform/limits.h). Every raster of a file may
    // otherwise reach the decoder's own limit, and a few hundred kilobytes of hostile codes could
    // then fill the machine; past this budget a decode fails as if its memory could not be had.
    static constexpr uint64_t MAX_DECODED_BYTES = ::MAX_DECODED_BYTES;
    // The pixels, over all the images of a file, from which its images are decoded on every core
    // at once rather than one after another (decode/decodesAhead.h): below it the work is too
    // small to pay for handing it out.
    static constexpr uint64_t CONCURRENT_DECODE_FROM = 1 << 18;
    // The bytes from which a file is read, and the sub-blocks of an image joined, in pieces on
    // every core at once: below it one thread copies them sooner.
    static constexpr uint64_t CONCURRENT_READ_FROM = 1 << 21;

    gifReader() = default;
    ~gifReader() override = default;

    // 1 when the file was read whole and its stream parsed with result 1, else 0.
    int32_t loadFile(std::filesystem::path fileName);
    // Parses `size` bytes at `data` (neither copied nor kept) into the model: a StreamParse taken
    // to its end. 0 when the stream is refused or holds no image read whole, else the result of
    // decoding the last image.
    int32_t parseStream(const uint8_t* data, uint32_t size);
    // Reads the block at `readPosition`: the label of a block read whole, or -1.
    int16_t readBlock();
    // The whole content of a GIF89a file (or GIF87a, under gif87aTaken), refused on its first six
    // bytes (which go to `header`) when it is not one; nothing when it cannot be read.
    std::optional<WholeFile> readFile(const std::filesystem::path& fileName);
    // Back to no stream: fileBuffer null, fileSize and readPosition 0.
    void forgetStream();

    const uint8_t* fileBuffer = nullptr;  // the stream being parsed; null outside a parse
    uint32_t fileSize = 0;
    uint32_t readPosition = 0;
    // The most readBlock calls of one parse: MAX_FRAMES, or MAX_STORED_BLOCKS for a file played as
    // stored.
    int32_t blockBound = MAX_FRAMES;
    // Whether the raster buffers handed to the model, each as large as the decoder's capacity at
    // the time however small its raster, count whole against MAX_DECODED_BYTES, the images from
    // the first whose buffer would pass it on not taken: for a file played as stored, where each
    // of thousands of small images past a large one would otherwise hold up to MAX_RASTER_BYTES.
    bool buffersWithinBudget = false;
    // The raster bytes the model keeps: MAX_DECODED_BYTES unless the owner budgets less.
    uint64_t decodedBytesBudget = MAX_DECODED_BYTES;
    // Whether a raster that would pass decodedBytesBudget is let go rather than failed: it is
    // decoded all the same, for its size and its notices, and handed to the model as an empty
    // buffer beside its size, to be decoded again from its compressed data when it is needed.
    bool rastersOnDemand = false;
    // Whether raster i was let go, to be made again when needed.
    bool rasterLetGo(size_t i) const { return decodedRasters[i].size() == 0; }
    // The readBlock calls of the last parse, at most blockBound.
    int32_t blocksRead = 0;
    // The loop count of the first looping application extension the last parse read (0: loop
    // forever); nothing when it read none.
    std::optional<uint16_t> loopCount;
    // CONCURRENT_DECODE_FROM and CONCURRENT_READ_FROM, unless a test chooses either way.
    uint64_t concurrentDecodeFrom = CONCURRENT_DECODE_FROM;
    uint64_t concurrentReadFrom = CONCURRENT_READ_FROM;
    // Once asked to stop, a parse decodes no further image, and a decode under way ends early.
    // Set by the owner before a load.
    std::stop_token openStop;
    // Whether a GIF87a file is read, as a GIF89a one is (its blocks are the same, without
    // extensions as a rule); else it is refused on its header. Set by the owner before a load.
    bool gif87aTaken = false;
    // Why the last load, or the last parse taken to its end, did not give 1; None when it did.
    // The first block that could not be read tells why a stream held no image read whole, and the
    // decode of the last image taken why the result is 0.
    LoadFailure loadFailure;

private:
    bool fits(uint64_t position) const { return position <= fileSize; }
    // Copies `head`, the first six bytes of the stream, into `header` (when it is that long);
    // whether the header is taken, loadFailure saying why when it is not.
    bool takeHeader(std::span<const uint8_t> head);
    // The end of a stream refused for `failure`: 0 images, loadFailure saying why.
    int refuseStream(LoadFailure failure);
    // The end of a block that cannot be read for `failure`: -1, blockFailure_ saying why.
    int16_t blockFails(LoadFailure failure);
    int16_t readGraphicControl(uint32_t blockStart);
    int16_t readImage(uint32_t blockStart);
    int16_t skipSubBlocks(uint64_t from, int16_t label);
    // Keeps the loop count of the application extension at `blockStart` when it is the first
    // looping one of the parse; reads nothing else and moves nowhere.
    void readLoopCount(uint32_t blockStart);
    // Copies `length` bytes of payload into `out`, from the sub-blocks whose first size byte is
    // at `position` on (all of them read whole), in pieces on every core when there are at least
    // concurrentReadFrom of them.
    void joinSubBlocks(uint64_t position, uint8_t* out, uint64_t length) const;
    // The walk over the stream: the header, the logical screen, the global color table and at
    // most blockBound blocks, each image handed to `ahead` (when there is one) once its blocks
    // are read; a stop ends it at the next block. The number of images read whole, 0 when the
    // stream is refused.
    int readStream(const uint8_t* data, uint32_t size, DecodesAhead* ahead);
    // Hands image `k`'s raster over to the model, decoded ahead or else here, with its notices;
    // `decodedTotal` counts the raster bytes the model holds (the buffers' bytes under
    // buffersWithinBudget). The decode's result; nothing, and nothing shown, when the image's
    // buffer would pass the budget under buffersWithinBudget.
    std::optional<int32_t> takeImage(int k, DecodesAhead* ahead, uint64_t& decodedTotal);
    // The size of image `k`'s raster if it is consistent with its descriptor; 0 when unknown.
    uint64_t expectedRasterSize(int k) const;
    // Whether image `k`'s raster is let go (rastersOnDemand): it would take the model past what
    // the budget leaves.
    bool letsRasterGo(int k, uint64_t budgetLeft) const;
    // Hands the size of a raster let go over to the model, beside an empty buffer, as handOver
    // hands a raster over, with the same notice when it cannot.
    void handOverLetGo(const DecodedImage& decoded);

    // Why the last readBlock gave -1: a block that runs past the end of the stream unless it said
    // otherwise.
    LoadFailure blockFailure_;

    friend class StreamParse;
};

// One parse of a stream into a reader's model, in stages that its owner may act between:
// constructing it walks the blocks, handing every image to be decoded ahead as soon as its blocks
// are read; each takeNextImage then hands the next image's raster over to the model, in file
// order, its notices shown. The stream stays alive and unchanged until the parse is destroyed.
class StreamParse {
public:
    StreamParse(gifReader& reader, const uint8_t* data, uint32_t size);

    // Whether an image read whole is left to take, the parse was not asked to stop and, under
    // buffersWithinBudget, no image's buffer has passed the decode budget.
    bool imagesLeft() const { return taken_ < imageCount_ && !reader_.openStop.stop_requested(); }
    void takeNextImage();
    // 0 when the stream was refused or holds no image read whole, else the result of the last
    // image taken.
    int32_t result() const { return result_; }

private:
    gifReader& reader_;
    // None when the memory to hand decodes out cannot be had: the images are then decoded one
    // after another.
    std::optional<DecodesAhead> ahead_;
    DecodesAhead* ahead() { return ahead_ ? &*ahead_ : nullptr; }
    int imageCount_ = 0;
    int taken_ = 0;
    uint64_t decodedTotal_ = 0;  // the raster bytes handed to the model
    int32_t result_ = 0;
};
