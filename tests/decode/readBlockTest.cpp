// One readBlock call per case, on the block at offset 0 of exactly the bytes given: the label it
// returns, where it leaves readPosition and what it appends, for every block kind and for every
// way a block can run past the end of the data.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/decode/readerFixture.h"
#include "tests/support/caseName.h"
#include "tests/support/failingAllocations.h"

namespace {

// One row of the table below: a block's bytes and all that readBlock must have done with them.
// `label` is -1 in the rows where no whole block is read, and the other columns then tell how far
// the reader got.
struct BlockCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int16_t label;
    uint32_t readPosition;
    ArrayCounts appended;
    // For fields the counts can't show. Null means the row has nothing more to check, so the
    // runner tests it before calling.
    std::function<void(const gifReader&)> check = nullptr;
};

std::vector<uint8_t> bytesOf(const GifWriter& gif) {
    return gif.bytes();
}

std::vector<uint8_t> firstBytes(const GifWriter& gif, size_t count) {
    // `count` must not exceed the size of `gif`, or the end iterator would lie past its bytes.
    return {gif.bytes().begin(), gif.bytes().begin() + static_cast<ptrdiff_t>(count)};
}

// The descriptor takes 10 bytes and the table 12, so data after a whole table start at offset 22.
// With seven table bytes the reader stops at 16: two entries of three bytes are taken and the odd
// byte is left.
GifWriter descriptorWithTable() {
    GifWriter gif;
    gif.imageDescriptor(0, 0, 4, 2, 0x81);  // a local table of 4 entries, 12 bytes
    return gif;
}

// Width and height have high bytes of their own, which the record must keep.
GifWriter descriptor() {
    GifWriter gif;
    gif.imageDescriptor(0, 0, 0x0104, 0x0302);
    return gif;
}

const ArrayCounts NOTHING{};
const ArrayCounts ONE_GRAPHIC_CONTROL = counts(1, 0, 0, 0, 0, 0);
// An image without a local table still adds one element to that array, an empty optional, so that
// the same index finds the same image in all its arrays. Rasters stay at 0 because readBlock
// stores the compressed data without decoding them.
const ArrayCounts ONE_IMAGE = counts(0, 1, 1, 1, 1, 0);

