// The module's side of PNG conversions: everything that needs libpng, zlib
// or libimagequant, reached by the host through tarnwick_png_module.
#include "host/conversion/png_module.h"

#include "amiga_conversion.h"
#include "bitmap_streams.h"
#include "host_services.h"
#include "ilbm_png.h"
#include "png/png_codec.h"
#include "color/system_palette.h"

#include "Message.h"
#include "formats/options.h"
#include "formats/png.h"

#include <exception>
#include <memory>

namespace {

constexpr size_t kCopyBlockBytes = 64 * 1024;

// Copies a stream to its end. A refused write stops it.
bool CopyStream(BPositionIO* source, BPositionIO* destination, std::string& readError)
{
    std::unique_ptr<uint8[]> block(new uint8[kCopyBlockBytes]);
    for (;;) {
        const ssize_t count = source->Read(block.get(), kCopyBlockBytes);
        if (count == 0)
            return true;
        if (count < 0) {
            readError = "cannot read the input";
            return false;
        }
        if (destination->Write(block.get(), size_t(count)) != count)
            return false;
    }
}

// The host calls the module's three functions from its own binary, which no
// exception of this one may reach: running out of memory or threads is a
// failed conversion.
PngResult ConvertToPng(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
    const ConversionOptions& options, ConversionOutput& destination, std::string& error) noexcept
try {
    if (IsIffImage(facts.format)) {
        const IlbmPngRequest request { options.opaque, options.salvage, options.png };
        const IlbmPngOutcome outcome
            = ConvertIlbmToPng(addon, input, facts, request, destination.Stream(), error);
        if (destination.WriteFailed(error))
            return PngResult::kFailed;
        if (outcome == IlbmPngOutcome::kFailed)
            return PngResult::kFailed;
        return outcome == IlbmPngOutcome::kSalvaged ? PngResult::kSalvaged : PngResult::kConverted;
    }
    PngBitmapSink sink(destination.Stream(), SystemPalette(), options.png);
    std::string readError;
    const bool converted = CopyStream(input, &sink, readError);
    if (destination.WriteFailed(error))
        return PngResult::kFailed;
    if (!converted) {
        if (!readError.empty())
            error = readError;
        else if (!sink.Error().empty())
            error = "cannot write the PNG: " + sink.Error();
        else
            error.clear();
        return PngResult::kFailed;
    }
    if (!sink.Finish(error)) {
        if (!destination.WriteFailed(error))
            error = "cannot write the PNG: " + error;
        return PngResult::kFailed;
    }
    return PngResult::kConverted;
} catch (const std::exception&) {
    NoteOutOfMemory(error);
    return PngResult::kFailed;
}

bool ConvertFromPng(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
    ImageFormat outputFormat, const ConversionOptions& options, ConversionOutput& destination,
    std::string& error) noexcept
try {
    if (options.amiga.colors != AmigaColors::kNone) {
        if (ConvertPngToAmigaIlbm(addon, input, options.amiga,
                options.dithering == Dithering::kFloydSteinberg, options.background,
                options.soleConversion ? 0u : 1u, destination.Stream(), error))
            return true;
        destination.WriteFailed(error);
        return false;
    }
    // What an ILBM made into this PNG kept of its chunks goes back into
    // them.
    IlbmExtras extras;
    if (outputFormat == ImageFormat::kIlbm && !ReadIlbmExtrasOfPng(input, extras, error))
        return false;
    PngReader reader;
    if (!reader.Open(input, error)) {
        error = UnreadablePngMessage(error);
        return false;
    }
    const NearestColorTable* palette
        = options.colors == ColorMode::kCmap8 ? &SystemColorTable() : nullptr;
    RowMapper mapper(options.colors, options.dithering, options.background, facts.png.width,
        palette);
    PngBitmapSource source(reader, mapper, options.colors);
    if (!source.Prepare(error))
        return false;

    bool converted;
    std::string readError;
    if (IsWrittenIffImage(outputFormat)) {
        translator_info info = {};
        info.type = kBitmapType;
        // The pixel aspect asked for, or the PNG's; square pixels need no
        // option, since the writer assumes them.
        const std::optional<PixelAspect> aspect = options.amiga.aspect
            ? options.amiga.aspect
            : AspectOfPhysicalScale(reader.Header().pixelsPerUnitX, reader.Header().pixelsPerUnitY);
        BMessage message;
        if ((aspect
                && (message.AddInt32(options::kXAspect, aspect->x) != B_OK
                    || message.AddInt32(options::kYAspect, aspect->y) != B_OK))
            || (extras.displayMode
                && message.AddInt32(options::kDisplayMode,
                       int32(*extras.displayMode & ~kPixelDisplayModeBits))
                    != B_OK)
            || !AddIlbmExtrasOptions(extras, message)) {
            error = "out of memory";
            return false;
        }
        // A conversion with nothing to shape the file passes no message.
        converted = addon.translate(&source, &info, message.IsEmpty() ? nullptr : &message,
                        outputFormat == ImageFormat::kPbm ? kPbmType : kIlbmType,
                        destination.Stream())
            == B_OK;
    } else {
        converted = CopyStream(&source, destination.Stream(), readError);
    }
    if (converted)
        return true;
    if (!source.Error().empty())
        error = UnreadablePngMessage(source.Error());
    else if (!destination.WriteFailed(error))
        error = outputFormat == ImageFormat::kPbm
            ? "cannot encode: the add-on could not write this image as a PBM (from --colors "
              "cmap8 or gray1, at most 65535 x 65535 pixels)"
            : "cannot encode: the add-on could not write this image as an ILBM (at most 65535 "
              "x 65535 pixels)";
    return false;
} catch (const std::exception&) {
    NoteOutOfMemory(error);
    return false;
}

bool ReadPngHeader(BPositionIO* stream, PngHeader& header, std::string& reason) noexcept
try {
    PngReader reader;
    if (!reader.Open(stream, reason))
        return false;
    header = reader.Header();
    return true;
} catch (const std::exception&) {
    reason = "out of memory";
    return false;
}

constexpr PngModule kModule { kPngModuleVersion, ReadPngHeader, ConvertToPng, ConvertFromPng };

} // namespace

extern "C" __attribute__((visibility("default"))) const PngModule* tarnwick_png_module(
    const HostServices* services)
{
    if (services != nullptr)
        UseHostServices(*services);
    return &kModule;
}
