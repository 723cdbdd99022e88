/*
 * Turns format values, option text and file paths into entries of kImageFormats by linear search.
 * Lookups by format rest on a compile-time check that the table is complete, while lookups by text
 * return nullopt when nothing matches.
 */
#include "image_formats.h"

#include <algorithm>
#include <cctype>

namespace {

// The list is written out by hand, so a new enum value must be added here too or its missing row
// goes unnoticed.
constexpr bool EveryFormatOnce()
{
    for (ImageFormat format : { ImageFormat::kIlbm, ImageFormat::kBitmap, ImageFormat::kPng,
             ImageFormat::kPbm, ImageFormat::kAcbm, ImageFormat::kJpeg, ImageFormat::kGif,
             ImageFormat::kWebp, ImageFormat::kPnm, ImageFormat::kPam }) {
        if (std::ranges::count(kImageFormats, format, &ImageFormatFacts::format) != 1)
            return false;
    }
    return true;
}
static_assert(EveryFormatOnce());

bool NamesFormat(const ImageFormatFacts& facts, std::string_view lowerCase)
{
    // Unused extension slots are empty views, which empty text, as from "photo.", would otherwise
    // match.
    return std::ranges::find(facts.extensions, lowerCase) != facts.extensions.end()
        && !lowerCase.empty();
}

} // namespace

const ImageFormatFacts& FactsOfFormat(ImageFormat format)
{
    // Dereferenced without an end check, relying on the static_assert above.
    return *std::ranges::find(kImageFormats, format, &ImageFormatFacts::format);
}

const char* ImageFormatName(ImageFormat format)
{
    return FactsOfFormat(format).name;
}

const char* FormatWithArticle(ImageFormat format)
{
    return FactsOfFormat(format).withArticle;
}

uint32 TypeOfFormat(ImageFormat format)
{
    return FactsOfFormat(format).type;
}

// Case-sensitive, and the first row wins: "pbm" meets kPbm's toName before kPnm's extension.
std::optional<ImageFormat> ParseFormat(std::string_view text)
{
    for (const ImageFormatFacts& facts : kImageFormats) {
        if (text == facts.toName || NamesFormat(facts, text))
            return facts.format;
    }
    return std::nullopt;
}

std::optional<ImageFormat> FormatFromExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // In "a.b/pic" the dot belongs to a directory.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string extension = path.substr(dot + 1);
    // std::tolower is undefined for negative values, hence unsigned char.
    std::ranges::transform(extension, extension.begin(),
        [](unsigned char character) { return char(std::tolower(character)); });
    for (const ImageFormatFacts& facts : kImageFormats) {
        if (NamesFormat(facts, extension))
            return facts.format;
    }
    return std::nullopt;
}

std::string ExtensionOfFormat(ImageFormat format)
{
    std::string extension(1, '.');
    extension += FactsOfFormat(format).extensions[0];
    return extension;
}
