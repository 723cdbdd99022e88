// WebP through libwebp: a still image, lossy or lossless, with or without
// alpha, or an animation's first frame on its canvas. The file is held
// while it is decoded, and the image's RGBA whole.
#pragma once

#include "raster_reader.h"

#include <vector>

class WebpReader final : public RasterReader {
public:
    [[nodiscard]] bool Open(BPositionIO* source, std::string& error) override;
    const RasterHeader& Header() const override { return fHeader; }
    uint64 HeldBytes() const override;
    [[nodiscard]] bool ReadRow(std::span<uint8> rgba, std::string& error) override;

private:
    [[nodiscard]] bool Decode(std::string& error);

    BPositionIO* fSource = nullptr;
    RasterHeader fHeader;
    std::vector<uint8> fFile;
    uint64 fFileBytes = 0; // as the RIFF header gives them
    std::vector<uint8> fPixels;
    uint32 fRowsDelivered = 0;
};
