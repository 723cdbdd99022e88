#include "decoder.h"

#include "formats/stream.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t kPixelBytes = 4;
constexpr uint8 kOpaque = 255;

// Each palette entry as the 4 bytes of a B_RGB32 pixel: blue, green, red,
// alpha. Built once per conversion so that a pixel is one load and one store.
using PixelTable = std::array<uint32, kMaxColorRegisters>;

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

// Byte 0 of each pixel is a colour index.
void ConvertIndexedRow(uint8* row, size_t width, const PixelTable& table)
{
    for (size_t pixel = 0; pixel < width; ++pixel) {
        const uint32 value = table[row[kPixelBytes * pixel]];
        std::memcpy(row + kPixelBytes * pixel, &value, sizeof(value));
    }
}

// Hold-and-modify: byte 0 of each pixel is a 2-bit code over a data field.
// Code 0 takes the colour register named by the whole byte; codes 1, 2 and 3
// modify the blue, red or green of the pixel to the left and keep its other
// two components. Every row starts from colour register 0.
template<bool kHam8>
void ConvertHamRow(uint8* row, size_t width, std::span<const ColorRegister, kMaxColorRegisters> palette)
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

} // namespace

bool WriteBitmapBody(BPositionIO* source, BPositionIO* destination, const BitmapHeader& header,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham)
{
    const size_t width = header.w;
    const size_t chunkyBytes = ChunkyRowBytes(header.w);
    const size_t inputBytes = InputBufferBytes(header);
    // Both buffers live for the whole image; the row loop allocates nothing.
    // The input buffer starts zeroed, although bytes that no read delivered
    // are never decoded.
    std::unique_ptr<uint8[]> chunky(new (std::nothrow) uint8[chunkyBytes]());
    std::unique_ptr<uint8[]> input(new (std::nothrow) uint8[inputBytes]());
    if (chunky == nullptr || input == nullptr)
        return false;

    uint8* bufferStart = input.get();
    uint8* bufferEnd = bufferStart + inputBytes;
    uint8* cursor = bufferEnd;
    uint8* validEnd = bufferEnd;
    const std::span<uint8> row(chunky.get(), chunkyBytes);
    const bool trueColor = header.nPlanes == kTrueColorPlanes;
    const bool ham8 = header.nPlanes == 8;
    const PixelTable table = MakePixelTable(palette);

    for (uint32 rowIndex = 0; rowIndex < header.h; ++rowIndex) {
        if (!ConvertPlanarToChunky(source, header, row, bufferStart, bufferEnd, cursor, validEnd))
            return false;
        // The unpacker leaves 24-plane pixels as blue, green, red and alpha 0.
        if (ham && ham8)
            ConvertHamRow<true>(row.data(), width, palette);
        else if (ham)
            ConvertHamRow<false>(row.data(), width, palette);
        else if (!trueColor)
            ConvertIndexedRow(row.data(), width, table);
        if (!WriteExactly(destination, row.data(), kPixelBytes * width))
            return false;
    }
    return true;
}
