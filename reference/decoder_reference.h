// The decoder's kernels as the obvious loops, bit by bit and pixel by
// pixel: the oracles that the tests and benchmarks hold the fast kernels
// to, and a whole-BODY decoder built from them alone.
#pragma once

#include "decoder/bitmap_body.h"
#include "formats/ilbm.h"

#include <cstddef>
#include <span>
#include <vector>

// Of the row unpacker: one plane row from BODY data at `offset`, plain or
// ByteRun1, into `planeRow` (PlaneRowBytes(w) bytes). Advances `offset`;
// false when the data end first.
[[nodiscard]] bool UnpackPlaneRowReference(std::span<const uint8> body, size_t& offset,
    uint8 compression, std::span<uint8> planeRow);

// Of GatherPixelValues and GatherTrueColorPixels: eight (or twenty-four)
// plane rows `planeStride` bytes apart become 8 × `planeStride` pixel values
// (or B_RGB32 pixels: blue, green, red, 0).
void GatherPixelValuesReference(const uint8* planes, size_t planeStride, uint8* values);
void GatherTrueColorPixelsReference(const uint8* planes, size_t planeStride, uint8* pixels);

// Of LookUpIndexedValues and ConvertHamValues: values become B_RGB32
// pixels, 4 × values.size() bytes.
void LookUpIndexedValuesReference(std::span<const uint8> values,
    std::span<const ColorRegister, kMaxColorRegisters> palette, uint8* pixels);
void ConvertHamValuesReference(std::span<const uint8> values,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham8, uint8* pixels);

// Of ApplyMaskAlpha: byte 3 of each of the `width` pixels is 255 where its
// bit in the mask plane row is set, 0 where it is clear.
void ApplyMaskAlphaReference(const uint8* maskRow, size_t width, uint8* pixels);

// The BODY data decoded with the kernels above, as WriteBitmapBody decodes
// it: the pixels of every row that the data hold in full (B_RGB32, or one
// value a pixel with kColorIndices), and how many rows those are. With
// kRgb32WithAlpha each pixel's alpha is worked out from its own value and
// mask bit, not through tables.
struct ReferenceBody {
    std::vector<uint8> pixels;
    size_t rows;
};

ReferenceBody DecodeBodyReference(std::span<const uint8> body, const BitmapHeader& header,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham,
    BodyOutput output = BodyOutput::kRgb32);