std::vector<BlockCase> blockCases() {
    const std::vector<uint8_t> payload{9, 8, 7, 6, 5, 4, 3};
    GifWriter image;
    addSmallImage(image, 1);
    GifWriter plainText;
    plainText.plainText("hi");
    GifWriter application;
    application.application("NETSCAPE2.0", std::vector<uint8_t>{1, 0, 0});
    GifWriter graphicControl;
    // 0x1F sets disposal method 7 in bits 2 to 4, the user input flag in bit 1 and the
    // transparency flag in bit 0. The delay has two different bytes, so swapping them would show.
    graphicControl.graphicControl(0x1F, 0x1234, 7);
    GifWriter joined = descriptor();
    // Splitting seven bytes by 3 gives several sub-blocks, and the last one is shorter than the
    // rest.
    joined.minimumCodeSize(5).subBlocks(payload, 3);
    GifWriter afterIntroducer;
    // The last argument replaces the usual first byte 0x2C by 0x21. The low byte of the left edge
    // 0x7F2C comes next, so the block starts 21 2C 7F, which looks like an extension introducer
    // followed by an image label.
    afterIntroducer.imageDescriptor(0x7F2C, 0x0103, 4, 2, 0, 0x21).imageData(smallPixels(1), 2);
    GifWriter oddGraphicControl;
    // Starts with 0x00, claims a size of 7 and ends in 0x55. The trailer behind it would let a
    // reader that trusted the size byte run on past offset 8.
    oddGraphicControl.graphicControl(0x04, 3, 0, 0x00, 7, 0x55).trailer();

    // A header that doesn't fit leaves the position at 0, while later failures leave it where
    // reading stopped. Comments move on through their sub-blocks: 2 bytes of header, a size byte
    // and 2 bytes of text end at 5 when the next size byte is absent. Images stay at the first
    // size byte, offset 11 after descriptor and code size, until the whole chain has been found,
    // so the same kind of cut leaves them at 11 with no data appended.
    return {
        {"no byte", {}, -1, 0, NOTHING},
        {"a single byte that is not the trailer", {0x21}, -1, 1, NOTHING},
        {"the trailer", {0x3B, 0x21}, 0x3B, 1, NOTHING},
        {"an unrecognised kind", {0x21, 0x99, 0x00}, -1, 0, NOTHING},

        {"a comment", {0x21, 0xFE, 2, 'a', 'b', 1, 'c', 0, 0x3B}, 0xFE, 8, NOTHING},
        {"a comment after any first byte", {0x00, 0xFE, 1, 'x', 0}, 0xFE, 5, NOTHING},
        {"a comment without a size byte", {0x21, 0xFE}, -1, 2, NOTHING},
        {"a comment without a size byte after a sub-block",
         {0x21, 0xFE, 2, 'a', 'b'},
         -1,
         5,
         NOTHING},
        {"a comment whose sub-block runs past the end", {0x21, 0xFE, 5, 'a', 'b'}, -1, 3, NOTHING},
        {"a plain text extension", bytesOf(plainText), 0x01, uint32_t(plainText.size()), NOTHING},
        {"a plain text extension whose fixed part runs past the end", firstBytes(plainText, 14), -1,
         0, NOTHING},
        {"a plain text extension that ends after its fixed part", firstBytes(plainText, 15), -1, 15,
         NOTHING},
        {"an application extension", bytesOf(application), 0xFF, uint32_t(application.size()),
         NOTHING},
        {"an application extension whose fixed part runs past the end", firstBytes(application, 13),
         -1, 0, NOTHING},

        {"a graphic control", bytesOf(graphicControl), 0xF9, 8, ONE_GRAPHIC_CONTROL,
         [](const gifReader& reader) {
             // The delay 0x1234 is stored low byte first, as 0x34 0x12.
             const RawGraphicControl raw{0x21, 0xF9, 4, 0x1F, 0x34, 0x12, 7, 0};
             EXPECT_EQ(reader.lastGraphicControlBlock, raw);
             EXPECT_EQ(reader.rawGraphicControls[0], raw);
             const GraphicControlRecord& record = *reader.graphicControls[0];
             EXPECT_EQ(record.disposalMethod, 7);
             EXPECT_EQ(record.userInputFlag, 1);
             EXPECT_EQ(record.transparentColorFlag, 1);
             EXPECT_EQ(record.delayTime, 0x1234);
             EXPECT_EQ(record.transparentColorIndex, 7);
         }},
        {"a graphic control of seven bytes", firstBytes(graphicControl, 7), -1, 0, NOTHING},
        {"a graphic control is 8 bytes whatever its first, size and last bytes",
         bytesOf(oddGraphicControl), 0xF9, 8, ONE_GRAPHIC_CONTROL,
         [](const gifReader& reader) {
             // The raw copy keeps the odd bytes as they came, and the packed byte 0x04 still gives
             // disposal method 1, since 0x04 >> 2 is 1.
             const RawGraphicControl raw{0x00, 0xF9, 7, 0x04, 3, 0, 0, 0x55};
             EXPECT_EQ(reader.rawGraphicControls[0], raw);
             const GraphicControlRecord& record = *reader.graphicControls[0];
             EXPECT_EQ(record.disposalMethod, 1);
             EXPECT_EQ(record.userInputFlag, 0);
             EXPECT_EQ(record.transparentColorFlag, 0);
             EXPECT_EQ(record.delayTime, 3);
         }},

        {"an image", bytesOf(image), 0x2C, uint32_t(image.size()), ONE_IMAGE,
         [](const gifReader& reader) {
             // The array has an element for this image, but it holds no table.
             EXPECT_FALSE(reader.localColorTables[0].has_value());
             EXPECT_EQ(reader.lzwMinimumCodeSizes[0], 2);
             EXPECT_EQ(reader.compressedSizes[0], reader.compressedData[0].size());
         }},
        {"an image whose data come in several sub-blocks", bytesOf(joined), 0x2C,
         uint32_t(joined.size()), ONE_IMAGE,
         [payload](const gifReader& reader) {
             const ByteBuffer& data = reader.compressedData[0];
             // Equality with the payload shows that the size bytes between the sub-blocks are left
             // out and the pieces joined in order.
             EXPECT_EQ(std::vector<uint8_t>(data.data(), data.data() + data.size()), payload);
             EXPECT_EQ(reader.compressedSizes[0], payload.size());
             EXPECT_EQ(reader.lzwMinimumCodeSizes[0], 5);
             EXPECT_EQ(reader.imageDescriptors[0].width, 0x0104);
             EXPECT_EQ(reader.imageDescriptors[0].height, 0x0302);
         }},
        {"an image after a first byte 0x21 and a second byte 0x2C", bytesOf(afterIntroducer), 0x2C,
         uint32_t(afterIntroducer.size()), ONE_IMAGE,
         [](const gifReader& reader) {
             // The raw block keeps the replaced first byte, and the edges are still read from
             // offsets 1 and 3.
             EXPECT_EQ(reader.rawImageDescriptors[0][0], 0x21);
             EXPECT_EQ(reader.imageDescriptors[0].left, 0x7F2C);
             EXPECT_EQ(reader.imageDescriptors[0].top, 0x0103);
         }},
        {"an image of nine bytes", firstBytes(descriptor(), 9), -1, 0, NOTHING},
        {"an image whose local table is cut short",
         bytesOf(descriptorWithTable().raw({1, 2, 3, 4, 5, 6, 7})), -1, 16,
         counts(0, 1, 0, 0, 0, 0)},
        {"an image without a code size byte after its table",
         bytesOf(descriptorWithTable().raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), -1, 22,
         counts(0, 1, 1, 0, 0, 0)},
        {"an image without a code size byte", bytesOf(descriptor()), -1, 10,
         counts(0, 1, 1, 0, 0, 0)},
        {"an image whose sub-block is cut short", bytesOf(descriptor().raw({2, 5, 1, 2})), -1, 11,
         counts(0, 1, 1, 1, 0, 0)},
        {"an image without a size byte after a sub-block",
         bytesOf(descriptor().raw({2, 2, 0x44, 0x01})), -1, 11, counts(0, 1, 1, 1, 0, 0)},
        {"an image whose first size byte is 0", bytesOf(descriptor().raw({2, 0, 0x3B})), -1, 11,
         counts(0, 1, 1, 1, 0, 0)},
    };
}

