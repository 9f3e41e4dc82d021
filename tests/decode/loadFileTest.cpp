// Loading from disk, and emptying the model for the next load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// loadFile reads the whole file and parses it; it shows nothing itself and leaves no file state.
struct LoadCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
    int32_t result;
    size_t rasters;
    FileReadFunction read = countingRead;
    uint64_t mostBytesRead = UINT64_MAX;
    size_t failingFrom = SIZE_MAX;  // allocations of at least this many bytes fail
};

void write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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

std::vector<LoadCase> loadCases() {
    return {
        {"a missing file", [](const auto& folder) { return folder / "missing.gif"; }, 0, 0},
        {"a directory",
         [](const auto& folder) {
             std::filesystem::create_directory(folder / "directory.gif");
             return folder / "directory.gif";
         },
         0, 0},
        {"an empty file",
         [](const auto& folder) {
             write(folder / "empty.gif", {});
             return folder / "empty.gif";
         },
         0, 0},
        {"a refused stream",
         [](const auto& folder) {
             GifWriter gif;
             gif.header("GIF87a").screen(4, 2);
             addSmallImage(gif, 1).trailer();
             write(folder / "old.gif", gif.bytes());
             return folder / "old.gif";
         },
         0, 0, countingRead, 6},
        {"a valid file",
         [](const auto& folder) {
             write(folder / "valid.gif", everyKindOfEntry().bytes());
             return folder / "valid.gif";
         },
         1, 3},
        {"a file of the size limit", paddedTo(MAX_FILE_BYTES), 1, 3},
        {"a file one byte past the size limit", paddedTo(MAX_FILE_BYTES + 1), 0, 0, countingRead,
         0},
        {"a file of 4 GiB and its stream",
         paddedTo((uint64_t{1} << 32) + everyKindOfEntry().size()), 0, 0, countingRead, 0},
        {"a file that yields fewer bytes than its size", paddedTo(2 * everyKindOfEntry().size()), 0,
         0, shortRead},
        {"a file read in pieces that yields fewer bytes than its size",
         paddedTo(4 * gifReader::CONCURRENT_READ_FROM), 0, 0, shortRead},
        {"a file whose buffer cannot be had", paddedTo(1 << 20), 0, 0, countingRead, 6, 1 << 20},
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
    const std::filesystem::path file = load.make(folder_);
    gifReader reader;
    MessageRecorder recorder;
    bytesRead = 0;
    const FileReadFunction previous = setFileReadFunction(load.read);
    {
        const auto allocations = FailingAllocations::ofAtLeast(load.failingFrom);
        EXPECT_EQ(reader.loadFile(file), load.result);
    }
    setFileReadFunction(previous);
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
