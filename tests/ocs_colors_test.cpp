// The original chipset's view (the tarnwick:ocsColors option): registers
// of 4 bits a component, and Extra-Half-Brite twins that halve the 4-bit
// value where the plain reading halves the 8-bit one. The wanted pixels are
// worked out by hand from the registers. The Amiga pictures made for that
// chipset must show, through the add-on, what they were meant to.

#include "addon/exports.h"
#include "amiga/amiga.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/options.h"
#include "reference/shown_colors.h"
#include "support/ilbm_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// Odd nibbles where the two views part: 0x9C is n = 9, shown 0x99 by the
// original chipset, whose twin is 4 * 17 = 0x44; the 8-bit half is 0x4E.
// 0x35 (n = 3): 0x33, twin 0x11, 8-bit half 0x1A. 0xF7 (n = 15): 0xFF,
// twin 0x77, 8-bit half 0x7B. 0x81, 0xEE, 0x02: 0x88, 0xEE, 0x00, twins
// 0x44, 0x77, 0x00, 8-bit halves 0x40, 0x77, 0x01.
std::vector<ColorRegister> OddNibbleColorMap(size_t entries)
{
    std::vector<ColorRegister> registers(entries, ColorRegister { 0, 0, 0 });
    registers[0] = { 0x9C, 0x35, 0xF7 };
    registers[1] = { 0x81, 0xEE, 0x02 };
    return registers;
}

struct ViewCase {
    const char* name;
    uint16 width;
    uint16 height;
    uint8 planes;
    std::vector<ColorRegister> colorMap;
    std::optional<uint32> displayMode;
    std::optional<std::vector<uint8>> pchg; // a PCHG chunk, read by the display's rules
    std::vector<uint32> values;             // pixel values, row by row
    std::vector<uint32> wantPlain;          // 0xRRGGBB, row by row
    std::vector<uint32> wantOcs;
};

const std::vector<ViewCase>& ViewCases()
{
    static const std::vector<ViewCase> cases = {
        { "ehb_of_thirty_two_registers", 4, 1, 6, OddNibbleColorMap(32), std::nullopt,
            std::nullopt, { 0, 32, 1, 33 }, { 0x9C35F7, 0x4E1A7B, 0x81EE02, 0x407701 },
            { 0x9933FF, 0x441177, 0x88EE00, 0x447700 } },
        // Row 1 sets register 0 to 0xB36A21 (n = 11, 6, 2): shown 0xBB6622,
        // twin 0x553311; the 8-bit half is 0x593510.
        { "ehb_twins_follow_line_changes", 2, 2, 6, OddNibbleColorMap(32), kCamgHalfBriteFlag,
            MakePchgData(PchgKind::k32Bit, 0, 2, std::vector<PchgLine> {
                { 1, {}, {}, { { 0, 0xB3, 0x6A, 0x21 } } } }, false),
            { 0, 32, 0, 32 }, { 0x9C35F7, 0x4E1A7B, 0xB36A21, 0x593510 },
            { 0x9933FF, 0x441177, 0xBB6622, 0x553311 } },
        // 64 registers are no Extra-Half-Brite palette without the CAMG bit.
        { "six_planes_of_sixty_four_registers", 2, 1, 6, OddNibbleColorMap(64), std::nullopt,
            std::nullopt, { 0, 33 }, { 0x9C35F7, 0x000000 }, { 0x9933FF, 0x000000 } },
        // HAM6: register 0, then modify blue to 5 (0x55), red to 2 (0x22).
        { "ham6_base_registers", 3, 1, 6, OddNibbleColorMap(16), kCamgHamFlag, std::nullopt,
            { 0, 0x10 | 5, 0x20 | 2 }, { 0x9C35F7, 0x9C3555, 0x223555 },
            { 0x9933FF, 0x993355, 0x223355 } },
    };
    return cases;
}

struct Conversion {
    status_t result;
    std::vector<uint8> bytes;
};

Conversion TranslateIlbm(std::span<const uint8> ilbm, BMessage* message)
{
    MemoryIO source(ilbm);
    translator_info info = {};
    info.type = kIlbmId;
    MemoryIO destination;
    const status_t result = Translate(&source, &info, message, B_TRANSLATOR_BITMAP, &destination);
    return { result, { destination.Buffer().begin(), destination.Buffer().end() } };
}

