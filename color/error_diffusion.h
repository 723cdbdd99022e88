// Floyd-Steinberg error diffusion, the one kernel of every dithered
// conversion: what a pixel wanted and could not show goes 7/16 to the pixel
// on its right, and 3/16, 5/16 and 1/16 to the pixels below left, below and
// below right. Errors are kept in sixteenths and become whole units, by the
// rounding that the caller names, when a pixel takes them.
#pragma once

#include "color_types.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

// The weights, in sixteenths.
constexpr int32 kDiffusionRight = 7;
constexpr int32 kDiffusionBelowLeft = 3;
constexpr int32 kDiffusionBelow = 5;
constexpr int32 kDiffusionBelowRight = 1;

// How the summed error becomes whole units.
enum class DiffusionRounding {
    // Half away from zero, so that positive and negative errors fade alike
    // and a flat field keeps its average colour: mapping to the 256 system
    // colours or to one bit, where the average is what the eye sees.
    kNearest,
    // Toward zero: an error of less than one unit fades. A picture of a few
    // colours chosen for the image (an Amiga palette, half-brite or HAM)
    // then carries less noise, which costs it less than the small errors
    // would gain: rounded to the nearest, dithered HAM6 loses 0.1 to 0.5 dB
    // of PSNR on the benchmark's photographs.
    kTowardZero,
};

// An error summed in sixteenths, in whole units.
constexpr int32 DiffusedUnits(int32 sixteenths, DiffusionRounding rounding)
{
    if (rounding == DiffusionRounding::kTowardZero)
        return sixteenths / 16;
    return sixteenths >= 0 ? (sixteenths + 8) / 16 : -((-sixteenths + 8) / 16);
}

// The errors of two rows of an image, this one and the next, for
// `channels` components a pixel; sized once for the image's width, with
// one guard pixel on either side so that the kernel needs no edge tests.
class ErrorDiffusion {
public:
    ErrorDiffusion(uint32 width, uint32 channels, DiffusionRounding rounding)
        : fChannels(channels), fRounding(rounding), fThisRow((size_t(width) + 2) * channels, 0),
          fNextRow((size_t(width) + 2) * channels, 0)
    {
    }

    // Moves down a row, before each row and the first: what was spread
    // below becomes this row's, and the row below starts without error.
    void NextRow()
    {
        std::swap(fThisRow, fNextRow);
        std::fill(fNextRow.begin(), fNextRow.end(), 0);
    }

    DiffusionRounding Rounding() const { return fRounding; }

    // The error spread to one component of pixel x so far, in sixteenths.
    int32 Pending(uint32 x, uint32 channel) const { return fThisRow[At(x, channel)]; }

    // What one component of pixel x wants: `value` and its error, held to
    // 0..255.
    int32 Wanted(uint32 x, uint32 channel, int32 value) const
    {
        return std::clamp(value + DiffusedUnits(Pending(x, channel), fRounding), 0, 255);
    }

    Rgb8 Wanted(uint32 x, Rgb8 value) const
    {
        assert(fChannels == 3);
        return { uint8(Wanted(x, 0, value.red)), uint8(Wanted(x, 1, value.green)),
            uint8(Wanted(x, 2, value.blue)) };
    }

    // Spreads the error of one component of pixel x, what it wanted less
    // what it shows, to the right and below.
    void Spread(uint32 x, uint32 channel, int32 error)
    {
        fThisRow[At(x + 1, channel)] += kDiffusionRight * error;
        SpreadBelow(x, channel, error);
    }

    void Spread(uint32 x, Rgb8 wanted, Rgb8 shown)
    {
        assert(fChannels == 3);
        Spread(x, 0, int32(wanted.red) - shown.red);
        Spread(x, 1, int32(wanted.green) - shown.green);
        Spread(x, 2, int32(wanted.blue) - shown.blue);
    }

    // The share below only, for an encoder that carries the share to the
    // right itself, on each path that it weighs: DiffusedUnits of
    // kDiffusionRight * error, added to the next pixel's wanted value
    // beside DiffusedUnits of its Pending.
    void SpreadBelow(uint32 x, uint32 channel, int32 error)
    {
        // Pixel x - 1 is the guard pixel when x is 0.
        const size_t below = At(x, channel);
        fNextRow[below - fChannels] += kDiffusionBelowLeft * error;
        fNextRow[below] += kDiffusionBelow * error;
        fNextRow[below + fChannels] += kDiffusionBelowRight * error;
    }

private:
    size_t At(uint32 x, uint32 channel) const { return (size_t(x) + 1) * fChannels + channel; }

    uint32 fChannels;
    DiffusionRounding fRounding;
    std::vector<int32> fThisRow;
    std::vector<int32> fNextRow;
};
