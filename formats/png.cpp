/*
 * Recognises a PNG file by its first bytes and supplies the fixed wording for colour types and
 * refused files, all without calling libpng.
 */
#include "png.h"

#include <cstring>

bool HasPngSignature(std::span<const uint8> bytes)
{
    // The size is tested first so that memcmp cannot read past the end of a short or empty span.
    return bytes.size() >= kPngSignatureBytes
        && std::memcmp(bytes.data(), kPngSignature, kPngSignatureBytes) == 0;
}

const char* PngColorTypeName(int colorType)
{
    switch (colorType) {
    case kPngColorTypeGray:
        return "grey";
    case kPngColorTypeGrayAlpha:
        return "grey with alpha";
    case kPngColorTypePalette:
        return "palette";
    case kPngColorTypeRgb:
        return "RGB";
    case kPngColorTypeRgbAlpha:
        return "RGB with alpha";
    }
    return "unknown colour type";
}

std::string UnreadablePngMessage(std::string_view reason)
{
    std::string message = "libpng cannot read this PNG (";
    message += reason;
    message += "); export it again";
    return message;
}
