// Builds Be bitmap streams for tests: the 32-byte big-endian header and the
// pixel rows.
#pragma once

#include "TranslationDefs.h"

#include <span>
#include <vector>

// The stream bytes of `header`, followed by `pixels`.
std::vector<uint8> MakeBitmapStream(const TranslatorBitmap& header,
    const std::vector<uint8>& pixels = {});

// A header for a `width` x `height` image at the origin, with the
// given row length, and dataSize to match.
TranslatorBitmap MakeBitmapHeader(uint32 width, uint32 height, color_space colors,
    uint32 rowBytes);

// The header that opens `stream`, which holds at least its 32 bytes.
TranslatorBitmap BitmapHeaderAt(std::span<const uint8> stream);
