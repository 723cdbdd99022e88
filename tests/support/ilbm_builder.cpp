/*
 * Turns pixel values and header records into ILBM streams. Pixels are split into plane rows, the
 * rows are packed or copied into body data, and the builder wraps each piece as a chunk and
 * appends it to one growing content buffer. The outer FORM header is produced only when the bytes
 * are requested, since its size depends on everything added before.
 */
#include "ilbm_builder.h"

#include "tools/pair_packing.h"

#include <algorithm>
#include <cassert>

namespace {

void AppendBigEndian32(std::vector<uint8>& bytes, uint32 value)
{
    unsigned char field[4];
    WriteBigEndian32(field, value);
    bytes.insert(bytes.end(), field, field + 4);
}

} // namespace

BitmapHeader MakeIlbmHeader(uint16 width, uint16 height, uint8 planes, uint8 compression,
    uint8 masking)
{
    BitmapHeader header {};
    header.w = width;
    header.h = height;
    header.nPlanes = planes;
    header.masking = masking;
    header.compression = compression;
    header.xAspect = 10;
    header.yAspect = 11;
    // A width above 32767 turns negative here, but the encoder casts it back to uint16, so the
    // stored bytes are those of the original width.
    header.pageWidth = int16(width);
    header.pageHeight = int16(height);
    return header;
}

std::vector<uint8> EncodeIlbmHeader(const BitmapHeader& header)
{
    std::vector<uint8> bytes(kBmhdBytes);
    // Each field is written at its own offset in big-endian order, so neither struct padding nor
    // the host's byte order reaches the stream.
    WriteBigEndian16(&bytes[0], header.w);
    WriteBigEndian16(&bytes[2], header.h);
    WriteBigEndian16(&bytes[4], uint16(header.x));
    WriteBigEndian16(&bytes[6], uint16(header.y));
    bytes[8] = header.nPlanes;
    bytes[9] = header.masking;
    bytes[10] = header.compression;
    bytes[11] = header.pad1;
    WriteBigEndian16(&bytes[12], header.transparentColor);
    bytes[14] = header.xAspect;
    bytes[15] = header.yAspect;
    WriteBigEndian16(&bytes[16], uint16(header.pageWidth));
    WriteBigEndian16(&bytes[18], uint16(header.pageHeight));
    return bytes;
}

std::vector<uint8> PackByteRun1(std::span<const uint8> row)
{
    std::vector<uint8> packed;
    AppendPairPackedRow(row, packed);
    return packed;
}

std::vector<uint8> MakePlaneRows(const BitmapHeader& header, std::span<const uint32> pixels)
{
    assert(pixels.size() == size_t(header.w) * header.h);
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    const size_t planesPerRow = PlanesPerRow(header);
    std::vector<uint8> rows(planesPerRow * planeRowBytes * header.h, 0);
    for (size_t y = 0; y < header.h; ++y) {
        uint8* row = rows.data() + y * planesPerRow * planeRowBytes;
        for (size_t x = 0; x < header.w; ++x) {
            const uint32 value = pixels[y * header.w + x];
            // The leftmost pixel is the highest bit: x = 9 goes to byte 1 of the plane row with
            // mask 0x80 >> 1 = 0x40.
            const uint8 bit = uint8(0x80 >> (x % 8));
            // Shifting a 32-bit value by 32 or more is undefined, so planes past the 32nd stay
            // zero.
            for (size_t plane = 0; plane < std::min<size_t>(header.nPlanes, 32); ++plane) {
                if ((value >> plane) & 1)
                    row[plane * planeRowBytes + x / 8] |= bit;
            }
            // An extra plane row means the header asks for a mask; it follows the color planes of
            // the same image row.
            if (planesPerRow > header.nPlanes && value != 0)
                row[header.nPlanes * planeRowBytes + x / 8] |= bit;
        }
    }
    return rows;
}

std::vector<uint8> MakeBody(const BitmapHeader& header, std::span<const uint8> planeRows)
{
    if (header.compression == kCompressionNone)
        return { planeRows.begin(), planeRows.end() };
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    std::vector<uint8> body;
    // At width 0 the offset would never advance, so the check on planeRowBytes keeps the loop from
    // running forever. Trailing bytes that do not fill a plane row are dropped.
    for (size_t offset = 0; offset + planeRowBytes <= planeRows.size() && planeRowBytes > 0;
         offset += planeRowBytes) {
        std::vector<uint8> packed = PackByteRun1(planeRows.subspan(offset, planeRowBytes));
        body.insert(body.end(), packed.begin(), packed.end());
    }
    return body;
}

IlbmBuilder& IlbmBuilder::Chunk(uint32 id, std::span<const uint8> data)
{
    AppendBigEndian32(fContent, id);
    // The size leaves out the pad byte: 3 data bytes are recorded as 3 but add 12 bytes to the
    // content, 8 of header, 3 of data and 1 of padding.
    AppendBigEndian32(fContent, uint32(data.size()));
    fContent.insert(fContent.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        fContent.push_back(0);
    return *this;
}

IlbmBuilder& IlbmBuilder::Header(const BitmapHeader& header)
{
    return Chunk(kBmhdId, EncodeIlbmHeader(header));
}

IlbmBuilder& IlbmBuilder::ColorMap(std::span<const ColorRegister> registers)
{
    std::vector<uint8> bytes;
    // Three bytes per register make an odd size for an odd number of registers, which Chunk then
    // pads.
    for (const ColorRegister& entry : registers)
        bytes.insert(bytes.end(), { entry.red, entry.green, entry.blue });
    return Chunk(kCmapId, bytes);
}

IlbmBuilder& IlbmBuilder::DisplayMode(uint32 mode)
{
    std::vector<uint8> bytes;
    AppendBigEndian32(bytes, mode);
    return Chunk(kCamgId, bytes);
}

IlbmBuilder& IlbmBuilder::Body(std::span<const uint8> data)
{
    return Chunk(kBodyId, data);
}

IlbmBuilder& IlbmBuilder::Raw(std::span<const uint8> bytes)
{
    fContent.insert(fContent.end(), bytes.begin(), bytes.end());
    return *this;
}

IlbmBuilder& IlbmBuilder::FormSize(uint32 size)
{
    fFormSize = size;
    return *this;
}

std::vector<uint8> IlbmBuilder::Bytes() const
{
    std::vector<uint8> bytes;
    AppendBigEndian32(bytes, kFormId);
    // The 4 stands for the "ILBM" id, so 12 bytes of content give a size of 16. A size set through
    // FormSize changes only this field; the content is still written whole.
    AppendBigEndian32(bytes, fFormSize.value_or(uint32(4 + fContent.size())));
    AppendBigEndian32(bytes, kIlbmId);
    bytes.insert(bytes.end(), fContent.begin(), fContent.end());
    return bytes;
}

std::vector<uint8> MakeIlbm(const BitmapHeader& header, std::span<const ColorRegister> palette,
    std::span<const uint32> pixels, std::optional<uint32> displayMode)
{
    IlbmBuilder builder;
    builder.Header(header);
    if (!palette.empty())
        builder.ColorMap(palette);
    if (displayMode.has_value())
        builder.DisplayMode(*displayMode);
    // `pixels` must hold exactly w * h values, which MakePlaneRows asserts. The body comes last,
    // after the chunks a reader needs to interpret it.
    builder.Body(MakeBody(header, MakePlaneRows(header, pixels)));
    return builder.Bytes();
}
