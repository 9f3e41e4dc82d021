/*
 * Turns a GIF file or an in-memory stream into the per-frame arrays and then decodes its images
 * one by one. The reader walks the blocks first, copying descriptors, color tables and joined code
 * payloads into the arrays and offering each image to the decodes-ahead object when there is one.
 * Images are then taken in stream order, each from that object or decoded on the spot, and charged
 * against a byte budget shared by the whole stream. Failures are kept at two levels: a failed
 * block is remembered while reading goes on, whereas `loadFailure` holds the reason for the stream
 * or for the image last taken. The stream bytes are borrowed, so they must outlive the parse.
 */
#include "decode/gifReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "platform/messageBox.h"
#include "platform/parallelWork.h"
#include "platform/wholeFile.h"

namespace {

// The low byte comes first: bytes 0x2C 0x01 give 44 + 256 = 300.
uint16_t littleEndian16(const uint8_t* bytes) {
    return uint16_t(bytes[0] | bytes[1] << 8);
}

// Bytes 0 to 2 are the introducer, the label and the block size, so the fields start at byte 3. A
// packed byte of 0x09 gives disposal method 2, no user input and a transparent color.
GraphicControlRecord decodeGraphicControl(const RawGraphicControl& raw) {
    GraphicControlRecord record;
    record.disposalMethod = (raw[3] >> 2) & 7;
    record.userInputFlag = (raw[3] >> 1) & 1;
    record.transparentColorFlag = raw[3] & 1;
    record.delayTime = littleEndian16(&raw[4]);
    record.transparentColorIndex = raw[6];
    return record;
}

// Byte 0 is the separator, so each 16-bit field starts at an odd index.
ImageDescriptorRecord decodeImageDescriptor(const RawImageDescriptor& raw) {
    ImageDescriptorRecord record;
    record.left = littleEndian16(&raw[1]);
    record.top = littleEndian16(&raw[3]);
    record.width = littleEndian16(&raw[5]);
    record.height = littleEndian16(&raw[7]);
    const uint8_t packed = raw[9];
    record.localColorTableFlag = (packed >> 7) & 1;
    record.interlaceFlag = (packed >> 6) & 1;
    record.sortFlag = (packed >> 5) & 1;
    // The low three bits are an exponent and count only when the flag is set: a packed byte of
    // 0x81 gives 2 << 1 = 4 entries, while 0x01 gives 0.
    record.localColorTableSize =
        static_cast<uint16_t>(record.localColorTableFlag ? 2u << (packed & 7) : 0u);
    return record;
}

// What each core joins at least of an image's payload joined in pieces, and the most pieces.
constexpr uint64_t JOIN_PIECE_BYTES = 1 << 18;
constexpr size_t MOST_JOIN_PIECES = 32;

// Copies the payloads of the sub-blocks of `stream` whose first size byte is at `position` into
// `out`, until it holds `length` bytes.
void copySubBlocks(const uint8_t* stream, uint64_t position, uint8_t* out, uint64_t length) {
    // There are no bounds checks here: the caller must have walked the chain already, and `length`
    // must end exactly at the end of a sub-block. Whole sub-blocks are copied, so any other length
    // would write past `end`, and a zero size byte before the end would loop forever.
    for (const uint8_t* const end = out + length; out < end;) {
        const uint8_t size = stream[position];
        std::memcpy(out, stream + position + 1, size);
        out += size;
        position += 1 + uint64_t{size};
    }
}

// Why the decode of the last image taken gives no result of 1.
LoadFailure decodeFailure(const DecodedImage& decoded) {
    if (decoded.result == 1) return {};
    return {decoded.ranOutOfRoom ? LoadFailure::Reason::TooMuchToDecode
                                 : LoadFailure::Reason::Damaged};
}

// Makes room for one more entry at the end of `array`, so that the append that follows cannot
// fail; false when the memory cannot be had. Appends are then all-or-nothing: a block whose
// memory runs out leaves the arrays as the last append left them.
template <class Array>
bool roomForOneMore(Array& array) {
    if (array.size() < array.capacity()) return true;
    try {
        // Doubling keeps the number of reallocations small over many appends; reserving just one
        // more could move the whole array at each block. Capacities asked for run 4, 8, 16 and so
        // on.
        array.reserve(std::max<size_t>(2 * array.size(), 4));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

constexpr LoadFailure NO_MEMORY{LoadFailure::Reason::System, ENOMEM};

// Translates a problem of reading the file into the reader's own reasons. A refused head maps to
// no failure here, so the caller must not store this result over the reason `takeHeader` left.
LoadFailure failureOf(const FileProblem& problem) {
    using Kind = FileProblem::Kind;
    using Reason = LoadFailure::Reason;
    switch (problem.kind) {
        case Kind::System:
            return {Reason::System, problem.error};
        case Kind::NotARegularFile:
            return {Reason::NotARegularFile};
        case Kind::TooLarge:
            return {Reason::TooLarge};
        case Kind::ShorterThanItsSize:
            return {Reason::CutShort};
        case Kind::None:
        case Kind::HeadRefused:
            break;
    }
    return {};
}

}  // namespace

// The tests go from least to most data, so a short head is judged by the bytes it has: "GI" is
// CutShort, "GX" is NotAGif, and "GIF90a" is UnknownVersion. Bytes past the sixth are ignored.
LoadFailure::Reason gifHeaderRefusal(std::span<const uint8_t> head, bool gif87aTaken) {
    using enum LoadFailure::Reason;
    constexpr std::string_view SIGNATURE = "GIF";
    constexpr size_t HEADER_SIZE = 6;
    if (head.empty()) return Empty;
    const size_t signatureBytes = std::min(head.size(), SIGNATURE.size());
    if (!std::equal(SIGNATURE.begin(), SIGNATURE.begin() + signatureBytes, head.begin())) {
        return NotAGif;
    }
    if (head.size() < HEADER_SIZE) return CutShort;
    const std::string_view version(reinterpret_cast<const char*>(head.data()) + SIGNATURE.size(),
                                   HEADER_SIZE - SIGNATURE.size());
    if (version == "89a") return None;
    if (version == "87a") return gif87aTaken ? None : Gif87a;
    return UnknownVersion;
}

// The header is checked through a callback while the file is being read, so a file that is not an
// acceptable GIF can be refused on its head. `readStream` checks it again, because a stream may
// also come straight from memory through `parseStream`.
std::optional<WholeFile> gifReader::readFile(const std::filesystem::path& fileName) {
    loadFailure = {};
    auto takesHead = [this](std::span<const uint8_t> head) { return takeHeader(head); };
    FileProblem problem;
    std::optional<WholeFile> file =
        readWholeFile(fileName, header.size(), takesHead, concurrentReadFrom, &problem);
    // A refused head has told why already.
    if (problem.kind != FileProblem::Kind::HeadRefused) loadFailure = failureOf(problem);
    return file;
}

void gifReader::forgetStream() {
    fileBuffer = nullptr;
    fileSize = 0;
    readPosition = 0;
}

// `fileBuffer` points into `file` during the parse, so the stream is forgotten before that local
// goes away and leaves the pointer dangling. A file that cannot be read gives 0.
int32_t gifReader::loadFile(std::filesystem::path fileName) {
    forgetStream();
    std::optional<WholeFile> file = readFile(fileName);
    const int32_t result = file ? parseStream(file->bytes.data(), file->size) : 0;
    forgetStream();
    return result;
}

// All blocks are read when `parse` is constructed; the loop then only takes images. `data` is not
// copied as a whole and must stay valid throughout.
int32_t gifReader::parseStream(const uint8_t* data, uint32_t size) {
    StreamParse parse(*this, data, size);
    while (parse.imagesLeft()) parse.takeNextImage();
    return parse.result();
}

// Decoding ahead is optional: when its memory cannot be had, the exception is swallowed and
// `takeImage` decodes each image itself. The object must exist before `readStream` runs, since
// images are added to it as they are parsed.
StreamParse::StreamParse(gifReader& reader, const uint8_t* data, uint32_t size) : reader_(reader) {
    try {
        ahead_.emplace(reader.concurrentDecodeFrom, reader.openStop);
    } catch (const std::bad_alloc&) {
    }
    imageCount_ = reader.readStream(data, size, ahead());
}

// Images must be taken in order, as each one's budget depends on what the earlier ones used. The
// result of the image last taken replaces those before it, so an early failure does not show in
// the final result.
void StreamParse::takeNextImage() {
    const int k = taken_++;
    const std::optional<int32_t> result = reader_.takeImage(k, ahead(), decodedTotal_);
    if (result) {
        result_ = *result;
    } else {
        imageCount_ = k;  // the budget is spent: the images from k on are not taken
    }
}

// Returns how many images were read completely, or 0 when the stream is refused. Block failures
// alone do not refuse it: images read before or after a damaged block still count.
int gifReader::readStream(const uint8_t* data, uint32_t size, DecodesAhead* ahead) {
    fileBuffer = data;
    fileSize = size;
    readPosition = 0;
    blocksRead = 0;
    loopCount.reset();
    loadFailure = {};
    if (size >= header.size()) readPosition = uint32_t(header.size());
    if (!takeHeader({data, std::min<size_t>(size, header.size())})) return 0;

    // Offsets are widened to 64 bits before adding, so a position near the top of the 32-bit range
    // cannot wrap and pass the check.
    if (!fits(uint64_t{readPosition} + 7)) return refuseStream({LoadFailure::Reason::CutShort});
    std::copy_n(data + readPosition, 7, screenDescriptor.begin());
    readPosition += 7;
    screenWidth = littleEndian16(&screenDescriptor[0]);
    screenHeight = littleEndian16(&screenDescriptor[2]);
    // A packed byte of 0xF7, for instance, means a global table, color resolution 8, not sorted,
    // and 2 << 7 = 256 entries.
    const uint8_t packed = screenDescriptor[4];
    globalColorTableFlag = (packed >> 7) & 1;
    colorResolution = ((packed >> 4) & 7) + 1;
    sortFlag = (packed >> 3) & 1;
    // Set even when the flag says there is no table, so this size means something only together
    // with `globalColorTableFlag`.
    globalColorTableSize = uint16_t(2u << (packed & 7));
    backgroundColorIndex = screenDescriptor[5];

    // Entries past the declared size keep the values they had. A table cut short refuses the whole
    // stream, unlike a local table, which fails only its own block.
    if (globalColorTableFlag == 1) {
        for (uint16_t i = 0; i < globalColorTableSize; ++i) {
            if (!fits(uint64_t{readPosition} + 3)) {
                return refuseStream({LoadFailure::Reason::CutShort});
            }
            std::memcpy(&globalColorTable[i], data + readPosition, 3);
            readPosition += 3;
        }
    }

    int graphicControlCount = 0;
    int imageCount = 0;
    bool done = false;
    std::optional<LoadFailure> firstBlockFailure;
    // A failed block does not end the loop; the next one starts wherever the failure left
    // `readPosition`. Some failures leave it in place, such as an unknown label or the end of the
    // data, and would then repeat forever, so `blockBound` is what ends the loop when no trailer
    // is found.
    do {
        const int16_t label = readBlock();
        ++blocksRead;
        // Only the first failure is kept, since later ones may merely follow from resuming in the
        // middle of a block.
        if (label == -1 && !firstBlockFailure) firstBlockFailure = blockFailure_;
        if (label == graphicControlLabel.label) {
            ++graphicControlCount;
            // Two graphic controls ahead of the first image give 2 > 0 + 1 and refuse the stream.
            // Returning 0 also gives up any images already read.
            if (graphicControlCount > imageCount + 1) {
                return refuseStream({LoadFailure::Reason::Damaged});
            }
        }
        if (label == imageSeparator) {
            ++imageCount;
            if (imageCount > graphicControlCount) {
                // Without room for the empty entries the image's graphic control cannot be
                // paired with it, so the stream cannot be read.
                if (!roomForOneMore(rawGraphicControls) || !roomForOneMore(graphicControls)) {
                    return refuseStream(NO_MEMORY);
                }
                rawGraphicControls.emplace_back();
                graphicControls.emplace_back();
            }
            const int k = imageCount - 1;
            if (ahead) {
                ahead->add({lzwMinimumCodeSizes[k], compressedData[k].data(), compressedSizes[k],
                            expectedRasterSize(k)},
                           decodedBytesBudget);
            }
        }
        if (label == trailerLabel) done = true;
    } while (blocksRead < blockBound && !done && !openStop.stop_requested());
    // A block failure becomes the stream's failure only when no image was read; otherwise the
    // images are used and the failure is dropped.
    if (imageCount == 0) {
        loadFailure = firstBlockFailure.value_or(LoadFailure{LoadFailure::Reason::NoImage});
    }
    return imageCount;
}

// Stores the header only when all its bytes are there, but sets `loadFailure` either way, clearing
// it when the head is accepted.
bool gifReader::takeHeader(std::span<const uint8_t> head) {
    if (head.size() >= header.size()) std::copy_n(head.begin(), header.size(), header.begin());
    loadFailure = {gifHeaderRefusal(head, gif87aTaken)};
    return loadFailure.reason == LoadFailure::Reason::None;
}

int gifReader::refuseStream(LoadFailure failure) {
    loadFailure = failure;
    return 0;
}

// Kept apart from `loadFailure` because the stream may still succeed. The label type is signed and
// 16 bits wide so that -1 differs from every label byte, 0xFF included.
int16_t gifReader::blockFails(LoadFailure failure) {
    blockFailure_ = failure;
    return -1;
}

uint64_t gifReader::expectedRasterSize(int k) const {
    // A descriptor is appended for every image begun, before its data: when one was left unread,
    // the entries no longer line up and nothing is expected.
    if (imageDescriptors.size() != compressedData.size()) return 0;
    const ImageDescriptorRecord& descriptor = imageDescriptors[size_t(k)];
    // Widened before multiplying: two 16-bit factors would be promoted to int, and 65535 x 65535 =
    // 4294836225 does not fit in one.
    return uint64_t{descriptor.width} * descriptor.height;
}

// Decides before decoding whether only the raster's length will be kept. When whole buffers count,
// a small image still costs `outputCapacity`: with a capacity of 10000 and 5000 bytes left, a 50 x
// 50 image is let go, though its 2500 bytes alone would fit. An unknown size (0) is never let go
// here.
bool gifReader::letsRasterGo(int k, uint64_t budgetLeft) const {
    const uint64_t raster = expectedRasterSize(k);
    const uint64_t counted =
        buffersWithinBudget ? std::max<uint64_t>(outputCapacity, raster) : raster;
    return rastersOnDemand && raster > 0 && counted > budgetLeft;
}

// Returns the decode's result, or nothing when the budget is spent and the remaining images are to
// be left. A failed decode still hands over what raster it made.
std::optional<int32_t> gifReader::takeImage(int k, DecodesAhead* ahead, uint64_t& decodedTotal) {
    // The subtraction stops at zero; a total beyond the budget would otherwise wrap to a huge
    // allowance.
    const uint64_t budgetLeft = decodedBytesBudget - std::min(decodedBytesBudget, decodedTotal);
    const bool letGo = letsRasterGo(k, budgetLeft);
    // A raster that will be let go is not charged to the budget, so it may use the full per-image
    // limit; one that is kept must fit in what remains.
    rasterLimit = letGo ? MAX_RASTER_BYTES : std::min(MAX_RASTER_BYTES, budgetLeft);
    std::optional<DecodedImage> decoded;
    if (ahead) decoded = ahead->take(size_t(k), rasterLimit, budgetLeft);
    // Reached without decodes ahead, or when they have no usable result for this image.
    // `decodeImage` takes its limit and size hint from the members, so both must be set before the
    // call.
    if (!decoded) {
        rasterSizeHint = expectedRasterSize(k);
        decoded = decodeImage(lzwMinimumCodeSizes[k], compressedData[k].data(), compressedSizes[k],
                              openStop);
    }
    // Both apply to this one image; left set, they would restrict or mislead the next decode.
    rasterLimit = MAX_RASTER_BYTES;
    rasterSizeHint = 0;
    // A decode cut short by a stop is not handed over: the open is abandoned.
    if (openStop.stop_requested()) return 0;
    // The buffer goes out as large as the decoder's capacity grown to this raster.
    const uint64_t bufferBytes = std::max<uint64_t>(outputCapacity, decoded->rasterSize);
    // The limit bounded the raster, but the buffer handed over can be larger: a 2500-byte raster
    // goes out as 10000 bytes when that is the capacity. Hence this second check after decoding.
    const bool passesBudget = buffersWithinBudget && bufferBytes > budgetLeft;
    if (passesBudget && !rastersOnDemand) {
        // Only the first image turns a spent budget into a failure; for a later one, the images
        // already taken stand and `loadFailure` stays as the previous image left it.
        if (k == 0) loadFailure = {LoadFailure::Reason::TooMuchToDecode};
        return std::nullopt;
    }
    loadFailure = decodeFailure(*decoded);
    showMessageBoxes(decoded->notices);
    if (decoded->result == 0) showMessageBox("Decompression of giff failed.", "error");
    if (letGo || passesBudget) {
        handOverLetGo(*decoded);
        return decoded->result;
    }
    ByteBuffer raster;
    uint32_t rasterSize = 0;
    // A raster that the model has no room for is lost as if none had been handed over.
    const bool handedOver = handOver(*decoded, raster, rasterSize);
    // Room is made in both arrays before either append, so they cannot end up with different
    // lengths.
    if (handedOver && roomForOneMore(decodedRasters) && roomForOneMore(decodedSizes)) {
        decodedRasters.push_back(std::move(raster));
        decodedSizes.push_back(rasterSize);
        // Charges what is really held: the whole buffer when buffers count, else just the raster's
        // length. This must match how `letsRasterGo` counts.
        decodedTotal += buffersWithinBudget ? decodedRasters.back().size() : rasterSize;
    } else {
        showMessageBox("failed to decompress the raster data", "failed");
    }
    return decoded->result;
}

// Appends an empty buffer beside the real length, so the entry keeps its place and its size is
// known while the pixels are freed with `decoded`. `handOver` is bypassed, so `outputCapacity`
// does not grow for a raster nobody keeps.
void gifReader::handOverLetGo(const DecodedImage& decoded) {
    if (decoded.raster && roomForOneMore(decodedRasters) && roomForOneMore(decodedSizes)) {
        decodedRasters.emplace_back();
        decodedSizes.push_back(decoded.rasterSize);
    } else {
        showMessageBox("failed to decompress the raster data", "failed");
    }
}

// Reads one block and returns its label, or -1 with the reason in `blockFailure_`.
int16_t gifReader::readBlock() {
    // Cut short is the default reason, so the block readers can return a bare -1 when data runs
    // out; only other reasons go through `blockFails`.
    blockFailure_ = {LoadFailure::Reason::CutShort};
    const uint32_t p = readPosition;
    if (!fits(uint64_t{p} + 1)) return -1;
    const uint8_t b0 = fileBuffer[p];
    readPosition = p + 1;
    // The trailer is a single byte and is tested before a second one is asked for, as it may be
    // the last byte of the file.
    if (b0 == trailerLabel) return 0x3B;
    if (!fits(uint64_t{p} + 2)) return -1;
    const uint8_t b1 = fileBuffer[p + 1];
    readPosition = p;
    // Extensions are told apart by their second byte. In an image descriptor that byte is the low
    // half of the left position and could equal any label, so the separator is tested first.
    const uint8_t kind = b0 == imageSeparator ? imageSeparator : b1;

    if (kind == graphicControlLabel.label) return readGraphicControl(p);
    if (kind == imageSeparator) return readImage(p);
    if (kind == commentLabel.label) return skipSubBlocks(uint64_t{p} + 2, 0xFE);
    // The 15 bytes are introducer, label, size byte and the 12-byte plain text header; the
    // application block below has an 11-byte header, hence 14.
    if (kind == plainTextLabel.label) return skipSubBlocks(uint64_t{p} + 15, 0x01);
    if (kind == applicationLabel.label) {
        readLoopCount(p);
        return skipSubBlocks(uint64_t{p} + 14, 0xFF);
    }
    return blockFails({LoadFailure::Reason::Damaged});
}

// Only peeks: `readPosition` is untouched and the caller skips the same bytes afterwards. The
// first valid count wins, and a block that does not match is ignored without failing.
void gifReader::readLoopCount(uint32_t p) {
    // 0x21 0xFF, the block size 11, the identifier and its code, then a sub-block of at least
    // three bytes: the sub-block id 1 and the count, little-endian.
    constexpr std::string_view LOOPING_IDENTIFIERS[] = {"NETSCAPE2.0", "ANIMEXTS1.0"};
    if (loopCount || !fits(uint64_t{p} + 18) || fileBuffer[p + 2] != 11) return;
    const std::string_view identifier(reinterpret_cast<const char*>(fileBuffer + p + 3), 11);
    if (std::find(std::begin(LOOPING_IDENTIFIERS), std::end(LOOPING_IDENTIFIERS), identifier) ==
        std::end(LOOPING_IDENTIFIERS)) {
        return;
    }
    const uint8_t* data = fileBuffer + p + 14;
    // The bytes 3, 1, 5, 0 give a loop count of 5. A stored 0 remains distinct from no count at
    // all.
    if (data[0] < 3 || data[1] != 1 || !fits(uint64_t{p} + 15 + data[0])) return;
    loopCount = littleEndian16(data + 2);
}

// Follows the size bytes from `q` to the zero one and leaves `readPosition` just past it: a 3-byte
// sub-block at 20 leads to the terminator at 24 and position 25. If a sub-block runs past the end,
// the position stays after its size byte and the next block is read from there.
int16_t gifReader::skipSubBlocks(uint64_t q, int16_t label) {
    if (!fits(q)) return -1;
    for (;;) {
        readPosition = static_cast<uint32_t>(q);
        if (!fits(q + 1)) return -1;
        const uint8_t size = fileBuffer[q];
        readPosition = static_cast<uint32_t>(q + 1);
        if (size == 0) return label;
        q = q + 1 + size;
        if (!fits(q)) return -1;
    }
}

// `length` must be the exact sum of the sub-block sizes from `position`, already checked against
// the end of the data.
void gifReader::joinSubBlocks(uint64_t position, uint8_t* out, uint64_t length) const {
    if (length < concurrentReadFrom) {
        copySubBlocks(fileBuffer, position, out, length);
        return;
    }
    // Each piece starts at the first sub-block at or past its share of the payload.
    struct Start {
        uint64_t position;
        uint64_t offset;
    };
    std::array<Start, MOST_JOIN_PIECES + 1> starts{};
    // The + 1 makes 32 pieces cover more than `length`, so a 33rd can never start and the closing
    // entry still fits in `starts`. For 1 MiB the minimum of 262144 applies, giving at most 4
    // pieces.
    const uint64_t pieceBytes = std::max(JOIN_PIECE_BYTES, length / MOST_JOIN_PIECES + 1);
    size_t pieces = 0;
    for (uint64_t offset = 0; offset < length;) {
        if (offset >= pieces * pieceBytes) starts[pieces++] = {position, offset};
        const uint8_t size = fileBuffer[position];
        offset += size;
        position += 1 + uint64_t{size};
    }
    // The closing entry lets each piece take its length from the next one's offset. The pieces
    // write disjoint ranges of `out`, so they need no locking.
    starts[pieces] = {position, length};
    try {
        forEachPiece(pieces, 1, [&](size_t first, size_t end) {
            for (size_t k = first; k < end; ++k) {
                copySubBlocks(fileBuffer, starts[k].position, out + starts[k].offset,
                              starts[k + 1].offset - starts[k].offset);
            }
        });
    } catch (const std::bad_alloc&) {
        // Without memory to hand the pieces out, this thread joins them all.
        copySubBlocks(fileBuffer, starts[0].position, out, length);
    }
}

int16_t gifReader::readGraphicControl(uint32_t p) {
    if (!fits(uint64_t{p} + 8)) return -1;
    std::copy_n(fileBuffer + p, 8, lastGraphicControlBlock.begin());
    // Moved past the block before memory is asked for, so a failed append does not make the same
    // block be read again.
    readPosition = p + 8;
    if (!roomForOneMore(rawGraphicControls) || !roomForOneMore(graphicControls)) {
        return blockFails(NO_MEMORY);
    }
    rawGraphicControls.emplace_back(lastGraphicControlBlock);
    graphicControls.emplace_back(decodeGraphicControl(lastGraphicControlBlock));
    return 0xF9;
}

// Appends to the arrays as it goes, so a failure part way leaves the earlier appends in place;
// `expectedRasterSize` detects that by comparing array lengths.
int16_t gifReader::readImage(uint32_t p) {
    if (!fits(uint64_t{p} + 10)) return -1;
    std::copy_n(fileBuffer + p, 10, lastImageDescriptorBlock.begin());
    readPosition = p + 10;
    if (!roomForOneMore(rawImageDescriptors) || !roomForOneMore(imageDescriptors)) {
        return blockFails(NO_MEMORY);
    }
    rawImageDescriptors.push_back(lastImageDescriptorBlock);
    const ImageDescriptorRecord& descriptor =
        imageDescriptors.emplace_back(decodeImageDescriptor(lastImageDescriptorBlock));

    std::optional<ColorTable> table;
    if (descriptor.localColorTableFlag == 1) {
        // Starts all black, so entries past the declared size are defined.
        table.emplace();
        for (uint16_t i = 0; i < descriptor.localColorTableSize; ++i) {
            if (!fits(uint64_t{readPosition} + 3)) return -1;
            std::memcpy(&(*table)[i], fileBuffer + readPosition, 3);
            readPosition += 3;
        }
    }
    if (!roomForOneMore(localColorTables)) return blockFails(NO_MEMORY);
    localColorTables.push_back(table);

    if (!fits(uint64_t{readPosition} + 1)) return -1;
    if (!roomForOneMore(lzwMinimumCodeSizes)) return blockFails(NO_MEMORY);
    lzwMinimumCodeSizes.push_back(fileBuffer[readPosition]);
    ++readPosition;

    // First pass: the total payload, without moving.
    uint64_t q = readPosition;
    // This pass also proves that every sub-block lies within the data, which the unchecked copying
    // later relies on. `readPosition` stays at the first size byte, both as the start for the join
    // and as the resume point on failure.
    uint64_t total = 0;
    for (;;) {
        if (!fits(q + 1)) return -1;
        const uint8_t size = fileBuffer[q];
        total += size;
        if (size == 0) break;
        q = q + 1 + size;
        if (!fits(q)) return -1;
    }
    // Image data without a byte of codes cannot be decoded.
    if (total == 0) return blockFails({LoadFailure::Reason::Damaged});

    // Second pass: gather the payloads into one block of exactly that size, each byte written
    // once. When it cannot be had, the block ends just past the minimum code size byte.
    ByteBuffer payload = ByteBuffer::forWriting(size_t(total));
    if (!payload || !roomForOneMore(compressedData) || !roomForOneMore(compressedSizes)) {
        return blockFails(NO_MEMORY);
    }
    joinSubBlocks(readPosition, payload.data(), total);
    // `q` stopped on the zero size byte, so the next block begins one past it.
    readPosition = static_cast<uint32_t>(q + 1);
    compressedData.push_back(std::move(payload));
    // The narrowing loses nothing: the payload is part of a stream whose size is itself 32 bits.
    compressedSizes.push_back(static_cast<uint32_t>(total));
    return 0x2C;
}
