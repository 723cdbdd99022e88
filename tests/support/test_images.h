// Be bitmaps with known pixels for the encoder's tests, and the colour that
// each pixel stands for.
#pragma once

#include "TranslationDefs.h"

#include <ostream>
#include <vector>

struct TestBitmap {
    TranslatorBitmap header;
    uint16 width;
    uint16 height;
    std::vector<uint8> pixels; // height rows of header.rowBytes bytes
};

// What the pixels hold.
enum class Content {
    kNoise,    // every byte random
    kRuns,     // stretches of equal pixels of random lengths, mixed with noise
    kGradient, // smooth ramps across the row, shifted per row
};

// A `width` x `height` bitmap at the origin with `rowBytes` bytes a row
// (0: the least the colour space needs). Bytes of a row past its pixels are
// filled with noise, so that a reader that takes them shows.
TestBitmap MakeTestBitmap(color_space colors, uint16 width, uint16 height, Content content,
    uint32 seed, uint32 rowBytes = 0);

// The header's and pixels' stream bytes.
std::vector<uint8> BitmapStream(const TestBitmap& bitmap);

struct RgbColor {
    uint8 red;
    uint8 green;
    uint8 blue;
    bool operator==(const RgbColor&) const = default;
};

// Prints a colour as red/green/blue, as test failures show it.
std::ostream& operator<<(std::ostream& stream, const RgbColor& color);

// The colour of pixel (x, y): B_GRAY1 white for a clear bit and black for a
// set one, B_CMAP8 through the system colour map, B_RGB32 its red, green and
// blue bytes.
RgbColor PixelColor(const TestBitmap& bitmap, uint32 x, uint32 y);
