// The rules that every bitmap FORM of the decoder shares (ILBM, PBM and
// ACBM carry the same BMHD and CMAP chunks): the BMHD's fields, the colour
// map's adjustments, the HAM test of a display mode, and the Be bitmap
// header that an accepted BMHD leads to.
#pragma once

#include "DataIO.h"
#include "GraphicsDefs.h"
#include "decoder.h"
#include "formats/ilbm.h"
#include "formats/ilbm_extras.h"

#include <array>
#include <cstddef>

using Palette = std::array<ColorRegister, kMaxColorRegisters>;

// The 20 BMHD bytes in host order.
BitmapHeader DecodeIlbmHeader(const unsigned char (&bytes)[kBmhdBytes]);

// A display mode word's HAM bit counts for HAM6 and HAM8; with the
// display's rules also for HAM with one plane fewer, whose missing top
// plane reads as 0.
bool IsHam(uint32 displayMode, uint8 planes, bool display);

// An Extra-Half-Brite palette: 6 planes and exactly 32 registers, completed
// with their halves as registers 32 to 63. True when the palette was
// completed.
bool ExpandHalfBrite(Palette& palette, size_t entries, uint8 planes);

// How registers 32 to 63 of an Extra-Half-Brite palette follow 0 to 31.
enum class HalfBriteTwins {
    kEightBit, // each 8-bit component halved, c >> 1 (AGA)
    kOcs,      // each 4-bit component halved, (n >> 1) * 17 (OCS and ECS)
};

// Registers 32 to 63 made the twins of 0 to 31.
void SetHalfBriteTwins(Palette& palette, HalfBriteTwins twins);

// A register as the original chipset shows it, 4 bits a component: the
// upper nibble n of each, shown n * 17.
constexpr ColorRegister OcsRegister(ColorRegister entry)
{
    return { uint8((entry.red >> 4) * 17), uint8((entry.green >> 4) * 17),
        uint8((entry.blue >> 4) * 17) };
}

// Palettes from 4-bit hardware keep their values in the high nibbles; when
// no low nibble is set in the first `entries` registers, each nibble is
// copied down, so 0xF0 becomes 0xFF.
void ScaleFourBitPalette(Palette& palette, size_t entries);

// Without any CMAP the pixel values are read as grey levels, black to white
// over the values that the planes (less the HAM code planes: HAM8's data
// has 6 bits, any other HAM's 4) can hold. Nothing is filled for 0 planes
// or more than 8.
void FillGreyRamp(Palette& palette, uint8 planes, bool ham);

// Writes the 32-byte Be bitmap header of a `header.w` x `header.h` image in
// `colors` (B_RGB32 or B_CMAP8) in one write. The caller has made sure that
// the pixel data's size fits 32 bits. With `image`, first fills it with the
// colour space and, when `paletteEntries` is not 0, the palette of that
// many entries, tells `notice` what the header will say, and after the
// write marks the header written.
[[nodiscard]] bool WriteBeBitmapHeader(BPositionIO* destination, const BitmapHeader& header,
    color_space colors, const Palette& palette, size_t paletteEntries, DecodedImage* image,
    const HeaderNotice& notice);

// The chunks beyond the pixels that a description holds (texts, DPI, GRAB
// and colour ranges), read the same way from every FORM: IsExtraChunkId
// says whether `id` is one, ReadExtraChunk reads one of `size` bytes at the
// source's position into `extras` within the bounds of ilbm_extras.h, and
// leaves the source after its data (before any pad byte).
bool IsExtraChunkId(uint32 id);
[[nodiscard]] bool ReadExtraChunk(BPositionIO* source, uint32 id, int32 size, IlbmExtras& extras);
