#include "sample_images.h"

#include "bitmap_builder.h"

namespace {

// Pixel bytes that vary along rows and down columns, with stretches of equal
// bytes so that packing meets both kinds of run.
std::vector<uint8> PatternBytes(uint32 rowBytes, uint32 height, uint32 seed)
{
    std::vector<uint8> bytes(size_t(rowBytes) * height);
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < rowBytes; ++x) {
            const uint32 value = (x / 5 % 3 == 0) ? seed + y : (x * 37 + y * 11 + seed) >> 1;
            bytes[size_t(y) * rowBytes + x] = uint8(value);
        }
    }
    return bytes;
}

SampleImage Bitmap(const std::string& name, uint32 width, uint32 height, color_space colors,
    uint32 rowBytes, uint32 seed)
{
    return { name, MakeBitmapStream(MakeBitmapHeader(width, height, colors, rowBytes),
                       PatternBytes(rowBytes, height, seed)) };
}

} // namespace

std::vector<SampleImage> SampleBitmaps()
{
    std::vector<SampleImage> images = {
        Bitmap("gray1_16x1", 16, 1, B_GRAY1, 2, 1),
        Bitmap("gray1_37x9_padded", 37, 9, B_GRAY1, 8, 2),
        Bitmap("cmap8_1x1", 1, 1, B_CMAP8, 1, 3),
        Bitmap("cmap8_50x20", 50, 20, B_CMAP8, 50, 4),
        Bitmap("cmap8_17x5_padded", 17, 5, B_CMAP8, 20, 5),
        Bitmap("rgb32_1x1", 1, 1, B_RGB32, 4, 6),
        Bitmap("rgb32_33x17", 33, 17, B_RGB32, 132, 7),
        Bitmap("rgb32_300x3", 300, 3, B_RGB32, 1200, 8),
    };
    // An origin away from zero, with fractional bounds: the width is the
    // integer part of right - left + 1.
    TranslatorBitmap offset = MakeBitmapHeader(20, 6, B_RGB32, 80);
    offset.bounds = BRect(-7.0f, 12.0f, 12.5f, 17.0f);
    images.push_back({ "rgb32_20x6_offset", MakeBitmapStream(offset, PatternBytes(80, 6, 9)) });
    return images;
}
