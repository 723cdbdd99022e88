// The module's side of PNG conversions: everything that needs libpng, zlib
// or libimagequant, reached by the host through tarnwick_png_module.
#include "host/conversion/png_module.h"

#include "amiga_conversion.h"
#include "bitmap_streams.h"
#include "host_services.h"
#include "ilbm_animation.h"
#include "ilbm_png.h"
#include "png/png_codec.h"
#include "png/png_writer.h"
#include "rgba_source.h"
#include "color/system_palette.h"

#include "Message.h"
#include "formats/options.h"
#include "formats/png.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// Bytes per read of CopyStream; the block is on the heap, so the size costs no stack.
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
        // A short write counts as refused too. `readError` is left untouched here, and that is how
        // ConvertToPng tells a refused write from a failed read.
        if (destination->Write(block.get(), size_t(count)) != count)
            return false;
    }
}

// Whatever is not JPEG, GIF or WebP falls to netpbm, a PNG included, so OpenedRows::Open takes
// PNGs out before it asks.
RasterKind KindOfFormat(ImageFormat format)
{
    switch (format) {
    case ImageFormat::kJpeg:
        return RasterKind::kJpeg;
    case ImageFormat::kGif:
        return RasterKind::kGif;
    case ImageFormat::kWebp:
        return RasterKind::kWebp;
    default:
        return RasterKind::kNetpbm;
    }
}

// Decides only whether the written PNG gets an alpha channel; the rows arrive as four bytes a
// pixel either way.
bool HasAlpha(RasterColors colors)
{
    return colors == RasterColors::kGrayAlpha || colors == RasterColors::kRgbAlpha
        || colors == RasterColors::kPaletteAlpha;
}

// An image of pixels, PNG or another, opened for its rows.
struct OpenedRows {
    // `rows` points into this object and `pngRows` refers to `png`, so an opened one must stay
    // where it is: a copy or move would leave both pointing at the old object. `rows` is null
    // until Open succeeds.
    PngReader png;
    std::optional<PngRgbaSource> pngRows;
    RasterRgbaSource raster;
    RgbaSource* rows = nullptr;
    bool alpha = true;

    [[nodiscard]] bool Open(BPositionIO* input, const ImageFacts& facts, std::string& error)
    {
        // `alpha` keeps its initial true for a PNG, so its rows are passed on as RGBA even when
        // each pixel is opaque; only the other formats narrow it by their header.
        if (facts.format == ImageFormat::kPng) {
            if (!png.Open(input, error)) {
                error = UnreadablePngMessage(error);
                return false;
            }
            pngRows.emplace(png);
            rows = &*pngRows;
            return true;
        }
        if (!raster.Open(KindOfFormat(facts.format), input, error))
            return false;
        rows = &raster;
        alpha = HasAlpha(raster.Header().colors);
        return true;
    }
};

// The rows of an image of pixels into an RGB or RGBA PNG.
bool WritePixelsAsPng(RgbaSource& rows, bool alpha, const PngWriteOptions& writeOptions,
    BPositionIO* output, std::string& error)
{
    ParallelPngWriter writer(writeOptions);
    PngFormat format;
    format.width = rows.Width();
    format.height = rows.Height();
    format.colorType = alpha ? PngColorType::kRgba : PngColorType::kRgb;
    std::vector<uint8> rgba(size_t(rows.Width()) * 4);
    // Stays empty with alpha, since the RGBA rows then go to the writer as they are.
    std::vector<uint8> rgb(alpha ? 0 : size_t(rows.Width()) * 3);
    if (!writer.Start(output, format, error)) {
        error = "cannot write the PNG: " + error;
        return false;
    }
    for (uint32 row = 0; row < rows.Height(); ++row) {
        // A read error is already the line that a user reads, so it passes unchanged; the writer's
        // errors get their prefix here.
        if (!rows.ReadRow(rgba, error))
            return false;
        if (!alpha) {
            // Drops every fourth byte: pixel 2 moves from bytes 8 to 10 of `rgba` to bytes 6 to 8
            // of `rgb`.
            for (size_t pixel = 0; pixel < rows.Width(); ++pixel)
                std::memcpy(&rgb[pixel * 3], &rgba[pixel * 4], 3);
        }
        if (!writer.WriteRow(alpha ? rgba : rgb, error)) {
            error = "cannot write the PNG: " + error;
            return false;
        }
    }
    if (!writer.Finish(error)) {
        error = "cannot write the PNG: " + error;
        return false;
    }
    return true;
}

