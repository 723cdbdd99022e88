// Planar to chunky in bulk: whole plane rows, already unpacked, become one
// value a pixel, or B_RGB32 pixels for 24 planes.
//
// The kernels take plane rows in a planar buffer: `planeStride` bytes from
// one plane row to the next, a multiple of kPlaneBlockBytes and at least the
// plane row length. Each step takes kPlaneBlockBytes bytes of eight plane
// rows, 128 pixels; so a row of `planeStride` bytes gives 8 × `planeStride`
// pixels, some of them past the image's width, and the outputs are sized
// for all of them. Whatever the bytes past a plane row hold reaches only
// those pixels.
#pragma once

#include "SupportDefs.h"
#include "cpu/cpu_features.h"

#include <cstddef>

constexpr size_t kPlaneBlockBytes = 16;

// The plane row length rounded up to whole blocks.
constexpr size_t PlaneStrideBytes(size_t planeRowBytes)
{
    return (planeRowBytes + kPlaneBlockBytes - 1) / kPlaneBlockBytes * kPlaneBlockBytes;
}

// Eight plane rows, plane 0 first, become 8 × `planeStride` pixel values:
// bit i of values[x] is pixel x's bit in plane i. Fewer planes are passed as
// zero rows.
void GatherPixelValues(const uint8* planes, size_t planeStride, uint8* values);

// Twenty-four plane rows (red planes 0-7, green 8-15, blue 16-23, low bit
// first) become 8 × `planeStride` B_RGB32 pixels: blue, green, red, 0.
void GatherTrueColorPixels(const uint8* planes, size_t planeStride, uint8* pixels);

// Each variant on its own, for the tests and the benchmarks; the functions
// above pick the fastest that the processor runs. The portable ones use no
// vector instructions and serve processors without SSE2.
#if TARNWICK_HAS_SSE2_KERNELS
void GatherPixelValuesSse2(const uint8* planes, size_t planeStride, uint8* values);
void GatherTrueColorPixelsSse2(const uint8* planes, size_t planeStride, uint8* pixels);
#endif
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
void GatherPixelValuesAvx2(const uint8* planes, size_t planeStride, uint8* values);
void GatherTrueColorPixelsAvx2(const uint8* planes, size_t planeStride, uint8* pixels);
void GatherPixelValuesAvx2Gfni(const uint8* planes, size_t planeStride, uint8* values);
void GatherTrueColorPixelsAvx2Gfni(const uint8* planes, size_t planeStride, uint8* pixels);
#endif
void GatherPixelValuesPortable(const uint8* planes, size_t planeStride, uint8* values);
void GatherTrueColorPixelsPortable(const uint8* planes, size_t planeStride, uint8* pixels);
