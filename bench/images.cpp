/*
 * Fills buffers with gradients plus noise, as colour pixels, palette indices or one-bit rows, and
 * turns colour pixels into HAM codes. Each generator that uses noise starts it from the same seed,
 * so equal arguments give equal bytes on every run and timings stay comparable. MakeHamValues
 * works on pixels laid out as MakePhotoRgb32 makes them, and the last two functions widen finished
 * buffers to one 32-bit value a pixel.
 */
#include "images.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace {

// xorshift32: cheap, deterministic noise.
struct Noise {
    // Must not be zero: the shifts and XORs would then yield zero for ever.
    uint32 state = 0x9E3779B9u;
    uint32 Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // A value from -amplitude to amplitude.
    int Around(int amplitude) { return int(Next() % uint32(2 * amplitude + 1)) - amplitude; }
};

uint8 Clamp(int value)
{
    return uint8(std::clamp(value, 0, 255));
}

} // namespace

std::vector<uint8> MakePhotoRgb32(uint32 width, uint32 height, uint8 alpha)
{
    std::vector<uint8> pixels(size_t(width) * height * 4);
    Noise noise;
    for (uint32 y = 0; y < height; ++y) {
        uint8* row = pixels.data() + size_t(y) * width * 4;
        for (uint32 x = 0; x < width; ++x) {
            const int across = int(uint64(x) * 255 / std::max(width, 1u));
            // Stays 0 for an image of one row, which leaves green with noise alone, 0 to 6 after
            // clamping.
            const int down = int(uint64(y) * 255 / std::max(height, 1u));
            row[4 * x + 0] = Clamp((across + down) / 2 + noise.Around(6));
            row[4 * x + 1] = Clamp(down + noise.Around(6));
            row[4 * x + 2] = Clamp(across + noise.Around(6));
            row[4 * x + 3] = alpha;
        }
    }
    return pixels;
}

std::vector<uint8> MakePhotoIndices(uint32 width, uint32 height, uint32 colorCount)
{
    assert(colorCount >= 2 && colorCount <= 256);
    std::vector<uint8> indices(size_t(width) * height);
    Noise noise;
    const uint64 span = uint64(width) + height;
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            // The gradient in 1/16 steps of a colour, dithered by noise.
            const int level = int((uint64(x) + y) * colorCount * 16 / std::max<uint64>(span, 1));
            // Noise of up to 12 sixteenths moves the index by one step at most. With 256 colours,
            // level 2047 gives 127 or 128; near the end the sum can reach 256, hence the clamp.
            const int index = (level + noise.Around(12)) / 16;
            indices[size_t(y) * width + x] = uint8(std::clamp(index, 0, int(colorCount) - 1));
        }
    }
    return indices;
}

std::vector<ColorRegister> MakeRampPalette(uint32 colorCount)
{
    std::vector<ColorRegister> palette(colorCount);
    for (uint32 index = 0; index < colorCount; ++index) {
        // 16 colours step by 17: entry 8 has level 136 and gets the components 137, 103 and 119.
        // The max avoids a division by zero for a single colour.
        const uint32 level = index * 255 / std::max(colorCount - 1, 1u);
        palette[index] = { uint8(level | 1), uint8((level * 3 / 4) | 1), uint8((255 - level) | 1) };
    }
    return palette;
}

std::vector<uint8> MakePhotoGray1(uint32 width, uint32 height, uint32 rowBytes)
{
    assert(rowBytes * 8 >= width);
    std::vector<uint8> rows(size_t(rowBytes) * height);
    Noise noise;
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            const int level = int(uint64(x) * 255 / std::max(width, 1u));
            // Pixels at levels up to 87 are never set and those from 168 always are; between them
            // the noise decides. Bits past the width stay 0.
            if (level + noise.Around(40) > 127)
                rows[size_t(y) * rowBytes + x / 8] |= uint8(0x80 >> (x % 8));
        }
    }
    return rows;
}

std::vector<uint8> MakeHamValues(std::span<const uint8> rgb32, uint32 width, uint32 height,
    uint32 planes, std::span<const ColorRegister> basePalette)
{
    assert(planes == 6 || planes == 8);
    const int dataBits = planes == 8 ? 6 : 4;
    const int codeShift = dataBits;
    std::vector<uint8> values(size_t(width) * height);
    for (uint32 y = 0; y < height; ++y) {
        // What the decoder holds for the previous pixel: register 0 at the
        // start of every row.
        int held[3] = { basePalette[0].blue, basePalette[0].green, basePalette[0].red };
        for (uint32 x = 0; x < width; ++x) {
            const uint8* want = rgb32.data() + (size_t(y) * width + x) * 4; // blue, green, red
            // Column 0 comes here too, so each row opens with a base colour.
            if (x % 32 == 0) {
                // Now and then a base colour, as encoders do where a run of
                // changes would lag behind: the register nearest in grey.
                const uint32 index = uint32(want[0] + want[1] + want[2]) / 3 * basePalette.size() / 256;
                values[size_t(y) * width + x] = uint8(index);
                held[0] = basePalette[index].blue;
                held[1] = basePalette[index].green;
                held[2] = basePalette[index].red;
                continue;
            }
            // The channel furthest from its target gets the change; on a tie the first in blue,
            // green, red order keeps it.
            int worst = 0;
            for (int channel = 1; channel < 3; ++channel)
                if (std::abs(want[channel] - held[channel]) > std::abs(want[worst] - held[worst]))
                    worst = channel;
            const int data = want[worst] >> (8 - dataBits);
            // Codes: 1 changes blue, 2 red, 3 green.
            static constexpr int kCodeOfChannel[3] = { 1, 3, 2 };
            values[size_t(y) * width + x] = uint8((kCodeOfChannel[worst] << codeShift) | data);
            // Follows what the decoder will hold, not the wanted value, so that later choices see
            // the real error. For 200, HAM6 sends 12 and holds 204; HAM8 sends 50 and holds 200
            // plus the old two low bits.
            held[worst] = planes == 8 ? (data << 2) | (held[worst] & 3) : data * 17;
        }
    }
    return values;
}

std::vector<uint32> IndicesAsPixelValues(std::span<const uint8> indices)
{
    return { indices.begin(), indices.end() };
}

std::vector<uint32> Rgb32AsPixelValues(std::span<const uint8> rgb32)
{
    std::vector<uint32> values(rgb32.size() / 4);
    for (size_t pixel = 0; pixel < values.size(); ++pixel) {
        const uint8* bytes = rgb32.data() + 4 * pixel;
        // Alpha is dropped: the bytes 10 20 30 FF (hex) become 0x102030, so planes 0 to 7 carry
        // red.
        values[pixel] = uint32(bytes[2]) | uint32(bytes[1]) << 8 | uint32(bytes[0]) << 16;
    }
    return values;
}
