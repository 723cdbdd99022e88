// PNG to ILBM for Amiga displays. The PNG is read whole (the palette and
// the colour choices need every pixel), turned into pixel values and a
// colour map by amiga/amiga.h, and handed to the add-on as a B_CMAP8 Be
// bitmap with the options that shape the file: its palette, plane count,
// display mode, transparent colour and aspect.
#pragma once

#include "host/conversion/addon_loader.h"
#include "amiga/amiga_options.h"
#include "color/color_types.h"

#include "DataIO.h"

class RgbaSource;

#include <optional>
#include <string>

// The aspect that a PNG's pHYs values (pixels a unit, across and down)
// stand for, reduced to fit a byte each; none when the pixels are square,
// which is what the writer assumes anyway.
std::optional<PixelAspect> AspectOfPhysicalScale(uint32 pixelsPerUnitX, uint32 pixelsPerUnitY);

// Converts the PNG at the input's current position into an Amiga ILBM on
// `destination`. `dither` diffuses what the colours cannot show;
// `background` is what alpha is composited over; `threads` is what the
// picture may run on (AmigaColorOptions::threads: 1 beside other
// conversions, 0 for as many as help). On failure sets `error` to a
// one-line reason.
[[nodiscard]] bool ConvertPngToAmigaIlbm(const LoadedAddon& addon, BPositionIO* input,
    const AmigaOutput& output, bool dither, Rgb8 background, unsigned threads,
    BPositionIO* destination, std::string& error);

// The same from any image of pixels, read row by row from `rows` into the
// picture, which has no facts beyond its pixels.
[[nodiscard]] bool ConvertRgbaToAmigaIlbm(const LoadedAddon& addon, RgbaSource& rows,
    const AmigaOutput& output, bool dither, Rgb8 background, unsigned threads,
    BPositionIO* destination, std::string& error);
