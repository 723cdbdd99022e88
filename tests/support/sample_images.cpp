/*
 * Builds small Be bitmap and ILBM streams in memory from tables with fixed seeds, so repeated
 * calls describe the same images. Bitmaps get their pixels from MakeTestBitmap and become bytes in
 * BitmapStream. ILBMs take two steps: a recipe holds header, palette and pixel values, and
 * SampleIlbms passes each recipe to MakeIlbm. One further ILBM is put together chunk by chunk,
 * since a recipe has no place for extra chunks. EncodeWithSetting instead starts from a bitmap
 * stream and runs the writer on it.
 */
#include "sample_images.h"

#include "DataIO.h"
#include "encoder/encoder.h"
#include "formats/be_bitmap.h"

#include "ilbm_builder.h"
#include "test_images.h"

#include <optional>

namespace {

// Runs and noise, with `extraRowBytes` of noise after each row's pixels.
SampleImage Bitmap(const std::string& name, color_space colors, uint16 width, uint16 height,
    uint32 extraRowBytes, uint32 seed)
{
    const TestBitmap bitmap = MakeTestBitmap(colors, width, height, Content::kRuns, seed,
        PixelBytesPerRow(colors, width) + extraRowBytes);
    return { name, BitmapStream(bitmap) };
}

// Pixel values of `planes` bits that change along rows and down columns,
// with runs of equal values; with 24 planes red, green and blue each vary.
std::vector<uint32> PatternPixels(uint32 width, uint32 height, uint32 planes, uint32 seed)
{
    // 5 planes give 0x1F. Shifting a 32-bit value by 32 is undefined, so 32 planes take the full
    // mask directly.
    const uint32 mask = planes >= 32 ? ~uint32(0) : (uint32(1) << planes) - 1;
    std::vector<uint32> pixels(size_t(width) * height);
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            // Stretches of six pixels alternate: x 0 to 5 share seed + y, x 6 to 11 each get a
            // mixed value. The products wrap modulo 2^32, and the shift by 13 below folds high
            // bits into the low ones that the mask keeps.
            const uint32 value
                = (x / 6 % 2 == 0) ? seed + y : x * 0x9E3779B1u + y * 0x85EBCA77u + seed;
            pixels[size_t(y) * width + x] = (value ^ value >> 13) & mask;
        }
    }
    return pixels;
}

std::vector<ColorRegister> PatternPalette(size_t entries, uint32 seed)
{
    std::vector<ColorRegister> palette(entries);
    // The casts wrap modulo 256: entry 86 has green 255 - 258, stored as 253. Entry 0 has blue 1,
    // a nonzero low nibble, so the palette cannot pass for one of 4-bit values.
    for (size_t index = 0; index < entries; ++index)
        palette[index] = { uint8(index * 7 + seed), uint8(255 - index * 3), uint8(index * 29 + 1) };
    return palette;
}

constexpr uint32 kHamMode = kCamgHamFlag;

struct IlbmSample {
    const char* name;
    uint16 width;
    uint16 height;
    uint8 planes;
    uint8 masking;
    size_t paletteEntries;
    std::optional<uint32> displayMode;
};

} // namespace

std::vector<IlbmRecipe> SampleIlbmRecipes()
{
    // The ehb6 rows have 6 planes but 32 colours and no display mode, so pixel values 32 to 63 lie
    // past the CMAP. The HAM rows have a colour for each value of the planes less two: 16 for 6
    // planes, 64 for 8. With 24 planes the palette is empty.
    const IlbmSample samples[] = {
        { "palette1_16x3", 16, 3, 1, 0, 2, std::nullopt },
        { "palette5_20x7", 20, 7, 5, 0, 32, std::nullopt },
        { "palette8_33x4_mask", 33, 4, 8, kMaskingHasMask, 256, std::nullopt },
        { "ehb6_24x5", 24, 5, 6, 0, 32, std::nullopt },
        { "ehb6_21x4_mask", 21, 4, 6, kMaskingHasMask, 32, std::nullopt },
        { "ham6_40x4", 40, 4, 6, 0, 16, kHamMode },
        { "ham8_35x3", 35, 3, 8, 0, 64, kHamMode | 0x80 },
        { "true24_17x3", 17, 3, 24, 0, 0, std::nullopt },
        { "true24_30x4_mask", 30, 4, 24, kMaskingHasMask, 0, std::nullopt },
    };
    std::vector<IlbmRecipe> recipes;
    uint32 seed = 1;
    for (const IlbmSample& sample : samples) {
        for (uint8 compression : { kCompressionNone, kCompressionByteRun1 }) {
            const std::string packing = compression == kCompressionNone ? "_unpacked" : "_packed";
            recipes.push_back({ sample.name + packing,
                MakeIlbmHeader(sample.width, sample.height, sample.planes, compression, sample.masking),
                PatternPalette(sample.paletteEntries, seed),
                PatternPixels(sample.width, sample.height, sample.planes, seed), sample.displayMode });
            // The seed moves on for each recipe, not each sample, so the packed and unpacked
            // images of one sample differ in pixels: palette1_16x3 uses seeds 1 and 2. They cannot
            // be compared with each other.
            ++seed;
        }
    }

    // A palette of 4-bit values in the high nibbles, which the decoder
    // widens to 8 bits.
    std::vector<ColorRegister> nibbles(16);
    // Entry 3 is 0x30, 0xC0, 0x70. Each component must keep a zero low nibble, or the palette
    // would no longer count as 4-bit.
    for (size_t index = 0; index < nibbles.size(); ++index)
        nibbles[index] = { uint8(index << 4), uint8((15 - index) << 4), 0x70 };
    recipes.push_back({ "palette4_18x3_nibbles", MakeIlbmHeader(18, 3, 4), nibbles,
        PatternPixels(18, 3, 4, 40), std::nullopt });
    return recipes;
}

