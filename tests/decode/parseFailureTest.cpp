// Streams that end early or hold images that fail to decode: what the parse returns, what stays
// in the model, and the notices of the decode pass in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/parallelWork.h"
#include "tests/decode/codeStream.h"
#include "tests/decode/readerFixture.h"
#include "tests/support/caseName.h"
#include "tests/support/failingAllocations.h"
#include "tests/support/hostileGifs.h"

namespace {

// A stream with every kind of block, whose bytes are chosen so that a walk left inside a block
// by a truncation cannot take what follows for a block of its own: the colors, texts and data
// contain no label byte at the places a failed block leaves the walk.
struct Layout {
    GifWriter gif;
    struct Image {
        size_t start, tableEnd, end;
    };
    std::vector<size_t> graphicControlEnds;
    std::vector<Image> images;
};

Layout truncationLayout() {
    const std::vector<RgbTriple> colors(4, RgbTriple{0x10, 0x20, 0x30});
    Layout layout;
    GifWriter& gif = layout.gif;
    gif.header().screen(4, 2, 0x81).colorTable(colors);
    gif.application("NETSCAPE2.0", std::vector<uint8_t>{1, 0, 0}).comment("tessa");
    for (unsigned k = 0; k < 2; ++k) {
        gif.graphicControl(0x04, uint16_t(k + 1));
        layout.graphicControlEnds.push_back(gif.size());
        Layout::Image image{gif.size(), 0, 0};
        gif.imageDescriptor(0, 0, 4, 2, k == 0 ? 0x81 : 0x00);
        if (k == 0) gif.colorTable(colors);
        image.tableEnd = gif.size();
        gif.imageData(smallPixels(k + 1), 2);
        image.end = gif.size();
        layout.images.push_back(image);
        if (k == 0) gif.plainText("text");
    }
    gif.trailer();
    return layout;
}

// Truncated at every offset, a stream keeps every block read whole before the cut and the
// entries its cut image block reached; it succeeds once its first image was read whole.
TEST(Truncation, EveryPrefixKeepsTheBlocksReadWhole) {
    const Layout layout = truncationLayout();
    const std::vector<uint8_t>& whole = layout.gif.bytes();
    for (const Layout::Image& image : layout.images) {
        const size_t dataStart = image.tableEnd + 1;
        ASSERT_NE(whole[dataStart], 0x2C) << "the first size byte must not read as an image";
        ASSERT_NE(whole[dataStart], 0x3B);
        for (int label : {0x2C, 0xF9, 0xFE, 0x01, 0xFF}) ASSERT_NE(whole[dataStart + 1], label);
    }

    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        size_t graphicControls = 0;
        for (size_t end : layout.graphicControlEnds) graphicControls += end <= cut ? 1 : 0;
        size_t wholeImages = 0;
        size_t descriptors = 0, tables = 0, codeSizes = 0;
        for (const Layout::Image& image : layout.images) {
            if (image.end <= cut) {
                ++wholeImages;
            } else if (image.start < cut) {
                descriptors += cut >= image.start + 10 ? 1 : 0;
                tables += cut >= image.tableEnd ? 1 : 0;
                codeSizes += cut > image.tableEnd ? 1 : 0;
            }
        }
        const ArrayCounts expected =
            cut < 25 ? ArrayCounts{}
                     : counts(graphicControls, wholeImages + descriptors, wholeImages + tables,
                              wholeImages + codeSizes, wholeImages, wholeImages);

        gifReader reader;
        const ParseOutcome outcome = parse(reader, {whole.begin(), whole.begin() + long(cut)});
        EXPECT_EQ(outcome.result, wholeImages > 0 ? 1 : 0);
        // However far the walk goes on past the cut, the cut is what it tells.
        const LoadFailure::Reason reason = wholeImages > 0 ? LoadFailure::Reason::None
                                           : cut == 0      ? LoadFailure::Reason::Empty
                                                           : LoadFailure::Reason::CutShort;
        EXPECT_EQ(reader.loadFailure, LoadFailure{reason});
        EXPECT_TRUE(outcome.messages.empty());
        EXPECT_EQ(countsOf(reader), expected);
        for (size_t k = 0; k < wholeImages; ++k) {
            EXPECT_TRUE(rasterIs(reader, k, smallPixels(unsigned(k + 1))));
        }
        if (HasFailure()) return;
    }
}

