#include "pixel_conversion.h"

#include <cstring>

namespace {

uint32 PixelWord(const uint8 (&bytes)[kPixelBytes])
{
    uint32 word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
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

