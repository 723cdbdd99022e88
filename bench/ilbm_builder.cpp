/*
 * Serialises one image into a byte vector held in memory: the FORM header, BMHD, CMAP and CAMG
 * when the image has them, then BODY. The lengths of FORM and BODY are not known beforehand, so
 * both start as zero and are patched in place once the rows are in. Each pixel row goes through
 * the slicer one plane at a time, and each plane row is then copied or packed onto the end.
 */
#include "ilbm_builder.h"

#include "encoder/bitplanes.h"

#include <cassert>

namespace {

// Takes the low `byteCount` bytes, highest first: 320 in two bytes becomes 01 40. Bits above those
// are dropped.
void AppendBigEndian(std::vector<uint8>& bytes, uint32 value, int byteCount)
{
    for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8)
        bytes.push_back(uint8(value >> shift));
}

void AppendChunkHeader(std::vector<uint8>& bytes, uint32 id, uint32 size)
{
    AppendBigEndian(bytes, id, 4);
    AppendBigEndian(bytes, size, 4);
}

} // namespace

std::vector<uint8> BuildIlbm(const IlbmImage& image)
{
    const bool trueColor = image.planes == kTrueColorPlanes;
    const uint32 pixelBytes = trueColor ? 4 : 1;
    // Rows must follow one another without padding, since the row addresses below are worked out
    // from the width alone.
    assert(image.pixels.size() == size_t(image.width) * image.height * pixelBytes);

    std::vector<uint8> bytes;
    AppendBigEndian(bytes, kFormId, 4);
    AppendBigEndian(bytes, 0, 4); // FORM size, set at the end
    AppendBigEndian(bytes, kIlbmId, 4);

    AppendChunkHeader(bytes, kBmhdId, kBmhdBytes);
    AppendBigEndian(bytes, image.width, 2);
    AppendBigEndian(bytes, image.height, 2);
    AppendBigEndian(bytes, 0, 4); // x, y
    bytes.push_back(image.planes);
    bytes.push_back(image.masked ? kMaskingHasMask : 0);
    bytes.push_back(image.packed ? kCompressionByteRun1 : kCompressionNone);
    bytes.push_back(0);           // pad1
    AppendBigEndian(bytes, 0, 2); // transparentColor
    bytes.push_back(1);           // xAspect
    bytes.push_back(1);           // yAspect
    AppendBigEndian(bytes, image.width, 2);
    AppendBigEndian(bytes, image.height, 2);

    if (!image.palette.empty()) {
        const uint32 cmapBytes = uint32(image.palette.size() * kColorRegisterBytes);
        AppendChunkHeader(bytes, kCmapId, cmapBytes);
        for (const ColorRegister& color : image.palette) {
            bytes.push_back(color.red);
            bytes.push_back(color.green);
            bytes.push_back(color.blue);
        }
        // The pad byte is not in the chunk's size: 5 colours are 15 bytes, stored as 16.
        if (cmapBytes % 2 != 0)
            bytes.push_back(0);
    }
    if (image.camg) {
        AppendChunkHeader(bytes, kCamgId, kCamgBytes);
        AppendBigEndian(bytes, *image.camg, 4);
    }

    AppendChunkHeader(bytes, kBodyId, 0);
    // An offset, not a pointer, because appending can move the vector's storage.
    const size_t bodyStart = bytes.size();
    const uint32 planeRowBytes = PlaneRowBytes(image.width);
    std::vector<uint8> planeRow(planeRowBytes);
    std::vector<uint8> packedRow(MaxPackedBytes(planeRowBytes));
    const std::vector<uint8> maskRow(planeRowBytes, 0xFF);
    // Each plane row is packed by itself, so no run crosses into the next one.
    auto appendPlaneRow = [&](std::span<const uint8> row) {
        if (!image.packed) {
            bytes.insert(bytes.end(), row.begin(), row.end());
            return;
        }
        const uint32 packedBytes = PackByteRun1(row.data(), uint32(row.size()), packedRow.data());
        bytes.insert(bytes.end(), packedRow.begin(), packedRow.begin() + packedBytes);
    };
    for (uint32 y = 0; y < image.height; ++y) {
        const uint8* row = image.pixels.data() + size_t(y) * image.width * pixelBytes;
        for (uint32 plane = 0; plane < image.planes; ++plane) {
            // 24 planes: red, green, blue (bytes 2, 1, 0), low bit first.
            const uint32 byteOffset = trueColor ? 2 - plane / 8 : 0;
            SliceBitplane(row, image.width, pixelBytes, byteOffset, plane % 8, planeRow.data());
            appendPlaneRow(planeRow);
        }
        if (image.masked)
            appendPlaneRow(maskRow);
    }
    const uint32 bodyBytes = uint32(bytes.size() - bodyStart);
    // Measured before the pad byte goes in, as a chunk's size leaves its padding out.
    WriteBigEndian32(bytes.data() + bodyStart - 4, bodyBytes);
    if (bodyBytes % 2 != 0)
        bytes.push_back(0);
    // Comes last: the FORM size counts everything after its own 8-byte header, pad bytes included.
    WriteBigEndian32(bytes.data() + 4, uint32(bytes.size() - 8));
    return bytes;
}
