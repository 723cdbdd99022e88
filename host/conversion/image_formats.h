// The image formats that the host converts between, and everything it knows
// of each: what it is called, its file extensions, its --to name, how a
// message names it, and its type code. One table holds it all; every lookup
// below reads that table.
#pragma once

#include "formats/ilbm.h"
#include "formats/pbm.h"

#include "TranslationDefs.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class ImageFormat { kIlbm, kBitmap, kPng, kPbm, kAcbm, kJpeg, kGif, kWebp, kPnm, kPam };

constexpr uint32 kIlbmType = kIlbmId;
constexpr uint32 kBitmapType = B_TRANSLATOR_BITMAP;
constexpr uint32 kPngType = FourCharCode("PNG ");
constexpr uint32 kPbmType = kPbmId;
constexpr uint32 kAcbmType = kAcbmId;
constexpr uint32 kJpegType = FourCharCode("JPEG");
constexpr uint32 kGifType = FourCharCode("GIF ");
constexpr uint32 kWebpType = FourCharCode("WEBP");
constexpr uint32 kPnmType = FourCharCode("PPM ");
constexpr uint32 kPamType = FourCharCode("PAM ");

struct ImageFormatFacts {
    ImageFormat format;
    const char* name;          // "Amiga IFF ILBM"
    const char* withArticle;   // "an ILBM", as messages name an input or output
    const char* toName;        // what --to takes; it takes each extension too
    // Lower-case, without the dot; the first is what the batch runner gives
    // outputs.
    std::array<std::string_view, 4> extensions;
    uint32 type;
    // Tarnwick writes it; the others are read only.
    bool written;
};

// IFF PBM claims neither .lbm, which names an ILBM as it always has, nor
// .pbm, which is netpbm's bitmap: its own is .ipbm. No add-on writes ACBM;
// it is named so that --to acbm gets that answer (from the conversion, so
// it counts as written here).
inline constexpr std::array<ImageFormatFacts, 10> kImageFormats = { {
    { ImageFormat::kPng, "PNG", "a PNG", "png", { "png" }, kPngType, true },
    { ImageFormat::kIlbm, "Amiga IFF ILBM", "an ILBM", "ilbm", { "iff", "ilbm", "lbm" },
        kIlbmType, true },
    { ImageFormat::kPbm, "IFF PBM", "a PBM", "pbm", { "ipbm" }, kPbmType, true },
    { ImageFormat::kAcbm, "Amiga IFF ACBM", "an ACBM", "acbm", { "acbm" }, kAcbmType, true },
    { ImageFormat::kBitmap, "Be bitmap", "a Be bitmap", "bits", { "bits" }, kBitmapType, true },
    // netpbm's PBM, PGM and PPM are read alike; written, they are 8-bit PPM.
    // --to pbm is IFF PBM's, which comes first; .pbm is netpbm's.
    { ImageFormat::kPnm, "netpbm PNM", "a netpbm PBM, PGM or PPM", "ppm",
        { "ppm", "pgm", "pbm", "pnm" }, kPnmType, true },
    // Written with alpha, 8-bit RGB_ALPHA.
    { ImageFormat::kPam, "netpbm PAM", "a netpbm PAM", "pam", { "pam" }, kPamType, true },
    { ImageFormat::kJpeg, "JPEG", "a JPEG", "jpeg", { "jpg", "jpeg", "jpe", "jfif" }, kJpegType,
        false },
    { ImageFormat::kGif, "GIF", "a GIF", "gif", { "gif" }, kGifType, false },
    { ImageFormat::kWebp, "WebP", "a WebP", "webp", { "webp" }, kWebpType, false },
} };

// The IFF images that an add-on decodes into a Be bitmap, on which the
// conversion into a PNG, and what --opaque and --salvage ask of it, is the
// same.
constexpr bool IsIffImage(ImageFormat format)
{
    return format == ImageFormat::kIlbm || format == ImageFormat::kPbm
        || format == ImageFormat::kAcbm;
}

// The IFF images that an add-on writes from a Be bitmap.
constexpr bool IsWrittenIffImage(ImageFormat format)
{
    return format == ImageFormat::kIlbm || format == ImageFormat::kPbm;
}

// The formats of pixels that the image module reads beside PNG.
constexpr bool IsRasterFormat(ImageFormat format)
{
    return format == ImageFormat::kJpeg || format == ImageFormat::kGif
        || format == ImageFormat::kWebp || format == ImageFormat::kPnm
        || format == ImageFormat::kPam;
}

// Read as RGBA rows by the image module: PNG and the formats above.
constexpr bool IsPixelFormat(ImageFormat format)
{
    return format == ImageFormat::kPng || IsRasterFormat(format);
}

// Written by the image module: PNG and netpbm's.
constexpr bool IsModuleOutput(ImageFormat format)
{
    return format == ImageFormat::kPng || format == ImageFormat::kPnm
        || format == ImageFormat::kPam;
}

const ImageFormatFacts& FactsOfFormat(ImageFormat format);

const char* ImageFormatName(ImageFormat format);   // "Amiga IFF ILBM", "Be bitmap", "PNG"
const char* FormatWithArticle(ImageFormat format); // "an ILBM", "a Be bitmap", "a PNG"
uint32 TypeOfFormat(ImageFormat format);

// The format that --to names: its --to name or one of its extensions (of
// any format: the caller refuses those that are not written).
std::optional<ImageFormat> ParseFormat(std::string_view text);

// The format that a path's extension names (.png; .iff, .ilbm, .lbm; .bits),
// in any letter case.
std::optional<ImageFormat> FormatFromExtension(const std::string& path);

// The extension, with its dot, that the batch runner gives outputs of
// `format`.
std::string ExtensionOfFormat(ImageFormat format);
