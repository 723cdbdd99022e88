// Readers of the images of pixels beside PNG, each through its own
// library (libjpeg-turbo, giflib, libwebp) or, for netpbm, by itself. Every
// reader delivers 8-bit RGBA rows, top first, of the image as it is shown.
//
// Open reads the header and weighs the image against the data present:
// a file too short for the pixels that it announces is refused before any
// memory is held for them. What a reader then holds whole (a JPEG turned
// by its orientation, a GIF's indices, a WebP's pixels) HeldBytes tells,
// for the caller to take from its memory budget before the first ReadRow.
// Each method fails with a one-line reason; after a failure the reader is
// done. The libraries' own types stay in the readers' sources.
#pragma once

#include "DataIO.h"
#include "formats/raster.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

class RasterReader {
public:
    virtual ~RasterReader() = default;

    // Reads the header from the source's current position.
    [[nodiscard]] virtual bool Open(BPositionIO* source, std::string& error) = 0;
    virtual const RasterHeader& Header() const = 0;
    // The bytes held whole from the first ReadRow on.
    virtual uint64 HeldBytes() const = 0;
    // The next row, as 4 x width bytes of red, green, blue and alpha.
    [[nodiscard]] virtual bool ReadRow(std::span<uint8> rgba, std::string& error) = 0;
};

std::unique_ptr<RasterReader> MakeRasterReader(RasterKind kind);

// What a user reads when an image is refused: "a damaged JPEG: REASON".
std::string UnreadableRasterMessage(RasterKind kind, const std::string& reason);

// The bytes from the source's current position to its end; none when the
// source cannot tell.
std::optional<uint64> BytesLeft(BPositionIO* source);
