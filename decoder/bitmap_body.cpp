#include "bitmap_body.h"

#include "pixel_conversion.h"
#include "plane_transpose.h"
#include "row_unpacker.h"

#include "cpu/cache_sets.h"
#include "formats/stream.h"

#include <cassert>
#include <memory>
#include <new>

bool WriteBitmapBody(BPositionIO* source, BPositionIO* destination, const BitmapHeader& header,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham, BodyOutput output)
{
    assert(header.nPlanes <= kMaxPalettePlanes || header.nPlanes == kTrueColorPlanes);
    const size_t width = header.w;
    const bool trueColor = header.nPlanes == kTrueColorPlanes;
    const bool indices = output == BodyOutput::kColorIndices;
    const bool alpha = output == BodyOutput::kRgb32WithAlpha;
    assert(!indices
        || (header.nPlanes >= 1 && !trueColor && !ham && header.masking != kMaskingHasMask));
    const bool maskAlpha = alpha && header.masking == kMaskingHasMask;
    // The kernels take 8 or 24 plane rows in whole blocks, each with the
    // unpacker's scratch bytes after it; the planes that the image lacks
    // stay zero. The scratch bytes only reach pixels past the plane row,
    // which are never written. The transposes read the plane rows side by
    // side, so they are kept from crowding into few cache sets.
    const size_t planeStride
        = StaggeredRowStride(PlaneStrideBytes(PlaneRowBytes(header.w) + kPlaneRowScratchBytes));
    const size_t planeCount = trueColor ? kTrueColorPlanes : kMaxPalettePlanes;
    const size_t pixelCount = 8 * planeStride;
    const size_t inputBytes = InputBufferBytes(header);
    // Every buffer lives for the whole image; the row loop allocates nothing.
    std::unique_ptr<uint8[]> planes(new (std::nothrow) uint8[planeCount * planeStride]());
    std::unique_ptr<uint8[]> pixels(new (std::nothrow) uint8[kPixelBytes * pixelCount]);
    std::unique_ptr<uint8[]> values(trueColor ? nullptr : new (std::nothrow) uint8[pixelCount]);
    std::unique_ptr<uint8[]> input(new (std::nothrow) uint8[inputBytes]());
    // The mask plane row is kept only when it gives the alpha.
    std::unique_ptr<uint8[]> mask(maskAlpha ? new (std::nothrow) uint8[planeStride]() : nullptr);
    if (planes == nullptr || pixels == nullptr || (values == nullptr && !trueColor) || input == nullptr
        || (mask == nullptr && maskAlpha))
        return false;

    InputBuffer inputBuffer { input.get(), input.get() + inputBytes, input.get() + inputBytes,
        input.get() + inputBytes };
    PixelTable table = MakePixelTable(palette);
    // Only a HAM image reads the steps: 256 of them, not worth building for
    // every small file that does not.
    HamSteps hamSteps {};
    if (ham)
        hamSteps = MakeHamSteps(palette, header.nPlanes == 8);
    // A transparent colour costs nothing per pixel: its table entry carries
    // alpha 0.
    if (alpha && header.masking == kMaskingHasTransparentColor && !trueColor) {
        if (ham)
            MakeColorTransparent(hamSteps, header.transparentColor, header.nPlanes == 8);
        else
            MakeColorTransparent(table, header.transparentColor);
    }
    const size_t rowBytes = indices ? width : kPixelBytes * width;

    for (uint32 rowIndex = 0; rowIndex < header.h; ++rowIndex) {
        if (!UnpackPlaneRows(source, header, planes.get(), planeStride, inputBuffer, mask.get()))
            return false;
        if (indices) {
            GatherPixelValues(planes.get(), planeStride, values.get());
            if (!WriteExactly(destination, values.get(), rowBytes))
                return false;
            continue;
        }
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
        if (maskAlpha)
            ApplyMaskAlpha(mask.get(), width, pixels.get());
        else if (alpha && trueColor)
            SetOpaqueAlpha(width, pixels.get());
        if (!WriteExactly(destination, pixels.get(), rowBytes))
            return false;
    }
    return true;
}
