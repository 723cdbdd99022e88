// The body writer: the BODY data of an accepted image becomes rows of
// B_RGB32 pixels.
#pragma once

#include "DataIO.h"
#include "formats/ilbm.h"

#include <span>

// Writes the h rows of B_RGB32 pixels, 4 * w bytes each, of the BODY data
// at the source's current position to `destination`, one Write per row.
// The palette is indexed by pixel value (0 to 8 planes); `ham` selects HAM8
// decoding for 8 planes and HAM6 for any other count. Returns true when every
// row was unpacked and written in full. The source may be read up to one
// input buffer beyond the last byte decoded.
[[nodiscard]] bool WriteBitmapBody(BPositionIO* source, BPositionIO* destination,
    const BitmapHeader& header, std::span<const ColorRegister, kMaxColorRegisters> palette,
    bool ham);
