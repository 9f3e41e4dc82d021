// Reader of one GIF file into the data model: reads the file whole, checks the header, decodes
// the logical screen and global color table, walks the blocks (at most MAX_FRAMES of them) and
// decodes every image it counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "decode/decodesAhead.h"
#include "decode/gifDecompressor.h"
#include "decode/gifPartDefenitions.h"
#include "platform/limits.h"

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
    // Parses `size` bytes at `data` (neither copied nor kept) into the model. 0 when the stream is
    // refused or holds no image read whole, else the result of decoding the last image.
    int32_t parseStream(const uint8_t* data, uint32_t size);
    // Reads the block at `readPosition`: the label of a block read whole, or -1.
    int16_t readBlock();

    const uint8_t* fileBuffer = nullptr;  // the stream being parsed; null outside a parse
    uint32_t fileSize = 0;
    uint32_t readPosition = 0;
    // The readBlock calls of the last parse, at most MAX_FRAMES.
    int32_t blocksRead = 0;
    // CONCURRENT_DECODE_FROM and CONCURRENT_READ_FROM, unless a test chooses either way.
    uint64_t concurrentDecodeFrom = CONCURRENT_DECODE_FROM;
    uint64_t concurrentReadFrom = CONCURRENT_READ_FROM;
    // Once asked to stop, a parse decodes no further image. Set by the owner before a load.
    std::stop_token openStop;
    // Called on the parse's thread after the decode pass has taken each image, once its notices
    // are raised, with the rasters the model then holds; none unless the owner sets one. What it
    // does must leave the model as it is.
    std::function<void(size_t rasters)> onImageDecoded;
    // Called on the parse's thread once the blocks are read, before the first image is decoded,
    // with the images found; none unless the owner sets one. What it does must leave the model as
    // it is.
    std::function<void(size_t images)> onImagesFound;

private:
    bool fits(uint64_t position) const { return position <= fileSize; }
    // Copies the six bytes at `data` into `header`; whether they are the signature and version.
    bool takeHeader(const uint8_t* data);
    int16_t readGraphicControl(uint32_t blockStart);
    int16_t readImage(uint32_t blockStart);
    int16_t skipSubBlocks(uint64_t from, int16_t label);
    // Copies `length` bytes of payload into `out`, from the sub-blocks whose first size byte is
    // at `position` on (all of them read whole), in pieces on every core when there are at least
    // concurrentReadFrom of them.
    void joinSubBlocks(uint64_t position, uint8_t* out, uint64_t length) const;
    // Decodes each counted image in order, taking those that `ahead` decoded; the result of the
    // last one.
    int32_t decodeImages(int imageCount, std::optional<DecodesAhead>& ahead);
    // What decodes the images of this parse ahead; none when the memory for it cannot be had.
    std::optional<DecodesAhead> startDecodesAhead() const;
    // The size of image `k`'s raster if it is consistent with its descriptor; 0 when unknown.
    uint64_t expectedRasterSize(int k) const;
    // Takes over a decode done ahead as if this decoder had done it: the result, the raster and
    // the decoder state it leaves.
    int32_t adopt(DecodesAhead::Decoded& decoded, ByteBuffer& raster, uint32_t& rasterSize);
};