std::vector<SampleImage> SampleIlbms()
{
    std::vector<SampleImage> images;
    for (const IlbmRecipe& recipe : SampleIlbmRecipes())
        images.push_back({ recipe.name,
            MakeIlbm(recipe.header, recipe.palette, recipe.pixels, recipe.displayMode) });

    // Chunks that the decoder passes over: one of odd size before BODY, and
    // anything at all after it.
    {
        // The same header goes into the BMHD, the plane rows and the body, which keeps the three
        // in agreement. The first ANNO comes even before BMHD, so it is met before the image's
        // size is known.
        const BitmapHeader header = MakeIlbmHeader(21, 2, 3);
        const std::vector<uint8> annotation = { 'h', 'e', 'l', 'l', 'o' };
        const std::vector<uint8> junk = { 0xFF, 0x00, 0x80, 0x7F };
        const std::vector<ColorRegister> palette = PatternPalette(8, 50);
        images.push_back({ "palette3_21x2_extra_chunks",
            IlbmBuilder()
                .Chunk(FourCharCode("ANNO"), annotation)
                .Header(header)
                .ColorMap(palette)
                .Chunk(FourCharCode("GRAB"), junk)
                .Body(MakeBody(header, MakePlaneRows(header, PatternPixels(21, 2, 3, 51))))
                .Chunk(FourCharCode("ANNO"), annotation)
                .Bytes() });
    }
    return images;
}

std::vector<SampleImage> SampleBitmaps()
{
    // The number before the seed is the padding: 37 one-bit pixels take 5 bytes, and 3 more make
    // rows of 8.
    std::vector<SampleImage> images = {
        Bitmap("gray1_16x1", B_GRAY1, 16, 1, 0, 1),
        Bitmap("gray1_37x9_padded", B_GRAY1, 37, 9, 3, 2),
        Bitmap("cmap8_1x1", B_CMAP8, 1, 1, 0, 3),
        Bitmap("cmap8_50x20", B_CMAP8, 50, 20, 0, 4),
        Bitmap("cmap8_17x5_padded", B_CMAP8, 17, 5, 3, 5),
        Bitmap("rgb32_1x1", B_RGB32, 1, 1, 0, 6),
        Bitmap("rgb32_33x17", B_RGB32, 33, 17, 0, 7),
        Bitmap("rgb32_300x3", B_RGB32, 300, 3, 0, 8),
    };
    // An origin away from zero, with fractional bounds: the width is the
    // integer part of right - left + 1.
    TestBitmap offset = MakeTestBitmap(B_RGB32, 20, 6, Content::kGradient, 9);
    // 12.5 + 7 + 1 is 20.5, so the width stays 20, and 17 - 12 + 1 keeps the height 6. The pixels
    // are already made, so new bounds must still give 20 x 6.
    offset.header.bounds = BRect(-7.0f, 12.0f, 12.5f, 17.0f);
    images.push_back({ "rgb32_20x6_offset", BitmapStream(offset) });
    return images;
}

std::vector<uint8> EncodeWithSetting(std::span<const uint8> bitmap, uint8 setting)
{
    MemoryIO source(bitmap);
    MemoryIO destination;
    const bool written = WriteIff(&source, &destination, Compression(setting));
    // Whatever reached the destination before a failure is dropped, so a caller never gets part of
    // a stream.
    if (!written)
        return {};
    return std::vector<uint8>(destination.Buffer().begin(), destination.Buffer().end());
}
