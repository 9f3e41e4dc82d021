// A slow, literal model of the LZW decoder, kept only to check the production one against it:
// every table entry holds its whole string, the output buffer grows to exactly the size needed
// (copying the whole old buffer each time), and every failure raises the same notice. It shares
// no code with gifDecompressor beyond the raster limit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decode/gifDecompressor.h"

class ReferenceDecoder {
public:
    ReferenceDecoder();

    // Same contract as gifDecompressor::decompress; `raster` receives the whole output buffer
    // (outputCapacity bytes), `rasterSize` the length of the raster in it.
    int32_t decompress(uint16_t minimumCodeSize, const uint8_t* data, uint32_t dataSize,
                       std::vector<uint8_t>& raster, uint32_t& rasterSize);

    uint32_t outputCapacity = gifDecompressor::INITIAL_OUTPUT_CAPACITY;

private:
    void reset();
    void initStringTable(uint16_t rootCount);
    uint16_t readCode(const uint8_t* data, uint32_t dataSize);
    int32_t ensureOutputCapacity(uint64_t needed);
    bool appendToOutput(const std::vector<uint8_t>& string);
    void applyWidthRule();

    int16_t clearCode = 0;
    int16_t endCode = 0;
    std::vector<std::vector<uint8_t>> stringTable;
    std::vector<uint32_t> stringLengths;
    uint16_t codeWidth = 0;
    uint32_t bitPosition = 0;
    std::unique_ptr<uint8_t[]> outputBuffer;  // always outputCapacity bytes when held
    uint32_t outputLength = 0;
    uint16_t currentCode = 0;
    uint16_t previousCode = 0;
    int32_t ready = 0;
};
