// What the files of the Amiga pictures share: the image's shape, the
// 12-bit snapping, the picture of a wholly transparent image, the colours
// that libimagequant chooses, and the remap to a palette's colours.
#pragma once

#include "amiga.h"

#include "color/error_diffusion.h"

#include <cstddef>
#include <span>
#include <vector>

namespace amiga {

// The rounding of every dithered Amiga picture's diffused error.
constexpr DiffusionRounding kAmigaRounding = DiffusionRounding::kTowardZero;

inline bool IsWellFormed(const RgbaImage& image)
{
    return image.width > 0 && image.height > 0
        && uint64(image.width) * image.height * 4 == image.rgba.size();
}

inline size_t PixelCount(const RgbaImage& image) { return size_t(image.width) * image.height; }

inline ColorRegister ToRegister(Rgb8 color) { return { color.red, color.green, color.blue }; }

constexpr bool IsOcsColor(Rgb8 color)
{
    return color.red % kOcsStep == 0 && color.green % kOcsStep == 0 && color.blue % kOcsStep == 0;
}

constexpr Rgb8 SnapColorToOcs(Rgb8 color)
{
    return { SnapToOcs(color.red), SnapToOcs(color.green), SnapToOcs(color.blue) };
}

// What a dithered picture diffuses of a pixel that wanted `wanted` and
// shows `shown`: with ocs only what a 12-bit palette can show, the error
// from the wanted colour's nearest 12-bit colour, since what lies below one
// step would only come back as a regular grid of specks on flat areas.
constexpr Rgb8 DiffusedWanted(Rgb8 wanted, const AmigaColorOptions& options)
{
    return options.ocs ? SnapColorToOcs(wanted) : wanted;
}

// The colour of the reserved transparent register: the background, 12-bit
// with ocs.
constexpr Rgb8 TransparentColor(const AmigaColorOptions& options)
{
    return options.ocs ? SnapColorToOcs(options.background) : options.background;
}

// Whether a transparent colour is to be reserved: asked for, and some
// pixel below half alpha.
bool AnyTransparent(const RgbaImage& image, const AmigaColorOptions& options);

// An image with a transparent colour reserved and no other pixel: made the
// one-register picture that IndexedImage describes, for every kind, since
// no colour is left to choose. False, and `result` untouched, for any other.
bool MakeClearImage(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& result);

// The least planes that hold `entries` registers, at least 1.
uint32 LeastPlanes(size_t entries);

// Makes sure that the decoder reads the map as written: when no entry has
// a low nibble set, the decoder takes the map for 4-bit data and copies
// the nibbles down. A spare register past `used` entries, when allowed,
// otherwise the lowest bit of one component, prevents that.
void KeepFromNibbleScaling(std::vector<ColorRegister>& palette, size_t maxEntries);

// A colour of the image and how many pixels have it (or come near it).
struct WeightedColor {
    float red;
    float green;
    float blue;
    float weight;
};

inline float SquaredDistance(const WeightedColor& color, float red, float green, float blue)
{
    const float dr = color.red - red;
    const float dg = color.green - green;
    const float db = color.blue - blue;
    return dr * dr + dg * dg + db * db;
}

// The image's opaque colours, gathered at 5 bits a component with their
// mean: 32768 bins at most, which refinement rounds walk instead of the
// pixels.
std::vector<WeightedColor> ColorHistogram(const RgbaImage& image,
    const AmigaColorOptions& options);

// Moves 12-bit colours, as k-means does on the histogram, to serve it
// better: each round gives every histogram colour to the nearest entry and
// moves each entry to the 12-bit colour nearest the mean of its own; an
// entry that ends on another's colour moves to the histogram colour served
// worst. The palette of least error among the rounds is kept; entries
// before `fixedEntries` stay.
void RefineOcsColors(std::vector<Rgb8>& colors, std::span<const WeightedColor> histogram,
    size_t fixedEntries);

// A palette of up to `colors` entries for the opaque pixels of the image,
// chosen by libimagequant (with ocs, snapped to 12-bit, without repeats,
// and refined on the 12-bit grid by RefineOcsColors). libimagequant counts the entry it keeps for transparent pixels
// among the `colors`. Empty when libimagequant fails.
std::vector<Rgb8> QuantizeColors(const RgbaImage& image, uint32 colors,
    const AmigaColorOptions& options);

// The palette picture of at most `maxColors` colours as libimagequant
// makes it: its palette, the entry of the transparent pixels, and, with
// dithering, the pixels remapped by its own Floyd-Steinberg. False when
// libimagequant fails.
bool QuantizeToPalette(const RgbaImage& image, size_t maxColors, const AmigaColorOptions& options,
    IndexedImage& result);

// Sets every pixel's value to the nearest colour (with dithering, the
// nearest to the pixel and its diffused error) that the decoder shows for
// a value of the result's palette (in the view MeantView gives), every
// value but the reserved one; the transparent pixels take the reserved one.
void RemapToPalette(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& result);

// Gives a plain or Extra-Half-Brite picture whose palette is chosen a line
// palette (options.ocs: 12-bit changes, else 24-bit) of at most
// LineChangeBudget changes a row, the transparent register never changed,
// and remaps every row to the registers that it shows (with dithering,
// diffused across the rows); Extra-Half-Brite pixels show a twin only while
// it is the CMAP's. A picture that no change would serve better keeps
// kNone, remapped all the same.
void SearchLinePalettes(const RgbaImage& image, const AmigaColorOptions& options,
    IndexedImage& picture);

// One row of a hold-and-modify picture encoded with some registers: what
// each pixel wanted (held to 0..255), its value, and the colour it showed.
struct RowTrial {
    std::span<const Rgb8> wanted;
    std::span<const uint8> values;
    std::span<const Rgb8> shown;
};

// The most registers of a row that a line palette chooses: HAM8's 64.
constexpr size_t kMaxLineRegisters = 64;

struct LineRegisterRules {
    unsigned dataBits;      // of the HAM values: 4 or 6
    size_t firstChangeable; // 1 when register 0 is kept for transparent pixels
    size_t budget;          // the registers that may differ from the incoming ones
    bool twelveBit;         // every register n * 17 a component
};

// Proposes better registers for a row from a trial of `registers` on it:
// each register that the row sets from moves to the mean of the pixels set
// from it, and those it does not set from take the colours of the pixels
// served worst; the moves of most estimated gain are taken, so that at most
// `rules.budget` registers differ from `incoming`. `errors` is the caller's
// scratch of the row's width. Whether the proposal is better is for a trial
// of it to say.
void ProposeRowRegisters(const RowTrial& trial, std::span<const Rgb8> incoming,
    std::span<Rgb8> registers, const LineRegisterRules& rules, std::span<uint32> errors);

} // namespace amiga
