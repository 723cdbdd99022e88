// How much of an input that is a stream (standard input, a FIFO, a device)
// the host keeps: as many bytes as the image's header announces. An ILBM
// is read up to its BODY, and of the BODY no more than the rows that its
// BMHD describes can take, packed in the worst case, within its FORM's
// length; a Be bitmap its header and pixel data; a PNG at most twice its raw
// image data and 64 MiB of other chunks. Bytes of no known image, or of one
// larger than the pixel limit, stop the copy at once and are refused by
// what probes them.
#pragma once

#include "host/files/input_file.h"

#include <span>

// The most bytes of `stream` to keep, by what its header announces; the
// bytes looked at when it is no image that the host reads or when it
// announces more than `maxPixels`.
uint64 StreamBytesToKeep(StreamPeek& stream, uint64 maxPixels);

// The same for a stream of `bytes`, which ends after them.
uint64 StreamBytesToKeep(std::span<const uint8> bytes, uint64 maxPixels);

// How many first bytes StreamBytesToKeep looks at first: a PNG's signature
// and IHDR chunk.
constexpr size_t kStreamHeadBytes = 33;

// The rule for InputFile::Open.
StreamKeeping KeepingForImages(uint64 maxPixels);