class ReadBlockCases : public testing::TestWithParam<BlockCase> {};

TEST_P(ReadBlockCases, LabelPositionAndAppends) {
    const BlockCase& block = GetParam();
    // For the row without bytes this is an array of length zero, whose pointer is still not null,
    // so the reader meets an empty buffer and not an absent one.
    const auto bytes = std::make_unique<uint8_t[]>(block.bytes.size());
    std::copy(block.bytes.begin(), block.bytes.end(), bytes.get());
    gifReader reader;
    reader.fileBuffer = bytes.get();
    reader.fileSize = static_cast<uint32_t>(block.bytes.size());
    reader.readPosition = 0;

    EXPECT_EQ(reader.readBlock(), block.label);
    EXPECT_EQ(reader.readPosition, block.readPosition);
    EXPECT_EQ(countsOf(reader), block.appended);
    // The checks index element 0 of the arrays without testing their size, so they may run only
    // after the counts above have matched.
    if (block.check && !HasFailure()) block.check(reader);
    // The array belongs to `bytes`; the reader gives up its borrowed pointer before either is
    // destroyed.
    reader.fileBuffer = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Table, ReadBlockCases, testing::ValuesIn(blockCases()),
                         caseName<BlockCase>);

// Local tables: the size code gives 2 to 256 entries, read only when the flag is set; entries
// past the size stay zero.
TEST(ReadBlockLocalTable, ReadsTheEntriesItsSizeCodeGives) {
    struct TableCase {
        // Bit 7 says that a table follows, bit 6 is the interlace flag, bit 5 the sort flag, and
        // the low three bits are a code c for 2^(c+1) entries.
        uint8_t packed;
        size_t entries;  // 0 when there is no table
        uint16_t interlace;
        uint16_t sort;
    };
    // 0xA3 is table, sort and code 3, so 16 entries. 0x47 has code 7 but no table flag, so the
    // size must be recorded as 0 and not 256.
    const TableCase cases[] = {{0x87, 256, 0, 0}, {0x80, 2, 0, 0}, {0xE0, 2, 1, 1},
                               {0x47, 0, 1, 0},   {0x00, 0, 0, 0}, {0xA3, 16, 0, 1}};
    for (const TableCase& table : cases) {
        SCOPED_TRACE("packed byte " + std::to_string(table.packed));
        GifWriter gif;
        gif.imageDescriptor(1, 2, 4, 2, table.packed).testColorTable(unsigned(table.entries));
        gif.imageData(smallPixels(3), 2);
        const auto bytes = std::make_unique<uint8_t[]>(gif.size());
        std::copy(gif.bytes().begin(), gif.bytes().end(), bytes.get());
        gifReader reader;
        reader.fileBuffer = bytes.get();
        reader.fileSize = static_cast<uint32_t>(gif.size());

        ASSERT_EQ(reader.readBlock(), 0x2C);
        // Ending exactly at the last byte shows that the table was skipped by its true length: one
        // entry too many or too few would shift the image data.
        EXPECT_EQ(reader.readPosition, gif.size());
        const ImageDescriptorRecord& record = reader.imageDescriptors.at(0);
        EXPECT_EQ(record.localColorTableFlag, table.entries > 0 ? 1 : 0);
        EXPECT_EQ(record.localColorTableSize, table.entries);
        EXPECT_EQ(record.interlaceFlag, table.interlace);
        EXPECT_EQ(record.sortFlag, table.sort);
        ASSERT_EQ(reader.localColorTables.at(0).has_value(), table.entries > 0);
        if (table.entries > 0) {
            const ColorTable& colors = *reader.localColorTables[0];
            for (size_t i = 0; i < colors.size(); ++i) {
                // Entry i of the test table is (i, 255 - i, i ^ 0x5A), so entry 3 is (3, 252,
                // 0x59) and a swap of channels or entries shows up. The channels are widened to
                // size_t so that a failure prints numbers and not characters.
                const bool read = i < table.entries;
                EXPECT_EQ(size_t{colors[i].red}, read ? i : 0) << "entry " << i;
                EXPECT_EQ(size_t{colors[i].green}, read ? 255 - i : 0) << "entry " << i;
                EXPECT_EQ(size_t{colors[i].blue}, read ? (i ^ 0x5A) : 0) << "entry " << i;
            }
        }
        reader.fileBuffer = nullptr;
    }
}

