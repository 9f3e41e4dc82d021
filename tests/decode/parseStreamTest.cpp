// Whole streams through parseStream: the header and screen, the block walk (kinds, the pairing
// of graphic controls with images, the block bound, the looping extension's count), truncation at
// every offset, the decode pass with its notices, and releaseFrames.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>

#include "decode/decodesAhead.h"
#include "tests/decode/codeStream.h"
#include "tests/decode/readerFixture.h"
#include "tests/decode/referenceDecoder.h"
#include "tests/support/caseName.h"
#include "tests/support/hostileGifs.h"

namespace {

using Header = std::array<uint8_t, 6>;
// Six zero bytes: the `header` expected of streams shorter than six bytes, so a partial signature
// such as "GI" must not be left in the reader.
constexpr Header NO_HEADER{};
constexpr Header GIF89A{'G', 'I', 'F', '8', '9', 'a'};

// Copies the characters without a terminating zero, so "GI" makes a stream of exactly two bytes.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Streams refused before any block, or holding no image: result 0, nothing appended, no notice,
// and the reason left for the caller.
struct RefusedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    Header header;  // what `header` holds afterwards
    uint16_t screenWidth;
    // Bytes consumed at the refusal: 6 after a refused signature, 13 after header and screen (6 +
    // 7), 14 with the trailer. A block that is refused for its kind leaves the position at its own
    // start.
    uint32_t readPosition;
    LoadFailure::Reason reason;
    ArrayCounts arrays{};  // what the blocks read before the refusal appended
};

// Builds the table at run time because its streams come from GifWriter. `image` holds a small
// image and a trailer without a header, so the same valid tail can follow different beginnings.
std::vector<RefusedCase> refusedCases() {
    GifWriter image;
    addSmallImage(image, 1).trailer();
    // What follows the signature is a complete, decodable stream, so a refusal can come from the
    // six header bytes alone.
    auto withImage = [&](const char* header) {
        GifWriter gif;
        gif.header(header).screen(4, 2).raw(image.bytes());
        return gif.bytes();
    };
    // Packed byte 0x87 announces 2 << 7 = 256 entries, 768 bytes. Dropping the last byte leaves
    // 255 whole entries and two bytes over. The expected position 13 + 255 * 3 = 778 counts the
    // whole entries and leaves those two bytes unread.
    GifWriter shortTable;
    shortTable.header().screen(4, 2, 0x87).testColorTable(256);
    std::vector<uint8_t> shortTableBytes = shortTable.bytes();
    shortTableBytes.pop_back();

    // An image whose data hold no byte of codes: its code size and at once the terminator.
    GifWriter noCodes = plainGif();
    // The position expected for this stream is 24: 13 for header and screen, 10 for the image
    // descriptor, 1 for the code size. The terminator itself is not consumed.
    noCodes.imageDescriptor(0, 0, 4, 2).minimumCodeSize(2).raw({0}).trailer();
    GifWriter twoControls = plainGif();
    twoControls.graphicControl(0).graphicControl(0);
    addSmallImage(twoControls, 1).trailer();
    GifWriter unknownBlock = plainGif();
    unknownBlock.raw({0x21, 0x42, 0x01, 0x00, 0x00});
    addSmallImage(unknownBlock, 1).trailer();

    using enum LoadFailure::Reason;
    // Five bytes give two different reasons: "GIF89" agrees with the signature as far as it goes
    // and is CutShort, while "text\n" already differs and is NotAGif. Twelve bytes hold a whole
    // header but six of the seven screen bytes, so the position stays at 6 and the width at 0. Two
    // graphic controls of 8 bytes after the 13 of header and screen give 29: the second one is
    // consumed and appended before the refusal.
    return {
        {"version 87a", withImage("GIF87a"), {'G', 'I', 'F', '8', '7', 'a'}, 0, 6, Gif87a},
        {"version 90a", withImage("GIF90a"), {'G', 'I', 'F', '9', '0', 'a'}, 0, 6, UnknownVersion},
        {"another signature", withImage("GIT89a"), {'G', 'I', 'T', '8', '9', 'a'}, 0, 6, NotAGif},
        {"no byte", {}, NO_HEADER, 0, 0, Empty},
        {"the signature cut short", bytesOf("GI"), NO_HEADER, 0, 0, CutShort},
        {"five bytes", bytesOf("GIF89"), NO_HEADER, 0, 0, CutShort},
        {"five bytes of text", bytesOf("text\n"), NO_HEADER, 0, 0, NotAGif},
        {"twelve bytes", bytesOf("GIF89a123456"), GIF89A, 0, 6, CutShort},
        {"a global table one byte short", shortTableBytes, GIF89A, 4, 13 + 255 * 3, CutShort},
        {"header and screen only", plainGif().bytes(), GIF89A, 4, 13, CutShort},
        {"header, screen and trailer", plainGif().trailer().bytes(), GIF89A, 4, 14, NoImage},
        {"a trailer before the first image ends the walk",
         plainGif().trailer().raw(image.bytes()).bytes(), GIF89A, 4, 14, NoImage},
        {"image data without codes", noCodes.bytes(), GIF89A, 4, 24, Damaged,
         counts(0, 1, 1, 1, 0, 0)},
        {"two graphic controls for one image", twoControls.bytes(), GIF89A, 4, 29, Damaged,
         counts(2, 0, 0, 0, 0, 0)},
        {"a block of no known kind", unknownBlock.bytes(), GIF89A, 4, 13, Damaged},
    };
}