// The decode pass: the result is the last image's, a failed decode raises its notice after the
// decoder's own, and its raster is still kept.
enum class Image { Good, NoString, Silent };

// Good decodes to smallPixels; NoString outputs 1, 1, 1 and then names previous code 7 as having
// no string; Silent fails at its first code, with nothing output and no notice.
GifWriter& addImage(GifWriter& gif, Image kind, unsigned seed) {
    if (kind == Image::Good) return addSmallImage(gif, seed);
    gif.imageDescriptor(0, 0, 4, 2).minimumCodeSize(2);
    const std::vector<uint8_t> data = kind == Image::NoString
                                          ? CodeStream(2).codes({4, 1, 7, 7}).finish()
                                          : CodeStream(2).codes({4, 7}).finish();
    return gif.subBlocks(data);
}

const RecordedMessage NO_STRING_AT_7{"7", "gifDecompressor - error - no string at:"};
const RecordedMessage DECODE_FAILED{"Decompression of giff failed.", "error"};

struct DecodePassCase {
    const char* name;
    std::vector<Image> images;
    bool cutAfterThirdCodeSize;
    int32_t result;
    std::vector<RecordedMessage> messages;
    std::vector<uint32_t> rasterSizes;
};

std::vector<DecodePassCase> decodePassCases() {
    using enum Image;
    return {
        {"a failing last image gives 0",
         {Good, NoString},
         false,
         0,
         {NO_STRING_AT_7, DECODE_FAILED},
         {8, 3}},
        {"an earlier failure does not enter the result",
         {NoString, Good},
         false,
         1,
         {NO_STRING_AT_7, DECODE_FAILED},
         {3, 8}},
        {"every failure is reported in image order",
         {Silent, Good, NoString},
         false,
         0,
         {DECODE_FAILED, NO_STRING_AT_7, DECODE_FAILED},
         {0, 8, 3}},
        {"a cut after the third code size leaves image 2 to decide, failing",
         {Good, NoString, Good},
         true,
         0,
         {NO_STRING_AT_7, DECODE_FAILED},
         {8, 3}},
        {"a cut after the third code size leaves image 2 to decide, decoding",
         {Good, Good, Good},
         true,
         1,
         {},
         {8, 8}},
    };
}

class DecodePass : public testing::TestWithParam<DecodePassCase> {};

