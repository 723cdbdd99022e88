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

enum class ImageFormat { kIlbm, kBitmap, kPng, kPbm, kAcbm };

constexpr uint32 kIlbmType = kIlbmId;
constexpr uint32 kBitmapType = B_TRANSLATOR_BITMAP;
constexpr uint32 kPngType = FourCharCode("PNG ");
constexpr uint32 kPbmType = kPbmId;
constexpr uint32 kAcbmType = kAcbmId;

struct ImageFormatFacts {
    ImageFormat format;
    const char* name;          // "Amiga IFF ILBM"
    const char* withArticle;   // "an ILBM", as messages name an input or output
    const char* toName;        // what --to takes; it takes each extension too
    // Lower-case, without the dot; the first is what the batch runner gives
    // outputs.
    std::array<std::string_view, 3> extensions;
    uint32 type;
};

// IFF PBM claims neither .lbm, which names an ILBM as it always has, nor
// .pbm, which is netpbm's bitmap: its own is .ipbm. No add-on writes ACBM;
// it is named so that --to acbm gets that answer.
inline constexpr std::array<ImageFormatFacts, 5> kImageFormats = { {
    { ImageFormat::kPng, "PNG", "a PNG", "png", { "png" }, kPngType },
    { ImageFormat::kIlbm, "Amiga IFF ILBM", "an ILBM", "ilbm", { "iff", "ilbm", "lbm" },
        kIlbmType },
    { ImageFormat::kPbm, "IFF PBM", "a PBM", "pbm", { "ipbm" }, kPbmType },
    { ImageFormat::kAcbm, "Amiga IFF ACBM", "an ACBM", "acbm", { "acbm" }, kAcbmType },
    { ImageFormat::kBitmap, "Be bitmap", "a Be bitmap", "bits", { "bits" }, kBitmapType },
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

const ImageFormatFacts& FactsOfFormat(ImageFormat format);

const char* ImageFormatName(ImageFormat format);   // "Amiga IFF ILBM", "Be bitmap", "PNG"
const char* FormatWithArticle(ImageFormat format); // "an ILBM", "a Be bitmap", "a PNG"
uint32 TypeOfFormat(ImageFormat format);

// The format that --to names: its --to name or one of its extensions.
std::optional<ImageFormat> ParseFormat(std::string_view text);

// The format that a path's extension names (.png; .iff, .ilbm, .lbm; .bits),
// in any letter case.
std::optional<ImageFormat> FormatFromExtension(const std::string& path);

// The extension, with its dot, that the batch runner gives outputs of
// `format`.
std::string ExtensionOfFormat(ImageFormat format);
