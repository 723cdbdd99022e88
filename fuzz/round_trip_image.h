// The small image that a round-trip fuzz input describes, and the input
// that describes a given image, for the seed corpus. The input bytes:
//
//   offset  size  meaning
//        0     1  colour space: B_GRAY1, B_CMAP8, B_RGB32 by the value mod 3
//        1     2  width - 1, big-endian, mod kMaxRoundTripWidth
//        3     2  height - 1, big-endian, mod kMaxRoundTripHeight
//        5     1  bytes after the last pixel of each row, mod 8
//        6     2  left and top of the bounds, as signed bytes
//        8     -  the pixel bytes, repeated as often as the rows need (all
//                 zero when there are none)
//
// Images over kMaxRoundTripPixels are skipped, to bound the work of one run.
#pragma once

#include "TranslationDefs.h"
#include "support/test_images.h"

#include <optional>
#include <span>
#include <vector>

constexpr uint32 kMaxRoundTripWidth = 4096;
constexpr uint32 kMaxRoundTripHeight = 256;
constexpr uint32 kMaxRoundTripPixels = 1 << 16;
constexpr size_t kRoundTripDescriptionBytes = 8;

// The image described by `input`, or nothing when the input is too short or
// the image too large. Its header's bounds start at the described origin.
std::optional<TestBitmap> DescribeRoundTripImage(std::span<const uint8> input);

// The input that describes an image of the given shape whose pixel bytes
// repeat `pattern`.
std::vector<uint8> MakeRoundTripInput(color_space colors, uint32 width, uint32 height,
    uint32 padding, int8 left, int8 top, std::span<const uint8> pattern);
