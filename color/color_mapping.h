// Turning 8-bit RGBA rows into the pixel rows of a Be bitmap: alpha is
// composited over a background colour, and the result is kept as 32-bit
// colour, mapped to the nearest colour of a 256-entry palette, or reduced to
// one bit of luminance, optionally with Floyd-Steinberg error diffusion.
#pragma once

#include "color_types.h"
#include "error_diffusion.h"
#include "rgb.h"

#include "GraphicsDefs.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

// Finds the palette entry nearest to a colour by squared distance in RGB,
// the lowest index among equals, so that a colour of the palette maps to its
// first index. Answers are remembered for every 24-bit colour, which makes
// one table shareable by any number of threads.
class NearestColorTable {
public:
    explicit NearestColorTable(std::span<const Rgb8, 256> palette);

    // Inline, so that a caller's loop passes the colour in registers.
    uint8 NearestIndex(Rgb8 color) const
    {
        std::atomic<uint16>& answer = fAnswers[PackRgb(color)];
        const uint16 known = answer.load(std::memory_order_relaxed);
        return uint8((known != 0 ? known : Search(color, answer)) - 1);
    }
    Rgb8 Color(uint8 index) const { return fPalette[index]; }

private:
    // The nearest entry's index plus 1, stored in `answer`.
    uint16 Search(Rgb8 color, std::atomic<uint16>& answer) const;

    Rgb8 fPalette[256];
    // One entry for each 24-bit colour (32 MiB): 0 while not yet searched,
    // else the index plus 1. Filled as colours are met; two threads that meet
    // a colour at once both search and store the same answer.
    std::unique_ptr<std::atomic<uint16>[]> fAnswers;
};

// The bytes of one Be bitmap row of `width` pixels in the mode's colour space.
uint32 BitmapRowBytes(ColorMode mode, uint32 width);
color_space BitmapColorSpace(ColorMode mode);

// Maps the rows of one image, top first. Owns the error rows that diffusion
// carries from one row to the next; sized once for the image's width.
class RowMapper {
public:
    // `palette` is needed for kCmap8 only and must outlive the mapper.
    RowMapper(ColorMode mode, Dithering dithering, Rgb8 background, uint32 width,
        const NearestColorTable* palette);

    // `rgba` holds 4 x width bytes, red, green, blue and alpha; `row` takes
    // BitmapRowBytes(mode, width) bytes.
    void MapRow(std::span<const uint8> rgba, std::span<uint8> row);

private:
    void MapRgbRow(std::span<const uint8> rgba, std::span<uint8> row) const;
    void MapCmap8Row(std::span<const uint8> rgba, std::span<uint8> row);
    void MapGray1Row(std::span<const uint8> rgba, std::span<uint8> row);

    ColorMode fMode;
    Rgb8 fBackground;
    uint32 fWidth;
    const NearestColorTable* fPalette;
    // With dithering to a palette or to one bit: three components a pixel
    // or one of luminance.
    std::optional<ErrorDiffusion> fDiffusion;
};
