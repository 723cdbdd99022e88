#include "amiga_conversion.h"

#include "amiga/amiga.h"
#include "color/rgb.h"
#include "ilbm_png.h"
#include "host/conversion/image_formats.h"
#include "png/held_memory.h"
#include "png/png_codec.h"
#include "rgba_source.h"

#include "Message.h"
#include "formats/options.h"
#include "formats/be_bitmap.h"
#include "formats/png.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

namespace {

constexpr uint8 kOpaque = 255;
// The BMHD holds each side in 16 bits.
constexpr uint32 kMaxIlbmSide = 65535;
// What a picture holds at most at once, a pixel: its RGBA, the PNG's
// indices, the picture's values, and the Be bitmap made of them, twice
// while the add-on's source takes its copy.
constexpr uint64 kHeldBytesPerPixel = 4 + 1 + 1 + 2;

// A PNG held whole: always its pixels as 8-bit RGBA; for a palette image
// also its indices, palette and the alpha of each entry.
struct PngPicture {
    uint32 width = 0;
    uint32 height = 0;
    std::unique_ptr<uint8[]> rgba;    // 4 * width * height
    std::unique_ptr<uint8[]> indices; // width * height, palette images only
    std::vector<Rgb8> palette;
    std::vector<uint8> paletteAlpha; // one a palette entry
    std::optional<PixelAspect> aspect;

