#include "png.h"

#include <cstring>

namespace {

constexpr uint8 kPngSignature[kPngSignatureBytes] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

} // namespace

bool HasPngSignature(std::span<const uint8> bytes)
{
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