class RefusedStreams : public testing::TestWithParam<RefusedCase> {};

// Compares the state left in the reader as well as the result, since a caller sees 0 for each of
// these streams and has to tell them apart by `loadFailure`.
TEST_P(RefusedStreams, GiveZeroAndAppendNothing) {
    const RefusedCase& refused = GetParam();
    gifReader reader;
    const ParseOutcome outcome = parse(reader, refused.bytes);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_EQ(reader.header, refused.header);
    EXPECT_EQ(reader.screenWidth, refused.screenWidth);
    EXPECT_EQ(reader.readPosition, refused.readPosition);
    EXPECT_EQ(countsOf(reader), refused.arrays);
    // Compared as a whole value, so whatever else LoadFailure holds must equal what building it
    // from the reason alone gives.
    EXPECT_EQ(reader.loadFailure, LoadFailure{refused.reason});
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedStreams, testing::ValuesIn(refusedCases()),
                         caseName<RefusedCase>);

// Takes the packed byte apart: the top bit is the table flag, the next three bits the resolution
// less one, then the sort bit, and the low three bits n give a size of 2 << n.
TEST(ParseScreen, DecodesTheDescriptorAndTheTableItAnnounces) {
    struct ScreenCase {
        uint8_t packed;
        uint16_t flag, resolution, sort, size;
    };
    // 0x7A is 0 111 1 010: no table, resolution 7 + 1 = 8, sorted, size 2 << 2 = 8. 0xF1 is 1 111
    // 0 001: table, resolution 8, unsorted, size 2 << 1 = 4. The size is reported even when the
    // flag says that no table follows.
    const ScreenCase cases[] = {
        {0x87, 1, 1, 0, 256}, {0x00, 0, 1, 0, 2}, {0x7A, 0, 8, 1, 8}, {0xF1, 1, 8, 0, 4}};
    for (const ScreenCase& screen : cases) {
        SCOPED_TRACE("packed byte " + std::to_string(screen.packed));
        GifWriter gif;
        // The two bytes of 0x1234 differ, so reading them in the wrong order would show. The raw
        // descriptor below holds them low byte first.
        gif.header().screen(0x1234, 0x0056, screen.packed, 9, 0x31);
        if (screen.flag) gif.testColorTable(screen.size);
        gif.trailer();
        gifReader reader;
        EXPECT_EQ(parse(reader, gif.bytes()).result, 0);  // no image

        const std::array<uint8_t, 7> raw{0x34, 0x12, 0x56, 0x00, screen.packed, 9, 0x31};
        EXPECT_EQ(reader.screenDescriptor, raw);
        EXPECT_EQ(reader.screenWidth, 0x1234);
        EXPECT_EQ(reader.screenHeight, 0x56);
        EXPECT_EQ(reader.globalColorTableFlag, screen.flag);
        EXPECT_EQ(reader.colorResolution, screen.resolution);
        EXPECT_EQ(reader.sortFlag, screen.sort);
        EXPECT_EQ(reader.globalColorTableSize, screen.size);
        EXPECT_EQ(reader.backgroundColorIndex, 9);
        // The whole stream is consumed, trailer included. A table read in spite of a clear flag,
        // or skipped in spite of a set one, would shift this position.
        EXPECT_EQ(reader.readPosition, gif.size());
        for (size_t i = 0; i < reader.globalColorTable.size(); ++i) {
            // Entries past the announced size, and the whole table when the flag is clear, must
            // stay zero. For 0x7A the size is 8 and yet no entry may be filled. The cast to size_t
            // gives both sides one type and prints numbers instead of characters.
            const bool read = screen.flag && i < screen.size;
            EXPECT_EQ(size_t{reader.globalColorTable[i].green}, read ? 255 - i : 0)
                << "entry " << i;
        }
    }
}

