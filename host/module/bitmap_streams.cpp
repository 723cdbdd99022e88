/*
 * Makes the bytes of a Be bitmap from RGBA rows as they are read, and PNG rows from the bytes of a
 * Be bitmap as they are written. Each class counts its position from the start of the bitmap:
 * below kBitmapHeaderBytes it handles the header, beyond that it fills or drains one buffered row.
 * Prepare has to succeed before the source is read, since it builds the header and sizes the
 * buffers. In the sink, the last header byte leads to TakeHeader, which starts the PNG, and one of
 * the two finishing methods has to end it. An error met while streaming stays in fError and
 * refuses later calls.
 */
#include "bitmap_streams.h"

#include "formats/be_bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

// Bounds are floats: beyond 2^24 not every whole number of pixels has one.
constexpr uint32 kMaxBitmapSide = uint32(1) << 24;

// Short enough to be stored without allocating.
constexpr const char* kNoMemory = "out of memory";

// A whole, positive number of pixels from inclusive float edges.
bool WholeSide(float low, float high, uint32& side)
{
    // The edges are inclusive, so 0 to 639 gives 640, while 0 to 99.5 gives 100.5 and is refused.
    // The negated test below also catches NaN, which a plain "less than 1" would let through.
    const double span = double(high) - double(low) + 1.0;
    if (!(span >= 1.0) || span > double(kMaxBitmapSide) || std::floor(span) != span)
        return false;
    side = uint32(span);
    return true;
}

} // namespace

// PngBitmapSource

PngBitmapSource::PngBitmapSource(RgbaSource& rows, RowMapper& mapper, ColorMode mode)
    : fRows(rows), fMapper(mapper), fMode(mode)
{
}

bool PngBitmapSource::Prepare(std::string& error)
{
    const uint32 width = fRows.Width();
    const uint32 height = fRows.Height();
    const uint32 rowBytes = BitmapRowBytes(fMode, width);
    // The product needs 64 bits: 262144 bytes a row by 16384 rows is 2^32, which would wrap to 0
    // in 32 bits and pass the check.
    const uint64 dataSize = uint64(rowBytes) * height;
    if (width > kMaxBitmapSide || height > kMaxBitmapSide || dataSize > UINT32_MAX) {
        error = "the image is too large for a Be bitmap; make it smaller first";
        return false;
    }
    const TranslatorBitmap header { B_TRANSLATOR_BITMAP,
        BRect(0.0f, 0.0f, float(width - 1), float(height - 1)), rowBytes,
        BitmapColorSpace(fMode), uint32(dataSize) };
    EncodeBitmapHeader(header, fHeader);
    fRgba.resize(size_t(width) * 4);
    fRow.resize(rowBytes);
    // Counting the still empty row as delivered makes the first Read beyond the header fetch a
    // real row instead of handing out zeros.
    fRowDelivered = fRow.size();
    return true;
}

// Refills fRow for Read, which calls it once the previous row is used up. The counters move only
// after both steps are done, so a failed read does not count as a row.
bool PngBitmapSource::MakeNextRow()
{
    if (!fRows.ReadRow(fRgba, fError))
        return false;
    fMapper.MapRow(fRgba, fRow);
    ++fRowsMade;
    fRowDelivered = 0;
    return true;
}

// The add-on calls the streams from its own library, where no exception of
// this one may arrive: running out of memory ends the stream instead.
ssize_t PngBitmapSource::Read(void* buffer, size_t size)
try {
    if (!fError.empty())
        return B_IO_ERROR;
    auto* bytes = static_cast<uint8*>(buffer);
    size_t delivered = 0;
    while (delivered < size) {
        // A read may straddle the header and the pixels: one that starts 4 bytes before the
        // header's end copies those 4, then goes on with the first row in the same call.
        if (fPosition < off_t(kBitmapHeaderBytes)) {
            const size_t count
                = std::min(size - delivered, kBitmapHeaderBytes - size_t(fPosition));
            std::memcpy(bytes + delivered, fHeader + fPosition, count);
            delivered += count;
            fPosition += off_t(count);
            continue;
        }
        if (fRowDelivered == fRow.size()) {
            // After the last row the count comes out short, and the next call returns 0, the end
            // of the stream.
            if (fRowsMade == fRows.Height())
                break;
            // Bytes already copied are reported as a short read, so they are not lost to the
            // failure of the row after them.
            if (!MakeNextRow())
                return delivered > 0 ? ssize_t(delivered) : B_IO_ERROR;
        }
        const size_t count = std::min(size - delivered, fRow.size() - fRowDelivered);
        std::memcpy(bytes + delivered, fRow.data() + fRowDelivered, count);
        fRowDelivered += count;
        delivered += count;
        fPosition += off_t(count);
    }
    return ssize_t(delivered);
} catch (const std::exception&) {
    fError = kNoMemory;
    return B_IO_ERROR;
}

