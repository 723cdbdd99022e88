#include "stream_keeping.h"

#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/png.h"
#include "formats/stream.h"

#include <algorithm>
#include <cstring>

namespace {

// Chunks of a PNG other than its image data: text, profiles, previews.
constexpr uint64 kPngOtherChunkBytes = uint64(64) << 20;

} // namespace

uint64 StreamBytesToKeep(std::span<const uint8> head, uint64 maxPixels)
{
    const uint64 headBytes = head.size();
    // An IFF file is one FORM chunk: its header and the size it gives.
    if (headBytes >= kFormHeaderBytes && ReadBigEndian32(head.data()) == kFormId)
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
    return headBytes;
}

StreamKeeping KeepingForImages(uint64 maxPixels)
{
    return { kStreamHeadBytes,
        [maxPixels](std::span<const uint8> head) { return StreamBytesToKeep(head, maxPixels); } };
}
