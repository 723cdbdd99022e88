// Builds whole ILBM streams from pixels, for the benchmarks and the
// comparison's test files. Planes are cut and packed by the encoder's own
// kernels, so any plane count that the decoder reads can be made.
#pragma once

#include "formats/ilbm.h"

#include <optional>
#include <span>
#include <vector>

struct IlbmImage {
    uint16 width = 0;
    uint16 height = 0;
    uint8 planes = 0;      // 1 to 8, or 24
    bool packed = true;    // ByteRun1 BODY rows
    bool masked = false;   // a mask plane (all set) after each row's planes
    std::vector<ColorRegister> palette; // the CMAP; none when empty
    std::optional<uint32> camg;         // the CAMG mode word, if any
    // One value a pixel for up to 8 planes; B_RGB32 rows for 24 planes.
    std::span<const uint8> pixels;
};

std::vector<uint8> BuildIlbm(const IlbmImage& image);
