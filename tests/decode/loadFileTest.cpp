// Loading from disk, and emptying the model for the next load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/limits.h"
#include "platform/wholeFile.h"
#include "tests/decode/readerFixture.h"
#include "tests/support/caseName.h"
#include "tests/support/failingAllocations.h"

namespace {

// A stream that fills every array, with empty entries in the graphic control and local table
// arrays and a graphic control after the last image.
GifWriter everyKindOfEntry() {
    GifWriter gif = plainGif();
    addSmallImage(gif, 1);
    gif.graphicControl(0, 1).imageDescriptor(0, 0, 4, 2, 0x80).testColorTable(2);
    gif.imageData(smallPixels(2), 2);
    addSmallImage(gif, 3).graphicControl(0, 2).trailer();
    return gif;
}

TEST(ReleaseFrames, EmptiesAllTenArraysForTheNextParse) {
    const GifWriter gif = everyKindOfEntry();
    gifReader fresh;
    ASSERT_EQ(parse(fresh, gif.bytes()).result, 1);
    const ArrayCounts filled = countsOf(fresh);
    ASSERT_EQ(filled, counts(5, 3, 3, 3, 3, 3));

    gifReader reused;
    ASSERT_EQ(parse(reused, gif.bytes()).result, 1);
    reused.releaseFrames();
    EXPECT_EQ(countsOf(reused), ArrayCounts{});
    reused.releaseFrames();
    EXPECT_EQ(countsOf(reused), ArrayCounts{});

    // The parser appends from index 0 again, as on a new object.
    EXPECT_EQ(parse(reused, gif.bytes()).result, 1);
    EXPECT_EQ(countsOf(reused), filled);
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(rasterIs(reused, k, smallPixels(unsigned(k + 1))));
}

// The stand-ins for reading a file: every byte read is counted, and shortRead ends the file at half
// its size, as a file that shrank after its size was taken reads.
std::atomic<uint64_t> bytesRead = 0;

ssize_t countingRead(int fd, void* into, size_t count, off_t offset) {
    const ssize_t got = ::pread(fd, into, count, offset);
    if (got > 0) bytesRead += uint64_t(got);
    return got;
}

ssize_t shortRead(int fd, void* into, size_t count, off_t offset) {
    struct stat status {};
    fstat(fd, &status);
    const off_t half = status.st_size / 2;
    if (offset >= half) return 0;
    return countingRead(fd, into, std::min<size_t>(count, size_t(half - offset)), offset);
}

// loadFile reads the whole file and parses it; it shows nothing itself, leaves no file state and
// leaves the reason it failed for its caller.
struct LoadCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
    int32_t result;
    LoadFailure failure;
    size_t rasters;
    FileReadFunction read = countingRead;
    uint64_t mostBytesRead = UINT64_MAX;
    size_t failingFrom = SIZE_MAX;  // allocations of at least this many bytes fail
    bool gif87aTaken = false;
    bool deniedToUsersOnly = false;  // root reads what the permissions deny
};

void write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file of `bytes` called `name` in the case's folder.
std::function<std::filesystem::path(const std::filesystem::path&)> fileOf(
    const char* name, std::vector<uint8_t> bytes) {
    return [name, bytes = std::move(bytes)](const std::filesystem::path& folder) {
        write(folder / name, bytes);
        return folder / name;
    };
}

// A file of `size` bytes that begins with the valid stream and goes on with zeros past its
// trailer, which take no room on disk.
std::function<std::filesystem::path(const std::filesystem::path&)> paddedTo(uint64_t size) {
    return [size](const std::filesystem::path& folder) {
        const std::filesystem::path file = folder / "padded.gif";
        write(file, everyKindOfEntry().bytes());
        std::filesystem::resize_file(file, size);
        return file;
    };
}

std::vector<uint8_t> gif87a() {
    GifWriter gif;
    gif.header("GIF87a").screen(4, 2);
    addSmallImage(gif, 1).trailer();
    return gif.bytes();
}

// A valid file of one 40 x 40 image, cut at 100 bytes, inside the image's data.
std::vector<uint8_t> cutAt100Bytes() {
    std::vector<uint8_t> pixels(1600);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 2654435761u) >> 20);
    GifWriter gif = plainGif();
    gif.image(0, 0, 40, 40, pixels).trailer();
    std::vector<uint8_t> bytes = gif.bytes();
    bytes.resize(100);
    return bytes;
}

