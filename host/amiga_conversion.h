// PNG to ILBM for Amiga displays. The PNG is read whole (the palette and
// the colour choices need every pixel), turned into pixel values and a
// colour map by amiga_palette.h or ham_encoder.h, and handed to the add-on
// as a B_CMAP8 Be bitmap with the options that shape the file: its palette,
// plane count, display mode, transparent colour and aspect.
#pragma once

#include "addon_loader.h"
#include "color_mapping.h"

#include "DataIO.h"

#include <optional>
#include <string>

enum class AmigaColors {
    kNone,      // not an Amiga picture: the PNG streams through as before
    kPalette,   // an adaptive palette of at most 2^planes colours
    kHalfBrite, // Extra-Half-Brite: 32 registers and their half-bright twins
    kHam6,
    kHam8,
};

// A pixel aspect, xAspect : yAspect as the BMHD stores them.
struct PixelAspect {
    uint8 x;
    uint8 y;
};

struct AmigaOutput {
    AmigaColors colors = AmigaColors::kNone;
    uint32 planes = 8;        // kPalette only, 1 to 8 (5 with ocs)
    bool ocs = false;         // 12-bit colour, every component n * 17
    bool transparent = false; // alpha below 50 % becomes a transparent colour
    // The BMHD aspect of any ILBM made from a PNG, given on the command
    // line; otherwise a PNG's pHYs, otherwise 1:1.
    std::optional<PixelAspect> aspect;
};

// The aspect that a PNG's pHYs values (pixels a unit, across and down)
// stand for, reduced to fit a byte each; none when the pixels are square,
// which is what the writer assumes anyway.
std::optional<PixelAspect> AspectOfPhysicalScale(uint32 pixelsPerUnitX, uint32 pixelsPerUnitY);

// Converts the PNG at the input's current position into an Amiga ILBM on
// `destination`. `dither` diffuses what the colours cannot show;
// `background` is what alpha is composited over. On failure sets `error`
// to a one-line reason.
[[nodiscard]] bool ConvertPngToAmigaIlbm(const LoadedAddon& addon, BPositionIO* input,
    const AmigaOutput& output, bool dither, Rgb8 background, BPositionIO* destination,
    std::string& error);
