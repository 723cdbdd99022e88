// The encoder's kernels written as the obvious loops, bit by bit and byte by
// byte: the oracles that the tests, fuzzers and benchmarks hold the fast
// kernels to. Never optimised, and never linked into the add-on.
#pragma once

#include "SupportDefs.h"

#include <span>

// Fills `out` (PlaneRowBytes(width) bytes) with the plane row of bit `bit`
// (0 to 7) of each pixel's source byte: pixel x is byte x * stride +
// byteOffset of `row`, and lands in bit 7 - x % 8 of byte x / 8. The bits
// past the width are 0.
void SliceBitplaneReference(std::span<const uint8> row, uint16 width, uint32 stride,
    uint32 byteOffset, uint32 bit, std::span<uint8> out);

// Packs `in` with ByteRun1 into `out` (room for MaxPackedBytes(in.size())
// bytes) by the packer's rules and returns the packed length.
[[nodiscard]] uint32 PackByteRun1Reference(std::span<const uint8> in, std::span<uint8> out);
