// Feeds arbitrary bytes to the block parser and, through it, to the LZW decoder, with the notices
// recorded as the tests record them (every notice is made, stored and dropped per input). A parse
// whose rasters pass the decode limits stops the run.
#include <cstddef>
#include <cstdint>

#include "decode/gifReader.h"
#include "tests/support/messageRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MessageRecorder notices;
    gifReader reader;
    reader.parseStream(data, static_cast<uint32_t>(size));
    // What the parser hands the displayer must hold together.
    if (reader.decodedRasters.size() != reader.decodedSizes.size()) __builtin_trap();
    uint64_t decoded = 0;
    for (size_t i = 0; i < reader.decodedSizes.size(); ++i) {
        if (reader.decodedSizes[i] > reader.decodedRasters[i].size()) __builtin_trap();
        if (reader.decodedSizes[i] > gifReader::MAX_RASTER_BYTES) __builtin_trap();
        decoded += reader.decodedSizes[i];
    }
    // And the decode limits held.
    if (decoded > gifReader::MAX_DECODED_BYTES) __builtin_trap();
    return 0;
}
