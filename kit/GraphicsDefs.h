// Colour spaces and colours of the platform's bitmaps; only the three colour
// spaces that Tarnwick reads or writes are named.
#pragma once

#include "SupportDefs.h"

enum color_space : uint32 {
    B_NO_COLOR_SPACE = 0x0000,
    B_GRAY1 = 0x0001, // 1 bit per pixel, leftmost pixel in the high bit, set = black
    B_CMAP8 = 0x0004, // 1 byte per pixel, an index into the system colour map
    B_RGB32 = 0x0008, // 4 bytes per pixel: blue, green, red, alpha
};

// One colour of a colour map; alpha 255 is opaque.
struct rgb_color {
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;
};

// A 256-entry colour map: entry i is the colour that a B_CMAP8 index byte i
// stands for.
struct color_map {
    rgb_color color_list[256];
};