    size_t Pixels() const { return size_t(width) * height; }
};

// Reads the PNG whole, once `reservation` holds the memory of its picture
// beside the other conversions of the process.
[[nodiscard]] bool ReadPicture(BPositionIO* source, PngPicture& picture,
    HeldMemory& reservation, std::string& error)
{
    PngReader reader;
    if (!reader.Open(source, error)) {
        error = UnreadablePngMessage(error);
        return false;
    }
    const PngHeader& header = reader.Header();
    picture.width = header.width;
    picture.height = header.height;
    picture.aspect = AspectOfPhysicalScale(header.pixelsPerUnitX, header.pixelsPerUnitY);
    if (picture.width > kMaxIlbmSide || picture.height > kMaxIlbmSide) {
        error = "the image is too large for an ILBM (at most 65535 x 65535 pixels)";
        return false;
    }
    if (!reader.StartImage(PngLayout::kIndicesOrRgba, error)) {
        error = UnreadablePngMessage(error);
        return false;
    }
    if (!reservation.Reserve(kHeldBytesPerPixel * picture.Pixels())) {
        error = "interrupted";
        return false;
    }
    for (const PngColor& color : reader.Palette()) {
        picture.palette.push_back({ color.red, color.green, color.blue });
        picture.paletteAlpha.push_back(color.alpha);
    }
    // Not filled first: only the rows that libpng writes are touched.
    const size_t imageBytes = reader.ImageRowBytes() * picture.height;
    std::unique_ptr<uint8[]> pixels(new uint8[imageBytes]);
    if (!reader.ReadImage(std::span<uint8>(pixels.get(), imageBytes), error)) {
        error = UnreadablePngMessage(error);
        return false;
    }
    if (!reader.Indexed()) {
        picture.rgba = std::move(pixels);
        return true;
    }
    // The colours of a palette image, for the choices that need them; an
    // index past the palette shows black, as libpng expands it.
    picture.indices = std::move(pixels);
    picture.rgba.reset(new uint8[4 * picture.Pixels()]);
    for (size_t pixel = 0; pixel < picture.Pixels(); ++pixel) {
        const uint8 index = picture.indices[pixel];
        uint8* rgba = &picture.rgba[4 * pixel];
        if (index < picture.palette.size()) {
            const Rgb8 color = picture.palette[index];
            rgba[0] = color.red;
            rgba[1] = color.green;
            rgba[2] = color.blue;
            rgba[3] = picture.paletteAlpha[index];
        } else {
            rgba[0] = rgba[1] = rgba[2] = 0;
            rgba[3] = kOpaque;
        }
    }
    return true;
}

// A palette image that keeps its own palette order and indices: each entry
// composited over the background as its pixels would be, or, with
// transparency, the entries below half alpha made one transparent colour.
// False when it cannot be kept, and the colours are to be chosen instead.
[[nodiscard]] bool KeepPngPalette(const PngPicture& picture, uint32 planes,
    const AmigaColorOptions& options, IndexedImage& result)
{
    if (picture.indices == nullptr || picture.palette.empty())
        return false;
    std::vector<Rgb8> palette(picture.palette.size());
    int32 transparentIndex = -1;
    for (size_t index = 0; index < palette.size(); ++index) {
        const uint8 color[4] = { picture.palette[index].red, picture.palette[index].green,
            picture.palette[index].blue, picture.paletteAlpha[index] };
        // A transparent entry keeps its colour, which a reader may still
        // show, as the PNG's own palette does.
        if (options.transparent && IsTransparent(color)) {
            if (transparentIndex < 0)
                transparentIndex = int32(index);
            palette[index] = picture.palette[index];
            continue;
        }
        palette[index] = Composite(color, options.background);
    }
    const std::span<const uint8> indices(picture.indices.get(), picture.Pixels());
    if (!KeepPalettedImage({ picture.width, picture.height, indices, palette }, planes, options,
            result))
        return false;
    if (transparentIndex >= 0) {
        // Every transparent entry's pixels take the first one's value.
        for (uint8& index : result.indices) {
            const uint8 color[4] = { 0, 0, 0, picture.paletteAlpha[index] };
            if (IsTransparent(color))
                index = uint8(transparentIndex);
        }
        result.transparentIndex = transparentIndex;
    }
    return true;
}

[[nodiscard]] bool MakePicture(const PngPicture& picture, const AmigaOutput& output,
    const AmigaColorOptions& options, IndexedImage& result)
{
    const RgbaImage image { picture.width, picture.height,
        std::span<const uint8>(picture.rgba.get(), 4 * picture.Pixels()) };
    switch (output.colors) {
    case AmigaColors::kPalette:
        if (!KeepPngPalette(picture, output.planes, options, result)
            && !MakePaletteImage(image, output.planes, options, result))
            return false;
        return !output.exactPlanes || UseExactPlanes(result, output.planes);
    case AmigaColors::kHalfBrite:
        return MakeHalfBriteImage(image, options, result);
    case AmigaColors::kHam6:
        return MakeHamImage(image, HamKind::kHam6, options, result);
    case AmigaColors::kHam8:
        return MakeHamImage(image, HamKind::kHam8, options, result);
    case AmigaColors::kSham:
        return MakeHamImage(image, HamKind::kSham, options, result);
    case AmigaColors::kNone:
        break;
    }
    return false;
}

// The add-on's options for the picture.
// With the facts that an ILBM made into the PNG kept: its display mode,
// less the bits that the new pixels decide, and its other chunks.
[[nodiscard]] bool AddOptions(IndexedImage& result, const AmigaOutput& output,
    std::optional<PixelAspect> aspect, const IlbmExtras& extras, BMessage& message)
{
    // A CMAP holds at least two registers; an image of one colour gets a
    // black one that no pixel uses.
    while (result.palette.size() < 2)
        result.palette.push_back(ColorRegister { 0, 0, 0 });
    result.planes = std::max<uint32>(result.planes, 1);
    bool added = message.AddData(options::kPalette, B_RAW_TYPE, result.palette.data(),
                     ssize_t(result.palette.size() * sizeof(ColorRegister)))
            == B_OK
        && message.AddInt32(options::kPlanes, int32(result.planes)) == B_OK;
    const uint32 keptBits = ~kPixelDisplayModeBits & (output.modeGiven ? ~kCamgResolutionBits : ~0u);
    const uint32 displayMode
        = result.displayMode | output.modeBits | (extras.displayMode.value_or(0) & keptBits);
    if (displayMode != kDisplayModePlain || extras.displayMode)
        added = added && message.AddInt32(options::kDisplayMode, int32(displayMode)) == B_OK;
    added = added && AddIlbmExtrasOptions(extras, message);
    if (result.transparentIndex >= 0)
        added = added && message.AddInt32(options::kTransparentColor, result.transparentIndex) == B_OK;
    if (const uint32 id = LinePaletteChunkId(result); id != 0) {
        const std::vector<uint8> data = LinePaletteChunkData(result);
        added = added
            && message.AddData(id == kShamId ? options::kSham : options::kPchg, B_RAW_TYPE,
                   data.data(), ssize_t(data.size()))
                == B_OK;
    }
    if (aspect) {
        added = added && message.AddInt32(options::kXAspect, aspect->x) == B_OK
            && message.AddInt32(options::kYAspect, aspect->y) == B_OK;
    }
    return added;
}

// Reads an image of pixels whole, row by row, once `reservation` holds the
// memory of its picture.
[[nodiscard]] bool ReadRgbaPicture(RgbaSource& rows, PngPicture& picture,
    HeldMemory& reservation, std::string& error)
{
    picture.width = rows.Width();
    picture.height = rows.Height();
    picture.aspect = rows.Aspect();
    if (picture.width > kMaxIlbmSide || picture.height > kMaxIlbmSide) {
        error = "the image is too large for an ILBM (at most 65535 x 65535 pixels)";
        return false;
    }
    if (!reservation.Reserve(kHeldBytesPerPixel * picture.Pixels())) {
        error = "interrupted";
        return false;
    }
    const size_t rowBytes = size_t(picture.width) * 4;
    picture.rgba.reset(new uint8[rowBytes * picture.height]);
    for (uint32 row = 0; row < picture.height; ++row) {
        if (!rows.ReadRow(std::span<uint8>(&picture.rgba[row * rowBytes], rowBytes), error))
            return false;
    }
    return true;
}

// The picture's colours chosen, and the ILBM of them, with the facts of
// `extras`, written by the add-on.
[[nodiscard]] bool EncodePicture(const LoadedAddon& addon, PngPicture& picture,
    const IlbmExtras& extras, const AmigaOutput& output, bool dither, Rgb8 background,
    unsigned threads, BPositionIO* destination, std::string& error)
{
    AmigaColorOptions options;
    options.dither = dither;
    options.ocs = output.ocs;
    options.transparent = output.transparent;
    options.background = background;
    options.threads = threads;
    options.linePalettes = output.linePalettes;
    IndexedImage result;
    if (!MakePicture(picture, output, options, result)) {
        error = "cannot choose the colours of this image; out of memory?";
        return false;
    }
    // The picture is all that is needed from here on.
    picture.rgba.reset();
    picture.indices.reset();

    BMessage message;
    if (!AddOptions(result, output, output.aspect ? output.aspect : picture.aspect, extras,
            message)) {
        error = "out of memory";
        return false;
    }
    const TranslatorBitmap header { B_TRANSLATOR_BITMAP,
        BRect(0.0f, 0.0f, float(result.width - 1), float(result.height - 1)), result.width,
        B_CMAP8, uint32(result.indices.size()) };
    std::vector<uint8> stream(kBitmapHeaderBytes + result.indices.size());
    unsigned char headerBytes[kBitmapHeaderBytes];
    EncodeBitmapHeader(header, headerBytes);
    std::memcpy(stream.data(), headerBytes, kBitmapHeaderBytes);
    std::memcpy(stream.data() + kBitmapHeaderBytes, result.indices.data(), result.indices.size());
    result.indices = {};
    MemoryIO source(stream);
    stream = {};

    translator_info info = {};
    info.type = kBitmapType;
    if (addon.translate(&source, &info, &message, kIlbmType, destination) != B_OK) {
        error = "cannot encode: the add-on could not write this picture as an ILBM";
        return false;
    }
    return true;
}

} // namespace