// When memory runs out part-way, a block keeps what it appended before the allocation that failed
// and ends where that step left it: failing each allocation of the block in turn gives the
// states below in this order, then the block read whole. For an image they are the four rows of
// allocation failure of the parser's failure table: raw block or record (nothing appended), local
// table, code size byte and data buffer (the four arrays before the data).
struct BlockState {
    int16_t label;
    uint32_t readPosition;
    ArrayCounts appended;
    // The sweep uses this to merge equal neighbours, and the final comparison of the two vectors
    // needs it as well.
    bool operator==(const BlockState&) const = default;
};

// gtest finds this operator through the argument's namespace and prints a mismatch in words
// instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const BlockState& state) {
    return out << "{label " << state.label << ", position " << state.readPosition << ", "
               << state.appended << "}";
}

struct SweepCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // The distinct outcomes in the order in which the sweep meets them, ending with the block read
    // whole.
    std::vector<BlockState> states;
};

std::vector<SweepCase> sweepCases() {
    GifWriter image = descriptorWithTable();
    image.raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).minimumCodeSize(5);
    // A size byte can't exceed 255, so 600 bytes need at least three sub-blocks and the data
    // buffer has to join them.
    image.subBlocks(std::vector<uint8_t>(600, 0x55));
    GifWriter graphicControl;
    graphicControl.graphicControl(0x04, 3);
    // The position may be ahead of the arrays. Offset 10 with nothing appended means that the
    // descriptor was passed but not stored. Offset 22 comes twice, first with the table read but
    // not kept, then with the table kept and the code size byte not yet taken. Offset 23 is past
    // that byte, with the data still to be stored. A graphic control is likewise passed in full,
    // to 8, before it is stored.
    return {
        {"an image with a local table",
         image.bytes(),
         {{-1, 10, NOTHING},
          {-1, 22, counts(0, 1, 0, 0, 0, 0)},
          {-1, 22, counts(0, 1, 1, 0, 0, 0)},
          {-1, 23, counts(0, 1, 1, 1, 0, 0)},
          {0x2C, uint32_t(image.size()), ONE_IMAGE}}},
        {"a graphic control",
         graphicControl.bytes(),
         {{-1, 8, NOTHING}, {0xF9, 8, ONE_GRAPHIC_CONTROL}}},
    };
}