// The B_RGB32 pixels after the header as 0xRRGGBB.
std::vector<uint32> PixelsOf(const std::vector<uint8>& bytes)
{
    std::vector<uint32> pixels;
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= bytes.size(); offset += 4)
        pixels.push_back(uint32(bytes[offset + 2]) << 16 | uint32(bytes[offset + 1]) << 8
            | bytes[offset]);
    return pixels;
}

std::vector<uint8> BuildImage(const ViewCase& test)
{
    const BitmapHeader header = MakeIlbmHeader(test.width, test.height, test.planes);
    IlbmBuilder builder;
    builder.Header(header).ColorMap(test.colorMap);
    if (test.displayMode)
        builder.DisplayMode(*test.displayMode);
    if (test.pchg)
        builder.Chunk(kPchgId, *test.pchg);
    return builder.Body(MakeBody(header, MakePlaneRows(header, test.values))).Bytes();
}

TEST(OcsColors, RegistersAndTwinsShowAsTheOriginalChipsetShowsThem)
{
    for (const ViewCase& test : ViewCases()) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> ilbm = BuildImage(test);
        for (const bool ocs : { false, true }) {
            SCOPED_TRACE(ocs ? "ocs colours" : "plain colours");
            BMessage message;
            message.AddBool(options::kDisplay, true);
            message.AddBool(options::kOcsColors, ocs);
            const Conversion conversion = TranslateIlbm(ilbm, &message);
            ASSERT_EQ(conversion.result, B_OK);
            EXPECT_EQ(PixelsOf(conversion.bytes), ocs ? test.wantOcs : test.wantPlain);
        }
        if (test.pchg)
            continue;
        // Without the display's rules, and on threads, the same view.
        BMessage message;
        message.AddBool(options::kOcsColors, true);
        message.AddInt32(options::kThreads, 4);
        const Conversion conversion = TranslateIlbm(ilbm, &message);
        ASSERT_EQ(conversion.result, B_OK);
        EXPECT_EQ(PixelsOf(conversion.bytes), test.wantOcs);
    }
}

TEST(OcsColors, OptionSetFalseGivesTheBytesOfNoOptions)
{
    for (const ViewCase& test : ViewCases()) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> ilbm = BuildImage(test);
        BMessage message;
        message.AddBool(options::kOcsColors, false);
        const Conversion asked = TranslateIlbm(ilbm, &message);
        const Conversion plain = TranslateIlbm(ilbm, nullptr);
        ASSERT_EQ(plain.result, B_OK);
        EXPECT_EQ(asked.result, B_OK);
        EXPECT_EQ(asked.bytes, plain.bytes);
    }
}

TEST(OcsColors, IndicesComeWithThePaletteOfTheOriginalChipset)
{
    const ViewCase& test = ViewCases().front();
    BMessage message;
    message.AddBool(options::kIndices, true);
    message.AddBool(options::kOcsColors, true);
    const Conversion conversion = TranslateIlbm(BuildImage(test), &message);
    ASSERT_EQ(conversion.result, B_OK);
    const void* data = nullptr;
    ssize_t bytes = 0;
    ASSERT_EQ(message.FindData(options::kPalette, B_RAW_TYPE, &data, &bytes), B_OK);
    ASSERT_EQ(bytes, 64 * 3);
    const uint8* palette = static_cast<const uint8*>(data);
    EXPECT_EQ(std::vector<uint8>(palette, palette + 6),
        (std::vector<uint8> { 0x99, 0x33, 0xFF, 0x88, 0xEE, 0x00 }));
    EXPECT_EQ(std::vector<uint8>(palette + 32 * 3, palette + 34 * 3),
        (std::vector<uint8> { 0x44, 0x11, 0x77, 0x44, 0x77, 0x00 }));
}

uint32 Hash(uint32 value)
{
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    return value ^ (value >> 16);
}

