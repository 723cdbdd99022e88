/*
 * Converts RGBA rows to bitmap rows in one of three pixel formats, compositing each pixel over the
 * background first. A RowMapper picks the row routine by mode; the palette routine asks a
 * NearestColorTable, which searches the palette once per colour and then answers from memory. With
 * dithering, the error rows tie the calls together, so rows must come from the top down, each
 * once.
 */
#include "color_mapping.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

constexpr size_t kColorCount = size_t(1) << 24;

} // namespace

// make_unique zeroes the array, so each colour starts as not yet searched.
NearestColorTable::NearestColorTable(std::span<const Rgb8, 256> palette)
    : fAnswers(std::make_unique<std::atomic<uint16>[]>(kColorCount))
{
    std::copy(palette.begin(), palette.end(), fPalette);
}

uint16 NearestColorTable::Search(Rgb8 color, std::atomic<uint16>& answer) const
{
    // The palette's last index, 255, is stored as 256, which is why answers are 16 bits wide.
    const uint16 known = uint16(::NearestIndex(fPalette, color) + 1);
    // Relaxed order is enough: the number is the whole answer and publishes no other data.
    answer.store(known, std::memory_order_relaxed);
    return known;
}

uint32 BitmapRowBytes(ColorMode mode, uint32 width)
{
    switch (mode) {
    case ColorMode::kRgb:
        return 4 * width;
    case ColorMode::kCmap8:
        return width;
    case ColorMode::kGray1:
        // Rounds up to whole bytes without further padding: 9 pixels take (9 + 7) / 8 = 2 bytes.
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
    : fMode(mode), fBackground(background), fWidth(width), fPalette(palette)
{
    assert(mode != ColorMode::kCmap8 || palette != nullptr);
    // kRgb shows every colour exactly, so it has no error to spread and ignores the dithering.
    if (dithering == Dithering::kFloydSteinberg && mode != ColorMode::kRgb)
        fDiffusion.emplace(width, mode == ColorMode::kCmap8 ? 3 : 1, DiffusionRounding::kNearest);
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
        const Rgb8 color = Composite(&rgba[size_t(x) * 4], fBackground);
        uint8* out = &row[size_t(x) * 4];
        out[0] = color.blue;
        out[1] = color.green;
        out[2] = color.red;
        out[3] = 255;
    }
}

void RowMapper::MapCmap8Row(std::span<const uint8> rgba, std::span<uint8> row)
{
    if (!fDiffusion) {
        for (uint32 x = 0; x < fWidth; ++x)
            row[x] = fPalette->NearestIndex(Composite(&rgba[size_t(x) * 4], fBackground));
        return;
    }
    ErrorDiffusion& diffusion = *fDiffusion;
    // Must precede the row's first pixel, to bring in the errors spread from the row above.
    diffusion.NextRow();
    for (uint32 x = 0; x < fWidth; ++x) {
        const Rgb8 wanted = diffusion.Wanted(x, Composite(&rgba[size_t(x) * 4], fBackground));
        const uint8 index = fPalette->NearestIndex(wanted);
        row[x] = index;
        // Spreads from the clamped colour, so error beyond 0..255 is dropped rather than carried
        // on.
        diffusion.Spread(x, wanted, fPalette->Color(index));
    }
}

void RowMapper::MapGray1Row(std::span<const uint8> rgba, std::span<uint8> row)
{
    const uint32 rowBytes = BitmapRowBytes(ColorMode::kGray1, fWidth);
    // The loop only sets black bits, so white pixels and the last byte's spare bits rely on this
    // clearing.
    std::memset(row.data(), 0, rowBytes);
    if (fDiffusion)
        fDiffusion->NextRow();
    for (uint32 x = 0; x < fWidth; ++x) {
        int32 level = Luminance(Composite(&rgba[size_t(x) * 4], fBackground));
        if (fDiffusion)
            level = fDiffusion->Wanted(x, 0, level);
        // A luminance below half is black, a set bit.
        const bool black = level < 128;
        // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
        if (black)
            row[x >> 3] |= uint8(0x80u >> (x & 7));
        // Level 100 shown black spreads +100; level 200 shown white spreads -55.
        if (fDiffusion)
            fDiffusion->Spread(x, 0, level - (black ? 0 : 255));
    }
}
