// Feeds arbitrary bytes to the block parser and, through it, to the LZW decoder.
#include <cstddef>
#include <cstdint>

#include "decode/gifReader.h"
#include "platform/messageBox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        setMessageBoxPresenter([](std::string_view, std::string_view) {});
        return true;
    }();
    (void)quiet;
    gifReader reader;
    reader.parseStream(data, static_cast<uint32_t>(size));
    return 0;
}
