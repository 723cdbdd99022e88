// GIF through giflib: the first image of the file, at its own size, its
// colours from its own colour table or the file's, with the transparent
// index of the graphic control extension before it. Interlaced or not, its
// indices are read whole, one byte a pixel, then shown row by row.
#pragma once

#include "raster_reader.h"

#include <memory>

struct GifState;

class GifReader final : public RasterReader {
public:
    GifReader();
    ~GifReader() override;

    [[nodiscard]] bool Open(BPositionIO* source, std::string& error) override;
    const RasterHeader& Header() const override { return fHeader; }
    uint64 HeldBytes() const override;
    [[nodiscard]] bool ReadRow(std::span<uint8> rgba, std::string& error) override;

private:
    std::unique_ptr<GifState> fState;
    RasterHeader fHeader;
};
