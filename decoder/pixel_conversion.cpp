#include "pixel_conversion.h"

#include <cstring>

namespace {

uint32 PixelWord(const uint8 (&bytes)[kPixelBytes])
{
    uint32 word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

constexpr size_t kAlphaByte = 3;

uint32 WithoutAlpha(uint32 word)
{
    uint8 bytes[kPixelBytes];
    std::memcpy(bytes, &word, sizeof(word));
    bytes[kAlphaByte] = 0;
    return PixelWord(bytes);
}

} // namespace

PixelTable MakePixelTable(std::span<const ColorRegister, kMaxColorRegisters> palette)
{
    PixelTable table;
    for (size_t index = 0; index < kMaxColorRegisters; ++index)
        table[index] = PixelWord({ palette[index].blue, palette[index].green, palette[index].red, kOpaque });
    return table;
}

HamSteps MakeHamSteps(std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham8)
{
    const unsigned dataBits = ham8 ? 6 : 4;
    const unsigned dataMask = (1u << dataBits) - 1;
    // Of the component that a code changes, HAM8 keeps the low 2 bits.
    const uint8 keptBits = ham8 ? 3 : 0;
    // Codes 1, 2 and 3 change blue, red and green: bytes 0, 2 and 1.
    constexpr size_t kChangedByte[4] = { 0, 0, 2, 1 };
    HamSteps steps;
    for (unsigned value = 0; value < kMaxColorRegisters; ++value) {
        const unsigned code = (value >> dataBits) & 3u;
        const unsigned data = value & dataMask;
        if (code == 0) {
            const ColorRegister& color = palette[value];
            steps[value] = { 0, PixelWord({ color.blue, color.green, color.red, kOpaque }) };
            continue;
        }
        uint8 keep[kPixelBytes] = { 0xFF, 0xFF, 0xFF, 0x00 };
        uint8 add[kPixelBytes] = { 0, 0, 0, kOpaque };
        keep[kChangedByte[code]] = keptBits;
        add[kChangedByte[code]] = ham8 ? uint8(data << 2) : uint8(data * 17);
        steps[value] = { PixelWord(keep), PixelWord(add) };
    }
    return steps;
}

void ConvertHamValues(std::span<const uint8> values, const HamSteps& steps, uint32 seed,
    uint8* pixels)
{
    uint32 pixel = seed;
    for (size_t index = 0; index < values.size(); ++index) {
        const HamStep& step = steps[values[index]];
        pixel = (pixel & step.keep) | step.add;
        std::memcpy(pixels + kPixelBytes * index, &pixel, sizeof(pixel));
    }
}

void LookUpIndexedValues(std::span<const uint8> values, const PixelTable& table, uint8* pixels)
{
    // Two pixels a store: half the stores of one a pixel.
    size_t index = 0;
    for (; index + 2 <= values.size(); index += 2) {
        const uint32 pair[2] = { table[values[index]], table[values[index + 1]] };
        std::memcpy(pixels + kPixelBytes * index, pair, sizeof(pair));
    }
    if (index < values.size())
        std::memcpy(pixels + kPixelBytes * index, &table[values[index]], kPixelBytes);
}


void MakeColorTransparent(PixelTable& table, uint16 transparentColor)
{
    if (transparentColor < table.size())
        table[transparentColor] = WithoutAlpha(table[transparentColor]);
}

void MakeColorTransparent(HamSteps& steps, uint16 transparentColor, bool ham8)
{
    // Code 0 is the two bits above the data, so the code-0 values are the
    // registers below 1 << dataBits.
    const unsigned dataBits = ham8 ? 6 : 4;
    if (transparentColor < (1u << dataBits))
        steps[transparentColor].add = WithoutAlpha(steps[transparentColor].add);
}

void ApplyMaskAlpha(const uint8* maskRow, size_t width, uint8* pixels)
{
    // Whole mask bytes first, eight pixels each, then the pixels of the last
    // partial byte.
    size_t pixel = 0;
    for (; pixel + 8 <= width; pixel += 8) {
        const unsigned bits = maskRow[pixel / 8];
        for (unsigned bit = 0; bit < 8; ++bit)
            pixels[kPixelBytes * (pixel + bit) + kAlphaByte] = uint8(0u - ((bits >> (7 - bit)) & 1u));
    }
    for (; pixel < width; ++pixel) {
        const unsigned bit = (maskRow[pixel / 8] >> (7 - pixel % 8)) & 1u;
        pixels[kPixelBytes * pixel + kAlphaByte] = uint8(0u - bit);
    }
}

void SetOpaqueAlpha(size_t width, uint8* pixels)
{
    for (size_t pixel = 0; pixel < width; ++pixel)
        pixels[kPixelBytes * pixel + kAlphaByte] = kOpaque;
}
