// The ILBM writer: FORM, BMHD, CMAP and BODY for a Be bitmap.

#include "encoder.h"

#include "InterfaceDefs.h"
#include "addon/setting.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// What a colour space becomes in ILBM.
struct IlbmLayout {
    uint8 planes;
    uint32 colorRegisters; // 0: no CMAP chunk
};

constexpr uint32 kGrayRegisters = 2;
constexpr uint32 kSystemRegisters = 256;

// A width or height must fit the 16-bit BMHD fields.
constexpr double kDimensionLimit = 65536.0;

// Row bytes past the pixels are read through the row buffer in pieces of at
// most this size, so that a header announcing huge rows cannot make the
// writer allocate them. A row of 65535 B_RGB32 pixels is 262140 bytes, so
// the pixels of every row fit in the first piece.
constexpr uint32 kMaxRowBufferBytes = 1 << 20;

bool ChooseLayout(color_space colors, IlbmLayout& layout)
{
    switch (colors) {
    case B_GRAY1:
        layout = { 1, kGrayRegisters };
        return true;
    case B_CMAP8:
        layout = { 8, kSystemRegisters };
        return true;
    case B_RGB32:
        layout = { kTrueColorPlanes, 0 };
        return true;
    default:
        return false;
    }
}

// The integer part of an inclusive extent, from `low` to `high` (high >= low).
// Refuses an extent that is not finite or does not fit 16 bits, since
// converting such a value to an integer is undefined.
bool ExtentInPixels(float low, float high, uint16& pixels)
{
    const double extent = double(high) - double(low) + 1.0;
    if (!(extent < kDimensionLimit))
        return false;
    pixels = uint16(extent);
    return true;
}

// The FORM size field counts the form type and every chunk: 4 for "ILBM",
// the BMHD chunk, the CMAP chunk when there is one, and the BODY chunk
// header. The BODY data and its pad byte come on top.
constexpr uint32 FixedFormBytes(uint32 colorRegisters)
{
    const uint32 cmapBytes
        = colorRegisters == 0 ? 0 : uint32(kChunkHeaderBytes + kColorRegisterBytes * colorRegisters);
    return 4 + uint32(kChunkHeaderBytes + kBmhdBytes) + cmapBytes + uint32(kChunkHeaderBytes);
}

static_assert(FixedFormBytes(0) == 40);
static_assert(FixedFormBytes(kGrayRegisters) == 54);
static_assert(FixedFormBytes(kSystemRegisters) == 816);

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

// The CMAP chunk, header and registers: white and black for B_GRAY1 (a set
// bit is black), the system colour map for B_CMAP8. Returns its length.
size_t EncodeCmap(uint32 colorRegisters, unsigned char* bytes)
{
    const uint32 dataBytes = uint32(kColorRegisterBytes) * colorRegisters;
    WriteBigEndian32(bytes, kCmapId);
    WriteBigEndian32(bytes + 4, dataBytes);
    unsigned char* registers = bytes + kChunkHeaderBytes;
    if (colorRegisters == kGrayRegisters) {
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
    return kChunkHeaderBytes + dataBytes;
}

std::unique_ptr<uint8[]> AllocateBytes(size_t size, bool zeroed = false)
{
    return std::unique_ptr<uint8[]>(zeroed ? new (std::nothrow) uint8[size]()
                                           : new (std::nothrow) uint8[size]);
}

// Reads one source row of `rowBytes` bytes. Its first min(rowBytes, buffer
// size) bytes, which hold all of its pixels, land at the start of `buffer`;
// the rest of a longer row passes through the buffer after its first
// `keptBytes` bytes, which it leaves alone.
[[nodiscard]] bool ReadRow(BPositionIO* source, std::span<uint8> buffer, uint32 rowBytes,
    uint32 keptBytes)
{
    const size_t first = std::min<size_t>(rowBytes, buffer.size());
    if (!ReadExactly(source, buffer.data(), first))
        return false;
    std::span<uint8> scratch = buffer.subspan(keptBytes);
    for (size_t left = rowBytes - first; left > 0;) {
        const size_t piece = std::min(left, scratch.size());
        if (!ReadExactly(source, scratch.data(), piece))
            return false;
        left -= piece;
    }
    return true;
}

} // namespace

