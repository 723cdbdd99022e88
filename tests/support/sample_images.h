// A small set of valid images of every kind that Tarnwick converts, built in
// code, for the tests that run the same conversions under hostile
// conditions (fault sweeps, threads) and for the fuzzers' seed corpus.
#pragma once

#include "SupportDefs.h"
#include "formats/ilbm.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

struct SampleImage {
    std::string name; // a file-name-safe description, e.g. "rgb32_33x17"
    std::vector<uint8> bytes;
};

// Be bitmap streams: B_GRAY1, B_CMAP8 and B_RGB32, at widths that do and do
// not fill whole bytes and 16-pixel words, with padded rows and an origin
// away from zero among them.
std::vector<SampleImage> SampleBitmaps();

// ILBM streams: palette images of 1 to 8 planes (a 4-bit palette among
// them), Extra-Half-Brite, HAM6, HAM8, 24 planes with and without a mask,
// packed and unpacked, at widths of whole and partial plane words, with
// chunks to pass over before and after BODY.
std::vector<SampleImage> SampleIlbms();

// How SampleIlbms makes each of its images that is only a BMHD, a CMAP when
// the palette is not empty, a CAMG when there is a display mode, and the
// BODY of the pixel values (bit p of a value from plane p): all but the one
// with extra chunks, in the same order. For tests that need the pixels or
// build the stream differently.
struct IlbmRecipe {
    std::string name;
    BitmapHeader header;
    std::vector<ColorRegister> palette;
    std::vector<uint32> pixels;
    std::optional<uint32> displayMode;
};

std::vector<IlbmRecipe> SampleIlbmRecipes();

// The ILBM stream that the writer makes of the Be bitmap stream `bitmap`
// with the compression setting `setting` (0 or 1); empty when the writer
// refuses it. The setting is 1 again afterwards.
std::vector<uint8> EncodeWithSetting(std::span<const uint8> bitmap, uint8 setting);
