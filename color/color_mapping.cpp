#include "color_mapping.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

constexpr size_t kColorCount = size_t(1) << 24;

constexpr uint32 ColorKey(Rgb8 color)
{
    return (uint32(color.red) << 16) | (uint32(color.green) << 8) | color.blue;
}

constexpr uint8 ClampToByte(int32 value)
{
    return uint8(std::clamp(value, 0, 255));
}

// Floyd-Steinberg weights in sixteenths: right, below left, below, below
// right.
constexpr int32 kWeightRight = 7;
constexpr int32 kWeightBelowLeft = 3;
constexpr int32 kWeightBelow = 5;
constexpr int32 kWeightBelowRight = 1;

// Divides by 16, rounding half away from zero, so that positive and negative
// errors fade alike.
constexpr int32 Sixteenths(int32 value)
{
    return value >= 0 ? (value + 8) / 16 : -((-value + 8) / 16);
}

} // namespace

NearestColorTable::NearestColorTable(std::span<const Rgb8, 256> palette)
    : fAnswers(std::make_unique<std::atomic<uint16>[]>(kColorCount))
{
    std::copy(palette.begin(), palette.end(), fPalette);
}

uint8 NearestColorTable::SearchNearest(Rgb8 color) const
{
    uint32 bestDistance = UINT32_MAX;
    uint8 bestIndex = 0;
    for (uint32 index = 0; index < 256; ++index) {
        const int32 red = int32(fPalette[index].red) - color.red;
        const int32 green = int32(fPalette[index].green) - color.green;
        const int32 blue = int32(fPalette[index].blue) - color.blue;
        const uint32 distance = uint32(red * red + green * green + blue * blue);
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = uint8(index);
        }
    }
    return bestIndex;
}

uint8 NearestColorTable::NearestIndex(Rgb8 color) const
{
    std::atomic<uint16>& answer = fAnswers[ColorKey(color)];
    uint16 known = answer.load(std::memory_order_relaxed);
    if (known == 0) {
        known = uint16(SearchNearest(color) + 1);
        answer.store(known, std::memory_order_relaxed);
    }
    return uint8(known - 1);
}

uint32 BitmapRowBytes(ColorMode mode, uint32 width)
{
    switch (mode) {
    case ColorMode::kRgb:
        return 4 * width;
    case ColorMode::kCmap8:
        return width;
    case ColorMode::kGray1:
        return (width + 7) / 8;
    }
    return 0;
}

color_space BitmapColorSpace(ColorMode mode)
{
    switch (mode) {
    case ColorMode::kRgb:
        return B_RGB32;
    case ColorMode::kCmap8:
        return B_CMAP8;
    case ColorMode::kGray1:
        return B_GRAY1;
    }
    return B_NO_COLOR_SPACE;
}

RowMapper::RowMapper(ColorMode mode, Dithering dithering, Rgb8 background, uint32 width,
    const NearestColorTable* palette)
    : fMode(mode), fDithering(dithering), fBackground(background), fWidth(width), fPalette(palette)
{
    assert(mode != ColorMode::kCmap8 || palette != nullptr);
    if (dithering == Dithering::kFloydSteinberg && mode != ColorMode::kRgb) {
        const size_t channels = mode == ColorMode::kCmap8 ? 3 : 1;
        fErrorThisRow.assign((size_t(width) + 2) * channels, 0);
        fErrorNextRow.assign((size_t(width) + 2) * channels, 0);
    }
}

Rgb8 RowMapper::Composite(const uint8* pixel) const
{
    const uint32 alpha = pixel[3];
    if (alpha == 255)
        return Rgb8 { pixel[0], pixel[1], pixel[2] };
    auto blend = [alpha](uint8 color, uint8 background) {
        return uint8((uint32(color) * alpha + uint32(background) * (255 - alpha) + 127) / 255);
    };
    return Rgb8 { blend(pixel[0], fBackground.red), blend(pixel[1], fBackground.green),
        blend(pixel[2], fBackground.blue) };
}

