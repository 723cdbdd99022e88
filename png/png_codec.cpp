#include "png_codec.h"

#include "formats/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

// PngReader

PngReader::PngReader() = default;

PngReader::~PngReader()
{
    if (fPng != nullptr)
        png_destroy_read_struct(&fPng, fInfo != nullptr ? &fInfo : nullptr, nullptr);
}

void PngReader::OnError(png_structp png, png_const_charp message)
{
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->fMessage, sizeof(reader->fMessage), "%s",
        message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

void PngReader::OnWarning(png_structp, png_const_charp)
{
    // Warnings concern chunks that the image does not need; they are not
    // shown.
}

void PngReader::OnRead(png_structp png, png_bytep data, size_t length)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    size_t delivered = 0;
    while (delivered < length) {
        const ssize_t count = reader->fSource->Read(data + delivered, length - delivered);
        if (count < 0)
            png_error(png, "read error");
        if (count == 0)
            png_error(png, "the file ends before the image does");
        delivered += size_t(count);
    }
}

void PngReader::Fail(std::string& error) const
{
    error = fMessage;
}

bool PngReader::Open(BPositionIO* source, std::string& error)
{
    fSource = source;
    fStart = source->Position();
    fPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngReader::OnError,
        &PngReader::OnWarning);
    if (fPng == nullptr) {
        error = "out of memory";
        return false;
    }
    fInfo = png_create_info_struct(fPng);
    if (fInfo == nullptr) {
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(fPng))) {
        Fail(error);
        return false;
    }
    png_set_read_fn(fPng, this, &PngReader::OnRead);
    // The host bounds the pixel count itself before reading; libpng's own
    // limit on each side stays in place.
    png_read_info(fPng, fInfo);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(fPng, fInfo, &width, &height, &bitDepth, &colorType, &interlace, nullptr,
        nullptr);
    fHeader = PngHeader { width, height, bitDepth, colorType, interlace != PNG_INTERLACE_NONE };
    fSamplesPerPixel = png_get_channels(fPng, fInfo);
    png_uint_32 pixelsPerUnitX = 0;
    png_uint_32 pixelsPerUnitY = 0;
    if (png_get_pHYs(fPng, fInfo, &pixelsPerUnitX, &pixelsPerUnitY, nullptr) == PNG_INFO_pHYs) {
        fHeader.pixelsPerUnitX = pixelsPerUnitX;
        fHeader.pixelsPerUnitY = pixelsPerUnitY;
    }

    if (fHeader.interlaced) {
        // Held whole at its own depth: only the passes are undone here, and
        // WidenRow does for each row what libpng's expansions do below.
        png_colorp palette = nullptr;
        int colors = 0;
        if (png_get_PLTE(fPng, fInfo, &palette, &colors) != 0)
            std::copy(palette, palette + std::min(colors, 256), fPalette);
        std::fill(std::begin(fPaletteAlpha), std::end(fPaletteAlpha), uint8(0xFF));
        png_bytep alpha = nullptr;
        int transparent = 0;
        png_color_16p color = nullptr;
        if (png_get_tRNS(fPng, fInfo, &alpha, &transparent, &color) != 0) {
            if (colorType == PNG_COLOR_TYPE_PALETTE && alpha != nullptr)
                std::copy(alpha, alpha + std::min(transparent, 256), fPaletteAlpha);
            else if (color != nullptr) {
                fHasTransparentColor = true;
                fTransparentColor = *color;
            }
        }
        png_set_interlace_handling(fPng);
        png_read_update_info(fPng, fInfo);
        fStoredRowBytes = png_get_rowbytes(fPng, fInfo);
        return true;
    }
    // Every kind of PNG becomes 8-bit RGBA: palettes and low bit depths are
    // expanded, transparency chunks become alpha, grey becomes RGB, 16-bit
    // samples are scaled, and an image without alpha gets an opaque one.
    png_set_expand(fPng);
    png_set_scale_16(fPng);
    png_set_gray_to_rgb(fPng);
    png_set_add_alpha(fPng, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(fPng, fInfo);
    if (png_get_rowbytes(fPng, fInfo) != size_t(width) * 4) {
        std::snprintf(fMessage, sizeof(fMessage), "unexpected row layout");
        Fail(error);
        return false;
    }
    return true;
}

namespace {

// Deflate turns one byte into at most 1032: so much can image data of n
// bytes grow to, and no more.
constexpr uint64 kDeflateMaxExpansion = 1032;

// The bytes of IDAT data that the PNG whose signature lies at `start`
// holds, walked by the chunk headers: a chunk that the file ends inside
// counts only with the bytes that are there. The stream's position is
// kept.
uint64 ImageDataBytes(BPositionIO* source, off_t start)
{
    const off_t resume = source->Position();
    const off_t end = source->Seek(0, SEEK_END);
    uint64 total = 0;
    off_t chunk = start + off_t(kPngSignatureBytes);
    while (end >= 0) {
        unsigned char header[8];
        if (source->Seek(chunk, SEEK_SET) != chunk || !ReadExactly(source, header, sizeof(header)))
            break;
        const uint32 length = (uint32(header[0]) << 24) | (uint32(header[1]) << 16)
            | (uint32(header[2]) << 8) | header[3];
        const off_t data = chunk + 8;
        if (std::memcmp(header + 4, "IDAT", 4) == 0)
            total += uint64(std::clamp<off_t>(end - data, 0, off_t(length)));
        if (std::memcmp(header + 4, "IEND", 4) == 0)
            break;
        chunk = data + off_t(length) + 4; // data and CRC
    }
    source->Seek(resume, SEEK_SET);
    return total;
}

// A sample of `bitDepth` bits, the `index`th of the row.
uint32 SampleAt(const uint8* row, size_t index, int bitDepth)
{
    switch (bitDepth) {
    case 16:
        return (uint32(row[2 * index]) << 8) | row[2 * index + 1];
    case 8:
        return row[index];
    default: {
        const size_t bit = index * size_t(bitDepth);
        const unsigned shift = 8 - unsigned(bitDepth) - unsigned(bit & 7);
        return (row[bit >> 3] >> shift) & ((1u << bitDepth) - 1);
    }
    }
}

// A sample scaled to 8 bits, rounded to the nearest, as libpng scales
// 16-bit samples and widens low-depth grey.
uint8 EightBitSample(uint32 sample, int bitDepth)
{
    if (bitDepth == 8)
        return uint8(sample);
    const uint32 maximum = (uint32(1) << bitDepth) - 1;
    return uint8((sample * 255 + maximum / 2) / maximum);
}

} // namespace

