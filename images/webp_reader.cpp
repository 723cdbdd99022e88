/*
 * Decodes a WebP in two stages. Open reads up to the first 4096 bytes, takes the size and features
 * from them and checks the announced length against the source. The first ReadRow calls Decode,
 * which reads the rest behind those bytes and decodes the whole image into fPixels; that row and
 * the later ones are copied from there. The source must therefore stay open, and at the position
 * where Open left it, until the first row is read.
 */
#include "webp_reader.h"

#include <algorithm>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

namespace {

// Enough of a file for its features: the RIFF header, a VP8X chunk and the
// first frame's headers.
constexpr size_t kHeadBytes = 4096;

const char* StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "it uses a feature that libwebp does not read";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "it ends before its image does";
    default:
        return "libwebp cannot read its bitstream";
    }
}

// Bytes are read in blocks of this many at most, so that what a RIFF
// header announces is held only as far as the file has it.
constexpr size_t kBlockBytes = 1 << 20;

// Reads until `bytes` holds `size` bytes or the source ends.
bool ReadUpTo(BPositionIO* source, std::vector<uint8>& bytes, size_t size)
{
    // Starts behind what the vector already holds, so Decode goes on from the head that Open read.
    size_t filled = bytes.size();
    while (filled < size) {
        bytes.resize(std::min(size, filled + kBlockBytes));
        const ssize_t count = source->Read(bytes.data() + filled, bytes.size() - filled);
        if (count < 0)
            return false;
        // The source's end is not a failure here, so callers must compare the vector's size with
        // what they need.
        if (count == 0)
            break;
        filled += size_t(count);
    }
    // Without this cut, the unread zero bytes of the last block would count as file data.
    bytes.resize(filled);
    return true;
}

} // namespace

bool WebpReader::Open(BPositionIO* source, std::string& error)
{
    fSource = source;
    // Measured before anything is read, so that it counts from the file's first byte, as
    // fFileBytes does.
    const std::optional<uint64> present = BytesLeft(source);
    if (!ReadUpTo(source, fFile, kHeadBytes) || fFile.size() < 12) {
        error = "it ends within its header";
        return false;
    }
    // The RIFF chunk's size counts what follows its 8 bytes.
    fFileBytes = 8 + (uint64(fFile[4]) | uint64(fFile[5]) << 8 | uint64(fFile[6]) << 16
                         | uint64(fFile[7]) << 24);
    // Size bytes of 24 10 00 00 in hex are 4132, which makes 4140 bytes in all. When the source
    // cannot tell its length, a short file is found only in Decode.
    if (present.has_value() && fFileBytes > *present) {
        error = "it ends before its image does (its RIFF header announces "
            + std::to_string(fFileBytes) + " bytes, and it holds " + std::to_string(*present) + ")";
        return false;
    }
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(fFile.data(), fFile.size(), &features);
    if (status != VP8_STATUS_OK) {
        error = StatusText(status);
        return false;
    }
    if (features.width <= 0 || features.height <= 0) {
        error = "it has no pixels";
        return false;
    }
    fHeader.kind = RasterKind::kWebp;
    fHeader.width = uint32(features.width);
    fHeader.height = uint32(features.height);
    fHeader.bitDepth = 8;
    fHeader.colors = features.has_alpha ? RasterColors::kRgbAlpha : RasterColors::kRgb;
    // Format 2 is libwebp's number for lossless; an animation that mixes both kinds has 0 and
    // counts as not lossless.
    fHeader.lossless = features.format == 2;
    fHeader.animated = features.has_animation;
    return true;
}

uint64 WebpReader::HeldBytes() const
{
    // The file, the pixels, and for an animation the decoder's canvas and
    // the frame before it.
    const uint64 pixels = uint64(fHeader.width) * fHeader.height;
    // At 100 x 50 pixels this adds 20000 bytes to the file's for a still image and 60000 for an
    // animation.
    return fFileBytes + 4 * pixels * (fHeader.animated ? 3 : 1);
}

bool WebpReader::Decode(std::string& error)
{
    if (!ReadUpTo(fSource, fFile, size_t(fFileBytes)) || fFile.size() < fFileBytes) {
        error = "it ends before its image does";
        return false;
    }
    const size_t rowBytes = size_t(fHeader.width) * 4;
    fPixels.resize(rowBytes * fHeader.height);
    if (!fHeader.animated) {
        if (WebPDecodeRGBAInto(fFile.data(), fFile.size(), fPixels.data(), fPixels.size(),
                int(rowBytes))
            == nullptr) {
            error = "libwebp cannot decode its image";
            return false;
        }
        return true;
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        error = "libwebp is not the version that Tarnwick was built with";
        return false;
    }
    // Alpha is not premultiplied in this mode, which matches what WebPDecodeRGBAInto gives for a
    // still image.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data { fFile.data(), fFile.size() };
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) {
        error = "libwebp cannot read its animation";
        return false;
    }
    WebPAnimInfo info;
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    // The canvas must have the header's size, because fPixels was sized from the header and the
    // copy below takes that many bytes from the canvas.
    const bool decoded = WebPAnimDecoderGetInfo(decoder, &info)
        && info.canvas_width == fHeader.width && info.canvas_height == fHeader.height
        && WebPAnimDecoderGetNext(decoder, &canvas, &timestamp);
    // The canvas belongs to the decoder, so it is copied before the decoder is deleted.
    if (decoded)
        std::memcpy(fPixels.data(), canvas, fPixels.size());
    WebPAnimDecoderDelete(decoder);
    if (!decoded) {
        error = "libwebp cannot decode its first frame";
        return false;
    }
    return true;
}

bool WebpReader::ReadRow(std::span<uint8> rgba, std::string& error)
{
    if (fRowsDelivered == fHeader.height) {
        error = "no rows are left";
        return false;
    }
    // Empty means not decoded yet: Open refuses an image without pixels, so a decoded one has
    // bytes here.
    if (fPixels.empty()) {
        if (!Decode(error))
            return false;
        fFile = {};
    }
    const size_t rowBytes = size_t(fHeader.width) * 4;
    std::memcpy(rgba.data(), fPixels.data() + fRowsDelivered * rowBytes, rowBytes);
    ++fRowsDelivered;
    return true;
}
