#include "stream_keeping.h"

#include "formats/be_bitmap.h"
#include "formats/chunk.h"
#include "formats/ilbm.h"
#include "formats/netpbm.h"
#include "formats/png.h"
#include "formats/raster.h"
#include "formats/stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Chunks of a PNG other than its image data: text, profiles, previews.
constexpr uint64 kPngOtherChunkBytes = uint64(64) << 20;

// The decoder's share of an ILBM: chunks up to the first BODY, which it
// reads no further than its rows. From the chunk at `offset` on, within
// the FORM's `formBytes` (its header and pad included). Where the decoder
// will refuse the file, only what it and the probe look at first is kept:
// the chunks up to the BODY's header for an image over `maxPixels` (whose
// size the add-on still describes), the BMHD of a plane count it has no
// rule for (which the probe names).
uint64 IlbmBytesToKeep(StreamPeek& stream, uint64 formBytes, uint64 maxPixels)
{
    bool haveHeader = false;
    BitmapHeader header {};
    for (uint64 offset = kFormHeaderBytes; offset + kChunkHeaderBytes <= formBytes;) {
        uint8 chunk[kChunkHeaderBytes];
        // A stream that ends sooner holds no more to keep.
        if (stream.ReadAt(offset, chunk, sizeof(chunk)) != sizeof(chunk))
            return formBytes;
        const uint32 id = ReadBigEndian32(chunk);
        const int32 size = int32(ReadBigEndian32(chunk + 4)); // taken as signed
        const uint64 data = offset + kChunkHeaderBytes;
        if (size < 0)
            return data;
        if (id == kBmhdId) {
            // Only one BMHD of at least its 20 bytes is taken.
            if (haveHeader || size_t(size) < kBmhdBytes)
                return data;
            uint8 bmhd[kBmhdBytes];
            if (stream.ReadAt(data, bmhd, sizeof(bmhd)) != sizeof(bmhd))
                return formBytes;
            header.w = ReadBigEndian16(bmhd + 0);
            header.h = ReadBigEndian16(bmhd + 2);
            header.nPlanes = bmhd[8];
            header.masking = bmhd[9];
            header.compression = bmhd[10];
            if ((header.nPlanes > kMaxPalettePlanes && header.nPlanes != kTrueColorPlanes)
                || header.compression > kCompressionByteRun1)
                return std::min(formBytes, data + kBmhdBytes);
            haveHeader = true;
        } else if (id == kBodyId) {
            if (!haveHeader || uint64(header.w) * header.h > maxPixels)
                return std::min(formBytes, data);
            // Every plane row packs on its own; ByteRun1's worst case adds
            // a control byte to every started 128 bytes.
            const uint32 rowBytes = PlaneRowBytes(header.w);
            const uint64 planeRowBytes = header.compression == kCompressionByteRun1
                ? MaxPackedBytes(rowBytes)
                : rowBytes;
            const uint64 bodyBytes = uint64(PlanesPerRow(header)) * header.h * planeRowBytes;
            return std::min(formBytes, data + bodyBytes);
        }
        offset = data + uint64(size) + (uint64(size) & 1);
    }
    return formBytes;
}

// A stream of bytes held in memory.
class BytesPeek final : public StreamPeek {
public:
    explicit BytesPeek(std::span<const uint8> bytes) : fBytes(bytes) { }

    size_t ReadAt(uint64 offset, uint8* bytes, size_t size) override
    {
        if (offset >= fBytes.size())
            return 0;
        const size_t count = size_t(std::min<uint64>(size, fBytes.size() - offset));
        std::memcpy(bytes, fBytes.data() + offset, count);
        return count;
    }

private:
    std::span<const uint8> fBytes;
};

// A JPEG or a GIF does not announce its length: at most this many bytes a
// pixel of the pixel limit are kept (a JPEG's coefficients at their
// widest take less), and the other bytes (EXIF, profiles, comments).
constexpr uint64 kCodedBytesPerPixel = 8;
constexpr uint64 kRasterOtherBytes = uint64(64) << 20;

