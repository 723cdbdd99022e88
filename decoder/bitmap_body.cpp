#include "decoder.h"

#include "pixel_conversion.h"
#include "plane_transpose.h"

#include "formats/stream.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <new>

bool WriteBitmapBodyReference(BPositionIO* source, BPositionIO* destination,
    const BitmapHeader& header, std::span<const ColorRegister, kMaxColorRegisters> palette,
    bool ham)
{
    const size_t width = header.w;
    const size_t chunkyBytes = ChunkyRowBytes(header.w);
    const size_t inputBytes = InputBufferBytes(header);
    // Both buffers live for the whole image; the row loop allocates nothing.
    // The input buffer starts zeroed, although bytes that no read delivered
    // are never decoded.
    std::unique_ptr<uint8[]> chunky(new (std::nothrow) uint8[chunkyBytes]());
    std::unique_ptr<uint8[]> input(new (std::nothrow) uint8[inputBytes]());
    if (chunky == nullptr || input == nullptr)
        return false;

    uint8* bufferStart = input.get();
    uint8* bufferEnd = bufferStart + inputBytes;
    uint8* cursor = bufferEnd;
    uint8* validEnd = bufferEnd;
    const std::span<uint8> row(chunky.get(), chunkyBytes);
    const bool trueColor = header.nPlanes == kTrueColorPlanes;
    const bool ham8 = header.nPlanes == 8;
    const PixelTable table = MakePixelTable(palette);

    for (uint32 rowIndex = 0; rowIndex < header.h; ++rowIndex) {
        if (!ConvertPlanarToChunky(source, header, row, bufferStart, bufferEnd, cursor, validEnd))
            return false;
        // The unpacker leaves 24-plane pixels as blue, green, red and alpha 0.
        if (ham)
            ConvertHamRow(row.data(), width, palette, ham8);
        else if (!trueColor)
            ConvertIndexedRow(row.data(), width, table);
        if (!WriteExactly(destination, row.data(), kPixelBytes * width))
            return false;
    }
    return true;
}

bool WriteBitmapBody(BPositionIO* source, BPositionIO* destination, const BitmapHeader& header,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham)
{
    assert(header.nPlanes <= kMaxPalettePlanes || header.nPlanes == kTrueColorPlanes);
    const size_t width = header.w;
    const bool trueColor = header.nPlanes == kTrueColorPlanes;
    // The kernels take 8 or 24 plane rows in whole blocks, each with the
    // unpacker's scratch bytes after it; the planes that the image lacks
    // stay zero. The scratch bytes only reach pixels past the plane row,
    // which are never written.
    const size_t planeStride = PlaneStrideBytes(PlaneRowBytes(header.w) + kPlaneRowScratchBytes);
    const size_t planeCount = trueColor ? kTrueColorPlanes : kMaxPalettePlanes;
    const size_t pixelCount = 8 * planeStride;
    const size_t inputBytes = InputBufferBytes(header);
    // Every buffer lives for the whole image; the row loop allocates nothing.
    std::unique_ptr<uint8[]> planes(new (std::nothrow) uint8[planeCount * planeStride]());
    std::unique_ptr<uint8[]> pixels(new (std::nothrow) uint8[kPixelBytes * pixelCount]);
    std::unique_ptr<uint8[]> values(trueColor ? nullptr : new (std::nothrow) uint8[pixelCount]);
    std::unique_ptr<uint8[]> input(new (std::nothrow) uint8[inputBytes]());
    if (planes == nullptr || pixels == nullptr || (values == nullptr && !trueColor) || input == nullptr)
        return false;

    uint8* bufferStart = input.get();
    uint8* bufferEnd = bufferStart + inputBytes;
    uint8* cursor = bufferEnd;
    uint8* validEnd = bufferEnd;
    const PixelTable table = MakePixelTable(palette);
    const HamSteps hamSteps = MakeHamSteps(palette, header.nPlanes == 8);

    for (uint32 rowIndex = 0; rowIndex < header.h; ++rowIndex) {
        if (!UnpackPlaneRows(source, header, planes.get(), planeStride, bufferStart, bufferEnd,
                cursor, validEnd))
            return false;
        if (trueColor) {
            GatherTrueColorPixels(planes.get(), planeStride, pixels.get());
        } else {
            GatherPixelValues(planes.get(), planeStride, values.get());
            const std::span<const uint8> rowValues(values.get(), width);
            if (ham)
                ConvertHamValues(rowValues, hamSteps, table[0], pixels.get());
            else
                LookUpIndexedValues(rowValues, table, pixels.get());
        }
        if (!WriteExactly(destination, pixels.get(), kPixelBytes * width))
            return false;
    }
    return true;
}
