// Pictures for Amiga displays: an 8-bit RGBA image held whole becomes pixel
// values and a colour map that an ILBM writer slices into planes. Three
// kinds come from here: an adaptive palette of up to 256 colours, and
// Extra-Half-Brite (32 colours chosen with their 32 half-bright twins in
// mind); HAM6 and HAM8 come from ham_encoder.h on the same records.
//
// Every result means exactly the colours that Tarnwick's own decoder shows
// for it, so a round trip through the writer and the decoder is checkable
// pixel for pixel: ShownColors computes them by the decoder's rules.
#pragma once

#include "amiga_options.h"
#include "color/color_mapping.h"

#include "formats/ilbm.h"

#include <cstddef>
#include <span>
#include <vector>

// CAMG display mode words.
constexpr uint32 kDisplayModePlain = 0;
constexpr uint32 kDisplayModeHalfBrite = 0x80;
constexpr uint32 kDisplayModeHam = kCamgHamFlag;

// The original chipset stores 4 bits a component; a 12-bit colour kept in
// 8 bits is n * 17, so that the hardware's upper nibble and the decoder's
// value agree.
constexpr uint8 kOcsStep = 17;

// An image held whole: `rgba` holds 4 * width * height bytes, red, green,
// blue, alpha, rows top first without padding. Borrowed for the call.
struct RgbaImage {
    uint32 width;
    uint32 height;
    std::span<const uint8> rgba;
};

// An image that already has a palette (an indexed PNG): width * height
// indices into `palette`. Borrowed for the call.
struct PalettedImage {
    uint32 width;
    uint32 height;
    std::span<const uint8> indices;
    std::span<const Rgb8> palette;
};

// What every kind of Amiga picture takes.
struct AmigaColorOptions {
    bool dither = false; // error diffusion of what the colours cannot show
    bool ocs = false;    // every palette entry a 12-bit colour, n * 17 a component
    // Pixels of alpha below 50 % become one reserved palette entry, named in
    // transparentIndex; without it they are composited like the others.
    bool transparent = false;
    Rgb8 background { 255, 255, 255 }; // what alpha is composited over
};

// The writer's input: one value a pixel, width * height of them, to be
// sliced into `planes` planes (bit p of a value in plane p).
//   plain: values index `palette` (at most 2^planes entries).
//   Extra-Half-Brite (displayMode 0x80, 6 planes): `palette` holds the 32
//     registers to write; value 32 + k shows register k with each
//     component halved (>> 1), as the decoder computes it.
//   HAM (displayMode 0x800, 6 or 8 planes): `palette` holds the 16 or 64
//     base registers; the top two bits of a value are its code (0 set from
//     the register named by the value, 1 modify blue, 2 red, 3 green) and
//     the bits below are the data.
// `transparentIndex` is the value that stands for transparency (the BMHD's
// transparentColor with masking 2), or -1.
struct IndexedImage {
    uint32 width = 0;
    uint32 height = 0;
    std::vector<uint8> indices;
    std::vector<ColorRegister> palette;
    uint32 displayMode = kDisplayModePlain;
    int32 transparentIndex = -1;
    uint32 planes = 0;
};

// An adaptive palette of at most 2^planes colours (planes 1 to 8; with
// ocs at most 5), chosen by libimagequant and remapped with its dithering.
// An image whose pixels use at most that many distinct colours keeps them
// exactly, in the order they first appear, and is never dithered. The plane
// count is the least that holds the palette. Returns false for planes out of
// range, a malformed image, or when libimagequant fails; `result` is then
// unspecified. Like every function here, it throws std::bad_alloc when
// memory runs out, which the host's conversion catches.
[[nodiscard]] bool MakePaletteImage(const RgbaImage& image, uint32 planes,
    const AmigaColorOptions& options, IndexedImage& result);

// An image that has its own palette of at most 2^planes entries keeps it in
// its order, and its indices as they are (with ocs, only when every entry
// is already 12-bit). Returns false when the palette does not fit, an index
// is outside it, or ocs is asked of a palette that is not 12-bit: the caller
// may then quantise its colours with MakePaletteImage.
[[nodiscard]] bool KeepPalettedImage(const PalettedImage& image, uint32 planes,
    const AmigaColorOptions& options, IndexedImage& result);

// Extra-Half-Brite: 6 planes, 32 registers chosen so that they and their
// half-bright twins together serve the image, remapped to the nearest of
// the 64 (Floyd-Steinberg with dither). Returns false for a malformed
// image or when libimagequant fails.
[[nodiscard]] bool MakeHalfBriteImage(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& result);

// The colour of every pixel of `image` as Tarnwick's decoder shows it,
// width * height of them: palette lookup with the decoder's treatment of
// CMAP data (a map with no low nibble set anywhere has its nibbles copied
// down), half-bright twins, and HAM from register 0 at each row's start.
std::vector<Rgb8> ShownColors(const IndexedImage& image);

// The palette as the decoder holds it after reading a CMAP of these
// entries: 256 registers, those past the map black.
std::vector<Rgb8> DecodedRegisters(const IndexedImage& image);

// Nearest 12-bit value of a component, as n * 17.
constexpr uint8 SnapToOcs(uint8 component)
{
    return uint8((component + kOcsStep / 2) / kOcsStep * kOcsStep);
}

// Pieces that ham_encoder.cpp shares.
namespace amiga {

// The colour that a pixel stands for once composited over the background.
Rgb8 Composite(const uint8* pixel, Rgb8 background);

constexpr bool IsTransparent(const uint8* pixel) { return pixel[3] < 128; }

// A palette of up to `colors` entries for the opaque pixels of the image,
// chosen by libimagequant (with ocs, snapped to 12-bit and without
// repeats). Empty when libimagequant fails.
std::vector<Rgb8> QuantizeColors(const RgbaImage& image, uint32 colors,
    const AmigaColorOptions& options);

// Makes sure that the decoder reads the map as written: when no entry has
// a low nibble set, the decoder takes the map for 4-bit data and copies
// the nibbles down. A spare register past `used` entries, when allowed,
// otherwise the lowest bit of one component, prevents that.
void KeepFromNibbleScaling(std::vector<ColorRegister>& palette, size_t maxEntries);

} // namespace amiga