bool PngReader::ReadWholeImage()
{
    // An interlaced image is held whole, so its size is first weighed
    // against its data: a few hundred bytes announcing a huge image would
    // otherwise claim gigabytes before libpng found the data missing. The
    // filtered rows of the image at its own depth are the least that the
    // data must unpack to.
    const uint64 rowBits = uint64(fHeader.width) * uint64(fSamplesPerPixel)
        * uint64(fHeader.bitDepth);
    const uint64 leastUnpackedBytes = uint64(fHeader.height) * (1 + (rowBits + 7) / 8);
    if (leastUnpackedBytes > (ImageDataBytes(fSource, fStart) + 1) * kDeflateMaxExpansion) {
        std::snprintf(fMessage, sizeof(fMessage),
            "the image data is far too short for a %u x %u image", unsigned(fHeader.width),
            unsigned(fHeader.height));
        return false;
    }

    // Callers have bounded width x height; the rows are sized once, and
    // wait for memory that other conversions hold whole.
    const uint64 imageBytes = uint64(fStoredRowBytes) * fHeader.height;
    if (!fReservation.Reserve(imageBytes)) {
        std::snprintf(fMessage, sizeof(fMessage), "interrupted");
        return false;
    }
    fWholeImage.resize(size_t(imageBytes));
    fRowPointers.resize(fHeader.height);
    for (uint32 y = 0; y < fHeader.height; ++y)
        fRowPointers[y] = fWholeImage.data() + fStoredRowBytes * y;
    if (setjmp(png_jmpbuf(fPng)))
        return false;
    png_read_image(fPng, fRowPointers.data());
    return true;
}

void PngReader::WidenRow(const uint8* row, std::span<uint8> rgba) const
{
    const int depth = fHeader.bitDepth;
    const int samples = fSamplesPerPixel;
    uint8* out = rgba.data();
    for (uint32 x = 0; x < fHeader.width; ++x, out += 4) {
        const size_t first = size_t(x) * size_t(samples);
        switch (fHeader.colorType) {
        case PNG_COLOR_TYPE_PALETTE: {
            // An index past the palette's end is black, as libpng's own
            // zero-filled palette gives it.
            const uint32 index = SampleAt(row, first, depth);
            out[0] = fPalette[index].red;
            out[1] = fPalette[index].green;
            out[2] = fPalette[index].blue;
            out[3] = fPaletteAlpha[index];
            break;
        }
        case PNG_COLOR_TYPE_GRAY: {
            const uint32 grey = SampleAt(row, first, depth);
            out[0] = out[1] = out[2] = EightBitSample(grey, depth);
            out[3] = fHasTransparentColor && grey == fTransparentColor.gray ? 0x00 : 0xFF;
            break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            out[0] = out[1] = out[2] = EightBitSample(SampleAt(row, first, depth), depth);
            out[3] = EightBitSample(SampleAt(row, first + 1, depth), depth);
            break;
        case PNG_COLOR_TYPE_RGB: {
            const uint32 red = SampleAt(row, first, depth);
            const uint32 green = SampleAt(row, first + 1, depth);
            const uint32 blue = SampleAt(row, first + 2, depth);
            out[0] = EightBitSample(red, depth);
            out[1] = EightBitSample(green, depth);
            out[2] = EightBitSample(blue, depth);
            out[3] = fHasTransparentColor && red == fTransparentColor.red
                    && green == fTransparentColor.green && blue == fTransparentColor.blue
                ? 0x00
                : 0xFF;
            break;
        }
        default: // RGB with alpha
            for (int sample = 0; sample < 4; ++sample)
                out[sample] = EightBitSample(SampleAt(row, first + size_t(sample), depth), depth);
            break;
        }
    }
}

bool PngReader::ReadRow(std::span<uint8> rgba, std::string& error)
{
    const size_t rowBytes = size_t(fHeader.width) * 4;
    if (fNextRow >= fHeader.height || rgba.size() < rowBytes) {
        error = "no more rows";
        return false;
    }
    if (fHeader.interlaced) {
        if (fNextRow == 0 && !ReadWholeImage()) {
            Fail(error);
            return false;
        }
        WidenRow(fWholeImage.data() + fStoredRowBytes * fNextRow, rgba);
        ++fNextRow;
        return true;
    }
    if (setjmp(png_jmpbuf(fPng))) {
        Fail(error);
        return false;
    }
    png_read_row(fPng, rgba.data(), nullptr);
    ++fNextRow;
    return true;
}
