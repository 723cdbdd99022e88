// The ILBM encoder: a Be bitmap stream becomes an ILBM stream.
#pragma once

#include "DataIO.h"
#include "SupportDefs.h"

#include <span>

// Converts the Be bitmap stream at the source's current position into an
// ILBM stream written from the destination's current position; the
// destination must support Position and WriteAt, through which the FORM and
// BODY sizes of a packed BODY are rewritten at the end. B_GRAY1, B_CMAP8 and
// B_RGB32 bitmaps become 1-, 8- and 24-plane images, packed with ByteRun1
// when compression_setting, read once before anything is written, is 1.
// A bitmap that ILBM cannot hold is refused before anything is written.
// Returns true only when the whole stream was written with its final sizes;
// after a failure the destination keeps what was written.
[[nodiscard]] bool WriteIff(BPositionIO* source, BPositionIO* destination);

// Plane rows. A plane row of an image `width` pixels wide is
// PlaneRowBytes(width) bytes; pixel x is bit 7 - x % 8 of byte x / 8, and
// the bits past the width are 0. Pixel x of a chunky source row is its byte
// x * stride + byteOffset; only those bytes of the first `width` pixels are
// read, so `row` must hold (width - 1) * stride + byteOffset + 1 bytes.

// Fills `out` (PlaneRowBytes(width) bytes) with the plane row of bit `bit`
// (0 to 7) of each pixel's source byte.
void SliceBitplane(std::span<const uint8> row, uint16 width, uint32 stride, uint32 byteOffset,
    uint32 bit, std::span<uint8> out);

// Fills `planes` with the eight plane rows of bits 0 to 7 of each pixel's
// source byte, bit b's row at b * PlaneRowBytes(width): what eight calls of
// SliceBitplane give, in one pass over the row.
void SliceEightBitplanes(std::span<const uint8> row, uint16 width, uint32 stride,
    uint32 byteOffset, std::span<uint8> planes);

// Fills `planes` with the 24 plane rows of a B_RGB32 row (blue, green, red,
// alpha a pixel), plane p's row at p * PlaneRowBytes(width): bits 0 to 7 of
// red, then of green, then of blue. What SliceEightBitplanes gives for bytes
// 2, 1 and 0, in one pass. Alpha may be read, and `row` must hold 4 * width
// bytes.
void SliceTrueColorBitplanes(std::span<const uint8> row, uint16 width, std::span<uint8> planes);

// Packs `in`, one plane row, with ByteRun1 into `out`, which must have room
// for MaxPackedBytes(in.size()) bytes, and returns the packed length. Three
// or more equal bytes become replicate runs of at most 128; everything else
// travels in literal runs of at most 128, which end where three equal bytes
// begin. No run crosses the end of `in`.
[[nodiscard]] uint32 PackByteRun1(std::span<const uint8> in, std::span<uint8> out);

// The plain versions of the kernels above, written as the obvious loops:
// the oracles that the fast ones are compared with.
void SliceBitplaneReference(std::span<const uint8> row, uint16 width, uint32 stride,
    uint32 byteOffset, uint32 bit, std::span<uint8> out);
[[nodiscard]] uint32 PackByteRun1Reference(std::span<const uint8> in, std::span<uint8> out);
