// Bitplane slicing: chunky source rows into ILBM plane rows. A plane row of
// an image `width` pixels wide is PlaneRowBytes(width) bytes; pixel x is bit
// 7 - x % 8 of byte x / 8, and the bits past the width are 0.
#pragma once

#include "SupportDefs.h"

#include <span>

// The instruction sets that a slicer can take: the portable 64-bit code,
// SSE2 for 16 pixels a step, or AVX2, alone or with GFNI, for 32; each
// leaves the pixels its steps do not cover to the SSE2 and portable steps.
enum class Kernel {
    kPortable,
    kSse2,
    kAvx2,
    kAvx2Gfni,
};

// True when this build has `kernel` and the processor runs it.
[[nodiscard]] bool CanRun(Kernel kernel);

// The fastest kernel that CanRun.
[[nodiscard]] Kernel BestKernel();

// Fills `planes` with the eight plane rows of bits 0 to 7 of a one-byte-a-
// pixel row (B_CMAP8), bit b's row at b * `planeStride`, which is at least
// PlaneRowBytes(width); the bytes between the plane rows are left alone.
// `row` must hold `width` bytes.
void SliceEightBitplanes(std::span<const uint8> row, uint16 width, std::span<uint8> planes,
    size_t planeStride);

// Fills `planes` with the 24 plane rows of a B_RGB32 row (blue, green, red,
// alpha a pixel), plane p's row at p * `planeStride`: bits 0 to 7 of red,
// then of green, then of blue. Alpha may be read, and `row` must hold
// 4 * width bytes.
void SliceTrueColorBitplanes(std::span<const uint8> row, uint16 width, std::span<uint8> planes,
    size_t planeStride);

// The same with a chosen kernel, which must be one that CanRun, so that the
// tests can hold each kernel to the reference.
void SliceEightBitplanesUsing(Kernel kernel, std::span<const uint8> row, uint16 width,
    std::span<uint8> planes, size_t planeStride);
void SliceTrueColorBitplanesUsing(Kernel kernel, std::span<const uint8> row, uint16 width,
    std::span<uint8> planes, size_t planeStride);
