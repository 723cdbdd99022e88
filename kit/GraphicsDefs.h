// Colour spaces of the platform's bitmaps; only the three that Tarnwick
// reads or writes are named.
#pragma once

#include "SupportDefs.h"

enum color_space : uint32 {
    B_NO_COLOR_SPACE = 0x0000,
    B_GRAY1 = 0x0001, // 1 bit per pixel, leftmost pixel in the high bit, set = black
    B_CMAP8 = 0x0004, // 1 byte per pixel, an index into the system colour map
    B_RGB32 = 0x0008, // 4 bytes per pixel: blue, green, red, alpha
};
