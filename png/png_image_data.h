// What a PNG's image data can be, weighed before any memory is held for
// its pixels: a header may announce gigabytes over a few bytes of data, or
// over data that is not a zlib stream at all, and libpng would find that
// out only after the rows were set aside.
#pragma once

#include "DataIO.h"
#include "formats/png.h"

#include <string>

// Why the image data of the PNG whose signature lies at `start` cannot
// make the image that `header` announces (with `samplesPerPixel` samples
// a pixel as stored), or empty when it may: data present too short to
// unpack to the image at deflate's best, or a stream whose first bytes do
// not inflate, in libpng's words. The source's position is kept.
std::string WeighImageData(BPositionIO* source, off_t start, const PngHeader& header,
    int samplesPerPixel);