TEST_P(DecodePass, GivesTheLastResultAndReportsFailuresInOrder) {
    const DecodePassCase& pass = GetParam();
    GifWriter gif = plainGif();
    size_t cut = 0;
    for (size_t k = 0; k < pass.images.size(); ++k) {
        addImage(gif, pass.images[k], unsigned(k + 1));
        if (k == 1) cut = gif.size() + 10 + 1;  // the third image's descriptor and code size
    }
    gif.trailer();
    std::vector<uint8_t> bytes = gif.bytes();
    if (pass.cutAfterThirdCodeSize) bytes.resize(cut);

    gifReader reader;
    const ParseOutcome outcome = parse(reader, bytes);
    EXPECT_EQ(outcome.result, pass.result);
    // Codes that name no string are data damaged past reading.
    EXPECT_EQ(reader.loadFailure.reason,
              pass.result == 1 ? LoadFailure::Reason::None : LoadFailure::Reason::Damaged);
    EXPECT_EQ(outcome.messages, pass.messages);
    EXPECT_EQ(reader.decodedSizes, pass.rasterSizes);
    if (pass.cutAfterThirdCodeSize) {
        EXPECT_EQ(countsOf(reader), (ArrayCounts{2, 2, 3, 3, 3, 3, 2, 2, 2, 2}));
        EXPECT_EQ(reader.readPosition, bytes.size());
    }
    for (size_t k = 0; k < pass.rasterSizes.size(); ++k) {
        if (pass.images[k] == Image::Good) {
            EXPECT_TRUE(rasterIs(reader, k, smallPixels(unsigned(k + 1))));
        }
    }
    if (pass.images[0] == Image::NoString) {
        EXPECT_TRUE(rasterIs(reader, 0, {1, 1, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodePass, testing::ValuesIn(decodePassCases()),
                         caseName<DecodePassCase>);

// The rasters of one file stop at MAX_DECODED_BYTES: images that decode to the raster limit spend
// it, and every decode after fails as a failed growth does, a small image's too, with nothing
// output.
TEST(DecodeBudget, DecodesPastTheFileBudgetFailAsAFailedGrowth) {
    constexpr uint64_t SPENDING = MAX_DECODED_BYTES / MAX_RASTER_BYTES;
    static_assert(SPENDING * MAX_RASTER_BYTES == MAX_DECODED_BYTES && SPENDING < MAX_FRAMES / 2);
    GifWriter gif = plainGif();
    for (uint64_t k = 0; k <= SPENDING; ++k) {
        gif.imageDescriptor(0, 0, 8192, 8192).minimumCodeSize(8);
        gif.subBlocks(encodeRun(7, MAX_RASTER_BYTES));
    }
    addSmallImage(gif, 1).trailer();

    gifReader reader;
    const ParseOutcome outcome = parse(reader, gif.bytes());
    const RecordedMessage growthFailed{"failed - could not reallocate enough memory",
                                       "gifDecompressor"};
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(reader.loadFailure, LoadFailure{LoadFailure::Reason::TooMuchToDecode});
    EXPECT_EQ(outcome.messages, (std::vector<RecordedMessage>{growthFailed, DECODE_FAILED,
                                                              growthFailed, DECODE_FAILED}));
    std::vector<uint32_t> sizes(SPENDING, uint32_t(MAX_RASTER_BYTES));
    sizes.insert(sizes.end(), {0, 0});
    EXPECT_EQ(reader.decodedSizes, sizes);
    const uint8_t* first = reader.decodedRasters[0].data();
    EXPECT_EQ(std::count(first, first + MAX_RASTER_BYTES, 7), int64_t(MAX_RASTER_BYTES));
}

// An image whose codes run one index past the raster limit fails there, as a failed growth does,
// through a whole parse, whether decoded in order or ahead: its raster holds the limit's indices,
// and the images around it decode.
TEST(DecodeBudget, AnImagePastTheRasterLimitFailsThereInOrderAndAhead) {
    GifWriter gif = plainGif();
    addSmallImage(gif, 1);
    gif.imageDescriptor(0, 0, 8192, 8192).minimumCodeSize(8);
    gif.subBlocks(encodeRun(7, MAX_RASTER_BYTES + 1));
    addSmallImage(gif, 2).trailer();
    for (const uint64_t concurrentFrom : {UINT64_MAX, uint64_t{0}}) {
        SCOPED_TRACE(concurrentFrom == 0 ? "decoded ahead" : "decoded in order");
        gifReader reader;
        reader.concurrentDecodeFrom = concurrentFrom;
        const ParseOutcome outcome = parse(reader, gif.bytes());
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.messages,
                  (std::vector<RecordedMessage>{
                      {"failed - could not reallocate enough memory", "gifDecompressor"},
                      DECODE_FAILED}));
        EXPECT_EQ(reader.decodedSizes, (std::vector<uint32_t>{8, uint32_t(MAX_RASTER_BYTES), 8}));
        const uint8_t* raster = reader.decodedRasters[1].data();
        EXPECT_EQ(std::count(raster, raster + MAX_RASTER_BYTES, 7), int64_t(MAX_RASTER_BYTES));
    }
}

// This process's resident memory from the kernel's count, in bytes: "VmRSS" now, or "VmHWM", the
// most since the mark was last reset. Memory from the allocator that no one wrote is not resident.
uint64_t residentBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Resets the kernel's high-water mark of resident memory to what is resident now.
bool resetResidentPeak() {
    return bool(std::ofstream("/proc/self/clear_refs") << "5");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory resident, so what a parse makes resident cannot be told.
constexpr bool RESIDENT_MEMORY_TELLS = false;
#else
constexpr bool RESIDENT_MEMORY_TELLS = true;
#endif

// A parse of `bytes` by `reader`, and the most memory that became resident while it ran; no peak
// where the kernel's high-water mark cannot be reset.
struct ResidentParse {
    int32_t result = 0;
    std::optional<uint64_t> peak;
};

ResidentParse parseMeasuringResidentPeak(gifReader& reader, const std::vector<uint8_t>& bytes) {
    const bool markReset = resetResidentPeak();
    const uint64_t before = residentBytes("VmRSS");
    ResidentParse parse;
    parse.result = reader.parseStream(bytes.data(), uint32_t(bytes.size()));
    if (markReset) parse.peak = residentBytes("VmHWM") - before;
    return parse;
}

// Decodes ahead hold no more raster memory at once than the file's budget leaves: of twelve images
// of 16 MiB each the budget keeps eight, and although each could be decoded on a core of its own
// from the start, the rasters written never take much more than the budget together.
TEST(DecodeBudget, DecodesAheadHoldNoMoreThanTheBudgetLeaves) {
    if (!RESIDENT_MEMORY_TELLS) GTEST_SKIP() << "the sanitizer keeps freed memory resident";
    constexpr uint64_t PIXELS = 4096 * 4096;
    constexpr int IMAGES = 12;
    static_assert(IMAGES * PIXELS > MAX_DECODED_BYTES + 3 * PIXELS);
    GifWriter gif = plainGif();
    for (int k = 0; k < IMAGES; ++k) {
        gif.imageDescriptor(0, 0, 4096, 4096).minimumCodeSize(8);
        gif.subBlocks(encodeRun(7, PIXELS));
    }
    const std::vector<uint8_t> bytes = gif.trailer().bytes();
    gifReader reader;
    reader.concurrentDecodeFrom = 0;
    MessageRecorder recorder;
    const ResidentParse parse = parseMeasuringResidentPeak(reader, bytes);
    if (!parse.peak) GTEST_SKIP() << "the peak of resident memory cannot be reset";
    EXPECT_EQ(parse.result, 0);
    EXPECT_EQ(std::count(reader.decodedSizes.begin(), reader.decodedSizes.end(), PIXELS),
              int64_t(MAX_DECODED_BYTES / PIXELS));
    // The budget, and two images' rasters beside it while they are handed over.
    EXPECT_LE(*parse.peak, MAX_DECODED_BYTES + 2 * PIXELS) << "resident at the peak";
}

// After a large image every raster is handed over in a buffer of the decoder's capacity, however
// small the image; what lies past each raster stays memory that no one wrote, in order and ahead
// alike, so twenty small images after one of 16 MiB do not take twenty times its memory.
TEST(DecodeBudget, SmallRastersAfterALargeOneTakeNoMemoryPastThemselves) {
    if (!RESIDENT_MEMORY_TELLS) GTEST_SKIP() << "the sanitizer keeps freed memory resident";
    constexpr uint64_t PIXELS = 4096 * 4096;
    constexpr int SMALL_IMAGES = 20;
    GifWriter gif = plainGif();
    gif.imageDescriptor(0, 0, 4096, 4096).minimumCodeSize(8);
    gif.subBlocks(encodeRun(7, PIXELS));
    for (int k = 0; k < SMALL_IMAGES; ++k) addSmallImage(gif, unsigned(k));
    const std::vector<uint8_t> bytes = gif.trailer().bytes();
    for (const uint64_t concurrentFrom : {UINT64_MAX, uint64_t{0}}) {
        SCOPED_TRACE(concurrentFrom == 0 ? "decoded ahead" : "decoded in order");
        gifReader reader;
        reader.concurrentDecodeFrom = concurrentFrom;
        const ResidentParse parse = parseMeasuringResidentPeak(reader, bytes);
        if (!parse.peak) GTEST_SKIP() << "the peak of resident memory cannot be reset";
        EXPECT_EQ(parse.result, 1);
        ASSERT_EQ(reader.decodedRasters.size(), size_t(SMALL_IMAGES + 1));
        EXPECT_EQ(reader.decodedRasters.back().size(), PIXELS) << "the capacity carries over";
        EXPECT_LE(*parse.peak, 3 * PIXELS) << "resident at the peak";
    }
}

// The bytes of the raster buffers the model holds.
uint64_t bufferBytes(const gifReader& reader) {
    uint64_t bytes = 0;
    for (const ByteBuffer& raster : reader.decodedRasters) bytes += raster.size();
    return bytes;
}

// Played as stored, what the model holds of rasters stays within the decode budget, counted by
// their buffers, each as large as the decoder's capacity: after one image of 1 MiB, 200 one-pixel
// images would hold 201 MiB of buffers, whatever their rasters' sizes; in order and ahead alike.
TEST(DecodeBudget, PlayedAsStoredTheBuffersHeldStayWithinTheBudget) {
    constexpr uint64_t PIXELS = 1024 * 1024;
    static_assert(201 * PIXELS > MAX_DECODED_BYTES);
    GifWriter gif = plainGif();
    gif.imageDescriptor(0, 0, 1024, 1024).minimumCodeSize(8);
    gif.subBlocks(encodeRun(7, PIXELS));
    for (int k = 0; k < 200; ++k) {
        gif.imageDescriptor(0, 0, 1, 1).minimumCodeSize(8);
        gif.subBlocks(encodeRun(3, 1));
    }
    const std::vector<uint8_t> bytes = gif.trailer().bytes();
    for (const uint64_t concurrentFrom : {UINT64_MAX, uint64_t{0}}) {
        SCOPED_TRACE(concurrentFrom == 0 ? "decoded ahead" : "decoded in order");
        gifReader reader;
        reader.blockBound = MAX_STORED_BLOCKS;
        reader.buffersWithinBudget = true;
        reader.concurrentDecodeFrom = concurrentFrom;
        MessageRecorder recorder;
        reader.parseStream(bytes.data(), uint32_t(bytes.size()));
        ASSERT_FALSE(reader.decodedRasters.empty());
        EXPECT_EQ(reader.decodedSizes[0], PIXELS);
        EXPECT_LE(bufferBytes(reader), MAX_DECODED_BYTES);
    }
}

// Starts every worker the process's work may run on, each with the heap of its own that its
// first allocation maps: tasks that each allocate and then wait, for a second at most, until a
// worker a core and this thread have each taken one.
void startEveryWorker() {
    const size_t threads = usableCores() + 1;
    std::atomic<size_t> begun = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    TaskGroup group;
    for (size_t i = 0; i < threads; ++i) {
        group.run([&] {
            std::free(std::malloc(64));
            ++begun;
            while (begun < threads && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        });
    }
    group.wait();
}

// Played as stored, 5000 one-pixel images whose descriptors claim 8192 x 8192 take no more address
// space than the decode budget lets the model hold: no image's buffer is sized from its
// descriptor alone, and the length of every buffer kept is the length counted.
TEST(DecodeBudget, ImagesThatClaimMoreThanTheirCodesMakeHoldWhatTheyWrite) {
    if (!RESIDENT_MEMORY_TELLS) GTEST_SKIP() << "the sanitizer maps memory of its own";
    std::vector<uint8_t> bytes;
    for (const HostileGif& gif : hostileGifs()) {
        if (gif.name == "claims-stored") bytes = gif.bytes;
    }
    ASSERT_FALSE(bytes.empty());
    const auto parseAsStored = [&bytes](gifReader& reader) {
        reader.blockBound = MAX_STORED_BLOCKS;
        reader.buffersWithinBudget = true;
        return reader.parseStream(bytes.data(), uint32_t(bytes.size()));
    };
    MessageRecorder recorder;
    // The workers' stacks and heaps are mapped once for the process, and a first parse makes what
    // the decoder keeps.
    startEveryWorker();
    gifReader first;
    parseAsStored(first);
    gifReader reader;
    const uint64_t before = residentBytes("VmSize");
    EXPECT_EQ(parseAsStored(reader), 1);
    const uint64_t mapped = residentBytes("VmSize") - before;
    EXPECT_EQ(reader.decodedRasters.size(), size_t(MAX_STORED_BLOCKS));
    EXPECT_LE(bufferBytes(reader), MAX_DECODED_BYTES);
    EXPECT_LE(mapped, 2 * MAX_DECODED_BYTES) << "address space taken";
    EXPECT_TRUE(recorder.messages.empty()) << recorder.messages.front().text;
}

// When the decoder cannot obtain its output buffer at all it hands over none: the image gets no
// raster, and its notices come in the order decoder, decode failure, missing raster.
TEST(DecodePassWithoutMemory, AnImageWithoutABufferGetsNoRaster) {
    GifWriter gif = plainGif();
    addSmallImage(gif, 1);
    addSmallImage(gif, 2).trailer();
    gifReader reader;
    ParseOutcome outcome;
    {
        const auto allocations = FailingAllocations::ofAtLeast(reader.outputCapacity);
        outcome = parse(reader, gif.bytes());
    }
    const RecordedMessage noBuffer{"failed to init string table", "gifDecompressor"};
    const RecordedMessage noRaster{"failed to decompress the raster data", "failed"};
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.messages, (std::vector<RecordedMessage>{noBuffer, DECODE_FAILED, noRaster,
                                                              noBuffer, DECODE_FAILED, noRaster}));
    EXPECT_EQ(countsOf(reader), counts(2, 2, 2, 2, 2, 0));
}

// Whichever allocation of a parse fails, the parse and its decodes take a failure path: nothing
// escapes parseStream, the arrays that go in pairs stay paired, every raster kept belongs to data
// that were read, and nothing leaks (which the sanitizer build checks). Each allocation fails in
// turn, until a parse needs no more than were failed; with the images decoded one after another,
// and decoded ahead and their data joined in pieces (where only the allocations of the parse's own
// thread fail).
TEST(ParseWithoutMemory, EveryFailingAllocationTakesAFailurePath) {
    const std::vector<uint8_t> stream = truncationLayout().gif.bytes();
    const auto bytes = std::make_unique<uint8_t[]>(stream.size());
    std::copy(stream.begin(), stream.end(), bytes.get());
    size_t notices = 0;  // counted, since recording them would allocate
    MessageBoxPresenter previous =
        setMessageBoxPresenter([&notices](std::string_view, std::string_view) { ++notices; });
    for (const uint64_t concurrentFrom : {gifReader::CONCURRENT_DECODE_FROM, uint64_t{0}}) {
        for (size_t failing = 0;; ++failing) {
            SCOPED_TRACE("allocation " + std::to_string(failing) + " fails, decoding ahead from " +
                         std::to_string(concurrentFrom) + " pixels");
            ASSERT_LT(failing, 1000u) << "the parse never succeeded";
            gifReader reader;
            reader.concurrentDecodeFrom = concurrentFrom;
            reader.concurrentReadFrom = concurrentFrom;
            notices = 0;
            int32_t result = -1;
            bool anyFailed = false;
            {
                const auto allocations = FailingAllocations::onlyAllocation(failing);
                try {
                    result = reader.parseStream(bytes.get(), static_cast<uint32_t>(stream.size()));
                } catch (...) {
                    result = -2;
                }
                anyFailed = allocations.anyFailed();
            }
            ASSERT_TRUE(result == 0 || result == 1) << "result " << result;
            const ArrayCounts c = countsOf(reader);
            EXPECT_EQ(c.rawGraphicControls, c.graphicControls);
            EXPECT_EQ(c.rawImageDescriptors, c.imageDescriptors);
            EXPECT_EQ(c.compressedData, c.compressedSizes);
            EXPECT_EQ(c.decodedRasters, c.decodedSizes);
            EXPECT_LE(c.decodedRasters, c.compressedData);
            if (!anyFailed) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(notices, 0u);
                EXPECT_EQ(c, counts(2, 2, 2, 2, 2, 2));
                break;
            }
            if (HasFailure()) break;
        }
    }
    setMessageBoxPresenter(std::move(previous));
}

// A decode ahead that throws (memory exhausted while it makes a notice's text) is decoded in order
// instead: the parse neither waits for it for ever nor loses it, and gives what a parse that
// decodes in order gives. Here each image names a code past the table after 200,000 indices, long
// enough for the workers to take it, and they cannot have the memory of that notice's caption.
TEST(ParseWithoutMemory, ADecodeAheadThatThrowsIsDecodedInOrder) {
    constexpr std::string_view CAPTION = "gifDecompressor - error - no string at:";
    CodeStream codes(8);
    for (int run = 0; run < 800; ++run) {
        codes.clear();
        for (uint64_t index = 0; index < 250; ++index) codes.code(index);
    }
    const std::vector<uint8_t> data = codes.clear().codes({1, 300, 300}).finish();
    GifWriter gif = plainGif();
    for (unsigned k = 0; k < 16; ++k)
        gif.imageDescriptor(0, 0, 800, 250).minimumCodeSize(8).subBlocks(data);
    const std::vector<uint8_t> bytes = gif.trailer().bytes();
    gifReader inOrder;
    inOrder.concurrentDecodeFrom = UINT64_MAX;
    const ParseOutcome expected = parse(inOrder, bytes);
    ASSERT_EQ(expected.messages.size(), 32u);
    ASSERT_EQ(expected.messages[0].caption, CAPTION);
    gifReader ahead;
    ahead.concurrentDecodeFrom = 0;
    ParseOutcome outcome;
    {
        const auto allocations = FailingAllocations::onOtherThreadsOfSize(CAPTION.size() + 1);
        outcome = parse(ahead, bytes);
    }
    EXPECT_EQ(outcome.result, expected.result);
    EXPECT_EQ(outcome.messages, expected.messages);
    EXPECT_EQ(ahead.decodedSizes, inOrder.decodedSizes);
}

}  // namespace
