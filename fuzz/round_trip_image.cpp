/*
 * Turns fuzz bytes into a bitmap, and a wanted shape into such bytes. Decoding wraps each shape
 * field into range, so past the length check only the pixel limit rejects an input. The encoder
 * must mirror the decoder's offsets, or seeds describe other images.
 */
#include "round_trip_image.h"

#include "support/bitmap_builder.h"

#include <algorithm>

namespace {

constexpr color_space kColorSpaces[3] = { B_GRAY1, B_CMAP8, B_RGB32 };

// B_GRAY1 packs eight pixels a byte, rounded up: width 9 needs (9 + 7) / 8 = 2 bytes.
uint32 MinimumRowBytes(color_space colors, uint32 width)
{
    switch (colors) {
    case B_GRAY1:
        return (width + 7) / 8;
    case B_CMAP8:
        return width;
    default:
        return 4 * width;
    }
}

} // namespace

std::optional<TestBitmap> DescribeRoundTripImage(std::span<const uint8> input)
{
    if (input.size() < kRoundTripDescriptionBytes)
        return std::nullopt;
    const color_space colors = kColorSpaces[input[0] % 3];
    const uint32 width = ((uint32(input[1]) << 8 | input[2]) % kMaxRoundTripWidth) + 1;
    const uint32 height = ((uint32(input[3]) << 8 | input[4]) % kMaxRoundTripHeight) + 1;
    // The sides are at most 4096 and 256, so the product fits 32 bits; 4096 x 16 equals the limit
    // and passes.
    if (width * height > kMaxRoundTripPixels)
        return std::nullopt;
    const uint32 rowBytes = MinimumRowBytes(colors, width) + input[5] % 8;
    const float left = float(int8(input[6]));
    const float top = float(int8(input[7]));

    TestBitmap image { MakeBitmapHeader(width, height, colors, rowBytes), uint16(width),
        uint16(height), {} };
    // Bounds are inclusive: left -3 and width 10 give right 6.
    image.header.bounds = BRect(left, top, left + float(width) - 1.0f, top + float(height) - 1.0f);
    const std::span<const uint8> pattern = input.subspan(kRoundTripDescriptionBytes);
    image.pixels.assign(size_t(rowBytes) * height, 0);
    if (!pattern.empty()) {
        // The pattern runs on through row padding, not restarting at each row.
        for (size_t index = 0; index < image.pixels.size(); ++index)
            image.pixels[index] = pattern[index % pattern.size()];
    }
    return image;
}

std::vector<uint8> MakeRoundTripInput(color_space colors, uint32 width, uint32 height,
    uint32 padding, int8 left, int8 top, std::span<const uint8> pattern)
{
    // An index into kColorSpaces, so the two must change together.
    const uint8 selector = colors == B_GRAY1 ? 0 : colors == B_CMAP8 ? 1 : 2;
    std::vector<uint8> input(kRoundTripDescriptionBytes + pattern.size());
    input[0] = selector;
    input[1] = uint8((width - 1) >> 8);
    input[2] = uint8(width - 1);
    input[3] = uint8((height - 1) >> 8);
    input[4] = uint8(height - 1);
    input[5] = uint8(padding);
    input[6] = uint8(left);
    input[7] = uint8(top);
    std::copy(pattern.begin(), pattern.end(), input.begin() + kRoundTripDescriptionBytes);
    return input;
}
