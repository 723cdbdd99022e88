// The PNG facts that the host needs without libpng: the signature test and
// the colour type names.
#include "png_codec.h"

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
    case PNG_COLOR_TYPE_GRAY:
        return "grey";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return "grey with alpha";
    case PNG_COLOR_TYPE_PALETTE:
        return "palette";
    case PNG_COLOR_TYPE_RGB:
        return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return "RGB with alpha";
    }
    return "unknown colour type";
}
