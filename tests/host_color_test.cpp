// The host's colour work for PNG input: compositing, the nearest system
// colour, the luminance threshold and error diffusion.

#include "color/color_mapping.h"
#include "color/system_palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// Appends red, green, blue and alpha, four bytes a pixel, which is the layout RowMapper takes as
// input. With the default alpha of 255 the mapper's background has no influence, so a caller that
// leaves alpha out tests the colour mapping alone.
std::vector<uint8> FlatRgba(uint32 pixels, Rgb8 color, uint8 alpha = 255)
{
    std::vector<uint8> rgba;
    for (uint32 index = 0; index < pixels; ++index)
        rgba.insert(rgba.end(), { color.red, color.green, color.blue, alpha });
    return rgba;
}

// Asks the shared table for the palette's own colours. A colour may stand in the palette more than
// once, so the index wanted is that of its first occurrence, not the loop's index.
TEST(Cmap8, EveryTableColourMapsToItsFirstIndex)
{
    const std::span<const Rgb8, 256> palette = SystemPalette();
    const NearestColorTable& table = SystemColorTable();
    for (size_t index = 0; index < palette.size(); ++index) {
        size_t first = 0;
        // Needs no bound: the search stops at index at the latest, where the entry is compared
        // with itself.
        while (!(palette[first] == palette[index]))
            ++first;
        SCOPED_TRACE(testing::Message() << "index " << index);
        const uint8 have = table.NearestIndex(palette[index]);
        // The int cast makes the message show a number; a uint8 would be streamed as a character.
        EXPECT_EQ(have, first) << "have " << int(have) << ", want " << first;
    }
}

TEST(Cmap8, NearestColourByDistanceAndLowestIndexOnTies)
{
    // The entries not set below stay black, so black is a tie among some 250 indices and red a tie
    // between 3 and 7. Both must resolve to the lowest index.
    std::array<Rgb8, 256> palette {};
    palette.fill(Rgb8 { 0, 0, 0 });
    palette[3] = Rgb8 { 255, 0, 0 };
    palette[4] = Rgb8 { 0, 0, 255 };
    palette[7] = Rgb8 { 255, 0, 0 }; // the same red again
    palette[9] = Rgb8 { 0, 200, 0 };
    const NearestColorTable table(palette);
    struct Case {
        Rgb8 color;
        uint8 index;
    };
    // The last case is a true tie in squared distance: 127² + 128² = 32513 to red at 3 and 7 and
    // to blue at 4. Black is just farther, 128² + 128² = 32768, so the answer is 3. Changing a
    // component by one would break the tie.
    const Case cases[] = {
        { { 200, 30, 30 }, 3 },   // red, the first of two
        { { 10, 10, 200 }, 4 },
        { { 20, 190, 10 }, 9 },
        { { 20, 20, 20 }, 0 },    // black, entry 0 among the many blacks
        { { 128, 0, 128 }, 3 },   // as near red as blue: the lower index
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << int(testCase.color.red) << "," << int(testCase.color.green)
                                        << "," << int(testCase.color.blue));
        EXPECT_EQ(table.NearestIndex(testCase.color), testCase.index);
        // Asked again, the remembered answer is the same.
        EXPECT_EQ(table.NearestIndex(testCase.color), testCase.index);
    }
}

TEST(Gray1, ThresholdAtHalfLuminanceSetBitsBlack)
{
    // Ten pixels: the row takes two bytes, high bit leftmost.
    const Rgb8 colors[10] = { { 0, 0, 0 }, { 255, 255, 255 }, { 127, 127, 127 },
        { 128, 128, 128 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 200, 200, 200 },
        { 10, 10, 10 }, { 255, 255, 0 } };
    // Luminances 0, 255, 127, 128, 76, 150, 29, 200, 10, 226.
    std::vector<uint8> rgba;
    for (const Rgb8& color : colors)
        rgba.insert(rgba.end(), { color.red, color.green, color.blue, 255 });
    // One-bit output needs no colour table, hence the null pointer. The background does not matter
    // either, as these pixels are opaque.
    RowMapper mapper(ColorMode::kGray1, Dithering::kNone, Rgb8 {}, 10, nullptr);
    // The row starts out filled with 0xAA so that leftover bits show. In the second byte just the
    // top two bits belong to pixels, and the expected 0b10000000 also requires the six unused bits
    // to be cleared.
    std::vector<uint8> row(BitmapRowBytes(ColorMode::kGray1, 10), 0xAA);
    ASSERT_EQ(row.size(), 2u);
    mapper.MapRow(rgba, row);
    // Black: pixels 0, 2, 4, 6 and 8.
    EXPECT_EQ(row[0], 0b10101010) << "have " << int(row[0]);
    EXPECT_EQ(row[1], 0b10000000) << "have " << int(row[1]);
}

