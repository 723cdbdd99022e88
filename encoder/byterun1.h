// The ByteRun1 packer, once per plane row of a packed BODY.
#pragma once

#include "SupportDefs.h"
#include "cpu/cpu_features.h"

#include <span>

// Packs `in`, one plane row, with ByteRun1 into `out`, which must have room
// for MaxPackedBytes(in.size()) bytes, and returns the packed length. Three
// or more equal bytes become replicate runs of at most 128; everything else
// travels in literal runs of at most 128, which end where three equal bytes
// begin. No run crosses the end of `in`.
[[nodiscard]] uint32 PackByteRun1(std::span<const uint8> in, std::span<uint8> out);

// The same with each way of scanning, for the tests and the benchmarks; the
// function above takes the AVX2 one where the processor runs it.
[[nodiscard]] uint32 PackByteRun1Portable(std::span<const uint8> in, std::span<uint8> out);
#if TARNWICK_HAS_AVX2_GFNI_KERNELS
[[nodiscard]] uint32 PackByteRun1Avx2(std::span<const uint8> in, std::span<uint8> out);
#endif
