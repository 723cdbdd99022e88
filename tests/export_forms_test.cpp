// The forms of tarnwick export: bitplanes and masks sliced from pixel
// values and read back by plain loops of the test's own, and each palette
// form's bytes for a known palette.

#include "host/cli/export_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Scatters values over the full range of the given planes with a multiplicative hash, so
// neighbouring pixels differ without a pattern and runs are repeatable. Planes may be at most 8,
// since values are bytes. The opaque list is left empty, which means that nothing is hidden.
PlaneImage MakeImage(uint32 width, uint32 height, uint8 planes)
{
    PlaneImage image;
    image.width = width;
    image.height = height;
    image.planes = planes;
    image.values.resize(size_t(width) * height);
    for (size_t index = 0; index < image.values.size(); ++index)
        image.values[index] = uint8((index * 0x9E3779B1u >> 11) & ((1u << planes) - 1));
    return image;
}

// The bit of pixel `x` in the plane row at `row`.
bool BitAt(const uint8* row, size_t x)
{
    // The leftmost pixel is the highest bit: pixel 0 is bit 7 of byte 0, and pixel 9 is bit 6 of
    // byte 1.
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Rebuilds each value from its bits with separate arithmetic, so an error in the slicing is not
// repeated in the check.
TEST(ExportForms, BitplanesReadBackAsEveryPixelsValue)
{
    for (uint8 planes = 1; planes <= 8; ++planes) {
        // The widths lie around 16-bit word limits: 1 and 15 need one word, 17 needs two, or 4
        // bytes, and 321 needs 21 words, or 42 bytes.
        for (uint32 width : { 1u, 15u, 17u, 37u, 321u }) {
            SCOPED_TRACE(std::to_string(planes) + " planes, width " + std::to_string(width));
            const uint32 height = 5;
            const PlaneImage image = MakeImage(width, height, planes);
            const size_t rowBytes = (width + 15) / 16 * 2;
            ASSERT_EQ(BitplaneRowBytes(width), rowBytes);
            for (BitplaneLayout layout : { BitplaneLayout::kInterleaved, BitplaneLayout::kPlanar }) {
                const std::vector<uint8> bytes = SliceBitplanes(image, layout);
                ASSERT_EQ(bytes.size(), rowBytes * height * planes);
                for (size_t y = 0; y < height; ++y) {
                    // Goes on to the end of the padded row, so the bits past the width are checked
                    // as well.
                    for (size_t x = 0; x < rowBytes * 8; ++x) {
                        uint32 value = 0;
                        for (size_t plane = 0; plane < planes; ++plane) {
                            const size_t row = layout == BitplaneLayout::kInterleaved
                                ? y * planes + plane
                                : plane * height + y;
                            value |= uint32(BitAt(bytes.data() + row * rowBytes, x)) << plane;
                        }
                        const uint32 want = x < width ? image.values[y * width + x] : 0;
                        ASSERT_EQ(value, want) << "pixel " << x << ", " << y;
                    }
                }
            }
        }
    }
}

TEST(ExportForms, MaskFollowsWhatIsThere)
{
    // 19 pixels need two words, so a mask row is 4 bytes with 13 unused bits.
    PlaneImage image = MakeImage(19, 3, 3);
    image.opaque.resize(image.values.size());
    // Every third pixel is hidden. As 19 is not a multiple of 3, the pattern shifts from row to
    // row, and a mask that repeats its first row fails.
    for (size_t index = 0; index < image.opaque.size(); ++index)
        image.opaque[index] = index % 3 != 0;
    for (bool invert : { false, true }) {
        const std::vector<uint8> mask = SliceMask(image, invert);
        ASSERT_EQ(mask.size(), 4u * 3);
        for (size_t y = 0; y < 3; ++y) {
            for (size_t x = 0; x < 32; ++x) {
                // The width test comes first because inverting must not set the padding bits, and
                // because the opaque list has no entries for them.
                const bool want = x < 19 && ((image.opaque[y * 19 + x] != 0) != invert);
                ASSERT_EQ(BitAt(mask.data() + y * 4, x), want) << x << ", " << y;
            }
        }
    }
    // Nothing hidden: every pixel's bit set, none past the width.
    image.opaque.clear();
    const std::vector<uint8> whole = SliceMask(image, false);
    EXPECT_EQ(whole, std::vector<uint8>({ 0xFF, 0xFF, 0xE0, 0, 0xFF, 0xFF, 0xE0, 0, 0xFF, 0xFF,
                         0xE0, 0 }));
    // With nothing hidden the inverted mask is all zero, padding included.
    EXPECT_EQ(SliceMask(image, true), std::vector<uint8>(12, 0));
}

// 128, 0x12, 0x34 and 0x56 are not a nibble written twice, so this palette loses detail in 4 bits
// a component and takes the AGA form of the copper list.
const ColorRegister kPalette[] = { { 0, 0, 0 }, { 255, 128, 17 }, { 0x12, 0x34, 0x56 } };

std::string Bytes(std::initializer_list<int> values)
{
    // Built one character at a time because the data contains zero bytes, which would end a string
    // made from a plain literal.
    std::string bytes;
    for (int value : values)
        bytes += char(uint8(value));
    return bytes;
}

TEST(ExportForms, EachPaletteFormHasItsFormatsBytes)
{
    // 128 is nearest 8 * 17 = 136 (not 7 * 17 = 119); 0x12 = 18 is 1 * 17;
    // 0x34 = 52 is 3 * 17; 0x56 = 86 is 5 * 17.
    std::string adobe = Bytes({ 0, 0, 0, 255, 128, 17, 0x12, 0x34, 0x56 });
    // The Adobe form has a fixed size of 256 * 3 bytes, with zeros after the last colour.
    adobe.resize(768, '\0');
    struct Case {
        PaletteForm form;
        std::string want;
    };
    // The Rgb4 form rounds to the nearest 4-bit value, while the AGA list splits each byte: 128 is
    // 0x80, so its high pass holds 8 and its low pass 0, which gives $0F81 and then $0F01. The
    // Rgb32 form is the count and the first register as 16-bit words, each component repeated over
    // 4 bytes, and a 32-bit zero at the end.
    const Case cases[] = {
        { PaletteForm::kGimp,
            "GIMP Palette\nName: pal\nColumns: 16\n#\n  0   0   0\tIndex 0\n255 128  17\tIndex 1\n"
            " 18  52  86\tIndex 2\n" },
        { PaletteForm::kJasc, "JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n255 128 17\r\n18 52 86\r\n" },
        { PaletteForm::kAdobe, adobe },
        { PaletteForm::kRgb4, Bytes({ 0x00, 0x00, 0x0F, 0x81, 0x01, 0x35 }) },
        { PaletteForm::kRgb32,
            Bytes({ 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 128, 128,
                128, 128, 17, 17, 17, 17, 0x12, 0x12, 0x12, 0x12, 0x34, 0x34, 0x34, 0x34, 0x56,
                0x56, 0x56, 0x56, 0, 0, 0, 0 }) },
        { PaletteForm::kCArray,
            "/* 3 colour registers, 0x0RGB */\nstatic const unsigned short pal[3] = {\n"
            "    0x0000, 0x0F81, 0x0135,\n};\n" },
        // Not 12-bit colours: AGA's banks, high nibbles then low.
        { PaletteForm::kCopperList,
            "; pal\n; copper list: colour registers, high then low nibbles, bank by bank (AGA)\n"
            "\tdc.w\t$0106,$0C00\n\tdc.w\t$0180,$0000\n\tdc.w\t$0182,$0F81\n\tdc.w\t$0184,$0135\n"
            "\tdc.w\t$0106,$0E00\n\tdc.w\t$0180,$0000\n\tdc.w\t$0182,$0F01\n"
            "\tdc.w\t$0184,$0246\n\tdc.w\t$0106,$0C00\n" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(int(testCase.form));
        EXPECT_EQ(EncodePalette(testCase.form, kPalette, "pal"), testCase.want);
    }
}

TEST(ExportForms, CopperListOfTwelveBitColoursIsTheOriginalChipsets)
{
    // Each component is a nibble written twice, so 12 bits hold it exactly and one move for each
    // colour is enough, with no $0106 moves.
    const ColorRegister colors[] = { { 0x11, 0x22, 0x33 }, { 0xFF, 0, 0xEE } };
    EXPECT_EQ(EncodePalette(PaletteForm::kCopperList, colors, "x"),
        "; x\n; copper list: colour registers (OCS/ECS)\n\tdc.w\t$0180,$0123\n"
        "\tdc.w\t$0182,$0F0E\n");
    // 64 registers: two banks, each BPLCON3 move naming its bank.
    std::vector<ColorRegister> many(64, ColorRegister { 0x11, 0x11, 0x11 });
    const std::string list = EncodePalette(PaletteForm::kCopperList, many, "x");
    EXPECT_NE(list.find("\tdc.w\t$0106,$2C00\n"), std::string::npos);
    EXPECT_NE(list.find("\tdc.w\t$0106,$2E00\n"), std::string::npos);
    // Register 31 of a bank is at $0180 + 31 * 2 = $01BE. Register 32 starts again at $0180 in the
    // next bank, so $01C0 must not appear.
    EXPECT_NE(list.find("\tdc.w\t$01BE,$0111\n"), std::string::npos);
    EXPECT_EQ(list.find("$01C0"), std::string::npos);
}

TEST(ExportForms, CArrayNameIsAnIdentifier)
{
    const ColorRegister color[] = { { 0, 0, 0 } };
    // Spaces and hyphens become underscores, and a name that starts with a digit gets one in
    // front. The blank before the name in the search shows that nothing else precedes it.
    EXPECT_NE(EncodePalette(PaletteForm::kCArray, color, "2 tiles-a").find(" _2_tiles_a[1] = {"),
        std::string::npos);
}

TEST(ExportForms, FormsByExtension)
{
    EXPECT_EQ(PaletteFormOf("a.gpl"), PaletteForm::kGimp);
    // Capitals in the extension make no difference, and the dot in the directory name is not taken
    // for the extension.
    EXPECT_EQ(PaletteFormOf("dir.x/A.PAL"), PaletteForm::kJasc);
    EXPECT_EQ(PaletteFormOf("a.act"), PaletteForm::kAdobe);
    EXPECT_EQ(PaletteFormOf("a.rgb4"), PaletteForm::kRgb4);
    EXPECT_EQ(PaletteFormOf("a.rgb32"), PaletteForm::kRgb32);
    EXPECT_EQ(PaletteFormOf("copper.s"), PaletteForm::kCopperList);
    EXPECT_EQ(PaletteFormOf("palette.h"), PaletteForm::kCArray);
    EXPECT_EQ(PaletteFormOf("a.txt"), std::nullopt);
    // Only the last path component counts; otherwise the directory's ".s" would make this a copper
    // list.
    EXPECT_EQ(PaletteFormOf("dir.s/palette"), std::nullopt);
}

} // namespace
