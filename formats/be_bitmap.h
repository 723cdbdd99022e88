// The Be bitmap stream ("bits"): a 32-byte header followed at once by the
// pixel rows. Every header field is big-endian on the stream:
//
//   offset  size  field
//        0     4  magic      "bits" (0x62697473)
//        4    16  bounds     left, top, right, bottom: IEEE single floats,
//                            inclusive, so the image is right - left + 1
//                            pixels wide and bottom - top + 1 rows high
//       20     4  rowBytes   bytes from the start of one row to the next
//       24     4  colors     B_GRAY1 (1), B_CMAP8 (4) or B_RGB32 (8)
//       28     4  dataSize   pixel bytes after the header
//
// The pixel data is (bottom - top + 1) rows of rowBytes bytes, top row
// first, each row starting with its leftmost pixel. B_GRAY1 holds 8 pixels a
// byte, high bit leftmost, set bit black; B_CMAP8 one system colour map index
// a pixel; B_RGB32 blue, green, red, alpha.
#pragma once

#include "TranslationDefs.h"

#include <cstddef>

constexpr size_t kBitmapHeaderBytes = 32;

// The size equation compares the pixel data that the bounds and rowBytes
// imply with dataSize, in double precision. Identify (and the host's reader
// of Be bitmaps) evaluate the first form, the ILBM writer the second; they
// agree in exact arithmetic but can round differently at extreme float
// bounds, so each caller names its form: a caller that took the other one
// would accept or refuse some of those headers differently.
enum class SizeEquation {
    kRowsTimesRowBytes,        // (bottom - top + 1) * rowBytes
    kRowBytesTimesSpanPlusRow, // rowBytes * (bottom - top) + rowBytes
};

// The bytes at the start of a row that hold its `width` pixels; 0 for a
// colour space that is not one of the three.
constexpr uint32 PixelBytesPerRow(color_space colors, uint32 width)
{
    switch (colors) {
    case B_GRAY1:
        return (width + 7) / 8;
    case B_CMAP8:
        return width;
    case B_RGB32:
        return 4 * width;
    default:
        return 0;
    }
}

// Converts the 32 stream bytes of a header to host order.
TranslatorBitmap DecodeBitmapHeader(const unsigned char (&bytes)[kBitmapHeaderBytes]);

// Converts a host-order header to its 32 stream bytes.
void EncodeBitmapHeader(const TranslatorBitmap& header, unsigned char (&bytes)[kBitmapHeaderBytes]);

// The one validity rule for headers: magic "bits", right >= left and
// bottom >= top as floats (a NaN fails), a known colour space, and the size
// equation exactly equal to dataSize. Nothing else is compared: the origin
// may be anywhere, and rowBytes is not related to the width.
[[nodiscard]] bool IsValidBitmapHeader(const TranslatorBitmap& header, SizeEquation equation);
