/*
 * Runs a decode on either decoder and captures its result, buffer, sizes and messages in a
 * DecodeOutcome, so that expectSameDecode can compare the two sides. The decodeWith overloads
 * differ only in how the buffer reaches the outcome.
 */
#include "tests/decode/decodeOutcome.h"

#include <algorithm>

DecodeOutcome decodeWith(gifDecompressor& decoder, uint16_t minimumCodeSize,
                         const std::vector<uint8_t>& data) {
    DecodeOutcome outcome;
    // Constructed before the decode, since the messages are read from it afterwards.
    MessageRecorder recorder;
    ByteBuffer raster;
    outcome.result =
        decoder.decompress(minimumCodeSize, data.data(), static_cast<uint32_t>(data.size()), raster,
                           outcome.rasterSize);
    // Copies the full buffer rather than rasterSize bytes, so stray bytes past the raster also
    // count as differences. Without a raster the outcome's buffer stays empty.
    if (raster) outcome.buffer.assign(raster.data(), raster.data() + raster.size());
    outcome.capacityAfter = decoder.outputCapacity;
    outcome.messages = recorder.messages;
    return outcome;
}

DecodeOutcome decodeWith(ReferenceDecoder& decoder, uint16_t minimumCodeSize,
                         const std::vector<uint8_t>& data) {
    DecodeOutcome outcome;
    MessageRecorder recorder;
    outcome.result =
        decoder.decompress(minimumCodeSize, data.data(), static_cast<uint32_t>(data.size()),
                           outcome.buffer, outcome.rasterSize);
    outcome.capacityAfter = decoder.outputCapacity;
    outcome.messages = recorder.messages;
    return outcome;
}

void expectSameDecode(const DecodeOutcome& production, const DecodeOutcome& reference) {
    EXPECT_EQ(production.result, reference.result);
    EXPECT_EQ(production.rasterSize, reference.rasterSize);
    EXPECT_EQ(production.buffer.size(), reference.buffer.size())
        << "size of the buffer handed over";
    EXPECT_EQ(production.capacityAfter, reference.capacityAfter);
    // Given both end iterators, mismatch stops at the shorter buffer.
    const auto [differs, _] = std::mismatch(production.buffer.begin(), production.buffer.end(),
                                            reference.buffer.begin(), reference.buffer.end());
    // Unequal sizes have already failed above; skipping them here keeps the index within both
    // buffers. Only the first differing byte is printed, not whole buffers.
    if (differs != production.buffer.end() && production.buffer.size() == reference.buffer.size()) {
        const auto at = differs - production.buffer.begin();
        ADD_FAILURE() << "buffers differ first at byte " << at << ": "
                      << int(production.buffer[size_t(at)]) << " against "
                      << int(reference.buffer[size_t(at)]);
    }
    EXPECT_EQ(production.messages, reference.messages);
}
