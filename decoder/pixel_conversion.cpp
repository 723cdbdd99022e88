#include "pixel_conversion.h"

#include <cstring>

PixelTable MakePixelTable(std::span<const ColorRegister, kMaxColorRegisters> palette)
{
    PixelTable table;
    for (size_t index = 0; index < kMaxColorRegisters; ++index) {
        const uint8 pixel[kPixelBytes]
            = { palette[index].blue, palette[index].green, palette[index].red, kOpaque };
        std::memcpy(&table[index], pixel, sizeof(pixel));
    }
    return table;
}

void ConvertIndexedRow(uint8* row, size_t width, const PixelTable& table)
{
    for (size_t pixel = 0; pixel < width; ++pixel) {
        const uint32 value = table[row[kPixelBytes * pixel]];
        std::memcpy(row + kPixelBytes * pixel, &value, sizeof(value));
    }
}

namespace {

template<bool kHam8>
void ConvertHamRowOf(uint8* row, size_t width, std::span<const ColorRegister, kMaxColorRegisters> palette)
{
    constexpr unsigned kDataBits = kHam8 ? 6 : 4;
    constexpr unsigned kDataMask = (1u << kDataBits) - 1;
    // HAM8 data are the top 6 bits of the component and keep its low 2 bits;
    // HAM6 data fill both nibbles, so 15 becomes 255.
    const auto modified = [](unsigned data, uint8 previous) {
        return kHam8 ? uint8((data << 2) | (previous & 3u)) : uint8(data * 17);
    };

    uint8 blue = palette[0].blue;
    uint8 green = palette[0].green;
    uint8 red = palette[0].red;
    for (size_t pixel = 0; pixel < width; ++pixel) {
        uint8* bytes = row + kPixelBytes * pixel;
        const uint8 value = bytes[0];
        const unsigned data = value & kDataMask;
        switch ((value >> kDataBits) & 3u) {
        case 0:
            blue = palette[value].blue;
            green = palette[value].green;
            red = palette[value].red;
            break;
        case 1:
            blue = modified(data, blue);
            break;
        case 2:
            red = modified(data, red);
            break;
        default:
            green = modified(data, green);
            break;
        }
        bytes[0] = blue;
        bytes[1] = green;
        bytes[2] = red;
        bytes[3] = kOpaque;
    }
}

uint32 PixelWord(const uint8 (&bytes)[kPixelBytes])
{
    uint32 word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

} // namespace

void ConvertHamRow(uint8* row, size_t width, std::span<const ColorRegister, kMaxColorRegisters> palette,
    bool ham8)
{
    if (ham8)
        ConvertHamRowOf<true>(row, width, palette);
    else
        ConvertHamRowOf<false>(row, width, palette);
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