// The rows of an image of pixels as netpbm's 8-bit PPM, composited over
// the background, or as a PAM of RGB_ALPHA tuples.
bool WritePixelsAsNetpbm(RgbaSource& rows, bool pam, Rgb8 background, BPositionIO* output,
    std::string& error)
{
    // The PAM header with two ten-digit sizes takes 83 characters and the terminator, so nothing
    // is cut and `headerBytes` is the length really stored.
    char header[160];
    const int headerBytes = pam
        ? std::snprintf(header, sizeof(header),
              "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
              unsigned(rows.Width()), unsigned(rows.Height()))
        : std::snprintf(header, sizeof(header), "P6\n%u %u\n255\n", unsigned(rows.Width()),
              unsigned(rows.Height()));
    // A refused write returns false without touching `error`; ConvertFromPixels then asks the
    // destination for the reason. The same holds for the row writes below.
    if (output->Write(header, size_t(headerBytes)) != headerBytes)
        return false;
    std::vector<uint8> rgba(size_t(rows.Width()) * 4);
    std::vector<uint8> rgb(pam ? 0 : size_t(rows.Width()) * 3);
    const uint8 over[3] = { background.red, background.green, background.blue };
    for (uint32 row = 0; row < rows.Height(); ++row) {
        if (!rows.ReadRow(rgba, error))
            return false;
        if (pam) {
            if (output->Write(rgba.data(), rgba.size()) != ssize_t(rgba.size()))
                return false;
            continue;
        }
        for (size_t pixel = 0; pixel < rows.Width(); ++pixel) {
            const uint32 alpha = rgba[pixel * 4 + 3];
            for (size_t channel = 0; channel < 3; ++channel) {
                // Weighs pixel and background by alpha; adding 127 before the division rounds to
                // the nearest value. A channel of 200 at alpha 128 over 255 gives (25600 + 32385 +
                // 127) / 255 = 227. Alpha 255 returns the pixel itself and alpha 0 the background,
                // and the largest sum, 65152, fits easily in 32 bits.
                rgb[pixel * 3 + channel] = uint8((rgba[pixel * 4 + channel] * alpha
                                                     + over[channel] * (255 - alpha) + 127)
                    / 255);
            }
        }
        if (output->Write(rgb.data(), rgb.size()) != ssize_t(rgb.size()))
            return false;
    }
    return true;
}

// The host calls the module's functions from its own binary, which no
// exception of this one may reach: running out of memory or threads is a
// failed conversion.
PngResult ConvertToPng(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
    const ConversionOptions& options, ConversionOutput& destination, std::string& error) noexcept
try {
    // The order of the branches matters: images of pixels go row by row, then IFF images as an
    // animation when one is asked for, then IFF images as a still. What is left is copied into the
    // sink as a bitmap stream.
    if (IsPixelFormat(facts.format)) {
        OpenedRows opened;
        if (!opened.Open(input, facts, error)
            || !WritePixelsAsPng(*opened.rows, opened.alpha, options.png, destination.Stream(),
                error)) {
            // The result is not needed, as the conversion has failed anyway; the call lets a
            // failed write put its reason in `error`.
            destination.WriteFailed(error);
            return PngResult::kFailed;
        }
        return destination.WriteFailed(error) ? PngResult::kFailed : PngResult::kConverted;
    }
    if (IsIffImage(facts.format) && options.animation.kind != AnimationKind::kNone) {
        std::string note;
        const AnimationOutcome outcome = ConvertIlbmToAnimation(addon, input, facts, options,
            destination.Stream(), note, error);
        // The destination is asked even when the animation reports success, since a write that
        // failed there makes the file incomplete.
        if (destination.WriteFailed(error) || outcome == AnimationOutcome::kFailed)
            return PngResult::kFailed;
        // On success `error` carries the note, if there is one, and kNoted tells the host to read
        // it as such.
        error = note;
        return note.empty() ? PngResult::kConverted : PngResult::kNoted;
    }
    if (IsIffImage(facts.format)) {
        const IlbmPngRequest request { options.opaque, options.salvage, options.png };
        const IlbmPngOutcome outcome
            = ConvertIlbmToPng(addon, input, facts, request, destination.Stream(), error);
        // Comes before the outcome is looked at, so a salvaged image that could not be stored
        // counts as failed. For kSalvaged, `error` holds the message about the rows that were
        // kept.
        if (destination.WriteFailed(error))
            return PngResult::kFailed;
        if (outcome == IlbmPngOutcome::kFailed)
            return PngResult::kFailed;
        return outcome == IlbmPngOutcome::kSalvaged ? PngResult::kSalvaged : PngResult::kConverted;
    }
    PngBitmapSink sink(destination.Stream(), SystemPalette(), options.png);
    std::string readError;
    const bool converted = CopyStream(input, &sink, readError);
    // A failed write to the destination also ends the copy, by way of the sink, so its reason is
    // asked for first and wins over the sink's.
    if (destination.WriteFailed(error))
        return PngResult::kFailed;
    if (!converted) {
        // A failed read comes first, then the sink's own complaint. With neither, `error` is
        // emptied so that no earlier text passes for the reason.
        if (!readError.empty())
            error = readError;
        else if (!sink.Error().empty())
            error = "cannot write the PNG: " + sink.Error();
        else
            error.clear();
        return PngResult::kFailed;
    }
    // Only after the whole input has been copied: this completes the PNG, and it can still fail on
    // a write or on what the sink was given.
    if (!sink.Finish(error)) {
        if (!destination.WriteFailed(error))
            error = "cannot write the PNG: " + error;
        return PngResult::kFailed;
    }
    return PngResult::kConverted;
} catch (const std::exception&) {
    // The locals are already destroyed when the handler of a function try block runs, so only
    // parameters such as `error` may be used here. An exception not derived from std::exception
    // would end the process, because the function is noexcept.
    NoteOutOfMemory(error);
    return PngResult::kFailed;
}