// The source can only be read; both ways of writing are refused and leave its state alone.
ssize_t PngBitmapSource::Write(const void*, size_t)
{
    return B_ERROR;
}

ssize_t PngBitmapSource::WriteAt(off_t, const void*, size_t)
{
    return B_ERROR;
}

off_t PngBitmapSource::Seek(off_t position, uint32 seekMode)
{
    return SeekInPlace(fPosition, position, seekMode);
}

// PngBitmapSink

PngBitmapSink::PngBitmapSink(BPositionIO* output, std::span<const Rgb8, 256> palette,
    const PngWriteOptions& options, const PngSinkKind& kind)
    : fOutput(output)
    , fKind(kind)
    , fWriter(options)
{
    // The palette and the kind are copied, so the caller's own need not outlive the constructor,
    // and completeAtHeader changes only the sink's copy.
    std::copy(palette.begin(), palette.end(), fPalette);
}

// Runs once, when the header is complete. Everything WriteRow relies on is set here: the size, the
// kind of pixel and both row buffers.
bool PngBitmapSink::TakeHeader()
{
    fHeader = DecodeBitmapHeader(fHeaderBytes);
    if (!IsValidBitmapHeader(fHeader, SizeEquation::kRowsTimesRowBytes)) {
        fError = "not a valid Be bitmap header";
        return false;
    }
    if (!WholeSide(fHeader.bounds.left, fHeader.bounds.right, fWidth)
        || !WholeSide(fHeader.bounds.top, fHeader.bounds.bottom, fHeight)) {
        fError = "the Be bitmap's bounds are not a whole number of pixels, or are too large for "
                 "PNG";
        return false;
    }
    const uint32 pixelBytes = PixelBytesPerRow(fHeader.colors, fWidth);
    // Longer rows are fine: 5 pixels of B_CMAP8 in a rowBytes of 8 leave 3 bytes of padding. With
    // shorter ones WriteRow would read pixels that the row never brought.
    if (fHeader.rowBytes < pixelBytes) {
        fError = "the Be bitmap's rows are shorter than its width";
        return false;
    }
    // This has to come before the kind is read below, because the callback may still fill in the
    // palette, the index depth or the transparency.
    if (fKind.completeAtHeader && !fKind.completeAtHeader(fHeader, fKind, fError)) {
        if (fError.empty())
            fError = "what came with the Be bitmap header does not make a PNG";
        return false;
    }
    fPixelBytes.resize(pixelBytes);
    PngFormat format { .width = fWidth, .height = fHeight, .physicalSize = fKind.physicalSize,
        .ancillary = fKind.ancillary };
    fIndexed = fHeader.colors == B_CMAP8 && !fKind.palette.empty();
    fAlpha = fHeader.colors == B_RGB32 && fKind.keepAlpha;
    if (fIndexed) {
        format.colorType = PngColorType::kPalette;
        format.bitDepth = fKind.indexBitDepth;
        format.palette = fKind.palette;
        format.transparency = fKind.transparency;
    } else if (fAlpha) {
        format.colorType = PngColorType::kRgba;
    }
    const uint64 rowBytes = PngRowBytes(format);
    if (rowBytes == 0) {
        fError = "no PNG holds this image's kind";
        return false;
    }
    fPngRow.resize(size_t(rowBytes));
    if (!fWriter.Start(fOutput, format, fError))
        return false;
    // Set only once the writer has begun, as both finishing methods take it to mean that there is
    // a PNG to end.
    fStarted = true;
    return true;
}

bool PngBitmapSink::WriteRow()
{
    const uint8* pixels = fPixelBytes.data();
    uint8* rgb = fPngRow.data();
    if (fIndexed) {
        // Indices packed high bits first; every index fits the depth, which
        // the palette's size chose.
        const unsigned depth = fKind.indexBitDepth;
        if (depth == 8) {
            std::memcpy(rgb, pixels, fWidth);
        } else {
            // The indices are merged in with OR, so bits left from the previous row would show
            // through.
            std::memset(rgb, 0, fPngRow.size());
            for (uint32 x = 0; x < fWidth; ++x) {
                const size_t bit = size_t(x) * depth;
                // At depth 2, pixel 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. At
                // depth 4, pixel 0 takes the high half of a byte and pixel 1 the low half.
                rgb[bit >> 3] |= uint8(pixels[x] << (8 - depth - (bit & 7)));
            }
        }
    } else if (fAlpha) {
        // B_RGB32 stores blue, green, red, alpha, so red and blue trade places.
        for (uint32 x = 0; x < fWidth; ++x) {
            rgb[4 * x] = pixels[4 * x + 2];
            rgb[4 * x + 1] = pixels[4 * x + 1];
            rgb[4 * x + 2] = pixels[4 * x];
            rgb[4 * x + 3] = pixels[4 * x + 3];
        }
    } else {
        WriteRgbRow(pixels, rgb);
    }
    if (!fWriter.WriteRow(fPngRow, fError))
        return false;
    ++fRowsWritten;
    return true;
}

