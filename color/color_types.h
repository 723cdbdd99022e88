// The colour records that a conversion's options name: a colour, the
// colour space that PNG rows are mapped to, and the dithering.
#pragma once

#include "SupportDefs.h"

struct Rgb8 {
    uint8 red;
    uint8 green;
    uint8 blue;

    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

enum class ColorMode {
    kRgb,   // B_RGB32
    kCmap8, // B_CMAP8, indices into the palette
    kGray1, // B_GRAY1, set bits black
};

enum class Dithering { kNone, kFloydSteinberg };
