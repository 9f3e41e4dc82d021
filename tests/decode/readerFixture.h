// What the parser tests share: running a parse on an exact-size copy of the bytes (so that a
// read past the end is caught by the sanitizers), the counts of the ten per-frame arrays, and
// small images whose rasters are easy to check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "decode/gifReader.h"
#include "encode/gifWriter.h"
#include "tests/support/messageRecorder.h"

struct ArrayCounts {
    size_t rawGraphicControls = 0;
    size_t graphicControls = 0;
    size_t rawImageDescriptors = 0;
    size_t imageDescriptors = 0;
    size_t localColorTables = 0;
    size_t lzwMinimumCodeSizes = 0;
    size_t compressedData = 0;
    size_t compressedSizes = 0;
    size_t decodedRasters = 0;
    size_t decodedSizes = 0;
    bool operator==(const ArrayCounts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ArrayCounts& counts);

// A load failure as its reason's text, for GoogleTest's messages.
void PrintTo(const LoadFailure& failure, std::ostream* out);

ArrayCounts countsOf(const gifPartDefenitions& model);
// Counts for arrays that stay paired: graphic controls, descriptors (raw and decoded), local
// tables, code sizes, data (with sizes) and rasters (with sizes).
ArrayCounts counts(size_t graphicControls, size_t descriptors, size_t localTables, size_t codeSizes,
                   size_t data, size_t rasters);

struct ParseOutcome {
    int32_t result = -1;
    std::vector<RecordedMessage> messages;
};
ParseOutcome parse(gifReader& reader, const std::vector<uint8_t>& bytes);

// A 4 × 2 image of indices below 4, distinct for each `seed`, and the same image encoded with a
// minimum code size of 2.
std::vector<uint8_t> smallPixels(unsigned seed);
GifWriter& addSmallImage(GifWriter& gif, unsigned seed, uint8_t packed = 0);

// Whether decoded raster `index` is exactly `pixels`.
testing::AssertionResult rasterIs(const gifPartDefenitions& model, size_t index,
                                  const std::vector<uint8_t>& pixels);

// Header and a screen of 4 × 2 without a global table.
GifWriter plainGif();
