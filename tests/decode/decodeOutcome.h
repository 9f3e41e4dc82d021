// Runs one decode on the production decoder or on the reference model and keeps everything a
// caller can observe of it, so the two can be compared field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode/gifDecompressor.h"
#include "tests/decode/referenceDecoder.h"
#include "tests/support/messageRecorder.h"

struct DecodeOutcome {
    int32_t result = -1;
    std::vector<uint8_t> buffer;  // the whole buffer handed over, not only the raster
    uint32_t rasterSize = 0;
    uint32_t capacityAfter = 0;
    std::vector<RecordedMessage> messages;
};

DecodeOutcome decodeWith(gifDecompressor& decoder, uint16_t minimumCodeSize,
                         const std::vector<uint8_t>& data);
DecodeOutcome decodeWith(ReferenceDecoder& decoder, uint16_t minimumCodeSize,
                         const std::vector<uint8_t>& data);

// Adds a failure for every observable difference between the two decodes.
void expectSameDecode(const DecodeOutcome& production, const DecodeOutcome& reference);
