// An image as the Amiga's hardware takes it: the values of its bitplanes,
// the pixels that a mask keeps, and its colour registers. An ILBM gives its
// own; any other image the host reads becomes, in memory, the ILBM that
// convert would write for the same options, and gives that one's. Either
// way the add-on decodes it, asked for its plane values.
#pragma once

#include "conversion.h"

#include "formats/ilbm.h"

#include <string>
#include <vector>

struct PlaneImage {
    uint32 width = 0;
    uint32 height = 0;
    uint8 planes = 0;             // 1 to 8
    bool ham = false;             // the values are HAM's modify codes and data
    bool extraHalfBrite = false;  // registers 32 to 63 are the halves of 0 to 31
    uint8 masking = 0;            // the BMHD's: 0 none, 1 mask plane, 2 transparent colour
    uint16 transparentColor = 0;
    ImageFormat source = ImageFormat::kIlbm; // what the input file was
    // width * height values, row by row, each the pixel's bits of planes 0
    // (bit 0) to planes - 1.
    std::vector<uint8> values;
    // width * height, 1 where the pixel is there and 0 where the mask plane
    // or the transparent colour hides it; empty when nothing is hidden
    // (masking 0 or lasso).
    std::vector<uint8> opaque;
    // The registers the values stand for: 1 << planes of them as decoded.
    // Of a HAM image the first 16 (HAM6) or 64 (HAM8) are its base colours;
    // of an Extra-Half-Brite image the first 32 its own.
    std::vector<ColorRegister> palette;
};

// The registers that an image holds as its own: 16 or 64 for HAM, 32 for
// Extra-Half-Brite, else every one its planes reach.
size_t OwnRegisters(const PlaneImage& image);

// Reads `task.job.inputPath` (its output is not used) into `image`. On
// failure sets `failure`: an image of more than 8 planes, or one that is
// not read, is a file's failure; an option that does not apply to the
// input a usage failure.
[[nodiscard]] bool ReadPlaneImage(const ConversionTask& task, PlaneImage& image,
    ConversionFailure& failure);