// The dropped byte is the blue of entry 255. Its red and green are still in the stream, but an
// entry is stored whole or not at all.
TEST(ParseScreen, KeepsTheTableEntriesReadBeforeItRanShort) {
    GifWriter gif;
    gif.header().screen(4, 2, 0x87).testColorTable(256);
    std::vector<uint8_t> bytes = gif.bytes();
    bytes.pop_back();
    gifReader reader;
    ASSERT_EQ(parse(reader, bytes).result, 0);
    // The size remains the announced one, not the number of entries that were stored, which is 255
    // here.
    EXPECT_EQ(reader.globalColorTableSize, 256);
    EXPECT_EQ(reader.globalColorTable[254].red, 254);
    EXPECT_EQ(reader.globalColorTable[254].blue, 254 ^ 0x5A);
    // This is the telling check: the table's red equals its index, so a half-stored entry would
    // show 255. Green would be 255 - 255 = 0 either way.
    EXPECT_EQ(reader.globalColorTable[255].red, 0);
    EXPECT_EQ(reader.globalColorTable[255].green, 0);
}

// Streams of small images and other blocks: what the walk appends and which rasters come out.
struct WalkCase {
    const char* name;
    GifWriter gif;
    int32_t result;
    ArrayCounts arrays;
    std::vector<unsigned> rasters;  // seeds of the small images decoded, in order
    uint32_t readPosition = 0;      // where the walk stopped, when not at the end
};

