// Where the player shows its three images, first to third: each image's top-left on the window
// and the scale it is shown at. The later ones lie over the earlier where they overlap.
#pragma once

#include <array>
#include <cstdint>

struct ImagePlace {
    int32_t originX;
    int32_t originY;
    int32_t scale;
};

inline constexpr std::array<ImagePlace, 3> IMAGE_PLACES = {
    {{50, 100, 1}, {150, 200, 1}, {300, 100, 2}}};
