/*
 * Turns the reason a load failed into the short text shown to the user, taking size limits from
 * the shared constants so that message and limit agree.
 */
#include "decode/loadFailure.h"

#include <system_error>

#include "platform/limits.h"

std::string describeLoadFailure(const LoadFailure& failure) {
    using enum LoadFailure::Reason;
    switch (failure.reason) {
        case None:
            return {};
        case System:
            // The generic category reads `error` as an errno value, so a system's own native code
            // must not be stored there.
            return std::generic_category().message(failure.error);
        case NotARegularFile:
            return "Not a regular file";
        case TooLarge:
            // The shift turns bytes into whole MiB, rounding down: 5767168 bytes (5.5 MiB) would
            // read as 5.
            return "Larger than " + std::to_string(MAX_FILE_BYTES >> 20) +
                   " MiB, the most a file may hold";
        case Empty:
            return "Empty file";
        case NotAGif:
            return "Not a GIF file";
        case UnknownVersion:
            return "Not a GIF version that can be read (87a or 89a)";
        case Gif87a:
            return "A GIF87a file, which plays with --as-stored";
        case CutShort:
            return "Cut short";
        case Damaged:
            return "Damaged past reading";
        case NoImage:
            return "Holds no image";
        case TooMuchToDecode:
            return "An image larger than a decode may take (" +
                   std::to_string(MAX_RASTER_BYTES >> 20) + " MiB)";
    }
    // Reached only by a value outside the enumerators; without a default label, a compiler can
    // warn when a new reason has no case.
    return {};
}