class ReadBlockWithoutMemory : public testing::TestWithParam<SweepCase> {};

TEST_P(ReadBlockWithoutMemory, KeepsWhatWasAppendedBeforeTheFailingAllocation) {
    const SweepCase& sweep = GetParam();
    const auto bytes = std::make_unique<uint8_t[]>(sweep.bytes.size());
    std::copy(sweep.bytes.begin(), sweep.bytes.end(), bytes.get());
    std::vector<BlockState> states;
    // Fails allocation 0, then 1, and so on. The number needed is not written down here: the sweep
    // ends with the first run in which none failed, because `failing` has then passed the block's
    // last allocation.
    for (size_t failing = 0;; ++failing) {
        // Keeps the test from looping for ever if each run keeps meeting a failing allocation.
        ASSERT_LT(failing, 100u) << "the block never read whole";
        // A fresh reader for each run, or the counts would include what earlier runs appended.
        gifReader reader;
        reader.fileBuffer = bytes.get();
        reader.fileSize = static_cast<uint32_t>(sweep.bytes.size());
        bool anyFailed = false;
        int16_t label = 0;
        {
            // Failures are confined to this scope, so that the allocations made afterwards by the
            // test itself, such as growing `states`, succeed. The result has to be asked for
            // before the scope closes.
            const auto allocations = FailingAllocations::onlyAllocation(failing);
            label = reader.readBlock();
            anyFailed = allocations.anyFailed();
        }
        const BlockState state{label, reader.readPosition, countsOf(reader)};
        // One step may allocate more than once and leave the same state each time, so a run of
        // equal states counts once. Only the last state is compared, so one that came back later
        // would be recorded again and fail the test.
        if (states.empty() || states.back() != state) states.push_back(state);
        reader.fileBuffer = nullptr;
        // Comes after the state is recorded, since the run without a failure supplies the last
        // expected state.
        if (!anyFailed) break;
    }
    EXPECT_EQ(states, sweep.states);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadBlockWithoutMemory, testing::ValuesIn(sweepCases()),
                         caseName<SweepCase>);

}  // namespace
