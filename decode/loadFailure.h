// Why a GIF file did not load, as the reader found it, for its caller to tell the user.
#pragma once

#include <cstdint>
#include <string>

struct LoadFailure {
    enum class Reason : uint8_t {
        None,             // it loaded
        System,           // the system refused to open or read it: `error` says why
        NotARegularFile,  // a FIFO, a socket or a device
        TooLarge,         // larger than MAX_FILE_BYTES
        Empty,
        NotAGif,          // it does not begin with the GIF signature
        UnknownVersion,   // a GIF of neither version 87a nor 89a
        Gif87a,           // refused unless it is played as stored
        CutShort,         // it ends inside its header or a block
        Damaged,          // a block that cannot be read, or image data that cannot be decoded
        NoImage,          // read whole, it holds no image
        TooMuchToDecode,  // its image passes what a decode may take, or memory ran out
    };
    Reason reason = Reason::None;
    int error = 0;  // an errno value, for System

    bool operator==(const LoadFailure&) const = default;
};

// What went wrong, in a few words that begin with a capital and end without a full stop, as the
// system's own error texts do ("No such file or directory"); empty for Reason::None.
std::string describeLoadFailure(const LoadFailure& failure);
