/*
 * Tells four image families apart by their leading bytes and turns enum values into English names.
 * Each signature test checks the length before it reads, so a short or empty head simply matches
 * nothing. The names are string literals, which callers may keep and must not free.
 */
#include "raster.h"

#include <cstring>

std::optional<RasterKind> RasterKindOfSignature(std::span<const uint8> head)
{
    // JPEG: a start-of-image marker followed by another marker.
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return RasterKind::kJpeg;
    if (head.size() >= 6
        && (std::memcmp(head.data(), "GIF87a", 6) == 0
            || std::memcmp(head.data(), "GIF89a", 6) == 0))
        return RasterKind::kGif;
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are skipped.
    // "RIFF" alone is not enough, since WAV and AVI files start with it too.
    if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0
        && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
        return RasterKind::kWebp;
    // netpbm: "P1" to "P7" and the whitespace after the magic number.
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7'
        && (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r'
            || head[2] == '\v' || head[2] == '\f'))
        return RasterKind::kNetpbm;
    return std::nullopt;
}

const char* RasterKindName(RasterKind kind)
{
    switch (kind) {
    case RasterKind::kJpeg:
        return "JPEG";
    case RasterKind::kGif:
        return "GIF";
    case RasterKind::kWebp:
        return "WebP";
    case RasterKind::kNetpbm:
        return "netpbm";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "image";
}

const char* RasterColorsName(RasterColors colors)
{
    switch (colors) {
    case RasterColors::kBlackAndWhite:
        return "black and white";
    case RasterColors::kGray:
        return "greyscale";
    case RasterColors::kGrayAlpha:
        return "greyscale with alpha";
    case RasterColors::kRgb:
        return "RGB";
    case RasterColors::kRgbAlpha:
        return "RGB with alpha";
    case RasterColors::kPalette:
        return "palette";
    case RasterColors::kPaletteAlpha:
        return "palette with a transparent colour";
    case RasterColors::kYCbCr:
        return "YCbCr (shown as RGB)";
    case RasterColors::kCmyk:
        return "CMYK (converted to RGB)";
    case RasterColors::kYcck:
        return "YCCK (converted to RGB)";
    }
    return "unknown colours";
}
