// The rows of an image of pixels, whatever its format: a PNG through the
// one PNG reader, or a JPEG, GIF, WebP or netpbm image through its reader.
// The conversions into Be bitmaps, Amiga pictures, PNG and netpbm files
// read them all alike.
#pragma once

#include "amiga/amiga_options.h"
#include "formats/raster.h"
#include "images/raster_reader.h"
#include "png/held_memory.h"
#include "png/png_codec.h"

#include <optional>
#include <span>
#include <string>

class RgbaSource {
public:
    virtual ~RgbaSource() = default;
    virtual uint32 Width() const = 0;
    virtual uint32 Height() const = 0;
    // The next row, 4 x Width() bytes of 8-bit red, green, blue and alpha.
    // On failure `error` is the one line that a user reads.
    [[nodiscard]] virtual bool ReadRow(std::span<uint8> rgba, std::string& error) = 0;
    // The pixel aspect that the file gives; none for square pixels.
    virtual std::optional<PixelAspect> Aspect() const { return std::nullopt; }
};

// A PNG reader that has been opened.
class PngRgbaSource final : public RgbaSource {
public:
    explicit PngRgbaSource(PngReader& reader) : fReader(reader) { }
    uint32 Width() const override { return fReader.Header().width; }
    uint32 Height() const override { return fReader.Header().height; }
    [[nodiscard]] bool ReadRow(std::span<uint8> rgba, std::string& error) override;
    std::optional<PixelAspect> Aspect() const override;

private:
    PngReader& fReader;
};

// A JPEG, GIF, WebP or netpbm image. What its reader holds whole is taken
// from the memory budget before the first row.
class RasterRgbaSource final : public RgbaSource {
public:
    // Opens the reader on `input` from its current position.
    [[nodiscard]] bool Open(RasterKind kind, BPositionIO* input, std::string& error);
    uint32 Width() const override { return fReader->Header().width; }
    uint32 Height() const override { return fReader->Header().height; }
    [[nodiscard]] bool ReadRow(std::span<uint8> rgba, std::string& error) override;
    const RasterHeader& Header() const { return fReader->Header(); }

private:
    RasterKind fKind = RasterKind::kNetpbm;
    std::unique_ptr<RasterReader> fReader;
    HeldMemory fHeld;
    bool fReserved = false;
};
