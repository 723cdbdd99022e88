// How much of an input that is a stream (standard input, a FIFO, a device)
// the host keeps: as many bytes as the image's header announces, the
// length of an ILBM's FORM, a Be bitmap's header and pixel data, a PNG of
// at most twice its raw image data and 64 MiB of other chunks. Bytes of no
// known image, or of one larger than the pixel limit, stop the copy at
// once and are refused by what probes them.
#pragma once

#include "host/files/input_file.h"

#include <span>

// The most bytes that a stream whose first bytes are `head` may need to be
// kept, by what its header announces; head.size() when it is no image that
// the host reads or when it announces more than `maxPixels`.
uint64 StreamBytesToKeep(std::span<const uint8> head, uint64 maxPixels);

// How many first bytes StreamBytesToKeep looks at: a PNG's signature and
// IHDR chunk.
constexpr size_t kStreamHeadBytes = 33;
static_assert(kStreamHeadBytes <= kMaxStreamHeadBytes);

// The rule for InputFile::Open.
StreamKeeping KeepingForImages(uint64 maxPixels);