std::vector<LoadCase> loadCases() {
    using enum LoadFailure::Reason;
    constexpr uint8_t PNG_START[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    return {
        {"a missing file",
         [](const auto& folder) { return folder / "missing.gif"; },
         0,
         {System, ENOENT},
         0},
        {"a file in a missing folder",
         [](const auto& folder) { return folder / "missing" / "a.gif"; },
         0,
         {System, ENOENT},
         0},
        {"a directory",
         [](const auto& folder) {
             std::filesystem::create_directory(folder / "directory.gif");
             return folder / "directory.gif";
         },
         0,
         {System, EISDIR},
         0},
        {"a FIFO",
         [](const auto& folder) {
             mkfifo((folder / "fifo.gif").c_str(), 0600);
             return folder / "fifo.gif";
         },
         0,
         {NotARegularFile},
         0},
        {"a file without read permission",
         [](const auto& folder) {
             write(folder / "locked.gif", everyKindOfEntry().bytes());
             std::filesystem::permissions(folder / "locked.gif", std::filesystem::perms::none);
             return folder / "locked.gif";
         },
         0,
         {System, EACCES},
         0,
         countingRead,
         UINT64_MAX,
         SIZE_MAX,
         false,
         true},
        {"an empty file", fileOf("empty.gif", {}), 0, {Empty}, 0},
        {"a text file",
         fileOf("text.gif", {'t', 'e', 'x', 't', '\n', 'o', 'f', ' ', 'a'}),
         0,
         {NotAGif},
         0},
        {"a PNG file named .gif",
         fileOf("png.gif", {std::begin(PNG_START), std::end(PNG_START)}),
         0,
         {NotAGif},
         0},
        {"a file cut at 100 bytes", fileOf("cut.gif", cutAt100Bytes()), 0, {CutShort}, 0},
        {"a GIF87a file", fileOf("old.gif", gif87a()), 0, {Gif87a}, 0, countingRead, 6},
        {"a GIF87a file taken",
         fileOf("old.gif", gif87a()),
         1,
         {},
         1,
         countingRead,
         UINT64_MAX,
         SIZE_MAX,
         true},
        {"a valid file", fileOf("valid.gif", everyKindOfEntry().bytes()), 1, {}, 3},
        {"a file of the size limit", paddedTo(MAX_FILE_BYTES), 1, {}, 3},
        {"a file one byte past the size limit",
         paddedTo(MAX_FILE_BYTES + 1),
         0,
         {TooLarge},
         0,
         countingRead,
         0},
        {"a file of 4 GiB and its stream",
         paddedTo((uint64_t{1} << 32) + everyKindOfEntry().size()),
         0,
         {TooLarge},
         0,
         countingRead,
         0},
        {"a file that yields fewer bytes than its size",
         paddedTo(2 * everyKindOfEntry().size()),
         0,
         {CutShort},
         0,
         shortRead},
        {"a file read in pieces that yields fewer bytes than its size",
         paddedTo(4 * gifReader::CONCURRENT_READ_FROM),
         0,
         {CutShort},
         0,
         shortRead},
        {"a file whose head cannot be had",
         fileOf("valid.gif", everyKindOfEntry().bytes()),
         0,
         {System, ENOMEM},
         0,
         countingRead,
         0,
         6},
        {"a file whose buffer cannot be had",
         paddedTo(1 << 20),
         0,
         {System, ENOMEM},
         0,
         countingRead,
         6,
         1 << 20},
    };
}

class LoadFile : public testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override {
        folder_ = std::filesystem::path(testing::TempDir()) /
                  ("tessaview-load-" + std::to_string(getpid()) + "-" +
                   caseName(testing::TestParamInfo<LoadCase>(GetParam(), 0)));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_P(LoadFile, GivesTheParseResultAndShowsNothing) {
    const LoadCase& load = GetParam();
    if (load.deniedToUsersOnly && geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::filesystem::path file = load.make(folder_);
    gifReader reader;
    reader.gif87aTaken = load.gif87aTaken;
    MessageRecorder recorder;
    bytesRead = 0;
    const FileReadFunction previous = setFileReadFunction(load.read);
    {
        std::filesystem::path name = file;  // copied before any allocation can fail
        const auto allocations = FailingAllocations::ofAtLeast(load.failingFrom);
        EXPECT_EQ(reader.loadFile(std::move(name)), load.result);
    }
    setFileReadFunction(previous);
    EXPECT_EQ(reader.loadFailure, load.failure);
    EXPECT_LE(bytesRead, load.mostBytesRead);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(reader.decodedRasters.size(), load.rasters);
    for (size_t k = 0; k < load.rasters; ++k) {
        EXPECT_TRUE(rasterIs(reader, k, smallPixels(unsigned(k + 1))));
    }
    EXPECT_EQ(reader.fileBuffer, nullptr);
    EXPECT_EQ(reader.fileSize, 0u);
    EXPECT_EQ(reader.readPosition, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, LoadFile, testing::ValuesIn(loadCases()), caseName<LoadCase>);

}  // namespace
