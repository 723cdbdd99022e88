// The stand-in's system colour map: the table by which B_CMAP8 index bytes
// are meant.

#include "InterfaceDefs.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemColors, CubeAndGreyRamp)
{
    const rgb_color* colors = system_colors()->color_list;
    const uint8 levels[] = { 0, 51, 102, 153, 204, 255 };
    for (uint32 index = 0; index < 216; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(colors[index].red, levels[index / 36]);
        EXPECT_EQ(colors[index].green, levels[index / 6 % 6]);
        EXPECT_EQ(colors[index].blue, levels[index % 6]);
    }
    // The greys rise steadily between the cube's greys, none repeating one.
    int previous = 0;
    for (uint32 index = 216; index < 256; ++index) {
        SCOPED_TRACE(index);
        const rgb_color& grey = colors[index];
        EXPECT_EQ(grey.red, grey.green);
        EXPECT_EQ(grey.red, grey.blue);
        EXPECT_NE(grey.red % 51, 0);
        EXPECT_GT(grey.red, previous);
        EXPECT_LE(grey.red - previous, 12) << "grey step";
        previous = grey.red;
    }
    // An ILBM reader takes a CMAP whose components all have a zero low
    // nibble for 4-bit values and scales them; this table must not look so.
    bool lowNibbleSeen = false;
    for (uint32 index = 0; index < 256; ++index) {
        EXPECT_EQ(colors[index].alpha, 255);
        lowNibbleSeen = lowNibbleSeen || (colors[index].red & 0x0F) != 0;
    }
    EXPECT_TRUE(lowNibbleSeen);
}

} // namespace
