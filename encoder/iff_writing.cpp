/*
 * Reads and checks the Be bitmap header, applies the palette and aspect options, and encodes the
 * fixed-layout parts of an ILBM stream into memory. The source is used strictly in sequence: the
 * header first, then one call for each row, with the padding of a row consumed along with its
 * pixels. Refusals come back as false or an empty optional, and no state is kept between calls.
 * The size rewriting belongs at the very end, once the packed BODY data is written and its length
 * known.
 */
#include "iff_writing.h"

#include "InterfaceDefs.h"
#include "formats/stream.h"

#include <algorithm>
#include <cstring>

namespace {

// A width or height must fit the 16-bit BMHD fields.
constexpr double kDimensionLimit = 65536.0;

constexpr uint32 kMinPaletteRegisters = 2;

constexpr uint8 kDefaultAspect = 1;
constexpr int32 kMaxAspect = 255;

// The integer part of an inclusive extent, from `low` to `high` (high >= low).
std::optional<uint16> ExtentInPixels(float low, float high)
{
    // Both edges are inclusive, hence the 1: 0 to 639 is 640 pixels.
    const double extent = double(high) - double(low) + 1.0;
    // Negated so that a NaN extent, which fails every comparison, is refused as well.
    if (!(extent < kDimensionLimit))
        return std::nullopt;
    return uint16(extent);
}

// One aspect field: the value given, which must fit its byte, or the
// default.
[[nodiscard]] bool ApplyAspect(const std::optional<int32>& given, uint8& aspect)
{
    aspect = kDefaultAspect;
    if (!given)
        return true;
    if (*given < 0 || *given > kMaxAspect)
        return false;
    aspect = uint8(*given);
    return true;
}

} // namespace

// On success the source has been read just past the header.
std::optional<SourceImage> ReadSourceImage(BPositionIO* source)
{
    unsigned char headerBytes[kBitmapHeaderBytes];
    if (!ReadExactly(source, headerBytes, sizeof(headerBytes)))
        return std::nullopt;
    const TranslatorBitmap bitmap = DecodeBitmapHeader(headerBytes);
    if (!IsValidBitmapHeader(bitmap, SizeEquation::kRowBytesTimesSpanPlusRow))
        return std::nullopt;
    const std::optional<uint16> width = ExtentInPixels(bitmap.bounds.left, bitmap.bounds.right);
    const std::optional<uint16> height = ExtentInPixels(bitmap.bounds.top, bitmap.bounds.bottom);
    if (!width || !height)
        return std::nullopt;
    const SourceImage image = { bitmap.colors, *width, *height, bitmap.rowBytes,
        PixelBytesPerRow(bitmap.colors, *width) };
    // Rows may be longer than their pixels, but a shorter one could not supply them all.
    if (image.rowBytes < image.pixelBytes)
        return std::nullopt;
    return image;
}

// Leaves both outputs alone when no palette was given. Otherwise `ownPalette` borrows from
// `options`, which must outlive it.
bool ApplyPaletteOption(const EncodeOptions& options, bool indexed, uint32& colorRegisters,
    std::span<const ColorRegister>& ownPalette)
{
    if (!options.paletteBytes)
        return true;
    const uint32 entries = *options.paletteBytes / kColorRegisterBytes;
    if (!indexed || *options.paletteBytes % kColorRegisterBytes != 0
        || entries < kMinPaletteRegisters || entries > kMaxColorRegisters)
        return false;
    colorRegisters = entries;
    ownPalette = std::span(options.palette).first(entries);
    return true;
}

bool ApplyAspectOptions(const EncodeOptions& options, uint8& xAspect, uint8& yAspect)
{
    return ApplyAspect(options.xAspect, xAspect) && ApplyAspect(options.yAspect, yAspect);
}