std::optional<PixelAspect> AspectOfPhysicalScale(uint32 pixelsPerUnitX, uint32 pixelsPerUnitY)
{
    if (pixelsPerUnitX == 0 || pixelsPerUnitY == 0 || pixelsPerUnitX == pixelsPerUnitY)
        return std::nullopt;
    // A pixel's width goes as 1 / pixelsPerUnitX, so its aspect, width to
    // height, is pixelsPerUnitY : pixelsPerUnitX.
    const uint32 divisor = std::gcd(pixelsPerUnitX, pixelsPerUnitY);
    uint64 x = pixelsPerUnitY / divisor;
    uint64 y = pixelsPerUnitX / divisor;
    const uint64 larger = std::max(x, y);
    if (larger > 255) {
        x = std::max<uint64>(1, (x * 255 + larger / 2) / larger);
        y = std::max<uint64>(1, (y * 255 + larger / 2) / larger);
    }
    return PixelAspect { uint8(x), uint8(y) };
}

bool ConvertPngToAmigaIlbm(const LoadedAddon& addon, BPositionIO* input,
    const AmigaOutput& output, bool dither, Rgb8 background, unsigned threads,
    BPositionIO* destination, std::string& error)
{
    IlbmExtras extras;
    if (!ReadIlbmExtrasOfPng(input, extras, error))
        return false;
    PngPicture picture;
    HeldMemory reservation;
    return ReadPicture(input, picture, reservation, error)
        && EncodePicture(addon, picture, extras, output, dither, background, threads, destination,
            error);
}

bool ConvertRgbaToAmigaIlbm(const LoadedAddon& addon, RgbaSource& rows,
    const AmigaOutput& output, bool dither, Rgb8 background, unsigned threads,
    BPositionIO* destination, std::string& error)
{
    PngPicture picture;
    HeldMemory reservation;
    return ReadRgbaPicture(rows, picture, reservation, error)
        && EncodePicture(addon, picture, IlbmExtras {}, output, dither, background, threads,
            destination, error);
}
