// Loading from disk, and emptying the model for the next load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/decode/caseName.h"
#include "tests/decode/readerFixture.h"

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

// loadFile reads the whole file and parses it; it shows nothing itself and leaves no file state.
struct LoadCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
    int32_t result;
    size_t rasters;
};

void write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
         0, 0},
        {"a valid file",
         [](const auto& folder) {
             write(folder / "valid.gif", everyKindOfEntry().bytes());
             return folder / "valid.gif";
         },
         1, 3},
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
    EXPECT_EQ(reader.loadFile(file), load.result);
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
