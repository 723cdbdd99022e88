/*
 * Pins down the byte layout of a bitmap header and the rule for accepting one. The swap_data tests
 * come first, covering conversion between big-endian and host order in four-byte units. The header
 * tests then compare encoded bytes with a literal table, decode the same bytes again, and run a
 * table of headers through IsValidBitmapHeader under both size equations. Tests share no mutable
 * state, so they can run in any order.
 */
#include "formats/be_bitmap.h"

#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

TEST(SwapData, ReversesEachFourByteUnitOnThisHost)
{
    unsigned char bytes[8] = { 0x62, 0x69, 0x74, 0x73, 0x3F, 0x80, 0x00, 0x00 };
    ASSERT_EQ(swap_data(B_UINT32_TYPE, bytes, 4, B_SWAP_BENDIAN_TO_HOST), B_OK);
    uint32 magic;
    std::memcpy(&magic, bytes, 4);
    EXPECT_EQ(magic, 0x62697473u);

    // Four bytes are a quarter of a rect, yet the call must succeed: the length has to fit the
    // four-byte unit, not a whole BRect. 0x3F800000 is the float 1.0.
    ASSERT_EQ(swap_data(B_RECT_TYPE, bytes + 4, 4, B_SWAP_BENDIAN_TO_HOST), B_OK);
    float one;
    std::memcpy(&one, bytes + 4, 4);
    EXPECT_EQ(one, 1.0f);

    // The conversion is its own inverse.
    ASSERT_EQ(swap_data(B_UINT32_TYPE, bytes, 4, B_SWAP_BENDIAN_TO_HOST), B_OK);
    EXPECT_EQ(bytes[0], 0x62);
    EXPECT_EQ(bytes[3], 0x73);
}

TEST(SwapData, RefusesUnknownTypesAndRaggedLengths)
{
    unsigned char bytes[6] = {};
    EXPECT_EQ(swap_data(FourCharCode("LONG"), bytes, 4, B_SWAP_BENDIAN_TO_HOST), B_BAD_VALUE);
    // Six bytes hold one whole unit and half of another, so the call is refused.
    EXPECT_EQ(swap_data(B_UINT32_TYPE, bytes, 6, B_SWAP_BENDIAN_TO_HOST), B_BAD_VALUE);
    EXPECT_EQ(swap_data(B_UINT32_TYPE, bytes, 4, B_SWAP_HOST_TO_LENDIAN), B_OK);
    EXPECT_EQ(bytes[0], 0);
}

TEST(BitmapHeader, EncodesFieldsBigEndian)
{
    // Bounds are inclusive: right 9 and bottom 4 mean 10 by 5 pixels, hence 10 * 4 = 40 bytes a
    // row and 5 * 40 = 200 in all.
    TranslatorBitmap header { B_TRANSLATOR_BITMAP, BRect(0, 0, 9, 4), 40, B_RGB32, 200 };
    unsigned char bytes[kBitmapHeaderBytes];
    EncodeBitmapHeader(header, bytes);
    const unsigned char expected[kBitmapHeaderBytes] = {
        0x62, 0x69, 0x74, 0x73, // "bits"
        0x00, 0x00, 0x00, 0x00, // left 0.0
        0x00, 0x00, 0x00, 0x00, // top 0.0
        0x41, 0x10, 0x00, 0x00, // right 9.0
        0x40, 0x80, 0x00, 0x00, // bottom 4.0
        0x00, 0x00, 0x00, 0x28, // rowBytes 40
        0x00, 0x00, 0x00, 0x08, // B_RGB32
        0x00, 0x00, 0x00, 0xC8, // dataSize 200
    };
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(bytes)));

    TranslatorBitmap decoded = DecodeBitmapHeader(bytes);
    EXPECT_EQ(decoded.magic, header.magic);
    EXPECT_EQ(decoded.bounds.right, 9.0f);
    EXPECT_EQ(decoded.bounds.bottom, 4.0f);
    EXPECT_EQ(decoded.rowBytes, 40u);
    EXPECT_EQ(decoded.colors, B_RGB32);
    EXPECT_EQ(decoded.dataSize, 200u);
}

struct ValidityCase {
    const char* name;
    TranslatorBitmap header;
    bool valid;
};

// Ordered comparisons with NaN are false, so a check that only rejects right < left would let it
// through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(BitmapHeader, ValidityRule)
{
    const uint32 bits = B_TRANSLATOR_BITMAP;
    // Rows count as bottom - top + 1 and may be fractional: 9.5 + 1 = 10.5 rows of 2 bytes give
    // 21. The negative extent satisfies the equation, 0 rows * 4 = 0, and must still be refused.
    const ValidityCase cases[] = {
        { "10x5 RGB32", { bits, BRect(0, 0, 9, 4), 40, B_RGB32, 200 }, true },
        { "dataSize one short", { bits, BRect(0, 0, 9, 4), 40, B_RGB32, 199 }, false },
        { "negative extent", { bits, BRect(0, 0, -1, -1), 4, B_RGB32, 0 }, false },
        { "single pixel", { bits, BRect(0, 0, 0, 0), 4, B_RGB32, 4 }, true },
        { "origin not zero", { bits, BRect(10, 20, 19, 29), 40, B_RGB32, 400 }, true },
        { "fractional rows", { bits, BRect(0, 0, 9, 9.5f), 2, B_GRAY1, 21 }, true },
        { "colors 0", { bits, BRect(0, 0, 9, 4), 40, color_space(0), 200 }, false },
        { "colors 9", { bits, BRect(0, 0, 9, 4), 40, color_space(9), 200 }, false },
        { "CMAP8", { bits, BRect(0, 0, 9, 4), 10, B_CMAP8, 50 }, true },
        { "little-endian magic", { 0x73746962, BRect(0, 0, 9, 4), 40, B_RGB32, 200 }, false },
        { "rows shorter than width", { bits, BRect(0, 0, 99, 0), 4, B_RGB32, 4 }, true },
        { "NaN right", { bits, BRect(0, 0, kNaN, 4), 40, B_RGB32, 200 }, false },
        { "NaN top", { bits, BRect(0, kNaN, 9, 4), 40, B_RGB32, 200 }, false },
        { "rowBytes 0", { bits, BRect(0, 0, 9, 4), 0, B_RGB32, 0 }, true },
        // 4294967041 rows of 0xFFFFFFFF bytes: in 32-bit arithmetic the
        // product wraps to 255, in double it does not.
        { "product beyond 32 bits", { bits, BRect(0, 0, 0, 4294967040.0f), 0xFFFFFFFF, B_RGB32,
            255 }, false },
    };
    for (const ValidityCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both equations must give the same verdict on each case: 5 * 40 and 40 * 4 + 40 are both
        // 200.
        EXPECT_EQ(IsValidBitmapHeader(testCase.header, SizeEquation::kRowsTimesRowBytes),
            testCase.valid);
        EXPECT_EQ(IsValidBitmapHeader(testCase.header, SizeEquation::kRowBytesTimesSpanPlusRow),
            testCase.valid);
    }
}

} // namespace
