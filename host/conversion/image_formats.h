// The image formats that the host converts between, and everything it knows
// of each: what it is called, its file extensions, its --to name, how a
// message names it, and its type code. One table holds it all; every lookup
// below reads that table.
#pragma once

#include "formats/ilbm.h"

#include "TranslationDefs.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class ImageFormat { kIlbm, kBitmap, kPng };

constexpr uint32 kIlbmType = kIlbmId;
constexpr uint32 kBitmapType = B_TRANSLATOR_BITMAP;
constexpr uint32 kPngType = FourCharCode("PNG ");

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

inline constexpr std::array<ImageFormatFacts, 3> kImageFormats = { {
    { ImageFormat::kPng, "PNG", "a PNG", "png", { "png" }, kPngType },
    { ImageFormat::kIlbm, "Amiga IFF ILBM", "an ILBM", "ilbm", { "iff", "ilbm", "lbm" },
        kIlbmType },
    { ImageFormat::kBitmap, "Be bitmap", "a Be bitmap", "bits", { "bits" }, kBitmapType },
} };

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
