/*
 * Makes bitmaps from a seed and tells which colour each pixel should have, so that converted
 * images can be checked against PixelColor. MakeTestBitmap first fills whole rows with noise and
 * then, unless noise was asked for, overwrites just the pixel bytes, which leaves the padding
 * random.
 */
#include "test_images.h"

#include "InterfaceDefs.h"
#include "formats/be_bitmap.h"
#include "support/bitmap_builder.h"

#include <random>

TestBitmap MakeTestBitmap(color_space colors, uint16 width, uint16 height, Content content,
    uint32 seed, uint32 rowBytes)
{
    if (rowBytes == 0)
        rowBytes = PixelBytesPerRow(colors, width);
    TestBitmap bitmap { MakeBitmapHeader(width, height, colors, rowBytes), width, height, {} };
    bitmap.pixels.resize(size_t(rowBytes) * height);
    std::mt19937 random(seed);
    for (uint8& byte : bitmap.pixels)
        byte = uint8(random());
    if (content == Content::kNoise)
        return bitmap;

    // A given rowBytes must be at least this, or the loop would write past its row.
    const uint32 pixelBytes = PixelBytesPerRow(colors, width);
    for (uint32 y = 0; y < height; ++y) {
        uint8* row = bitmap.pixels.data() + size_t(y) * rowBytes;
        uint8 value = uint8(random());
        uint32 runLeft = 0;
        for (uint32 index = 0; index < pixelBytes; ++index) {
            if (content == Content::kGradient) {
                row[index] = uint8(index * 3 + y * 5 + (random() % 3));
                continue;
            }
            if (runLeft == 0) {
                // A run lasts 1 to 200 units, pixels for B_RGB32 and bytes otherwise, and ends
                // with the row. Three times in four its value is 0, 0x55 or 0xAA.
                runLeft = 1 + random() % 200;
                value = random() % 4 == 0 ? uint8(random()) : uint8(random() % 3 * 0x55);
            }
            // Runs of whole pixels: a B_RGB32 run repeats one 4-byte pixel.
            row[index] = colors == B_RGB32 && index % 4 != 0 ? uint8(value + index % 4) : value;
            // Counting down only at a pixel's fourth byte starts each run on a pixel boundary.
            // Value 0x55 gives pixels of 55 56 57 58, so swapped channels show.
            if (colors != B_RGB32 || index % 4 == 3)
                --runLeft;
        }
    }
    return bitmap;
}

std::vector<uint8> BitmapStream(const TestBitmap& bitmap)
{
    return MakeBitmapStream(bitmap.header, bitmap.pixels);
}

RgbColor PixelColor(const TestBitmap& bitmap, uint32 x, uint32 y)
{
    const uint8* row = bitmap.pixels.data() + size_t(y) * bitmap.header.rowBytes;
    switch (bitmap.header.colors) {
    case B_GRAY1:
        // The leftmost pixel is the top bit: x = 10 reads bit 5 of byte 1.
        return (row[x / 8] >> (7 - x % 8)) & 1 ? RgbColor { 0, 0, 0 } : RgbColor { 255, 255, 255 };
    case B_CMAP8: {
        const rgb_color color = system_colors()->color_list[row[x]];
        return { color.red, color.green, color.blue };
    }
    default:
        // Bytes lie as blue, green, red: pixel 3 has its red at byte 14.
        return { row[4 * x + 2], row[4 * x + 1], row[4 * x] };
    }
}

std::ostream& operator<<(std::ostream& stream, const RgbColor& color)
{
    // Without the casts a uint8 would print as a character.
    return stream << int(color.red) << "/" << int(color.green) << "/" << int(color.blue);
}