// Blocks of 8 x 8 pixels in 20 bright 12-bit colours of odd nibbles (9 to
// 15) and in their twins as the original chipset shows them: 40 colours
// that 32 registers serve exactly only with those twins, which the 8-bit
// halves miss by 8 in every component.
std::vector<uint8> BrightAndShadowBlocks(uint32 width, uint32 height)
{
    std::vector<Rgb8> colors;
    for (uint32 index = 0; colors.size() < 40; ++index) {
        const auto level = [&](uint32 shift) { return uint8(9 + 2 * ((Hash(index) >> shift) & 3)); };
        const uint8 red = level(0), green = level(2), blue = level(4);
        const Rgb8 bright { uint8(red * 17), uint8(green * 17), uint8(blue * 17) };
        if (std::find(colors.begin(), colors.end(), bright) != colors.end())
            continue;
        colors.push_back(bright);
        colors.push_back({ uint8((red >> 1) * 17), uint8((green >> 1) * 17),
            uint8((blue >> 1) * 17) });
    }
    std::vector<uint8> rgba(4 * size_t(width) * height);
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            const Rgb8 color = colors[Hash((y / 8) * 1000 + x / 8) % colors.size()];
            uint8* pixel = &rgba[4 * (size_t(y) * width + x)];
            pixel[0] = color.red;
            pixel[1] = color.green;
            pixel[2] = color.blue;
            pixel[3] = 255;
        }
    }
    return rgba;
}

double Psnr(const std::vector<uint32>& shown, std::span<const uint8> rgba)
{
    double sum = 0;
    for (size_t pixel = 0; pixel < shown.size(); ++pixel) {
        for (size_t c = 0; c < 3; ++c) {
            const double difference
                = double((shown[pixel] >> (16 - 8 * c)) & 0xFF) - rgba[4 * pixel + c];
            sum += difference * difference;
        }
    }
    const double mse = sum / (3.0 * double(shown.size()));
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

std::vector<uint32> Packed(const std::vector<Rgb8>& colors)
{
    std::vector<uint32> pixels;
    for (const Rgb8 color : colors)
        pixels.push_back(uint32(color.red) << 16 | uint32(color.green) << 8 | color.blue);
    return pixels;
}

// The picture's ILBM, decoded by the add-on as the host asks for it.
std::vector<uint32> DecodeThroughAddon(const IndexedImage& image, bool ocs)
{
    const BitmapHeader header = MakeIlbmHeader(uint16(image.width), uint16(image.height),
        uint8(image.planes));
    const std::vector<uint32> values(image.indices.begin(), image.indices.end());
    const std::vector<uint8> ilbm = MakeIlbm(header, image.palette, values,
        image.displayMode != 0 ? std::optional<uint32>(image.displayMode) : std::nullopt);
    BMessage message;
    message.AddBool(options::kDisplay, true);
    if (ocs)
        message.AddBool(options::kOcsColors, true);
    const Conversion conversion = TranslateIlbm(ilbm, &message);
    return conversion.result == B_OK ? PixelsOf(conversion.bytes) : std::vector<uint32> {};
}

// Made for the original chipset, Extra-Half-Brite means the twins that it
// shows: the add-on's view of them is the picture's meant colours, and it
// shows the image better than the 8-bit halves of the same registers do,
// and never worse than a 32-colour palette for that chipset.
TEST(OcsColors, OcsHalfBriteIsMadeForTheTwinsTheOriginalChipsetShows)
{
    constexpr uint32 kWidth = 128;
    constexpr uint32 kHeight = 96;
    const std::vector<uint8> rgba = BrightAndShadowBlocks(kWidth, kHeight);
    const RgbaImage image { kWidth, kHeight, rgba };
    AmigaColorOptions options;
    options.ocs = true;
    IndexedImage palette;
    ASSERT_TRUE(MakePaletteImage(image, 5, options, palette));
    const double palettePsnr = Psnr(DecodeThroughAddon(palette, true), rgba);
    for (const bool dither : { false, true }) {
        SCOPED_TRACE(dither ? "dithered" : "not dithered");
        options.dither = dither;
        IndexedImage halfBrite;
        ASSERT_TRUE(MakeHalfBriteImage(image, options, halfBrite));
        const std::vector<uint32> ocsShown = DecodeThroughAddon(halfBrite, true);
        const std::vector<uint32> plainShown = DecodeThroughAddon(halfBrite, false);
        EXPECT_EQ(ocsShown, Packed(ShownColors(halfBrite, RegisterView::kOcs)));
        EXPECT_EQ(plainShown, Packed(ShownColors(halfBrite)));
        const double ocsPsnr = Psnr(ocsShown, rgba);
        const double plainPsnr = Psnr(plainShown, rgba);
        EXPECT_GT(ocsPsnr, plainPsnr + 1.0) << "have " << ocsPsnr << " dB, the 8-bit halves "
                                            << plainPsnr;
        if (!dither) {
            EXPECT_GE(ocsPsnr, palettePsnr) << "have " << ocsPsnr << " dB, 32 colours "
                                            << palettePsnr;
        }
    }
}

} // namespace
