// The arithmetic of one colour, shared by every conversion that maps
// colours: compositing an RGBA pixel over a background, luminance, a colour
// packed into 24 bits, and the nearest entry of a short list of colours.
#pragma once

#include "color_types.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The colour that an RGBA pixel (4 bytes: red, green, blue, alpha) shows
// over `background`, each component rounded to the nearest.
constexpr Rgb8 Composite(const uint8* pixel, Rgb8 background)
{
    const uint32 alpha = pixel[3];
    if (alpha == 255)
        return { pixel[0], pixel[1], pixel[2] };
    const auto blend = [alpha](uint8 color, uint8 behind) {
        return uint8((uint32(color) * alpha + uint32(behind) * (255 - alpha) + 127) / 255);
    };
    return { blend(pixel[0], background.red), blend(pixel[1], background.green),
        blend(pixel[2], background.blue) };
}

// The luminance of a colour, 0 to 255, with the weights of ITU-R BT.601.
constexpr uint8 Luminance(Rgb8 color)
{
    return uint8((299u * color.red + 587u * color.green + 114u * color.blue + 500u) / 1000u);
}

// A colour as 0xRRGGBB, and back.
constexpr uint32 PackRgb(Rgb8 color)
{
    return (uint32(color.red) << 16) | (uint32(color.green) << 8) | color.blue;
}

constexpr Rgb8 UnpackRgb(uint32 packed)
{
    return { uint8(packed >> 16), uint8(packed >> 8), uint8(packed) };
}

constexpr uint32 SquaredDistance(Rgb8 a, Rgb8 b)
{
    const int32 red = int32(a.red) - b.red;
    const int32 green = int32(a.green) - b.green;
    const int32 blue = int32(a.blue) - b.blue;
    return uint32(red * red + green * green + blue * blue);
}

// The index of the colour of `colors` nearest to `color` by squared
// distance in RGB, the lowest among equals; 0 for an empty list.
constexpr size_t NearestIndex(std::span<const Rgb8> colors, Rgb8 color)
{
    uint32 bestDistance = UINT32_MAX;
    size_t bestIndex = 0;
    for (size_t index = 0; index < colors.size(); ++index) {
        const uint32 distance = SquaredDistance(colors[index], color);
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = index;
        }
    }
    return bestIndex;
}
