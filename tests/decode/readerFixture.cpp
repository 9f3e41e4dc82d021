/*
 * Builds small GIF streams, runs the reader over them and checks what it left in its model. A test
 * starts from the plain stream, appends seeded images, parses the bytes, then compares the model's
 * array lengths and rasters with what it expects. The seeded pixels serve both as encoder input
 * and as the expected raster.
 */
#include "tests/decode/readerFixture.h"

#include <algorithm>
#include <memory>

std::ostream& operator<<(std::ostream& out, const ArrayCounts& c) {
    return out << "{graphic controls " << c.rawGraphicControls << "/" << c.graphicControls
               << ", descriptors " << c.rawImageDescriptors << "/" << c.imageDescriptors
               << ", local tables " << c.localColorTables << ", code sizes "
               << c.lzwMinimumCodeSizes << ", data " << c.compressedData << "/" << c.compressedSizes
               << ", rasters " << c.decodedRasters << "/" << c.decodedSizes << "}";
}

void PrintTo(const LoadFailure& failure, std::ostream* out) {
    *out << (failure.reason == LoadFailure::Reason::None ? "no failure"
                                                         : describeLoadFailure(failure));
}

ArrayCounts countsOf(const gifPartDefenitions& model) {
    // Filled by position and all of type size_t, so this order must follow the struct's fields: a
    // swap would still compile.
    return {model.rawGraphicControls.size(),  model.graphicControls.size(),
            model.rawImageDescriptors.size(), model.imageDescriptors.size(),
            model.localColorTables.size(),    model.lzwMinimumCodeSizes.size(),
            model.compressedData.size(),      model.compressedSizes.size(),
            model.decodedRasters.size(),      model.decodedSizes.size()};
}

ArrayCounts counts(size_t graphicControls, size_t descriptors, size_t localTables, size_t codeSizes,
                   size_t data, size_t rasters) {
    // For example, counts(1, 2, 0, 2, 2, 2) expands to 1, 1, 2, 2, 0, 2, 2, 2, 2, 2.
    return {graphicControls, graphicControls, descriptors, descriptors,
            localTables,     codeSizes,       data,        data,
            rasters,         rasters};
}

ParseOutcome parse(gifReader& reader, const std::vector<uint8_t>& bytes) {
    const auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    ParseOutcome outcome;
    // Must exist before the parse to catch its messages.
    MessageRecorder recorder;
    outcome.result = reader.parseStream(copy.get(), static_cast<uint32_t>(bytes.size()));
    outcome.messages = recorder.messages;
    return outcome;
}

std::vector<uint8_t> smallPixels(unsigned seed) {
    std::vector<uint8_t> pixels(8);
    // Only seed modulo 4 matters: seed 1 gives 3, 0, 1, 2 twice over, and seed 4 repeats seed 0.
    // The step is odd, so every four pixels use all four indices.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((seed * 3 + i * (seed | 1)) % 4);
    return pixels;
}

GifWriter& addSmallImage(GifWriter& gif, unsigned seed, uint8_t packed) {
    gif.imageDescriptor(0, 0, 4, 2, packed);
    return gif.imageData(smallPixels(seed), 2);
}

testing::AssertionResult rasterIs(const gifPartDefenitions& model, size_t index,
                                  const std::vector<uint8_t>& pixels) {
    if (index >= model.decodedRasters.size()) {
        return testing::AssertionFailure() << "no raster " << index;
    }
    // Checked before the comparison below, which reads pixels.size() bytes from the raster.
    // Indexing here relies on sizes and rasters staying paired.
    if (model.decodedSizes[index] != pixels.size()) {
        return testing::AssertionFailure()
               << "raster " << index << " holds " << model.decodedSizes[index] << " bytes";
    }
    if (!std::equal(pixels.begin(), pixels.end(), model.decodedRasters[index].data())) {
        return testing::AssertionFailure() << "raster " << index << " differs";
    }
    return testing::AssertionSuccess();
}

GifWriter plainGif() {
    GifWriter gif;
    gif.header().screen(4, 2);
    return gif;
}
