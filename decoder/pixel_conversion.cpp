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

namespace {

// The pixel left of values[start]: the steps before it composed backward,
// from values[start - 1], until together they set every bit of the pixel
// (x -> (x & keep) | add, then a step before them: keep' = keep & k and
// add' = add | (a & keep)). Usually that is a few pixels: a code-0 value
// sets all of them, and a code for each component sets the rest. Past the
// row's first value, the bits left come from `seed`.
uint32 HamPixelBefore(std::span<const uint8> values, size_t start, const HamSteps& steps,
    uint32 seed)
{
    uint32 keep = ~0u;
    uint32 add = 0;
    for (size_t index = start; index > 0 && keep != 0; --index) {
        const HamStep& step = steps[values[index - 1]];
        add |= step.add & keep;
        keep &= step.keep;
    }
    return (seed & keep) | add;
}

// Rows shorter than this take the plain chain.
constexpr size_t kHamChainsFrom = 64;

} // namespace

void ConvertHamValues(std::span<const uint8> values, const HamSteps& steps, uint32 seed,
    uint8* pixels)
{
    // Each pixel depends on the one to its left, two operations a pixel on
    // one chain. The row is cut into kChains pieces, each started from the
    // pixel before it, so that the processor carries kChains chains at once.
    constexpr size_t kChains = 4;
    const size_t count = values.size();
    const size_t piece = count >= kHamChainsFrom ? count / kChains : 0;
    uint32 chain[kChains];
    for (size_t index = 0; index < kChains; ++index)
        chain[index] = piece == 0 ? seed : HamPixelBefore(values, index * piece, steps, seed);
    for (size_t offset = 0; offset < piece; ++offset) {
        for (size_t index = 0; index < kChains; ++index) {
            const size_t at = index * piece + offset;
            const HamStep& step = steps[values[at]];
            chain[index] = (chain[index] & step.keep) | step.add;
            std::memcpy(pixels + kPixelBytes * at, &chain[index], sizeof(uint32));
        }
    }
    // The last piece takes the values that do not divide evenly, and a
    // short row all of them.
    uint32 pixel = chain[kChains - 1];
    for (size_t at = kChains * piece; at < count; ++at) {
        const HamStep& step = steps[values[at]];
        pixel = (pixel & step.keep) | step.add;
        std::memcpy(pixels + kPixelBytes * at, &pixel, sizeof(pixel));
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
    // Four pixels a step, from a nibble of the mask: the nibble picks the
    // four alpha words, so a step is one AND and one OR on 16 bytes.
    const uint32 alpha = PixelWord({ 0, 0, 0, kOpaque });
    uint32 alphaWords[16][4];
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        for (unsigned pixel = 0; pixel < 4; ++pixel)
            alphaWords[nibble][pixel] = (nibble >> (3 - pixel)) & 1u ? alpha : 0;
    }
    size_t pixel = 0;
    for (; pixel + 4 <= width; pixel += 4) {
        const unsigned nibble = (maskRow[pixel / 8] >> (pixel % 8 == 0 ? 4 : 0)) & 15u;
        uint32 words[4];
        std::memcpy(words, pixels + kPixelBytes * pixel, sizeof(words));
        for (unsigned index = 0; index < 4; ++index)
            words[index] = (words[index] & ~alpha) | alphaWords[nibble][index];
        std::memcpy(pixels + kPixelBytes * pixel, words, sizeof(words));
    }
    for (; pixel < width; ++pixel) {
        const uint32 bit = (maskRow[pixel / 8] >> (7 - pixel % 8)) & 1u;
        uint32 word;
        std::memcpy(&word, pixels + kPixelBytes * pixel, sizeof(word));
        word = (word & ~alpha) | (alpha & (0u - bit));
        std::memcpy(pixels + kPixelBytes * pixel, &word, sizeof(word));
    }
}

void SetOpaqueAlpha(size_t width, uint8* pixels)
{
    // Whole pixel words, which the compiler turns into vector ORs; a byte
    // store a pixel cost a quarter of a 24-plane decode.
    const uint32 alpha = PixelWord({ 0, 0, 0, kOpaque });
    for (size_t pixel = 0; pixel < width; ++pixel) {
        uint32 word;
        std::memcpy(&word, pixels + kPixelBytes * pixel, sizeof(word));
        word |= alpha;
        std::memcpy(pixels + kPixelBytes * pixel, &word, sizeof(word));
    }
}

void ApplyAlphaValues(const uint8* alphaValues, const uint8* maskRow, size_t width,
    uint8* pixels)
{
    for (size_t pixel = 0; pixel < width; ++pixel) {
        const bool there = maskRow == nullptr || ((maskRow[pixel / 8] >> (7 - pixel % 8)) & 1u) != 0;
        pixels[kPixelBytes * pixel + kAlphaByte] = there ? alphaValues[pixel] : 0;
    }
}