// Field by field at fixed offsets, so the struct's padding and the host's byte order never reach
// the file.
void EncodeBmhd(const BitmapHeader& header, unsigned char (&bytes)[kBmhdBytes])
{
    WriteBigEndian16(bytes + 0, header.w);
    WriteBigEndian16(bytes + 2, header.h);
    WriteBigEndian16(bytes + 4, uint16(header.x));
    WriteBigEndian16(bytes + 6, uint16(header.y));
    bytes[8] = header.nPlanes;
    bytes[9] = header.masking;
    bytes[10] = header.compression;
    bytes[11] = header.pad1;
    WriteBigEndian16(bytes + 12, header.transparentColor);
    bytes[14] = header.xAspect;
    bytes[15] = header.yAspect;
    WriteBigEndian16(bytes + 16, uint16(header.pageWidth));
    WriteBigEndian16(bytes + 18, uint16(header.pageHeight));
}

// Returns the chunk's length with header and padding. A palette that is not empty must hold
// `colorRegisters` entries.
size_t EncodeColorMap(std::span<const ColorRegister> ownPalette, uint32 colorRegisters,
    unsigned char* bytes)
{
    const uint32 dataBytes = uint32(kColorRegisterBytes) * colorRegisters;
    WriteBigEndian32(bytes, kCmapId);
    // The size leaves out the pad: 3 registers give 9, though 10 bytes follow.
    WriteBigEndian32(bytes + 4, dataBytes);
    unsigned char* registers = bytes + kChunkHeaderBytes;
    // Stored for even counts too, so `bytes` needs room for one byte past the colour data in
    // either case.
    registers[dataBytes] = 0; // the pad byte, when the count is odd
    // Tested first, so that a given palette wins even when it has as many entries as the gray map.
    if (!ownPalette.empty()) {
        std::memcpy(registers, ownPalette.data(), dataBytes);
    } else if (colorRegisters == kGrayRegisters) {
        // In B_GRAY1 a 0 bit is white and a 1 bit black, so register 0 is white.
        const unsigned char whiteThenBlack[] = { 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00 };
        std::memcpy(registers, whiteThenBlack, sizeof(whiteThenBlack));
    } else {
        const rgb_color* colors = system_colors()->color_list;
        for (uint32 index = 0; index < colorRegisters; ++index) {
            registers[3 * index + 0] = colors[index].red;
            registers[3 * index + 1] = colors[index].green;
            registers[3 * index + 2] = colors[index].blue;
        }
    }
    return kChunkHeaderBytes + PaddedCmapDataBytes(colorRegisters);
}

// Keeps the row's first `keptBytes` at the front of `buffer`; what lies behind them is scratch.
// When the row is longer than the buffer, `keptBytes` must be less than the buffer's size, or the
// loop would have no room to read into and never end.
bool ReadRow(BPositionIO* source, std::span<uint8> buffer, uint32 rowBytes, uint32 keptBytes)
{
    const size_t first = std::min<size_t>(rowBytes, buffer.size());
    if (!ReadExactly(source, buffer.data(), first))
        return false;
    std::span<uint8> scratch = buffer.subspan(keptBytes);
    // Reads the rest over the scratch again and again: a 100-byte row with a 40-byte buffer and 30
    // kept takes 40 bytes, then six pieces of 10.
    for (size_t left = rowBytes - first; left > 0;) {
        const size_t piece = std::min(left, scratch.size());
        if (!ReadExactly(source, scratch.data(), piece))
            return false;
        left -= piece;
    }
    return true;
}

// The destination must stand right after the packed data, since the pad goes to its current
// position. `fixedFormBytes` is the FORM size without that data.
bool RewriteSizes(BPositionIO* destination, uint32 fixedFormBytes, off_t formStart,
    off_t bodySizePosition, uint32 packedBodyBytes)
{
    uint32 formBytes = fixedFormBytes + packedBodyBytes;
    if (packedBodyBytes % 2 != 0) {
        const uint8 pad = 0;
        if (!WriteExactly(destination, &pad, 1))
            return false;
        // The pad counts in the FORM size but not in the BODY's: 100 fixed and 7 packed bytes give
        // 108 and 7.
        ++formBytes;
    }
    unsigned char size[4];
    WriteBigEndian32(size, formBytes);
    // The FORM size follows the four-byte chunk id.
    if (destination->WriteAt(formStart + 4, size, sizeof(size)) != ssize_t(sizeof(size)))
        return false;
    WriteBigEndian32(size, packedBodyBytes);
    return destination->WriteAt(bodySizePosition, size, sizeof(size)) == ssize_t(sizeof(size));
}
