// The forms in which tarnwick export writes an image for Amiga programs:
// raw bitplanes and a mask plane, interleaved or planar; the palette as
// GIMP, JASC and Adobe files, LoadRGB4 and LoadRGB32 tables, a copper list
// and a C array; and the facts as KEY=VALUE lines.
#pragma once

#include "host/conversion/plane_image.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class BitplaneLayout {
    kInterleaved, // row 0 of plane 0, row 0 of plane 1, ..., then row 1
    kPlanar,      // all of plane 0, then all of plane 1, ...
};

// The bytes of one plane row: whole 16-bit words, as the blitter takes them.
size_t BitplaneRowBytes(uint32 width);

// The planes of `image`, each row BitplaneRowBytes(width) bytes, bit 7 of
// a row's first byte the leftmost pixel, bits past the width clear.
std::vector<uint8> SliceBitplanes(const PlaneImage& image, BitplaneLayout layout);

// The mask plane: a pixel's bit is set where it is there (clear with
// `invert`); every pixel is there in an image that hides none.
std::vector<uint8> SliceMask(const PlaneImage& image, bool invert);

enum class PaletteForm { kGimp, kJasc, kAdobe, kRgb4, kRgb32, kCopperList, kCArray };

// The form that a file name's extension names (.gpl, .pal, .act, .rgb4,
// .rgb32, .s, .h; any case), or none.
std::optional<PaletteForm> PaletteFormOf(std::string_view path);

// "0x0RGB": a register at 4 bits a component, each the nearest of n * 17.
uint16 FourBitColor(const ColorRegister& color);

// Whether every register is exact at 4 bits a component and there are at
// most 32: what the original chipset shows.
bool FitsOriginalChipset(std::span<const ColorRegister> colors);

// The palette file's bytes. `name` is what the text forms call the palette
// (the C array takes it as an identifier, other characters made '_').
std::string EncodePalette(PaletteForm form, std::span<const ColorRegister> colors,
    std::string_view name);

// WIDTH=, HEIGHT=, PLANES=, ROW_BYTES=, MODE=, PALETTE_SIZE=, MASKING= and,
// with a transparent colour, TRANSPARENT_COLOR=: a line each.
std::string InfoLines(const PlaneImage& image);
