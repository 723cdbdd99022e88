// JPEG through libjpeg-turbo: greyscale, YCbCr and CMYK or YCCK (Adobe's
// inverted inks among them), baseline, progressive or arithmetic-coded,
// shown as its EXIF orientation says. An image stored as it is shown is
// read row by row; one that its orientation turns or mirrors is read whole
// first, at its own samples a pixel.
#pragma once

#include "raster_reader.h"

#include <memory>

struct JpegState;

class JpegReader final : public RasterReader {
public:
    JpegReader();
    ~JpegReader() override;

    [[nodiscard]] bool Open(BPositionIO* source, std::string& error) override;
    const RasterHeader& Header() const override { return fHeader; }
    uint64 HeldBytes() const override;
    [[nodiscard]] bool ReadRow(std::span<uint8> rgba, std::string& error) override;

private:
    std::unique_ptr<JpegState> fState;
    RasterHeader fHeader;
};

// The orientation that an EXIF block (the APP1 marker's data after
// "Exif\0\0") gives; 1 without one or when it cannot be read.
int ExifOrientation(std::span<const uint8> exif);
