// What a program needs to know of PNG files without libpng: the signature
// and the facts of the IHDR chunk, with the colour types by their numbers
// in the file, and the one line that says libpng refused a file.
#pragma once

#include "SupportDefs.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

constexpr int kPngColorTypeGray = 0;
constexpr int kPngColorTypeRgb = 2;
constexpr int kPngColorTypePalette = 3;
constexpr int kPngColorTypeGrayAlpha = 4;
constexpr int kPngColorTypeRgbAlpha = 6;

// The facts of a PNG's IHDR chunk.
struct PngHeader {
    uint32 width = 0;
    uint32 height = 0;
    int bitDepth = 0;
    int colorType = 0; // kPngColorType*
    bool interlaced = false;
    // The pHYs chunk's pixels a unit across and down; 0 without one.
    uint32 pixelsPerUnitX = 0;
    uint32 pixelsPerUnitY = 0;
};

constexpr size_t kPngSignatureBytes = 8;
// The first bytes of every PNG file: a byte with the top bit set, the name,
// and a CR LF, a DOS end of file and an LF that transfers in text mode
// would change.
inline constexpr uint8 kPngSignature[kPngSignatureBytes]
    = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

// True when `bytes` start with the PNG signature.
bool HasPngSignature(std::span<const uint8> bytes);

// A name for a PNG colour type, such as "RGB with alpha".
const char* PngColorTypeName(int colorType);

// What a user reads when libpng refuses a file, around libpng's `reason`.
std::string UnreadablePngMessage(std::string_view reason);