bool WriteIff(BPositionIO* source, BPositionIO* destination)
{
    unsigned char headerBytes[kBitmapHeaderBytes];
    if (!ReadExactly(source, headerBytes, sizeof(headerBytes)))
        return false;
    const TranslatorBitmap bitmap = DecodeBitmapHeader(headerBytes);
    if (!IsValidBitmapHeader(bitmap, SizeEquation::kRowBytesTimesSpanPlusRow))
        return false;
    IlbmLayout layout;
    if (!ChooseLayout(bitmap.colors, layout))
        return false;

    uint16 width;
    uint16 height;
    if (!ExtentInPixels(bitmap.bounds.left, bitmap.bounds.right, width)
        || !ExtentInPixels(bitmap.bounds.top, bitmap.bounds.bottom, height))
        return false;
    // Nothing may be read beyond a row as read, so rows too short for their
    // pixels are refused.
    const uint32 pixelBytes = PixelBytesPerRow(bitmap.colors, width);
    if (bitmap.rowBytes < pixelBytes)
        return false;

    const uint32 planeRowBytes = PlaneRowBytes(width);
    const uint32 planes = layout.planes;
    const uint32 fixedBytes = FixedFormBytes(layout.colorRegisters);
    // The largest FORM size that could be written: every plane row packed
    // at its worst, and the pad byte. Checked in 64 bits, so that every
    // 32-bit size below is exact.
    const uint64 largestForm
        = fixedBytes + uint64(height) * planes * MaxPackedBytes(planeRowBytes) + 1;
    if (largestForm > UINT32_MAX)
        return false;

    // Read once: a change during the conversion applies to the next one.
    const uint8 compression = compression_setting.load(std::memory_order_relaxed);
    const bool packing = compression == kCompressionByteRun1;

    const BitmapHeader bmhd = {
        width, height, 0, 0, uint8(planes), 0, compression, 0, 0, 1, 1, int16(width), int16(height),
    };

    // Every buffer is allocated before the first byte is written. B_GRAY1
    // rows are their own plane rows; a row shorter than its plane row (by
    // the one byte that rounds it up to whole words) ends in zero bytes.
    const size_t rowBufferBytes = std::max<size_t>(
        std::min(bitmap.rowBytes, kMaxRowBufferBytes),
        bitmap.colors == B_GRAY1 ? planeRowBytes : 0);
    const size_t planeBufferBytes = bitmap.colors == B_GRAY1 ? 0 : size_t(planes) * planeRowBytes;
    const size_t packedBufferBytes = packing ? size_t(planes) * MaxPackedBytes(planeRowBytes) : 0;
    std::unique_ptr<uint8[]> rowBuffer = AllocateBytes(rowBufferBytes, true);
    std::unique_ptr<uint8[]> planeBuffer;
    std::unique_ptr<uint8[]> packedBuffer;
    if (planeBufferBytes > 0)
        planeBuffer = AllocateBytes(planeBufferBytes);
    if (packedBufferBytes > 0)
        packedBuffer = AllocateBytes(packedBufferBytes);
    if (rowBuffer == nullptr || (planeBufferBytes > 0 && planeBuffer == nullptr)
        || (packedBufferBytes > 0 && packedBuffer == nullptr))
        return false;

    // The FORM size is rewritten relative to where the stream began, so
    // that nothing before it in the destination is touched.
    const off_t formStart = destination->Position();
    const uint32 unpackedBodyBytes = planes * planeRowBytes * height;

    unsigned char form[4];
    unsigned char formSize[4];
    unsigned char ilbmBmhd[8];
    unsigned char bmhdSize[4];
    unsigned char bmhdBytes[kBmhdBytes];
    unsigned char cmap[kChunkHeaderBytes + kMaxCmapBytes];
    unsigned char body[4];
    unsigned char bodySize[4];
    WriteBigEndian32(form, kFormId);
    WriteBigEndian32(formSize, fixedBytes + unpackedBodyBytes);
    WriteBigEndian32(ilbmBmhd, kIlbmId);
    WriteBigEndian32(ilbmBmhd + 4, kBmhdId);
    WriteBigEndian32(bmhdSize, uint32(kBmhdBytes));
    EncodeBmhd(bmhd, bmhdBytes);
    const size_t cmapBytes = layout.colorRegisters == 0 ? 0 : EncodeCmap(layout.colorRegisters, cmap);
    WriteBigEndian32(body, kBodyId);
    WriteBigEndian32(bodySize, unpackedBodyBytes);

    if (!WriteExactly(destination, form, sizeof(form))
        || !WriteExactly(destination, formSize, sizeof(formSize))
        || !WriteExactly(destination, ilbmBmhd, sizeof(ilbmBmhd))
        || !WriteExactly(destination, bmhdSize, sizeof(bmhdSize))
        || !WriteExactly(destination, bmhdBytes, sizeof(bmhdBytes))
        || (cmapBytes > 0 && !WriteExactly(destination, cmap, cmapBytes))
        || !WriteExactly(destination, body, sizeof(body)))
        return false;
    const off_t bodySizePosition = destination->Position();
    if (!WriteExactly(destination, bodySize, sizeof(bodySize)))
        return false;

    const std::span<uint8> row(rowBuffer.get(), rowBufferBytes);
    const std::span<uint8> planeRows(planeBuffer.get(), planeBufferBytes);
    // A B_GRAY1 row is its own plane row, bits past the width included;
    // the other colour spaces are sliced into the plane buffer.
    const bool gray = bitmap.colors == B_GRAY1;
    const std::span<const uint8> unpacked = gray ? row.first(planeRowBytes) : planeRows;
    // The bytes of a row that must survive reading the rest of a long row.
    const uint32 keptBytes = gray ? planeRowBytes : pixelBytes;
    uint32 packedTotal = 0;
    for (uint32 rowIndex = 0; rowIndex < height; ++rowIndex) {
        if (!ReadRow(source, row, bitmap.rowBytes, keptBytes))
            return false;

        // Plane 0 first. B_RGB32 takes red for planes 0 to 7, green for 8 to
        // 15 and blue for 16 to 23 from pixel bytes 2, 1 and 0; alpha plays
        // no part.
        if (bitmap.colors == B_CMAP8) {
            SliceEightBitplanes(row, width, 1, 0, planeRows);
        } else if (bitmap.colors == B_RGB32) {
            SliceTrueColorBitplanes(row, width, planeRows);
        }

        if (!packing) {
            if (!WriteExactly(destination, unpacked.data(), unpacked.size()))
                return false;
            continue;
        }
        // Each plane row is packed on its own, so no run crosses into the
        // next plane.
        const std::span<uint8> packed(packedBuffer.get(), packedBufferBytes);
        uint32 packedBytes = 0;
        for (size_t offset = 0; offset < unpacked.size(); offset += planeRowBytes)
            packedBytes += PackByteRun1(unpacked.subspan(offset, planeRowBytes),
                packed.subspan(packedBytes));
        if (!WriteExactly(destination, packed.data(), packedBytes))
            return false;
        packedTotal += packedBytes;
    }
    if (!packing)
        return true;

    // A chunk of odd size is followed by a zero pad byte that its size does
    // not count and the FORM size does.
    uint32 formBytes = fixedBytes + packedTotal;
    if (packedTotal % 2 != 0) {
        const uint8 pad = 0;
        if (!WriteExactly(destination, &pad, 1))
            return false;
        ++formBytes;
    }
    WriteBigEndian32(formSize, formBytes);
    if (destination->WriteAt(formStart + 4, formSize, sizeof(formSize)) != ssize_t(sizeof(formSize)))
        return false;
    WriteBigEndian32(bodySize, packedTotal);
    return destination->WriteAt(bodySizePosition, bodySize, sizeof(bodySize))
        == ssize_t(sizeof(bodySize));
}
