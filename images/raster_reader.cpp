/*
 * Picks the reader for a kind of image, words the message for a refused one and measures how much
 * of a source is left.
 */
#include "raster_reader.h"

#include "gif_reader.h"
#include "jpeg_reader.h"
#include "netpbm_reader.h"
#include "webp_reader.h"

std::unique_ptr<RasterReader> MakeRasterReader(RasterKind kind)
{
    switch (kind) {
    case RasterKind::kJpeg:
        return std::make_unique<JpegReader>();
    case RasterKind::kGif:
        return std::make_unique<GifReader>();
    case RasterKind::kWebp:
        return std::make_unique<WebpReader>();
    case RasterKind::kNetpbm:
        return std::make_unique<NetpbmReader>();
    }
    return nullptr;
}

std::string UnreadableRasterMessage(RasterKind kind, const std::string& reason)
{
    // Netpbm has a whole phrase of its own; the other kinds are named by RasterKindName.
    const char* article = kind == RasterKind::kNetpbm ? "a damaged netpbm image" : nullptr;
    std::string message = article != nullptr ? article : std::string("a damaged ") + RasterKindName(kind);
    return message + ": " + reason;
}

std::optional<uint64> BytesLeft(BPositionIO* source)
{
    const off_t here = source->Position();
    const off_t end = source->Seek(0, SEEK_END);
    // The last test also moves the source back, so that the caller can go on reading from where it
    // stood.
    if (here < 0 || end < here || source->Seek(here, SEEK_SET) != here)
        return std::nullopt;
    return uint64(end - here);
}