void PngBitmapSink::WriteRgbRow(const uint8* pixels, uint8* rgb) const
{
    switch (fHeader.colors) {
    case B_RGB32:
        for (uint32 x = 0; x < fWidth; ++x) {
            rgb[3 * x] = pixels[4 * x + 2];
            rgb[3 * x + 1] = pixels[4 * x + 1];
            rgb[3 * x + 2] = pixels[4 * x];
        }
        break;
    case B_CMAP8:
        for (uint32 x = 0; x < fWidth; ++x) {
            const Rgb8 color = fPalette[pixels[x]];
            rgb[3 * x] = color.red;
            rgb[3 * x + 1] = color.green;
            rgb[3 * x + 2] = color.blue;
        }
        break;
    default: // B_GRAY1: a set bit is black
        for (uint32 x = 0; x < fWidth; ++x) {
            // The leftmost pixel is the highest bit: pixel 10 is tested in byte 1 with 0x80 >> 2 =
            // 0x20.
            const bool black = (pixels[x >> 3] & (0x80u >> (x & 7))) != 0;
            std::memset(rgb + 3 * x, black ? 0x00 : 0xFF, 3);
        }
        break;
    }
}

// Takes the stream in pieces of any size, as fPosition and fRowOffset carry a split header or row
// over to the next call.
ssize_t PngBitmapSink::Write(const void* buffer, size_t size)
try {
    if (!fError.empty())
        return B_ERROR;
    const auto* bytes = static_cast<const uint8*>(buffer);
    size_t taken = 0;
    while (taken < size) {
        if (fPosition < off_t(kBitmapHeaderBytes)) {
            const size_t count = std::min(size - taken, kBitmapHeaderBytes - size_t(fPosition));
            std::memcpy(fHeaderBytes + fPosition, bytes + taken, count);
            taken += count;
            fPosition += off_t(count);
            if (fPosition == off_t(kBitmapHeaderBytes) && !TakeHeader())
                return B_ERROR;
            continue;
        }
        if (fRowsWritten == fHeight) {
            // Bytes after the last row belong to no pixel.
            fPosition += off_t(size - taken);
            taken = size;
            break;
        }
        const uint64 rowLeft = fHeader.rowBytes - fRowOffset;
        const size_t count = size_t(std::min<uint64>(size - taken, rowLeft));
        // With 5 pixel bytes in a rowBytes of 8, a piece of 6 bytes arriving at offset 3 gives a
        // count of 5 but keeps 2; the other 3 are padding, and the sixth byte begins the next row.
        if (fRowOffset < fPixelBytes.size()) {
            const size_t kept = size_t(std::min<uint64>(count, fPixelBytes.size() - fRowOffset));
            std::memcpy(fPixelBytes.data() + fRowOffset, bytes + taken, kept);
        }
        fRowOffset += count;
        taken += count;
        fPosition += off_t(count);
        // A row is complete only when its padding has arrived too, so a stream that stops within
        // the last row's padding still lacks that row.
        if (fRowOffset == fHeader.rowBytes) {
            fRowOffset = 0;
            if (!WriteRow())
                return B_ERROR;
        }
    }
    return ssize_t(size);
} catch (const std::exception&) {
    fError = kNoMemory;
    return B_ERROR;
}

bool PngBitmapSink::Finish(std::string& error)
{
    // The earlier error goes first: a failed write also leaves rows missing, and "truncated" would
    // hide the reason.
    if (!fError.empty()) {
        error = fError;
        return false;
    }
    if (!fStarted || fRowsWritten != fHeight) {
        error = "the Be bitmap is truncated";
        return false;
    }
    return fWriter.Finish(error);
}

// Reuses fPngRow for the filler, so a partial row waiting in fPixelBytes never reaches the PNG. Of
// 100 rows with 60 written, the loop adds 40.
bool PngBitmapSink::FinishWithMissingRows(std::string& error)
{
    if (!fStarted || !fError.empty()) {
        error = fError.empty() ? std::string("the Be bitmap has no header") : fError;
        return false;
    }
    if (fIndexed && fKind.indexBitDepth < 8) {
        const unsigned depth = fKind.indexBitDepth;
        uint8 packed = 0;
        // Repeats the index across a byte: at depth 4 index 3 gives 0x33, at depth 2 index 1 gives
        // 0x55. One byte then serves the whole row.
        for (unsigned bit = 0; bit < 8; bit += depth)
            packed = uint8(packed | (fKind.missingIndex << (8 - depth - bit)));
        std::fill(fPngRow.begin(), fPngRow.end(), packed);
    } else {
        std::fill(fPngRow.begin(), fPngRow.end(), fIndexed ? fKind.missingIndex : uint8(0));
    }
    // The rows written stay the count of those that arrived whole.
    for (uint32 row = fRowsWritten; row < fHeight; ++row) {
        if (!fWriter.WriteRow(fPngRow, error))
            return false;
    }
    return fWriter.Finish(error);
}
