// The images of pixels that the host reads beside PNG, through its image
// module: JPEG, GIF, WebP and netpbm's PBM, PGM, PPM and PAM. What a
// program knows of them without their libraries: the first bytes that
// tell them apart, and the facts of a header that identify prints.
#pragma once

#include "SupportDefs.h"

#include <optional>
#include <span>

enum class RasterKind { kJpeg, kGif, kWebp, kNetpbm };

// How an image stores its colours.
enum class RasterColors {
    kBlackAndWhite, // one bit a pixel
    kGray,
    kGrayAlpha,
    kRgb,
    kRgbAlpha,
    kPalette,       // indices into a colour table
    kPaletteAlpha,  // the same, with a transparent entry
    kYCbCr,         // JPEG's colour, shown as RGB
    kCmyk,          // JPEG's ink colours, converted to RGB
    kYcck,
};

// The facts of an image's header, as it is shown.
struct RasterHeader {
    RasterKind kind = RasterKind::kNetpbm;
    // Pixels across and down as shown: a JPEG's EXIF orientation that turns
    // it a quarter swaps its stored sides.
    uint32 width = 0;
    uint32 height = 0;
    int bitDepth = 8; // bits a sample as stored
    RasterColors colors = RasterColors::kRgb;
    // JPEG: progressive; GIF: interlaced.
    bool interlaced = false;
    // WebP: lossless (VP8L) rather than lossy (VP8).
    bool lossless = false;
    // More than one frame: only the first is read. 0 when not counted.
    bool animated = false;
    uint32 frames = 0;
    // JPEG: the EXIF orientation, 1 (as stored) to 8.
    int orientation = 1;
    // netpbm: the magic number's digit ('1' to '7'); plain (text) samples.
    char netpbmMagic = 0;
    bool plain = false;
};

// The first bytes that RasterKindOfSignature needs to tell every kind apart.
constexpr size_t kRasterSignatureBytes = 12;

// The kind whose signature `head` starts with, if any.
std::optional<RasterKind> RasterKindOfSignature(std::span<const uint8> head);

// "JPEG", "GIF", "WebP", "netpbm"
const char* RasterKindName(RasterKind kind);
// "RGB with alpha", "CMYK (converted to RGB)", ...
const char* RasterColorsName(RasterColors colors);
