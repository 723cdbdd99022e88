// The BODY that a body fuzz input describes, with the image it belongs to,
// and the input that describes a given BODY, for the seed corpus. The input
// bytes:
//
//   offset  size  meaning
//        0     2  width, big-endian, mod kMaxBodyWidth + 1
//        2     1  height, mod kMaxBodyHeight + 1
//        3     1  planes: 0 to 8 by the value mod 10, and 24 for 9
//        4     1  bit 0: a mask plane; bit 1: ByteRun1; bit 2: HAM
//        5     1  the seed of the palette's pattern
//        6     -  the BODY data
#pragma once

#include "formats/ilbm.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

constexpr uint32 kMaxBodyWidth = 700;
constexpr uint32 kMaxBodyHeight = 16;
constexpr size_t kBodyDescriptionBytes = 6;

struct BodyImage {
    BitmapHeader header;
    bool ham;
    std::array<ColorRegister, kMaxColorRegisters> palette;
    std::span<const uint8> body;
};

// The image described by `input`, or nothing when the input is too short.
std::optional<BodyImage> DescribeBodyImage(std::span<const uint8> input);

// The input that describes `body` of an image with `header` (whose w, h,
// nPlanes, masking and compression count, within the bounds above).
std::vector<uint8> MakeBodyInput(const BitmapHeader& header, bool ham, uint8 paletteSeed,
    std::span<const uint8> body);