// The bitmap stream of `source` through the add-on into an ILBM or a PBM,
// with the options of `ioExtension` (none when null), or else copied out as
// it is; a failure gets the reason in `error`.
bool WriteBitmapStream(const LoadedAddon& addon, PngBitmapSource& source, BMessage* ioExtension,
    ImageFormat outputFormat, ConversionOutput& destination, std::string& error)
{
    bool converted;
    std::string readError;
    if (IsWrittenIffImage(outputFormat)) {
        translator_info info = {};
        info.type = kBitmapType;
        converted = addon.translate(&source, &info, ioExtension,
                        outputFormat == ImageFormat::kPbm ? kPbmType : kIlbmType,
                        destination.Stream())
            == B_OK;
    } else {
        converted = CopyStream(&source, destination.Stream(), readError);
    }
    if (converted)
        return true;
    // The add-on reports a failing source or destination only as a failed translation, so the
    // source's own error is looked for first, then the destination's.
    if (!source.Error().empty())
        error = source.Error();
    else if (!destination.WriteFailed(error))
        error = outputFormat == ImageFormat::kPbm
            ? "cannot encode: the add-on could not write this image as a PBM (from --colors "
              "cmap8 or gray1, at most 65535 x 65535 pixels)"
            : "cannot encode: the add-on could not write this image as an ILBM (at most 65535 "
              "x 65535 pixels)";
    return false;
}

// An image of pixels of any format into a Be bitmap, an ILBM or a netpbm
// image.
bool ConvertFromPixels(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
    ImageFormat outputFormat, const ConversionOptions& options, ConversionOutput& destination,
    std::string& error)
{
    OpenedRows opened;
    if (!opened.Open(input, facts, error))
        return false;
    RgbaSource& rows = *opened.rows;
    // Netpbm output takes the rows directly, with neither the colour mapping nor the add-on, and
    // so comes before both.
    if (outputFormat == ImageFormat::kPnm || outputFormat == ImageFormat::kPam) {
        if (WritePixelsAsNetpbm(rows, outputFormat == ImageFormat::kPam, options.background,
                destination.Stream(), error))
            return !destination.WriteFailed(error);
        destination.WriteFailed(error);
        return false;
    }
    if (options.amiga.colors != AmigaColors::kNone) {
        if (ConvertRgbaToAmigaIlbm(addon, rows, options.amiga,
                options.dithering == Dithering::kFloydSteinberg, options.background,
                options.soleConversion ? 0u : 1u, destination.Stream(), error))
            return true;
        destination.WriteFailed(error);
        return false;
    }
    // Only cmap8 needs the table of system colours; the mapper gets null for the other modes.
    const NearestColorTable* palette
        = options.colors == ColorMode::kCmap8 ? &SystemColorTable() : nullptr;
    RowMapper mapper(options.colors, options.dithering, options.background, rows.Width(),
        palette);
    // Holds on to the rows and the mapper, which are declared before it and so outlive it. Prepare
    // has to succeed before the stream is handed on.
    PngBitmapSource source(rows, mapper, options.colors);
    if (!source.Prepare(error))
        return false;
    const std::optional<PixelAspect> aspect = options.amiga.aspect;
    BMessage message;
    if (IsWrittenIffImage(outputFormat) && aspect
        && (message.AddInt32(options::kXAspect, aspect->x) != B_OK
            || message.AddInt32(options::kYAspect, aspect->y) != B_OK)) {
        error = "out of memory";
        return false;
    }
    // The message may be passed with an aspect but no fields when the output is a Be bitmap; that
    // does no harm, as WriteBitmapStream uses it only for IFF output.
    return WriteBitmapStream(addon, source, aspect ? &message : nullptr, outputFormat,
        destination, error);
}

