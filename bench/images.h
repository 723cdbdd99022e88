// Photo-like test images for the benchmarks, made in code: smooth
// gradients with a little noise, so that, as in a photograph, the high bits
// of every channel change slowly (long ByteRun1 runs) and the low bits are
// random (literal runs).
#pragma once

#include "formats/ilbm.h"

#include <span>
#include <vector>

// B_RGB32 rows, 4 × width bytes each: blue, green, red, and `alpha`.
std::vector<uint8> MakePhotoRgb32(uint32 width, uint32 height, uint8 alpha);

// One colour index a pixel, below `colorCount` (2 to 256): a dithered
// diagonal gradient.
std::vector<uint8> MakePhotoIndices(uint32 width, uint32 height, uint32 colorCount);

// A palette of `colorCount` entries for MakePhotoIndices: a ramp through
// colour with odd components, so that no four-bit palette scaling applies.
std::vector<ColorRegister> MakeRampPalette(uint32 colorCount);

// B_GRAY1 rows of `rowBytes` bytes, leftmost pixel in the high bit: a
// dithered gradient.
std::vector<uint8> MakePhotoGray1(uint32 width, uint32 height, uint32 rowBytes);

// Pixel values of a HAM6 (`planes` 6) or HAM8 (`planes` 8) image that
// follows the photo of MakePhotoRgb32 channel by channel, over `basePalette`
// (16 or 64 entries), as an Amiga HAM encoder would.
std::vector<uint8> MakeHamValues(std::span<const uint8> rgb32, uint32 width, uint32 height,
    uint32 planes, std::span<const ColorRegister> basePalette);

// ILBM pixel values, bit p from plane p, as the tests' ILBM builder takes
// them: indices as they are; B_RGB32 pixels as red | green << 8 | blue << 16.
std::vector<uint32> IndicesAsPixelValues(std::span<const uint8> indices);
std::vector<uint32> Rgb32AsPixelValues(std::span<const uint8> rgb32);