// Every case starts from plainGif(), a header and a screen, and its build function appends the
// blocks.
std::vector<WalkCase> walkCases() {
    std::vector<WalkCase> cases;
    // `build` writes into the case's own stream and returns the offset where the walk should stop,
    // or 0 for the end of the stream. 0 is free for this because the header and screen already
    // take up 13 bytes. The build runs before `add` returns, so a lambda may capture locals by
    // reference.
    auto add = [&](const char* name, auto build, int32_t result, ArrayCounts arrays,
                   std::vector<unsigned> rasters) {
        WalkCase walk{name, plainGif(), result, arrays, std::move(rasters)};
        walk.readPosition = build(walk.gif);
        if (walk.readPosition == 0) walk.readPosition = uint32_t(walk.gif.size());
        cases.push_back(std::move(walk));
    };
    // A GIF sub-block holds at most 255 bytes, so 600 characters need three: 255, 255 and 90. The
    // walk has to follow the chain to its terminator to find the image behind it.
    const std::string longText(600, 'x');

    add("a comment between two images",
        [](GifWriter& gif) {
            addSmallImage(gif, 1).comment("between");
            addSmallImage(gif, 2).trailer();
            return 0u;
        },
        1, counts(2, 2, 2, 2, 2, 2), {1, 2});
    add("a comment of several sub-blocks",
        [&](GifWriter& gif) {
            gif.comment(longText);
            addSmallImage(gif, 1).trailer();
            return 0u;
        },
        1, counts(1, 1, 1, 1, 1, 1), {1});
    add("a plain text extension between two images",
        [](GifWriter& gif) {
            addSmallImage(gif, 1).plainText("between");
            addSmallImage(gif, 2).trailer();
            return 0u;
        },
        1, counts(2, 2, 2, 2, 2, 2), {1, 2});
    add("an application extension before the images",
        [](GifWriter& gif) {
            gif.application("NETSCAPE2.0", std::vector<uint8_t>{1, 0, 0});
            addSmallImage(gif, 1);
            addSmallImage(gif, 2).trailer();
            return 0u;
        },
        1, counts(2, 2, 2, 2, 2, 2), {1, 2});
    add("an unknown extension stops the walk",
        [](GifWriter& gif) {
            addSmallImage(gif, 1);
            // Taken before the unknown block is written: the walk leaves its position at the start
            // of the block it cannot read. The image before it is kept and the result is 1,
            // whereas the same sort of block ahead of the first image makes the parse give 0.
            const auto stop = uint32_t(gif.size());
            gif.raw({0x21, 0x99, 1, 0, 0});
            addSmallImage(gif, 2).trailer();
            return stop;
        },
        1, counts(1, 1, 1, 1, 1, 1), {1});
    add("nothing after the trailer is read",
        [](GifWriter& gif) {
            addSmallImage(gif, 1).trailer();
            // Taken after the trailer is written, because the trailer byte itself is consumed.
            const auto stop = uint32_t(gif.size());
            addSmallImage(gif, 2).trailer();
            return stop;
        },
        1, counts(1, 1, 1, 1, 1, 1), {1});
    add("a graphic control, an image, the trailer",
        [](GifWriter& gif) {
            // Packed byte 0x80 sets the local table flag with size bits 0, which announces 2 << 0
            // = 2 entries, the number written next.
            gif.graphicControl(0x04, 10).imageDescriptor(0, 0, 4, 2, 0x80).testColorTable(2);
            gif.imageData(smallPixels(1), 2).trailer();
            return 0u;
        },
        1, counts(1, 1, 1, 1, 1, 1), {1});
    // Image B's data end at once: it is not counted, and the walk resumes at its zero size byte,
    // which with the bytes after it reads as a graphic control block.
    add("an image whose first size byte is 0",
        [](GifWriter& gif) {
            addSmallImage(gif, 1);
            gif.imageDescriptor(0, 0, 4, 2).minimumCodeSize(2).raw({0x00});
            // Continues the zero byte, which stands where a block's 0x21 would be: label 0xF9,
            // size 4, flags 0, delay 5 in two bytes, transparent index 0, terminator. Graphic
            // controls then number three (empty, this one, empty), as do the descriptors, but just
            // two images have data, so seeds 1 and 3 are decoded.
            gif.raw({0xF9, 4, 0, 5, 0, 0, 0});
            addSmallImage(gif, 3).trailer();
            return 0u;
        },
        1, counts(3, 3, 3, 3, 2, 2), {1, 3});
    return cases;
}

class BlockWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(BlockWalk, AppendsWhatItsBlocksHold) {
    const WalkCase& walk = GetParam();
    gifReader reader;
    const ParseOutcome outcome = parse(reader, walk.gif.bytes());
    EXPECT_EQ(outcome.result, walk.result);
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_EQ(countsOf(reader), walk.arrays);
    EXPECT_EQ(reader.readPosition, walk.readPosition);
    // k counts decoded rasters, not descriptors: with seeds {1, 3}, raster 1 belongs to the third
    // image of the stream.
    for (size_t k = 0; k < walk.rasters.size(); ++k) {
        EXPECT_TRUE(rasterIs(reader, k, smallPixels(walk.rasters[k])));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BlockWalk, testing::ValuesIn(walkCases()), caseName<WalkCase>);

// Looks inside the entries that the matching BlockWalk case merely counts: the middle one must
// come from the misread bytes, and those of the two real images must be empty.
TEST(BlockWalk, AZeroSizeByteIsReadAsTheStartOfTheNextBlock) {
    GifWriter gif = plainGif();
    addSmallImage(gif, 1);
    gif.imageDescriptor(0, 0, 4, 2).minimumCodeSize(2).raw({0x00});
    gif.raw({0xF9, 4, 0, 5, 0, 0, 0});
    addSmallImage(gif, 3).trailer();
    gifReader reader;
    ASSERT_EQ(parse(reader, gif.bytes()).result, 1);
    ASSERT_EQ(reader.rawGraphicControls.size(), 3u);
    EXPECT_FALSE(reader.rawGraphicControls[0]);
    ASSERT_TRUE(reader.rawGraphicControls[1]);
    // The raw record starts at the block's first byte, so it shows the zero size byte in place of
    // the usual 0x21.
    EXPECT_EQ((*reader.rawGraphicControls[1])[0], 0x00);
    EXPECT_EQ(reader.graphicControls[1]->delayTime, 5);
    EXPECT_FALSE(reader.rawGraphicControls[2]);
}

// After an image block that failed part-way, the code size arrays run one ahead of the data
// arrays, and the decode pass takes the code size at the data's own index.
TEST(BlockWalk, DecodePairsDataWithTheCodeSizeAtTheirIndex) {
    GifWriter gif = plainGif();
    addSmallImage(gif, 1);
    // Code size 8 differs from the 2 of the small images. With equal sizes a shift between the
    // arrays would go unnoticed, as it does in the walk case above.
    gif.imageDescriptor(0, 0, 4, 2).minimumCodeSize(8).raw({0x00});  // not counted
    gif.raw({0xF9, 4, 0, 5, 0, 0, 0});  // with the zero byte, a graphic control
    addSmallImage(gif, 3).trailer();
    gifReader reader;
    const ParseOutcome outcome = parse(reader, gif.bytes());

    // Data index 1 holds the third image, written with code size 2, but index 1 of the code sizes
    // is the dropped image's 8. The pass therefore decodes that data with 8, and the reference
    // decoder is given the same pair to find out what must come of it.
    ASSERT_EQ(reader.lzwMinimumCodeSizes, (std::vector<uint8_t>{2, 8, 2}));
    ASSERT_EQ(reader.compressedData.size(), 2u);
    ReferenceDecoder reference;
    std::vector<uint8_t> expected;
    uint32_t expectedSize = 0;
    MessageRecorder referenceMessages;
    const int32_t expectedResult =
        reference.decompress(8, reader.compressedData[1].data(),
                             uint32_t(reader.compressedSizes[1]), expected, expectedSize);
    std::vector<RecordedMessage> expectedMessages = referenceMessages.messages;
    // When a decode gives 0, the parse adds its own notice after those of the decoder, so the
    // order matters here, and the text must match to the letter.
    if (expectedResult == 0) expectedMessages.push_back({"Decompression of giff failed.", "error"});
    EXPECT_EQ(outcome.result, expectedResult);
    EXPECT_EQ(outcome.messages, expectedMessages);
    EXPECT_TRUE(rasterIs(reader, 0, smallPixels(1)));
    // Only the first expectedSize bytes count as the raster; the buffer may be longer.
    EXPECT_TRUE(rasterIs(reader, 1, {expected.begin(), expected.begin() + expectedSize}));
}

// The pairing of graphic controls with images. Blocks: G a graphic control (delays 1, 2, ... in
// order), I an image (seeds 1, 2, ...). Entries: 0 for an empty one, else the delay it holds.
struct PairingCase {
    const char* name;
    const char* blocks;
    int32_t result;
    // Expected entries in stream order. An entry's index need not be its image's index: "IGIGI"
    // gives five entries for three images.
    std::vector<uint16_t> graphicControls;
    size_t images;
    // 0 when the pairing fails, even if images were read before: "GIGG" has one descriptor and no
    // raster.
    size_t rasters;
};

// The values follow from comparing the controls read so far with the images before. An image adds
// an empty entry unless the controls outnumber those images, and a control that puts them two
// ahead fails the parse. In "IGIGI" the second image finds one control and one image before it, so
// it adds an empty entry after delay 1. "IGGI" passes with two controls against one image; "GIGG"
// fails with three against one.
const PairingCase pairingCases[] = {
    {"each image after its own block", "GIGIGI", 1, {1, 2, 3}, 3, 3},
    {"one block then three images", "GIII", 1, {1, 0, 0}, 3, 3},
    {"image A, block g, image B, block h, image C", "IGIGI", 1, {0, 1, 0, 2, 0}, 3, 3},
    {"a block after the last image", "GIG", 1, {1, 2}, 1, 1},
    {"images without blocks then one block", "IIG", 1, {0, 0, 1}, 2, 2},
    {"two blocks after an image without one", "IGGI", 1, {0, 1, 2}, 2, 2},
    {"two blocks before the first image", "GGI", 0, {1, 2}, 0, 0},
    {"three blocks after the first image", "GIGG", 0, {1, 2, 3}, 1, 0},
};

class GraphicControlPairing : public testing::TestWithParam<PairingCase> {};

TEST_P(GraphicControlPairing, FollowsTheCountingRule) {
    const PairingCase& pairing = GetParam();
    GifWriter gif = plainGif();
    uint16_t delay = 0;
    unsigned seed = 0;
    for (const char* block = pairing.blocks; *block; ++block) {
        // Incremented before use, so no control has delay 0 and 0 can stand for an empty entry in
        // the comparison.
        if (*block == 'G') gif.graphicControl(0, ++delay);
        if (*block == 'I') addSmallImage(gif, ++seed);
    }
    gif.trailer();
    gifReader reader;
    EXPECT_EQ(parse(reader, gif.bytes()).result, pairing.result);

    std::vector<uint16_t> entries;
    for (size_t k = 0; k < reader.rawGraphicControls.size(); ++k) {
        const auto& raw = reader.rawGraphicControls[k];
        // Guards the index, so arrays of unequal length show up as failed checks instead of a read
        // past the end. The conditional yields a temporary, whose life the const reference
        // extends.
        const auto& record =
            k < reader.graphicControls.size() ? reader.graphicControls[k] : std::nullopt;
        EXPECT_EQ(raw.has_value(), record.has_value()) << "entry " << k;
        entries.push_back(record ? record->delayTime : 0);
        if (raw && record) {
            // Byte 4 of the raw block is the low byte of the delay, after 0x21, the label, the
            // size and the flags. It is enough here because the delays stay below 256.
            EXPECT_EQ((*raw)[4], record->delayTime) << "entry " << k;
        }
    }
    EXPECT_EQ(entries, pairing.graphicControls);
    EXPECT_EQ(reader.graphicControls.size(), reader.rawGraphicControls.size());
    EXPECT_EQ(reader.imageDescriptors.size(), pairing.images);
    ASSERT_EQ(reader.decodedRasters.size(), pairing.rasters);
    for (size_t k = 0; k < pairing.rasters; ++k) {
        EXPECT_TRUE(rasterIs(reader, k, smallPixels(unsigned(k + 1))));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GraphicControlPairing, testing::ValuesIn(pairingCases),
                         caseName<PairingCase>);

// At most blockBound blocks are read, failed ones included: 128 unless the file is played as
// stored.
struct BoundCase {
    const char* name;
    int32_t blockBound;
    unsigned comments;
    bool application;
    unsigned pairs;       // graphic control and image
    unsigned loneImages;  // images without a graphic control, after the pairs
    int32_t result;
    size_t graphicControls;
    size_t images;
};

// An application extension and 64 pairs make 129 blocks, so the last block read is the 64th
// control and its image is left out. After 127 comments a lone image is the 128th block, and its
// empty entry accounts for the one graphic control expected. The last case needs MAX_STORED_BLOCKS
// to be even: an odd bound would let in one more control than it expects.
const BoundCase boundCases[] = {
    {"an application extension and 64 pairs give 63 images", MAX_FRAMES, 0, true, 64, 0, 1, 64, 63},
    {"64 pairs fill the 128 blocks", MAX_FRAMES, 0, false, 64, 0, 1, 64, 64},
    {"the 65th pair is not read", MAX_FRAMES, 0, false, 65, 0, 1, 64, 64},
    {"127 comments leave room for one image", MAX_FRAMES, 127, false, 0, 1, 1, 1, 1},
    {"128 comments leave none", MAX_FRAMES, 128, false, 0, 1, 0, 0, 0},
    {"as stored, an application extension and 100 pairs give 100 images", MAX_STORED_BLOCKS, 0,
     true, 100, 0, 1, 100, 100},
    {"as stored, the pairs past the 128th block are read", MAX_STORED_BLOCKS, 127, false, 10, 0, 1,
     10, 10},
    {"as stored, the pair past the last block is not read", MAX_STORED_BLOCKS, 0, false,
     MAX_STORED_BLOCKS / 2 + 1, 0, 1, MAX_STORED_BLOCKS / 2, MAX_STORED_BLOCKS / 2},
};

class BlockBound : public testing::TestWithParam<BoundCase> {};

TEST_P(BlockBound, ReadsAtMostTheBoundOfBlocks) {
    const BoundCase& bound = GetParam();
    GifWriter gif = plainGif();
    for (unsigned i = 0; i < bound.comments; ++i) gif.comment("c");
    if (bound.application) gif.application("NETSCAPE2.0", std::vector<uint8_t>{1, 0, 0});
    // Seeds run on from the pairs into the lone images, so raster k is the image of seed k + 1 in
    // both groups.
    unsigned seed = 0;
    for (unsigned i = 0; i < bound.pairs; ++i) {
        gif.graphicControl(0, uint16_t(i + 1));
        addSmallImage(gif, ++seed);
    }
    for (unsigned i = 0; i < bound.loneImages; ++i) addSmallImage(gif, ++seed);
    gif.trailer();
    gifReader reader;
    // Has to be set before the parse, which takes its bound from the reader.
    reader.blockBound = bound.blockBound;
    EXPECT_EQ(parse(reader, gif.bytes()).result, bound.result);
    EXPECT_EQ(reader.graphicControls.size(), bound.graphicControls);
    EXPECT_EQ(reader.imageDescriptors.size(), bound.images);
    ASSERT_EQ(reader.decodedRasters.size(), bound.images);
    for (size_t k = 0; k < bound.images; ++k) {
        EXPECT_TRUE(rasterIs(reader, k, smallPixels(unsigned(k + 1))));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BlockBound, testing::ValuesIn(boundCases), caseName<BoundCase>);

// A parse asked to stop before it begins reads the block at hand and no further: the payloads of
// the blocks after it are not joined, and no image is decoded.
TEST(BlockWalk, AStopAskedBeforeTheParseEndsTheWalkAtTheFirstBlock) {
    GifWriter gif = plainGif();
    for (unsigned seed = 1; seed <= 8; ++seed) addSmallImage(gif, seed);
    gif.trailer();
    std::stop_source stop;
    stop.request_stop();
    gifReader reader;
    // The token is already stopped when the parse receives it, so the outcome does not depend on
    // timing.
    reader.openStop = stop.get_token();
    EXPECT_EQ(parse(reader, gif.bytes()).result, 0);
    EXPECT_EQ(reader.blocksRead, 1);
    // An upper limit, because the test leaves open whether the payload of the one block read is
    // kept.
    EXPECT_LE(reader.compressedData.size(), 1u);
    EXPECT_TRUE(reader.decodedRasters.empty());
}

// The decodes ahead of a parse asked to stop end early, as the parse's own decode does: each one
// a worker began comes back short of its image, with result 0, instead of running to its end. The
// test plays the parse's part: an image that no worker began is decoded in order meanwhile, whole,
// which leaves the workers time to begin the later ones.
TEST(DecodesAhead, TheDecodesOfAParseAskedToStopEndEarly) {
    constexpr uint64_t PIXELS = 2048 * 2048;
    constexpr size_t IMAGES = 8;
    const std::vector<uint8_t> data = encodeRun(7, PIXELS);
    // Holds a pointer into `data`, which therefore has to outlive `ahead`. Declaring it first
    // ensures this, since locals are destroyed in reverse order.
    const DecodesAhead::Image image{8, data.data(), uint32_t(data.size()), PIXELS};
    std::stop_source stop;
    stop.request_stop();
    DecodesAhead ahead(0, stop.get_token());
    for (size_t k = 0; k < IMAGES; ++k) ahead.add(image, UINT64_MAX);
    size_t madeAhead = 0;
    for (size_t k = 0; k < IMAGES; ++k) {
        // An empty result means that no worker began image k, and the decode falls to this thread.
        if (const std::optional<DecodedImage> decoded =
                ahead.take(k, gifDecompressor::MAX_RASTER_BYTES, UINT64_MAX)) {
            ++madeAhead;
            EXPECT_EQ(decoded->result, 0) << "image " << k;
            EXPECT_LT(decoded->rasterSize, PIXELS) << "image " << k;
        } else {
            gifDecompressor inOrder;
            // This decoder is not given the stop token, so it must deliver all 4,194,304 pixels.
            // The time it takes is what lets the workers start on later images.
            EXPECT_EQ(inOrder.decodeImage(8, image.data, image.dataSize).rasterSize, PIXELS);
        }
    }
    // Without this check the test would pass even if every image had gone through the in-order
    // branch, with no early end ever seen.
    EXPECT_GT(madeAhead, 0u) << "no image was decoded ahead";
}

// The loop count of the first looping application extension: its sub-block id 1, then the count,
// little-endian. The block is skipped as any other, and the image after it read.
struct LoopCountCase {
    const char* name;
    std::vector<std::pair<const char*, std::vector<uint8_t>>> extensions;  // identifier, data
    // Empty when no looping extension was found, which differs from a present 0.
    std::optional<uint16_t> loopCount;
};

// {1, 0x34, 0x12} reads as 0x34 + 0x12 * 256 = 0x1234. The sub-block needs its id and both count
// bytes, so {1, 3} gives none, while bytes after the third are ignored. The identifier has to
// match up to its version digits: "NETSCAPE2.1" does not count.
const LoopCountCase loopCountCases[] = {
    {"none without an application extension", {}, std::nullopt},
    {"a count of 0 loops forever", {{"NETSCAPE2.0", {1, 0, 0}}}, 0},
    {"the count is little-endian", {{"NETSCAPE2.0", {1, 0x34, 0x12}}}, 0x1234},
    {"the other looping identifier", {{"ANIMEXTS1.0", {1, 5, 0}}}, 5},
    {"a longer sub-block gives its first count", {{"NETSCAPE2.0", {1, 3, 0, 9, 9}}}, 3},
    {"another identifier", {{"XMP DataXMP", {1, 3, 0}}}, std::nullopt},
    {"another version", {{"NETSCAPE2.1", {1, 3, 0}}}, std::nullopt},
    {"another sub-block id", {{"NETSCAPE2.0", {2, 3, 0, 0, 0}}}, std::nullopt},
    {"a sub-block of two bytes", {{"NETSCAPE2.0", {1, 3}}}, std::nullopt},
    {"an empty data", {{"NETSCAPE2.0", {}}}, std::nullopt},
    {"another identifier first", {{"XMP DataXMP", {1, 3, 0}}, {"NETSCAPE2.0", {1, 4, 0}}}, 4},
    {"the first looping one counts", {{"NETSCAPE2.0", {1, 4, 0}}, {"ANIMEXTS1.0", {1, 7, 0}}}, 4},
};

class LoopCount : public testing::TestWithParam<LoopCountCase> {};

TEST_P(LoopCount, IsReadFromTheLoopingExtension) {
    const LoopCountCase& c = GetParam();
    GifWriter gif = plainGif();
    for (const auto& [identifier, data] : c.extensions) gif.application(identifier, data);
    addSmallImage(gif, 1).trailer();
    gifReader reader;
    // A value that no case expects, so a parse that failed to clear it would be caught in the
    // cases without a count.
    reader.loopCount = 99;  // from a parse before
    EXPECT_EQ(parse(reader, gif.bytes()).result, 1);
    EXPECT_EQ(reader.loopCount, c.loopCount);
    // The two added to the extensions are the image and the trailer, which counts as a block read
    // too.
    EXPECT_EQ(reader.blocksRead, int32_t(c.extensions.size()) + 2);
    EXPECT_TRUE(rasterIs(reader, 0, smallPixels(1)));
}

INSTANTIATE_TEST_SUITE_P(Table, LoopCount, testing::ValuesIn(loopCountCases),
                         caseName<LoopCountCase>);

TEST(LoopCount, AnExtensionCutShortGivesNoneAndReadsNothingPastTheEnd) {
    GifWriter extension;
    extension.application("NETSCAPE2.0", std::vector<uint8_t>{1, 2, 0});
    const std::vector<uint8_t>& whole = extension.bytes();
    // The first 14 bytes are 0x21, the label, the size 11 and the identifier. Cuts run from there
    // to 17, where the high byte of the count is still missing. A cut at 18 would lack just the
    // terminator and hold the whole count, so the loop ends before it.
    for (size_t cut = 14; cut < whole.size() - 1; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        GifWriter gif = plainGif();
        gif.raw(std::span(whole.data(), cut));
        gifReader reader;
        EXPECT_EQ(parse(reader, gif.bytes()).result, 0);
        EXPECT_EQ(reader.loopCount, std::nullopt);
    }
}

}  // namespace
