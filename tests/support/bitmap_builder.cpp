/*
 * Converts between bitmap header records and stream bytes, leaving the byte layout to the header
 * encoder and decoder.
 */
#include "bitmap_builder.h"

#include "formats/be_bitmap.h"

#include <cassert>
#include <cstring>

std::vector<uint8> MakeBitmapStream(const TranslatorBitmap& header, const std::vector<uint8>& pixels)
{
    unsigned char bytes[kBitmapHeaderBytes];
    EncodeBitmapHeader(header, bytes);
    std::vector<uint8> stream(sizeof(bytes) + pixels.size());
    std::memcpy(stream.data(), bytes, sizeof(bytes));
    if (!pixels.empty())
        std::memcpy(stream.data() + sizeof(bytes), pixels.data(), pixels.size());
    return stream;
}

TranslatorBitmap MakeBitmapHeader(uint32 width, uint32 height, color_space colors, uint32 rowBytes)
{
    // The rectangle's edges are inclusive, so a width of 100 gives a right edge of 99. The data
    // size is a 32-bit product, so rowBytes * height must stay below 2^32.
    return TranslatorBitmap {
        B_TRANSLATOR_BITMAP,
        BRect(0.0f, 0.0f, float(width) - 1.0f, float(height) - 1.0f),
        rowBytes,
        colors,
        rowBytes * height,
    };
}

TranslatorBitmap BitmapHeaderAt(std::span<const uint8> stream)
{
    assert(stream.size() >= kBitmapHeaderBytes);
    unsigned char bytes[kBitmapHeaderBytes];
    std::memcpy(bytes, stream.data(), sizeof(bytes));
    return DecodeBitmapHeader(bytes);
}