void RowMapper::MapRow(std::span<const uint8> rgba, std::span<uint8> row)
{
    assert(rgba.size() >= size_t(fWidth) * 4);
    assert(row.size() >= BitmapRowBytes(fMode, fWidth));
    switch (fMode) {
    case ColorMode::kRgb:
        MapRgbRow(rgba, row);
        break;
    case ColorMode::kCmap8:
        MapCmap8Row(rgba, row);
        break;
    case ColorMode::kGray1:
        MapGray1Row(rgba, row);
        break;
    }
}

void RowMapper::MapRgbRow(std::span<const uint8> rgba, std::span<uint8> row) const
{
    for (uint32 x = 0; x < fWidth; ++x) {
        const Rgb8 color = Composite(&rgba[size_t(x) * 4]);
        uint8* out = &row[size_t(x) * 4];
        out[0] = color.blue;
        out[1] = color.green;
        out[2] = color.red;
        out[3] = 255;
    }
}

void RowMapper::MapCmap8Row(std::span<const uint8> rgba, std::span<uint8> row)
{
    if (fDithering == Dithering::kNone) {
        for (uint32 x = 0; x < fWidth; ++x)
            row[x] = fPalette->NearestIndex(Composite(&rgba[size_t(x) * 4]));
        return;
    }
    std::swap(fErrorThisRow, fErrorNextRow);
    std::fill(fErrorNextRow.begin(), fErrorNextRow.end(), 0);
    // Pixel x keeps its error at 3 * (x + 1): the guard pixels are 0 and
    // width + 1.
    int32* here = fErrorThisRow.data() + 3;
    int32* below = fErrorNextRow.data() + 3;
    for (uint32 x = 0; x < fWidth; ++x) {
        const Rgb8 source = Composite(&rgba[size_t(x) * 4]);
        const size_t at = size_t(x) * 3;
        const Rgb8 wanted { ClampToByte(source.red + Sixteenths(here[at])),
            ClampToByte(source.green + Sixteenths(here[at + 1])),
            ClampToByte(source.blue + Sixteenths(here[at + 2])) };
        const uint8 index = fPalette->NearestIndex(wanted);
        row[x] = index;
        const Rgb8 chosen = fPalette->Color(index);
        const int32 errors[3] = { int32(wanted.red) - chosen.red,
            int32(wanted.green) - chosen.green, int32(wanted.blue) - chosen.blue };
        for (size_t channel = 0; channel < 3; ++channel) {
            const int32 error = errors[channel];
            here[at + 3 + channel] += error * kWeightRight;
            below[at - 3 + channel] += error * kWeightBelowLeft;
            below[at + channel] += error * kWeightBelow;
            below[at + 3 + channel] += error * kWeightBelowRight;
        }
    }
}

void RowMapper::MapGray1Row(std::span<const uint8> rgba, std::span<uint8> row)
{
    const uint32 rowBytes = BitmapRowBytes(ColorMode::kGray1, fWidth);
    std::memset(row.data(), 0, rowBytes);
    const bool dither = fDithering == Dithering::kFloydSteinberg;
    int32* here = nullptr;
    int32* below = nullptr;
    if (dither) {
        std::swap(fErrorThisRow, fErrorNextRow);
        std::fill(fErrorNextRow.begin(), fErrorNextRow.end(), 0);
        here = fErrorThisRow.data() + 1;
        below = fErrorNextRow.data() + 1;
    }
    for (uint32 x = 0; x < fWidth; ++x) {
        int32 level = Luminance(Composite(&rgba[size_t(x) * 4]));
        if (dither)
            level = ClampToByte(level + Sixteenths(here[x]));
        // A luminance below half is black, a set bit.
        const bool black = level < 128;
        if (black)
            row[x >> 3] |= uint8(0x80u >> (x & 7));
        if (dither) {
            const int32 error = level - (black ? 0 : 255);
            here[x + 1] += error * kWeightRight;
            below[int64(x) - 1] += error * kWeightBelowLeft;
            below[x] += error * kWeightBelow;
            below[x + 1] += error * kWeightBelowRight;
        }
    }
}
