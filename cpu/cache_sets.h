// Spacing rows of a scratch buffer that a kernel reads or writes side by
// side, such as the 8 or 24 plane rows of one image row.
//
// A level 1 data cache maps addresses 4 KiB apart to the same set (32 KiB
// of 8 ways on these processors). Rows a multiple of 1 KiB apart share at
// most four sets, so 24 of them evict each other at every step: slicing a
// 16384-pixel row, plane rows 2048 bytes apart, took 3.7 times as long a
// pixel as a 16320-pixel row. Rows that drift by 16 bytes or more from one
// to the next spread over enough sets, and shorter rows than 1 KiB lie
// together in few enough bytes.
#pragma once

#include <cstddef>

constexpr size_t kRowStaggerBytes = 16;
constexpr size_t kCacheAliasBytes = 1024;

// The distance to put between rows of `rowBytes` bytes: `rowBytes` itself
// unless that lies within 16 bytes of a nonzero multiple of 1 KiB, else the
// next multiple of 16 that does not. A multiple of 16 stays one.
constexpr size_t StaggeredRowStride(size_t rowBytes)
{
    const size_t offset = rowBytes % kCacheAliasBytes;
    if (rowBytes < kCacheAliasBytes - kRowStaggerBytes
        || (offset >= kRowStaggerBytes && offset <= kCacheAliasBytes - kRowStaggerBytes))
        return rowBytes;
    const size_t rounded = (rowBytes + kRowStaggerBytes - 1) / kRowStaggerBytes * kRowStaggerBytes;
    return rounded % kCacheAliasBytes == 0 ? rounded + kRowStaggerBytes : rounded;
}

static_assert(StaggeredRowStride(512) == 512);
static_assert(StaggeredRowStride(2040) == 2064);
static_assert(StaggeredRowStride(2048) == 2064);
static_assert(StaggeredRowStride(2050) == 2064);
static_assert(StaggeredRowStride(2032) == 2032);
static_assert(StaggeredRowStride(8) == 8);
static_assert(StaggeredRowStride(1010) == 1040);