// A netpbm image: its header, and its raw samples, or plain ones at their
// widest ("65535" and a space each; comments are refused room).
uint64 NetpbmBytesToKeep(StreamPeek& stream, uint64 maxPixels)
{
    std::vector<uint8> head(kMaxNetpbmHeaderBytes);
    head.resize(stream.ReadAt(0, head.data(), head.size()));
    NetpbmHeader header;
    std::string reason;
    if (ParseNetpbmHeader(head, header, reason) != NetpbmParse::kComplete
        || uint64(header.width) * header.height > maxPixels)
        return head.size();
    const uint64 samples = uint64(header.width) * header.height * header.depth;
    return header.dataOffset
        + (header.plain ? samples * 6 : NetpbmRawRowBytes(header) * header.height);
}

} // namespace

uint64 StreamBytesToKeep(StreamPeek& stream, uint64 maxPixels)
{
    uint8 headBuffer[kStreamHeadBytes];
    const std::span<const uint8> head(headBuffer, stream.ReadAt(0, headBuffer, sizeof(headBuffer)));
    const uint64 headBytes = head.size();
    // An IFF file is one FORM chunk: its header and the size it gives.
    if (headBytes >= kFormHeaderBytes && ReadBigEndian32(head.data()) == kFormId) {
        const uint64 formBytes = 8 + uint64(ReadBigEndian32(head.data() + 4)) + 1;
        if (ReadBigEndian32(head.data() + 8) != kIlbmId)
            return formBytes;
        return std::max(headBytes, IlbmBytesToKeep(stream, formBytes, maxPixels));
    }
    // A CAT or LIST of FORMs likewise.
    if (headBytes >= kFormHeaderBytes
        && (ReadBigEndian32(head.data()) == kCatId || ReadBigEndian32(head.data()) == kListId))
        return 8 + uint64(ReadBigEndian32(head.data() + 4)) + 1;
    if (headBytes >= kBitmapHeaderBytes && ReadBigEndian32(head.data()) == B_TRANSLATOR_BITMAP) {
        unsigned char bytes[kBitmapHeaderBytes];
        std::memcpy(bytes, head.data(), sizeof(bytes));
        const TranslatorBitmap header = DecodeBitmapHeader(bytes);
        const double pixels = (double(header.bounds.right) - double(header.bounds.left) + 1.0)
            * (double(header.bounds.bottom) - double(header.bounds.top) + 1.0);
        // A dataSize that its bounds and rowBytes do not give is refused by
        // the add-on: it must not make the host keep 4 GiB first.
        if (!(pixels <= double(maxPixels))
            || !(IsValidBitmapHeader(header, SizeEquation::kRowsTimesRowBytes)
                || IsValidBitmapHeader(header, SizeEquation::kRowBytesTimesSpanPlusRow)))
            return headBytes;
        return kBitmapHeaderBytes + uint64(header.dataSize);
    }
    if (headBytes == kStreamHeadBytes && HasPngSignature(head)) {
        const uint64 width = ReadBigEndian32(head.data() + 16);
        const uint64 height = ReadBigEndian32(head.data() + 20);
        const uint64 bitDepth = std::min<uint64>(head[24], 16);
        if (width * height > maxPixels)
            return headBytes;
        // Four samples a pixel is the widest colour type, and every row
        // starts with its filter byte.
        const uint64 rawBytes = height * (1 + (width * 4 * bitDepth + 7) / 8);
        return 2 * rawBytes + kPngOtherChunkBytes;
    }
    if (const std::optional<RasterKind> kind = RasterKindOfSignature(head)) {
        switch (*kind) {
        case RasterKind::kJpeg:
        case RasterKind::kGif:
            return std::min<uint64>(maxPixels, UINT64_MAX / 16) * kCodedBytesPerPixel
                + kRasterOtherBytes;
        case RasterKind::kWebp:
            // The RIFF chunk's size counts what follows its 8 bytes.
            return 8
                + (uint64(head[4]) | uint64(head[5]) << 8 | uint64(head[6]) << 16
                    | uint64(head[7]) << 24);
        case RasterKind::kNetpbm:
            return std::max(headBytes, NetpbmBytesToKeep(stream, maxPixels));
        }
    }
    return headBytes;
}

uint64 StreamBytesToKeep(std::span<const uint8> bytes, uint64 maxPixels)
{
    BytesPeek stream(bytes);
    return StreamBytesToKeep(stream, maxPixels);
}

StreamKeeping KeepingForImages(uint64 maxPixels)
{
    return { [maxPixels](StreamPeek& stream) { return StreamBytesToKeep(stream, maxPixels); } };
}
