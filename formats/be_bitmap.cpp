/*
 * Moves bitmap headers between stream bytes and host order, and judges them. Decoding copies the
 * bytes into the struct and then swaps in place; encoding swaps a copy and then writes it out.
 * Validation reads host-order fields, so a header from a stream must be decoded first.
 */
#include "be_bitmap.h"

#include "ByteOrder.h"

#include <cstring>

namespace {

// The header converts field by field, the four bounds as one rectangle.
// Swapping is its own inverse, so one routine serves both directions.
void SwapHeaderFields(TranslatorBitmap& header)
{
    swap_data(B_UINT32_TYPE, &header.magic, sizeof(header.magic), B_SWAP_BENDIAN_TO_HOST);
    swap_data(B_RECT_TYPE, &header.bounds, sizeof(header.bounds), B_SWAP_BENDIAN_TO_HOST);
    swap_data(B_UINT32_TYPE, &header.rowBytes, sizeof(header.rowBytes), B_SWAP_BENDIAN_TO_HOST);
    swap_data(B_UINT32_TYPE, &header.colors, sizeof(header.colors), B_SWAP_BENDIAN_TO_HOST);
    swap_data(B_UINT32_TYPE, &header.dataSize, sizeof(header.dataSize), B_SWAP_BENDIAN_TO_HOST);
}

bool IsKnownColorSpace(color_space colors)
{
    return colors == B_GRAY1 || colors == B_CMAP8 || colors == B_RGB32;
}

} // namespace

TranslatorBitmap DecodeBitmapHeader(const unsigned char (&bytes)[kBitmapHeaderBytes])
{
    TranslatorBitmap header;
    // The raw copy relies on the struct having the stream's field order and size, without padding.
    std::memcpy(&header, bytes, sizeof(header));
    SwapHeaderFields(header);
    return header;
}

void EncodeBitmapHeader(const TranslatorBitmap& header, unsigned char (&bytes)[kBitmapHeaderBytes])
{
    TranslatorBitmap swapped = header;
    SwapHeaderFields(swapped);
    std::memcpy(bytes, &swapped, sizeof(swapped));
}

bool IsValidBitmapHeader(const TranslatorBitmap& header, SizeEquation equation)
{
    if (header.magic != B_TRANSLATOR_BITMAP)
        return false;
    const BRect& bounds = header.bounds;
    // Negated so that a NaN bound, for which every ordered comparison is false, is refused; `right
    // < left` would let it through.
    if (!(bounds.right >= bounds.left) || !(bounds.bottom >= bounds.top))
        return false;
    if (!IsKnownColorSpace(header.colors))
        return false;
    // Widened before the arithmetic, so the product can't wrap at 32 bits. Bounds 0 to 9 with
    // rowBytes 4 imply 40 in either form.
    const double top = bounds.top;
    const double bottom = bounds.bottom;
    const double rowBytes = header.rowBytes;
    const double impliedSize = equation == SizeEquation::kRowsTimesRowBytes
        ? (bottom - top + 1.0) * rowBytes
        : rowBytes * (bottom - top) + rowBytes;
    return impliedSize == double(header.dataSize);
}