TEST(Composite, AlphaBlendsOverTheBackground)
{
    struct Case {
        uint8 alpha;
        Rgb8 background;
        Rgb8 want;
    };
    const Rgb8 color { 200, 100, 0 };
    // The cases take both ends, where one of the two colours must come through unchanged, and two
    // blends. For alpha 51 over black, red is (200 * 51 + 127) / 255 = 40.
    const Case cases[] = {
        { 255, { 0, 0, 0 }, { 200, 100, 0 } },
        { 0, { 10, 20, 30 }, { 10, 20, 30 } },
        { 128, { 255, 255, 255 }, { 227, 177, 127 } }, // (c * 128 + 255 * 127 + 127) / 255
        { 51, { 0, 0, 0 }, { 40, 20, 0 } },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << int(testCase.alpha));
        // The background is fixed when a mapper is constructed, so a case needs a mapper of its
        // own.
        RowMapper mapper(ColorMode::kRgb, Dithering::kNone, testCase.background, 1, nullptr);
        std::vector<uint8> row(4);
        mapper.MapRow(FlatRgba(1, color, testCase.alpha), row);
        // B_RGB32 is blue, green, red, alpha, and opaque.
        EXPECT_EQ(row[2], testCase.want.red);
        EXPECT_EQ(row[1], testCase.want.green);
        EXPECT_EQ(row[0], testCase.want.blue);
        EXPECT_EQ(row[3], 255);
    }
}

// Maps a width x height field of one colour and returns the average colour
// of the result, per channel.
std::array<double, 3> AverageOfFlatField(ColorMode mode, Dithering dithering, Rgb8 color,
    uint32 width, uint32 height)
{
    const std::span<const Rgb8, 256> palette = SystemPalette();
    // One mapper serves the whole field, because the error that Floyd-Steinberg passes down must
    // survive from one MapRow call to the next. A new mapper for a row would lose it and shift the
    // average.
    RowMapper mapper(mode, dithering, Rgb8 {}, width, &SystemColorTable());
    const std::vector<uint8> rgba = FlatRgba(width, color);
    std::vector<uint8> row(BitmapRowBytes(mode, width));
    std::array<double, 3> sum {};
    for (uint32 y = 0; y < height; ++y) {
        mapper.MapRow(rgba, row);
        for (uint32 x = 0; x < width; ++x) {
            Rgb8 mapped;
            // Cmap8 rows hold one palette index a pixel. Any other mode is read as one bit a
            // pixel, so this helper suits kCmap8 and kGray1 but not kRgb.
            if (mode == ColorMode::kCmap8) {
                mapped = palette[row[x]];
            } else {
                // The high bit is the leftmost pixel: x = 9 is read from byte 1 with the mask
                // 0x40.
                const bool black = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
                mapped = black ? Rgb8 { 0, 0, 0 } : Rgb8 { 255, 255, 255 };
            }
            sum[0] += mapped.red;
            sum[1] += mapped.green;
            sum[2] += mapped.blue;
        }
    }
    // The pixel count is computed in double, so it cannot wrap as a uint32 product could. Width
    // and height must not be zero.
    for (double& channel : sum)
        channel /= double(width) * height;
    return sum;
}

TEST(Dithering, KeepsTheAverageColourOfAFlatField)
{
    struct Case {
        ColorMode mode;
        Rgb8 color;
        double tolerance; // per channel, out of 255
    };
    // Single pixels may be far from the colour; the average is what has to hold. For gray 77 about
    // 77 / 255 of the 9216 pixels, some 2783, must come out white. One pixel more or less moves
    // the average by 0.028, so a tolerance of 2.0 allows for about 72 pixels.
    const Case cases[] = {
        { ColorMode::kCmap8, { 100, 150, 200 }, 1.5 },
        { ColorMode::kCmap8, { 30, 30, 31 }, 1.5 },
        { ColorMode::kCmap8, { 250, 128, 7 }, 1.5 },
        { ColorMode::kGray1, { 77, 77, 77 }, 2.0 },
        { ColorMode::kGray1, { 200, 160, 120 }, 2.0 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << (testCase.mode == ColorMode::kCmap8 ? "cmap8 " : "gray1 ")
                                        << int(testCase.color.red) << "," << int(testCase.color.green)
                                        << "," << int(testCase.color.blue));
        const std::array<double, 3> average = AverageOfFlatField(testCase.mode,
            Dithering::kFloydSteinberg, testCase.color, 96, 96);
        std::array<double, 3> want = { double(testCase.color.red), double(testCase.color.green),
            double(testCase.color.blue) };
        // Black and white pixels give three equal channel averages, so a coloured field is
        // compared by its luminance in all three.
        if (testCase.mode == ColorMode::kGray1)
            want.fill(Luminance(testCase.color));
        for (size_t channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(average[channel], want[channel], testCase.tolerance)
                << "channel " << channel << ": have " << average[channel] << ", want "
                << want[channel];
        }
    }
}

TEST(Dithering, LeavesTableColoursAlone)
{
    // A colour of the table has no error to spread: every pixel keeps it.
    const Rgb8 color = SystemPalette()[37];
    const std::array<double, 3> average
        = AverageOfFlatField(ColorMode::kCmap8, Dithering::kFloydSteinberg, color, 17, 5);
    // Exact comparison of doubles works here: the sum is a whole number, 85 times the channel, and
    // dividing it by 85 gives the channel back without rounding.
    EXPECT_EQ(average[0], color.red);
    EXPECT_EQ(average[1], color.green);
    EXPECT_EQ(average[2], color.blue);
}

} // namespace