bool ConvertFromPng(const LoadedAddon& addon, BPositionIO* input, const ImageFacts& facts,
    ImageFormat outputFormat, const ConversionOptions& options, ConversionOutput& destination,
    std::string& error) noexcept
try {
    // Below this line the input is a PNG and the output a Be bitmap, an ILBM or a PBM.
    if (facts.format != ImageFormat::kPng || outputFormat == ImageFormat::kPnm
        || outputFormat == ImageFormat::kPam)
        return ConvertFromPixels(addon, input, facts, outputFormat, options, destination, error);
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
    // Runs before the reader opens, and leaves the input at its start for it. For other outputs
    // `extras` stays empty, so nothing of it reaches the message below.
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
    PngRgbaSource rows(reader);
    PngBitmapSource source(rows, mapper, options.colors);
    if (!source.Prepare(error))
        return false;

    BMessage message;
    if (IsWrittenIffImage(outputFormat)) {
        // The pixel aspect asked for, or the PNG's; square pixels need no
        // option, since the writer assumes them.
        const std::optional<PixelAspect> aspect = options.amiga.aspect
            ? options.amiga.aspect
            : AspectOfPhysicalScale(reader.Header().pixelsPerUnitX, reader.Header().pixelsPerUnitY);
        // The chain stops at the first option that cannot be added. The display mode goes in
        // without its HAM and Extra-Half-Brite bits, so 0x0804, interlaced HAM, becomes 0x0004;
        // the mapped pixels are no longer of that kind.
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
    }
    // A conversion with nothing to shape the file passes no message.
    return WriteBitmapStream(addon, source, message.IsEmpty() ? nullptr : &message,
        outputFormat, destination, error);
} catch (const std::exception&) {
    NoteOutOfMemory(error);
    return false;
}

// Gives the reader's bare reason, without the wording of UnreadablePngMessage that the conversions
// add. The stream is not put back to where it was.
bool ReadPngHeader(BPositionIO* stream, PngHeader& header, std::string& reason) noexcept
try {
    PngReader reader;
    if (!reader.Open(stream, reason))
        return false;
    // Copied out, since the reader ends with this function; on failure `header` keeps what it had.
    header = reader.Header();
    return true;
} catch (const std::exception&) {
    reason = "out of memory";
    return false;
}

bool ReadRasterHeader(RasterKind kind, BPositionIO* stream, RasterHeader& header,
    std::string& reason) noexcept
try {
    std::unique_ptr<RasterReader> reader = MakeRasterReader(kind);
    if (!reader->Open(stream, reason)) {
        // Unlike ReadPngHeader, this already gives the full message for the kind of image.
        reason = UnreadableRasterMessage(kind, reason);
        return false;
    }
    header = reader->Header();
    return true;
} catch (const std::exception&) {
    reason = "out of memory";
    return false;
}

// Filled by position, so the entries must keep the order of PngModule's members.
constexpr PngModule kModule { kPngModuleVersion, ReadPngHeader, ReadRasterHeader, ConvertToPng,
    ConvertFromPng };

} // namespace

// C linkage keeps the symbol's name plain, for a lookup by name, and the visibility exports it
// even from a build that hides symbols by default.
extern "C" __attribute__((visibility("default"))) const PngModule* tarnwick_png_module(
    const HostServices* services)
{
    if (services != nullptr)
        UseHostServices(*services);
    // The table is static: each call returns the same pointer, valid while the module stays loaded
    // and not to be freed.
    return &kModule;
}
