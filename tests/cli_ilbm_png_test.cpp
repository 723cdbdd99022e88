// ILBM to PNG end to end: the smallest PNG that holds each kind of ILBM
// exactly, read back with libpng itself (indices, PLTE, tRNS, pHYs); opaque
// output as it was; the complete rows of a file cut short; and the same
// pixels as netpbm and ffmpeg give, where they are installed.

#include "formats/be_bitmap.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Packs bytes into a std::string, since the test files are written and read back as strings. Bytes
// of 0 survive, because the string is built from a range and not from a C string.
std::string AsString(const std::vector<uint8>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// 19 pixels take two 16-bit words per plane row, with 13 bits left over, so a reader that mixes up
// pixels and padding shifts the rows. A case image has 19 * 5 = 95 pixels.
constexpr uint16 kWidth = 19; // not a whole plane word, nor a whole byte
constexpr uint16 kHeight = 5;
constexpr uint32 kHamFlag = kCamgHamFlag;

// The fields from `masking` on have defaults, so a case names just what sets it apart. Designated
// initializers must follow the order of declaration; moving a field here means reordering the
// cases that use it.
struct ImageCase {
    const char* name;
    uint8 planes;
    // The BMHD masking value: 0 for none, 1 for a mask plane, 2 for a transparent colour, 3 for
    // lasso. IsThere turns 1 and 2 into transparent pixels and treats lasso as fully opaque.
    uint8 masking = 0;
    uint16 transparentColor = 0;
    // Set for the HAM cases alone. IsThere takes a value here to mean HAM without looking at its
    // bits, so a case with another display mode needs a change there too.
    std::optional<uint32> displayMode = std::nullopt;
    size_t colorMapEntries = 0; // 0: no CMAP
    bool fourBitColorMap = false;
    // The default 10:11 is not square, so a case expects a pHYs chunk unless it sets an aspect
    // that is square or has a 0 in it.
    uint8 xAspect = 10;
    uint8 yAspect = 11;
    int wantColorType = PNG_COLOR_TYPE_PALETTE;
    int wantBitDepth = 8;
};

// One of each kind of ILBM, and what PNG it becomes.
const ImageCase kImageCases[] = {
    { .name = "1 plane", .planes = 1, .colorMapEntries = 2, .wantBitDepth = 1 },
    { .name = "2 planes, 4-bit CMAP", .planes = 2, .colorMapEntries = 4, .fourBitColorMap = true,
        .wantBitDepth = 2 },
    { .name = "4 planes, transparent colour 5", .planes = 4, .masking = 2, .transparentColor = 5,
        .colorMapEntries = 16, .wantBitDepth = 4 },
    { .name = "3 planes, transparent colour past the palette", .planes = 3, .masking = 2,
        .transparentColor = 9, .colorMapEntries = 8, .wantBitDepth = 4 },
    { .name = "4 planes, lasso", .planes = 4, .masking = 3, .colorMapEntries = 16,
        .wantBitDepth = 4 },
    { .name = "5 planes", .planes = 5, .colorMapEntries = 32 },
    { .name = "5 planes without CMAP", .planes = 5 },
    { .name = "Extra-Half-Brite", .planes = 6, .colorMapEntries = 32 },
    { .name = "8 planes, short CMAP, transparent colour 200", .planes = 8, .masking = 2,
        .transparentColor = 200, .colorMapEntries = 16 },
    { .name = "4 planes, mask plane", .planes = 4, .masking = 1, .colorMapEntries = 16,
        .wantColorType = PNG_COLOR_TYPE_RGB_ALPHA },
    { .name = "HAM6", .planes = 6, .displayMode = kHamFlag, .colorMapEntries = 16,
        .wantColorType = PNG_COLOR_TYPE_RGB },
    { .name = "HAM6, transparent colour 3", .planes = 6, .masking = 2, .transparentColor = 3,
        .displayMode = kHamFlag, .colorMapEntries = 16,
        .wantColorType = PNG_COLOR_TYPE_RGB_ALPHA },
    { .name = "HAM8, transparent colour 40", .planes = 8, .masking = 2, .transparentColor = 40,
        .displayMode = kHamFlag, .colorMapEntries = 64,
        .wantColorType = PNG_COLOR_TYPE_RGB_ALPHA },
    { .name = "24 planes", .planes = 24, .wantColorType = PNG_COLOR_TYPE_RGB },
    { .name = "24 planes, mask plane", .planes = 24, .masking = 1,
        .wantColorType = PNG_COLOR_TYPE_RGB_ALPHA },
    { .name = "24 planes, transparent colour", .planes = 24, .masking = 2,
        .wantColorType = PNG_COLOR_TYPE_RGB },
    { .name = "no planes, transparent colour 0", .planes = 0, .masking = 2,
        .wantColorType = PNG_COLOR_TYPE_RGB_ALPHA },
    { .name = "no planes", .planes = 0, .wantColorType = PNG_COLOR_TYPE_RGB },
    { .name = "square pixels", .planes = 1, .colorMapEntries = 2, .xAspect = 1, .yAspect = 1,
        .wantBitDepth = 1 },
    { .name = "no aspect", .planes = 1, .colorMapEntries = 2, .xAspect = 0, .yAspect = 11,
        .wantBitDepth = 1 },
};

// The largest value that `planes` bits can hold: 31 for 5 planes, and 0 for no planes, which makes
// each pixel 0. Shifting a 32-bit 1 by 32 is undefined in C++, hence the separate branch.
uint32 ValueMask(uint8 planes)
{
    return planes >= 32 ? 0xFFFFFFFFu : (uint32(1) << planes) - 1;
}

// Gives the same scattered values on each call, so a test can call it again for the expected
// pixels instead of keeping those that went into the file. A transparent colour too big for the
// planes is masked: 9 on 3 planes puts 1 in pixel 1, which stays opaque because 1 is not 9.
std::vector<uint32> CaseValues(const ImageCase& testCase)
{
    std::vector<uint32> values(size_t(kWidth) * kHeight);
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index * 0x9E3779B1u >> 7) & ValueMask(testCase.planes);
    // The transparent colour and 0 (no mask bit) turn up for certain.
    values[1] = testCase.transparentColor & ValueMask(testCase.planes);
    values[2] = 0;
    return values;
}

// The factors 37, 91 and 53 are odd, so no two of up to 256 registers share a red, green or blue
// value before the 4-bit mask is applied, and a swapped index or component shows up. Register 1 is
// 48, 96, 253.
std::vector<ColorRegister> CaseColorMap(const ImageCase& testCase)
{
    std::vector<ColorRegister> registers(testCase.colorMapEntries);
    for (size_t index = 0; index < registers.size(); ++index) {
        // A 4-bit map keeps its values in the high nibbles and leaves the low ones 0: register 1
        // becomes 0x30, 0x60, 0xF0. WantPalette undoes this by spreading.
        const uint8 mask = testCase.fourBitColorMap ? 0xF0 : 0xFF;
        registers[index] = { uint8((index * 37 + 11) & mask), uint8((index * 91 + 5) & mask),
            uint8((index * 53 + 200) & mask) };
    }
    return registers;
}

BitmapHeader CaseHeader(const ImageCase& testCase, uint8 compression = kCompressionByteRun1)
{
    BitmapHeader header = MakeIlbmHeader(kWidth, kHeight, testCase.planes, compression,
        testCase.masking);
    // Set whatever the masking is. With a masking other than 2 the colour must have no effect, and
    // IsThere does not look at it then.
    header.transparentColor = testCase.transparentColor;
    header.xAspect = testCase.xAspect;
    header.yAspect = testCase.yAspect;
    return header;
}

std::string CaseIlbm(const ImageCase& testCase)
{
    return AsString(MakeIlbm(CaseHeader(testCase), CaseColorMap(testCase), CaseValues(testCase),
        testCase.displayMode));
}

// Writes the case's ILBM as in.iff in the directory and converts it to
// `output` there.
ProcessResult ConvertCase(
    const ScratchDirectory& directory, const ImageCase& testCase, const std::string& output)
{
    // The name in.iff is relied on by callers, which convert the same file again or hand it to
    // another decoder after this returns.
    WriteWholeFile(directory.File("in.iff"), CaseIlbm(testCase));
    return Tarnwick({ "convert", directory.File("in.iff"), directory.File(output) });
}

// The palette that the image's indices stand for: its CMAP, 4-bit values
// spread to 8 bits, completed at half brightness for Extra-Half-Brite, or
// a grey ramp without CMAP; black where a short CMAP ends.
std::vector<uint8> WantPalette(const ImageCase& testCase)
{
    // One entry for each index the planes can hold, even if the PNG's bit depth has room for more:
    // 3 planes give 8 entries in a 4-bit PNG, as PNG has no depth of 3.
    const size_t entries = size_t(1) << testCase.planes;
    std::vector<uint8> palette(entries * 3, 0);
    const std::vector<ColorRegister> registers = CaseColorMap(testCase);
    if (registers.empty()) {
        for (size_t index = 0; index < entries; ++index) {
            // Spreads the indices evenly from black to white, rounding down: with 5 planes index 1
            // gives 255 / 31 = 8 and index 31 gives 255. It needs at least one plane, since a
            // single entry would make the divisor 0; the cases with no planes expect RGB and do
            // not come here.
            const uint8 grey = uint8(index * 255 / (entries - 1));
            palette[index * 3] = palette[index * 3 + 1] = palette[index * 3 + 2] = grey;
        }
        return palette;
    }
    // The CMAP may be shorter than the palette but must not be longer, as the writes are not
    // checked. With 16 registers on 8 planes, entries 16 to 255 keep the black they were created
    // with.
    for (size_t index = 0; index < registers.size(); ++index) {
        // Copies the high nibble into the low one, so that the 4-bit range reaches full
        // brightness: 0x30 becomes 0x33 and 0xF0 becomes 0xFF.
        const auto spread = [&](uint8 value) {
            return testCase.fourBitColorMap ? uint8(value | value >> 4) : value;
        };
        palette[index * 3] = spread(registers[index].red);
        palette[index * 3 + 1] = spread(registers[index].green);
        palette[index * 3 + 2] = spread(registers[index].blue);
    }
    // Six planes with 32 registers count as Extra-Half-Brite without a display mode in the case.
    // HAM6 images have six planes too, but they expect RGB and never ask for a palette.
    if (testCase.planes == 6 && registers.size() == 32) {
        // Runs after the first 32 entries are filled in, because it reads them. Register 1, which
        // is 48, 96, 253, gives entry 33 as 24, 48, 126.
        for (size_t index = 0; index < 32 * 3; ++index)
            palette[32 * 3 + index] = palette[index] >> 1;
    }
    return palette;
}

// Whether the pixel of `value` is there, by the ILBM's masking.
bool IsThere(const ImageCase& testCase, uint32 value)
{
    if (testCase.masking == 1)
        return value != 0; // MakePlaneRows sets the mask bit of every other value
    // Lasso and unmasked images have no transparent pixels here. In a 24-plane image the values
    // are colours and not palette indices, so the transparent colour does not apply and the table
    // expects plain RGB.
    if (testCase.masking != 2 || testCase.planes == 24)
        return true;
    // In HAM the top two bits say whether the rest is a register number or a change to the colour
    // on the left. A pixel is transparent only if those bits are 0 and the register is the
    // transparent one. For HAM6 and colour 3, value 0x03 is transparent, while 0x13 is there,
    // because 0x13 >> 4 is 1.
    if (testCase.displayMode.has_value()) {
        const unsigned dataBits = testCase.planes == 8 ? 6 : 4;
        return (value >> dataBits) != 0 || (value & ValueMask(uint8(dataBits))) != testCase.transparentColor;
    }
    // An indexed image compares the whole value, so a colour past the palette matches nothing.
    // With no planes each value is 0, and transparent colour 0 makes the whole image transparent.
    return value != testCase.transparentColor;
}

// The RGB of each pixel as the Be bitmap output gives it.
std::vector<uint8> BitmapRgb(const std::string& bits)
{
    std::vector<uint8> rgb;
    // After the header each pixel is four bytes in the order blue, green, red and one unused byte,
    // which is dropped. Rows are taken to follow one another without padding; callers check the
    // resulting size against the pixel count.
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= bits.size(); offset += 4) {
        rgb.push_back(uint8(bits[offset + 2]));
        rgb.push_back(uint8(bits[offset + 1]));
        rgb.push_back(uint8(bits[offset]));
    }
    return rgb;
}

// Converts each case twice, to PNG and to a Be bitmap. The bitmap supplies the expected colours,
// while indices, palette and alpha are worked out from the case itself, so a fault shared by both
// outputs can still show in the indexed cases.
TEST(IlbmToPng, EachKindBecomesTheSmallestExactPng)
{
    for (const ImageCase& testCase : kImageCases) {
        SCOPED_TRACE(testCase.name);
        ScratchDirectory directory;
        const ProcessResult toPng = ConvertCase(directory, testCase, "out.png");
        // A failed ASSERT leaves the whole test and not just this case, so later cases are not
        // run. It is used where the steps that follow could not work without the result.
        ASSERT_EQ(toPng.exitCode, 0) << toPng.standardError;
        const ProcessResult toBits
            = Tarnwick({ "convert", directory.File("in.iff"), directory.File("out.bits") });
        ASSERT_EQ(toBits.exitCode, 0) << toBits.standardError;
        const std::vector<uint8> rgb = BitmapRgb(ReadWholeFile(directory.File("out.bits")));
        const std::vector<uint32> values = CaseValues(testCase);
        // Makes sure of three bytes for each of the 95 pixels, 285 in all, before the loops below
        // step through `rgb` by pixel number.
        ASSERT_EQ(rgb.size(), values.size() * 3);

        const StoredPng png = ReadStoredPngFile(directory.File("out.png"));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, kWidth);
        EXPECT_EQ(png.height, kHeight);
        // Fatal, unlike the check of the bit depth, because the colour type picks which comparison
        // follows.
        ASSERT_EQ(png.colorType, testCase.wantColorType);
        EXPECT_EQ(png.bitDepth, testCase.wantBitDepth);

        // pHYs: a PNG pixel is as wide as y pixels per unit over x.
        const bool square = testCase.xAspect == 0 || testCase.yAspect == 0
            || testCase.xAspect == testCase.yAspect;
        // A 0 on either side of the aspect means that it is not given, and no pHYs is expected
        // then. For 10:11 the PNG must have 11 pixels per unit across and 10 down: the axes swap,
        // since a narrower pixel means more of them per unit.
        EXPECT_EQ(png.hasPhysicalSize, !square);
        if (!square) {
            EXPECT_EQ(png.pixelsPerUnitX, testCase.yAspect);
            EXPECT_EQ(png.pixelsPerUnitY, testCase.xAspect);
            EXPECT_EQ(png.physicalUnit, PNG_RESOLUTION_UNKNOWN);
        }

        if (png.colorType == PNG_COLOR_TYPE_PALETTE) {
            // Every pixel its own index, and the palette in the ILBM's order.
            EXPECT_EQ(png.samples, std::vector<uint8>(values.begin(), values.end()));
            EXPECT_EQ(png.palette, WantPalette(testCase));
            std::vector<uint8> wantTransparency;
            // The tRNS chunk lists alpha by index from 0 and may stop early, with later entries
            // opaque. The shortest one therefore ends at the transparent colour: colour 5 gives
            // five bytes of 0xFF and then 0. Colour 9 on 3 planes matches no index, so no tRNS is
            // expected.
            if (testCase.masking == 2 && testCase.transparentColor < (1u << testCase.planes)) {
                wantTransparency.assign(testCase.transparentColor + 1u, 0xFF);
                wantTransparency.back() = 0;
            }
            EXPECT_EQ(png.transparency, wantTransparency);
            // The palette's colours are those of the RGB decoding.
            std::vector<uint8> colors;
            // Looks each index up in the PNG's palette and joins the colours, which ties the
            // indexed output to the bitmap's independently of WantPalette.
            for (uint8 index : png.samples)
                colors.insert(colors.end(), png.palette.begin() + index * 3,
                    png.palette.begin() + index * 3 + 3);
            EXPECT_EQ(colors, rgb);
            continue;
        }
        EXPECT_TRUE(png.palette.empty());
        std::vector<uint8> want;
        for (size_t pixel = 0; pixel < values.size(); ++pixel) {
            // Transparent pixels must keep their decoded colour in the RGBA output; alpha is added
            // beside it and nothing is blackened.
            want.insert(want.end(), rgb.begin() + pixel * 3, rgb.begin() + pixel * 3 + 3);
            if (png.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
                want.push_back(IsThere(testCase, values[pixel]) ? 0xFF : 0x00);
        }
        EXPECT_EQ(png.samples, want);
    }
}

// Runs the host with a recording add-on that is told to forward to the real one, and compares the
// log of calls with the exact text expected. An extra call, an extra setting or another order of
// settings fails, even if the output file is right.
TEST(IlbmToPng, TheAddOnIsAskedOnlyForWhatThePngNeeds)
{
    const ImageCase palette { .name = "1 plane", .planes = 1, .colorMapEntries = 2 };
    const ImageCase masked { .name = "mask plane", .planes = 4, .masking = 1, .colorMapEntries = 16 };
    const ImageCase ham { .name = "HAM6", .planes = 6, .displayMode = kHamFlag, .colorMapEntries = 16 };
    ScratchDirectory directory;
    WriteWholeFile(directory.File("palette.iff"), CaseIlbm(palette));
    WriteWholeFile(directory.File("masked.iff"), CaseIlbm(masked));
    WriteWholeFile(directory.File("ham.iff"), CaseIlbm(ham));
    WriteWholeFile(directory.File("sample.iff"), ReadWholeFile(TARNWICK_SAMPLE_PATH));
    // Made with the usual add-on before the recorded runs, so that this conversion leaves nothing
    // in the log. It serves as the input that is a Be bitmap.
    ASSERT_EQ(Tarnwick({ "convert", directory.File("palette.iff"), directory.File("palette.bits") })
                  .exitCode,
        0);
    // A palette file is an image only when colour maps are asked for.
    WriteWholeFile(directory.File("colors.iff"),
        AsString(IlbmBuilder()
                     .Header(MakeIlbmHeader(0, 0, 0))
                     .ColorMap(std::vector<ColorRegister> { { 1, 2, 3 }, { 4, 5, 6 } })
                     .Bytes()));
    // Each expected log starts with one Identify line, followed by a single Translate line; a lone
    // dash there stands for a call without settings.
    const std::string identify = "Identify tarnwick:describe tarnwick:colorMaps\n";
    // By default every call asks for the display's rules, which Identify
    // asks before it knows the format.
    const std::string identifyShown
        = "Identify tarnwick:describe tarnwick:display tarnwick:colorMaps\n";
    // The last two arguments are file names, placed in the scratch directory when the command is
    // built. Options must come before them.
    struct Case {
        std::vector<std::string> arguments;
        std::string wantCalls;
    };
    const Case cases[] = {
        // The Be bitmap and opaque outputs: the plain translation asks for
        // nothing.
        { { "--plain", "palette.iff", "out.bits" }, identify + "Translate -\n" },
        { { "--plain", "--opaque", "palette.iff", "out.png" }, identify + "Translate -\n" },
        { { "palette.bits", "out.iff" }, identifyShown + "Translate -\n" },
        { { "--plain", "ham.iff", "out.png" }, identify + "Translate -\n" },
        // Indices once: the palette comes in the message with the header.
        { { "--plain", "palette.iff", "out.png" }, identify + "Translate tarnwick:indices\n" },
        { { "--plain", "sample.iff", "out.png" }, identify + "Translate tarnwick:indices\n" },
        { { "--plain", "masked.iff", "out.png" }, identify + "Translate tarnwick:alpha\n" },
        // The same by the display's rules.
        { { "palette.iff", "out.bits" }, identifyShown + "Translate tarnwick:display\n" },
        { { "--opaque", "palette.iff", "out.png" }, identifyShown + "Translate tarnwick:display\n" },
        { { "ham.iff", "out.png" }, identifyShown + "Translate tarnwick:display\n" },
        { { "palette.iff", "out.png" }, identifyShown + "Translate tarnwick:indices tarnwick:display\n" },
        { { "sample.iff", "out.png" }, identifyShown + "Translate tarnwick:indices tarnwick:display\n" },
        { { "masked.iff", "out.png" }, identifyShown + "Translate tarnwick:alpha tarnwick:display\n" },
        // A palette file, with and without the display's rules.
        { { "--plain", "colors.iff", "out.png" }, identify + "Translate tarnwick:colorMaps\n" },
        { { "--plain", "colors.iff", "out.bits" }, identify + "Translate tarnwick:colorMaps\n" },
        { { "colors.iff", "out.png" },
            identifyShown + "Translate tarnwick:display tarnwick:colorMaps\n" },
        { { "colors.iff", "out.bits" },
            identifyShown + "Translate tarnwick:display tarnwick:colorMaps\n" },
    };
    for (const Case& testCase : cases) {
        // The trace names just the input and the output. Cases that differ in their options alone
        // share a trace, and the expected log tells them apart.
        SCOPED_TRACE(testCase.arguments[testCase.arguments.size() - 2] + " to "
            + testCase.arguments.back());
        const std::string log = directory.File("calls.log");
        // Removes the log of the case before, so that the text compared below comes from this run
        // alone. In the first case there is nothing to remove, and the result is ignored.
        std::remove(log.c_str());
        std::vector<std::string> command = { TARNWICK_HOST_PATH, "--addon",
            TARNWICK_RECORDING_ADDON_PATH, "convert" };
        for (size_t index = 0; index < testCase.arguments.size(); ++index) {
            // True for the last two arguments. With { "--plain", "palette.iff", "out.bits" },
            // index 0 passes through unchanged and indices 1 and 2 become paths.
            const bool path = index + 2 >= testCase.arguments.size();
            command.push_back(path ? directory.File(testCase.arguments[index])
                                   : testCase.arguments[index]);
        }
        // The recorder is set up through the environment, which carries the real add-on's path and
        // the log's path, so the host's command line stays that of a normal run with --addon.
        const ProcessResult result = RunProcess(command, "",
            { std::string("TARNWICK_FORWARD_TO=") + TARNWICK_ADDON_PATH,
                "TARNWICK_CALL_LOG=" + log });
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(ReadWholeFile(log), testCase.wantCalls);
    }
}

// Reaches the PNG by two routes, straight from the ILBM with --opaque and by way of a Be bitmap,
// and requires the same bytes. Transparency, indices and pixel aspect therefore must not leak into
// the opaque file.
TEST(IlbmToPng, OpaqueGivesTheBytesOfTheBitmapMadeIntoAPng)
{
    for (const ImageCase& testCase : kImageCases) {
        SCOPED_TRACE(testCase.name);
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), CaseIlbm(testCase));
        const ProcessResult opaque = Tarnwick(
            { "convert", "--opaque", directory.File("in.iff"), directory.File("opaque.png") });
        ASSERT_EQ(opaque.exitCode, 0) << opaque.standardError;
        ASSERT_EQ(Tarnwick({ "convert", directory.File("in.iff"), directory.File("in.bits") })
                      .exitCode,
            0);
        ASSERT_EQ(Tarnwick({ "convert", directory.File("in.bits"), directory.File("bits.png") })
                      .exitCode,
            0);
        const std::string bytes = ReadWholeFile(directory.File("opaque.png"));
        // Two empty results would be equal as well, so the comparison below needs this check to
        // mean anything.
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, ReadWholeFile(directory.File("bits.png")));
    }
}

// Takes an indexed PNG back to an ILBM and compares its decoding with that of the first ILBM.
// Colours are compared and not indices, so the second ILBM is free to store its pixels in another
// way.
TEST(IlbmToPng, AnIndexedPngEncodedAgainKeepsItsColours)
{
    for (const ImageCase& testCase : kImageCases) {
        if (testCase.wantColorType != PNG_COLOR_TYPE_PALETTE)
            continue;
        SCOPED_TRACE(testCase.name);
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), CaseIlbm(testCase));
        // The order matters: out.png is read by the third step and again.iff by the fourth. The
        // first step makes the bitmap that serves as the reference.
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>> {
                 { "in.iff", "in.bits" }, { "in.iff", "out.png" }, { "out.png", "again.iff" },
                 { "again.iff", "again.bits" } }) {
            const ProcessResult step
                = Tarnwick({ "convert", directory.File(from), directory.File(to) });
            ASSERT_EQ(step.exitCode, 0) << from << " to " << to << ": " << step.standardError;
        }
        // Pixels that are not there are composited over black on the way in.
        const std::vector<uint32> values = CaseValues(testCase);
        std::vector<uint8> want = BitmapRgb(ReadWholeFile(directory.File("in.bits")));
        for (size_t pixel = 0; pixel < values.size(); ++pixel) {
            // Blackens the reference where the PNG has alpha 0, as the bitmap still holds the
            // transparent colour's own RGB there. For lasso and unmasked cases nothing changes.
            if (!IsThere(testCase, values[pixel]))
                std::fill_n(want.begin() + ptrdiff_t(pixel * 3), 3, uint8(0));
        }
        EXPECT_EQ(BitmapRgb(ReadWholeFile(directory.File("again.bits"))), want);
    }
}

// An image for cutting: its bytes and where each row's BODY data ends.
struct CutImage {
    std::string bytes;
    // The offset of the first byte of BODY data, just past the chunk's header. A file cut here has
    // a complete header and no rows.
    size_t bodyStart = 0;
    // Entry 0 is the end of the first row. The last entry is the end of the data and leaves out a
    // pad byte, if there is one.
    std::vector<size_t> rowEnds; // offsets in `bytes`
};

constexpr uint16 kCutHeight = 6;

// Finds the row boundaries by packing ever longer runs of rows and measuring them, so the test
// needs no ByteRun1 parser of its own. MakeBody must be the same packer that MakeIlbm uses, or the
// offsets would not fit the file.
CutImage MakeCutImage(const ImageCase& testCase, uint8 compression)
{
    BitmapHeader header = CaseHeader(testCase, compression);
    // Replaces the height that CaseHeader set. It has to happen before the plane rows are made, as
    // they and the BODY are built from this header.
    header.h = kCutHeight;
    std::vector<uint32> values(size_t(kWidth) * kCutHeight);
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index * 7 + index / 5) & ValueMask(testCase.planes);
    const std::vector<uint8> planeRows = MakePlaneRows(header, values);
    const std::vector<uint8> body = MakeBody(header, planeRows);
    CutImage image;
    image.bytes = AsString(MakeIlbm(header, CaseColorMap(testCase), values));
    // Counts back from the end of the file, which holds as long as BODY is the last chunk. IFF
    // pads a chunk to an even length, so a body of 101 bytes starts 102 bytes before the end.
    image.bodyStart = image.bytes.size() - body.size() - body.size() % 2;
    const size_t rowBytes = planeRows.size() / kCutHeight;
    for (size_t row = 1; row <= kCutHeight; ++row) {
        // All planes of a row lie together in `planeRows`, so the first `row` rows are a plain
        // prefix. Its packed length is the row's end only because rows are packed one by one; a
        // run crossing from one row into the next would break that.
        const std::span<const uint8> prefix(planeRows.data(), row * rowBytes);
        image.rowEnds.push_back(image.bodyStart + MakeBody(header, prefix).size());
    }
    return image;
}

// Cuts each image at the start and in the middle of each row's data, and compares the salvaged PNG
// with that of the whole file. Rows before the cut must match exactly; the rest must be
// transparent, or black with --opaque.
TEST(IlbmToPng, SalvageKeepsExactlyTheCompleteRows)
{
    const ImageCase cases[] = {
        { .name = "4 planes", .planes = 4, .colorMapEntries = 16 },
        { .name = "4 planes, transparent colour 3", .planes = 4, .masking = 2,
            .transparentColor = 3, .colorMapEntries = 16 },
        { .name = "24 planes", .planes = 24 },
    };
    for (const ImageCase& testCase : cases) {
        for (const uint8 compression : { kCompressionNone, kCompressionByteRun1 }) {
            const CutImage image = MakeCutImage(testCase, compression);
            ScratchDirectory directory;
            WriteWholeFile(directory.File("whole.iff"), image.bytes);
            ASSERT_EQ(Tarnwick({ "convert", directory.File("whole.iff"), directory.File("whole.png") })
                          .exitCode,
                0);
            // A second reference for the --opaque runs: where the image has a transparent colour,
            // the two PNGs differ in alpha even in complete rows.
            ASSERT_EQ(Tarnwick({ "convert", "--opaque", directory.File("whole.iff"),
                                   directory.File("opaque.png") })
                          .exitCode,
                0);
            // A file that is whole gives the same PNG with --salvage.
            const ProcessResult unharmed = Tarnwick({ "convert", "--salvage",
                directory.File("whole.iff"), directory.File("unharmed.png") });
            EXPECT_EQ(unharmed.exitCode, 0);
            EXPECT_EQ(unharmed.standardError, "");
            EXPECT_EQ(ReadWholeFile(directory.File("unharmed.png")),
                ReadWholeFile(directory.File("whole.png")));
            const DecodedPng whole = DecodePngFile(directory.File("whole.png"));
            const DecodedPng wholeOpaque = DecodePngFile(directory.File("opaque.png"));
            ASSERT_TRUE(whole.ok && wholeOpaque.ok);
            // The decoded PNG is compared as four bytes per pixel whatever its colour type, so one
            // row is 19 * 4 = 76 bytes.
            const size_t rowBytes = size_t(kWidth) * 4;

            // Every row boundary but the last, which is the whole file, and
            // the middle of every row.
            std::vector<std::pair<size_t, uint32>> cuts; // offset, complete rows
            // Gives two cuts per row, 12 per image. Both leave `row` complete rows: for a row from
            // byte 100 to 116 the cuts are at 100 and 108, and neither includes the end of that
            // row. The first cut, at the start of the BODY, leaves 0 rows.
            for (uint32 row = 0; row < kCutHeight; ++row) {
                const size_t start = row == 0 ? image.bodyStart : image.rowEnds[row - 1];
                cuts.emplace_back(start, row);
                cuts.emplace_back((start + image.rowEnds[row]) / 2, row);
            }
            for (const auto& [offset, rows] : cuts) {
                SCOPED_TRACE(testing::Message() << testCase.name << ", compression "
                                                << int(compression) << ", cut at " << offset);
                const std::string cut = directory.File("cut.iff");
                WriteWholeFile(cut, image.bytes.substr(0, offset));
                const std::string png = directory.File("cut.png");
                // All cuts share one output name. Without this the PNG of an earlier cut would
                // still be there, and the check that nothing is written without --salvage would
                // fail.
                std::remove(png.c_str());

                const ProcessResult plain = Tarnwick({ "convert", cut, png });
                EXPECT_EQ(plain.exitCode, 1);
                EXPECT_NE(access(png.c_str(), F_OK), 0) << "written without --salvage";

                for (const bool opaque : { false, true }) {
                    std::vector<std::string> arguments = { "convert", "--salvage", cut, png };
                    if (opaque)
                        arguments.insert(arguments.begin() + 1, "--opaque");
                    const ProcessResult salvaged = Tarnwick(arguments);
                    // A salvaged file still ends in exit code 1 although a PNG is written, so a
                    // script can tell that the picture is incomplete.
                    EXPECT_EQ(salvaged.exitCode, 1);
                    // Compares all of standard error, so no second message may appear. With a cut
                    // at the start of the BODY the line reads "salvaged 0 of 6 rows", and a PNG is
                    // expected even then.
                    EXPECT_EQ(salvaged.standardError,
                        "tarnwick: " + cut + ": salvaged " + std::to_string(rows) + " of "
                            + std::to_string(kCutHeight) + " rows: the BODY ends early\n");
                    const DecodedPng decoded = DecodePngFile(png);
                    ASSERT_TRUE(decoded.ok);
                    ASSERT_EQ(decoded.width, kWidth);
                    // The salvaged PNG keeps the full height from the header. The comparisons
                    // below rely on this and on the width for the size of the pixel data.
                    ASSERT_EQ(decoded.height, kCutHeight);
                    const DecodedPng& reference = opaque ? wholeOpaque : whole;
                    // For 2 complete rows this is 152 bytes, so the pixels checked as lost start
                    // at 152 / 4 = 38.
                    const size_t kept = rows * rowBytes;
                    EXPECT_TRUE(std::equal(decoded.rgba.begin(), decoded.rgba.begin() + ptrdiff_t(kept),
                        reference.rgba.begin()))
                        << "the complete rows differ";
                    for (size_t pixel = kept / 4; pixel < decoded.rgba.size() / 4; ++pixel) {
                        const uint8* rgba = decoded.rgba.data() + pixel * 4;
                        if (opaque) {
                            ASSERT_EQ(std::vector<uint8>(rgba, rgba + 4), (std::vector<uint8> { 0, 0, 0, 255 }))
                                << "pixel " << pixel << " is not black";
                        } else {
                            // Lost pixels have alpha 0 even when the image itself has no masking,
                            // so salvage adds transparency to a PNG that would have none. Their
                            // colour is not checked.
                            ASSERT_EQ(rgba[3], 0) << "pixel " << pixel << " is there";
                        }
                    }
                }
            }
        }
    }
}

// Salvage starts from a complete header and a BODY that has begun. Cut earlier, the file must fail
// like any other: no salvage message and no output.
TEST(IlbmToPng, SalvageNeedsTheHeader)
{
    const ImageCase testCase { .name = "4 planes", .planes = 4, .colorMapEntries = 16 };
    const CutImage image = MakeCutImage(testCase, kCompressionByteRun1);
    ScratchDirectory directory;
    // Inside the BMHD, and inside the BODY's chunk header.
    for (const size_t offset : { size_t(30), image.bodyStart - 3 }) {
        SCOPED_TRACE(offset);
        WriteWholeFile(directory.File("cut.iff"), image.bytes.substr(0, offset));
        const ProcessResult result = Tarnwick(
            { "convert", "--salvage", directory.File("cut.iff"), directory.File("cut.png") });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError.find("salvaged"), std::string::npos) << result.standardError;
        // Lists the whole directory, so a partly written or temporary file left behind fails as
        // well as a cut.png.
        EXPECT_EQ(directory.Entries(), std::vector<std::string> { "cut.iff" });
    }
}

TEST(IlbmToPng, ABatchCountsSalvagedFilesApart)
{
    const ImageCase testCase { .name = "4 planes", .planes = 4, .colorMapEntries = 16 };
    const CutImage image = MakeCutImage(testCase, kCompressionByteRun1);
    ScratchDirectory directory;
    WriteWholeFile(directory.File("whole.iff"), image.bytes);
    // Entry 2 is the end of the third row, hence the 3 of 6 rows in the message below.
    WriteWholeFile(directory.File("cut.iff"), image.bytes.substr(0, image.rowEnds[2]));
    WriteWholeFile(directory.File("junk.iff"), "not an image");
    const std::string out = directory.File("out");
    // The test does not create the target directory itself; the checks below find the PNGs in it
    // after the run. The junk file comes last, and its failure must not undo the two before it.
    const ProcessResult result = Tarnwick({ "convert", "-t", out, "--to", "png", "--salvage",
        directory.File("whole.iff"), directory.File("cut.iff"), directory.File("junk.iff") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "converted 1, salvaged 1, failed 1\n");
    // Searches instead of comparing the whole text, because the junk file puts its own message on
    // standard error.
    EXPECT_NE(result.standardError.find("tarnwick: " + directory.File("cut.iff")
                  + ": salvaged 3 of 6 rows: the BODY ends early\n"),
        std::string::npos)
        << result.standardError;
    EXPECT_EQ(access((out + "/whole.png").c_str(), F_OK), 0);
    EXPECT_EQ(access((out + "/cut.png").c_str(), F_OK), 0);
    EXPECT_NE(access((out + "/junk.png").c_str(), F_OK), 0);
}

// Misplaced options are errors of usage, with exit code 2, unlike the 1 of a failed conversion.
// The message names the file that does not fit: the output if its format is at fault, or else the
// input.
TEST(IlbmToPng, OpaqueAndSalvageApplyOnlyToPngOutputFromAnIlbm)
{
    const ImageCase testCase { .name = "1 plane", .planes = 1, .colorMapEntries = 2 };
    ScratchDirectory directory;
    // One call leaves both inputs behind, in.iff as the source and in.png as its output.
    ASSERT_EQ(ConvertCase(directory, testCase, "in.png").exitCode, 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string wantError;
    };
    const Case cases[] = {
        { { "convert", "--opaque", directory.File("in.iff"), directory.File("out.bits") },
            "tarnwick: " + directory.File("out.bits")
                + ": --opaque applies only to PNG output from an ILBM, and this output is a Be "
                  "bitmap\n" },
        { { "convert", "--salvage", directory.File("in.png"), directory.File("out.iff") },
            "tarnwick: " + directory.File("out.iff")
                + ": --salvage applies only to PNG output from an ILBM, and this output is an "
                  "ILBM\n" },
        { { "convert", "--salvage", "--to", "png", directory.File("in.png"), "-" },
            "tarnwick: " + directory.File("in.png")
                + ": --salvage applies only to PNG output from an ILBM, and this input is a "
                  "PNG\n" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.arguments[1] + " " + testCase.arguments.back());
        const ProcessResult result = Tarnwick(testCase.arguments);
        EXPECT_EQ(result.exitCode, 2);
        // Keeps just the message before the usage text, so that a change to the usage does not
        // break this test. If no usage text follows, find gives npos and the whole output is
        // compared.
        EXPECT_EQ(result.standardError.substr(0, result.standardError.find("usage:")),
            testCase.wantError);
    }
}

// The host reads an ILBM by the display's rules unless --plain: a SHAM
// image's registers change from line to line (an RGB PNG), and plainly it
// is a palette image of its CMAP; a 32-plane image is RGBA, and plainly
// refused.
TEST(IlbmToPng, TheDisplaysRulesUnlessPlain)
{
    ScratchDirectory directory;
    const BitmapHeader header = MakeIlbmHeader(2, 2, 1);
    // 0x31 is the one component with low bits set. With it the values are expected as stored, so
    // 0x10 stays 0x10 in the plain palette; in a map whose low nibbles are all 0, WantPalette
    // expects 0x10 to turn into 0x11.
    const std::vector<ColorRegister> colorMap = { { 0x10, 0x20, 0x31 }, { 0x40, 0x50, 0x60 } };
    const std::vector<uint32> values = { 0, 1, 0, 1 };
    // Line 0: registers 0x00F, 0x0F0; line 1: 0xF00, 0xFFF.
    const std::vector<std::array<uint16, 16>> sets = { { 0x00F, 0x0F0 }, { 0xF00, 0xFFF } };
    WriteWholeFile(directory.File("sham.iff"),
        AsString(IlbmBuilder()
                     .Header(header)
                     .ColorMap(colorMap)
                     .Chunk(kShamId, MakeShamData(sets))
                     .Body(MakeBody(header, MakePlaneRows(header, values)))
                     .Bytes()));
    // With 32 planes the lowest byte of a value is red, then green, blue and alpha: 0x80332211
    // comes out as 0x11, 0x22, 0x33, 0x80. No CMAP is written, as the values are colours.
    const BitmapHeader deep = MakeIlbmHeader(2, 1, 32);
    WriteWholeFile(directory.File("deep.iff"),
        AsString(IlbmBuilder()
                     .Header(deep)
                     .Body(MakeBody(deep, MakePlaneRows(deep, std::vector<uint32> { 0x80332211, 0x00665544 })))
                     .Bytes()));

    ASSERT_EQ(Tarnwick({ "convert", directory.File("sham.iff"), directory.File("shown.png") }).exitCode, 0);
    const StoredPng shown = ReadStoredPngFile(directory.File("shown.png"));
    ASSERT_TRUE(shown.ok);
    EXPECT_EQ(shown.colorType, PNG_COLOR_TYPE_RGB);
    // The pixels are 0, 1 on both lines, yet the lines have different colours: blue and green,
    // then red and white. Each 4-bit component is doubled, so 0x00F becomes 00 00 FF.
    EXPECT_EQ(shown.samples, (std::vector<uint8> { 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                 0x00, 0xFF, 0xFF, 0xFF }));

    ASSERT_EQ(Tarnwick({ "convert", "--plain", directory.File("sham.iff"), directory.File("plain.png") })
                  .exitCode,
        0);
    const StoredPng plain = ReadStoredPngFile(directory.File("plain.png"));
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.colorType, PNG_COLOR_TYPE_PALETTE);
    // Exactly the two registers of the CMAP. The SHAM chunk, which gave the colours above, must
    // leave no trace in a plain reading.
    EXPECT_EQ(plain.palette, (std::vector<uint8> { 0x10, 0x20, 0x31, 0x40, 0x50, 0x60 }));

    ASSERT_EQ(Tarnwick({ "convert", directory.File("deep.iff"), directory.File("deep.png") }).exitCode, 0);
    const StoredPng alpha = ReadStoredPngFile(directory.File("deep.png"));
    ASSERT_TRUE(alpha.ok);
    EXPECT_EQ(alpha.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(alpha.samples, (std::vector<uint8> { 0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0x00 }));
    const ProcessResult refused
        = Tarnwick({ "convert", "--plain", directory.File("deep.iff"), directory.File("refused.png") });
    EXPECT_EQ(refused.exitCode, 1);

    // --plain says how to read an ILBM, and nothing else.
    const ProcessResult misplaced
        = Tarnwick({ "convert", "--plain", directory.File("shown.png"), directory.File("out.iff") });
    EXPECT_EQ(misplaced.exitCode, 2);
    EXPECT_EQ(misplaced.standardError.substr(0, misplaced.standardError.find("usage:")),
        "tarnwick: " + directory.File("shown.png")
            + ": --plain applies only to an ILBM input, and this input is a PNG\n");
}

TEST(IlbmToPng, IdentifyVerboseShowsMaskColourMapAndAspect)
{
    const ImageCase cases[] = {
        { .name = "mask plane", .planes = 4, .masking = 1, .colorMapEntries = 16 },
        { .name = "transparent colour", .planes = 4, .masking = 2, .transparentColor = 7,
            .colorMapEntries = 1, .xAspect = 0 },
        { .name = "lasso", .planes = 6, .masking = 3, .colorMapEntries = 32 },
    };
    // One text for each entry of `cases`, in the same order; the loop uses one index for both and
    // takes its count from `cases`. The second case covers the singular "1 entry" and an aspect
    // with a 0 in it, which is "not given".
    const char* const want[] = {
        "  planes: 4\n  mask: mask plane\n  compression: ByteRun1\n  colour map: 16 entries\n"
        "  pixel aspect: 10:11 (width:height)\n",
        "  planes: 4\n  mask: transparent colour 7\n  compression: ByteRun1\n"
        "  colour map: 1 entry\n  pixel aspect: not given\n",
        "  planes: 6, Extra-Half-Brite\n  mask: lasso\n  compression: ByteRun1\n"
        "  colour map: 32 entries\n  pixel aspect: 10:11 (width:height)\n",
    };
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), CaseIlbm(cases[index]));
        const ProcessResult result = Tarnwick({ "identify", "-v", directory.File("in.iff") });
        EXPECT_EQ(result.exitCode, 0);
        // Skips the lines before the details and compares everything from there to the end, so a
        // line added later in the output fails too.
        const size_t details = result.standardOutput.find("  planes:");
        ASSERT_NE(details, std::string::npos) << result.standardOutput;
        EXPECT_EQ(result.standardOutput.substr(details), want[index]);
    }
}

// Two netpbm tools decode the two ends of our conversion: ilbmtoppm reads the ILBM and pngtopnm
// reads the PNG made from it. Equal output means that the conversion kept the pixels, by a measure
// that does not depend on this program's own decoders.
TEST(IlbmToPngPeers, APpmtoilbmPaletteBecomesAnIndexedPngOfIlbmtoppmsPixels)
{
    const std::string toIlbm = FindProgram("ppmtoilbm");
    const std::string fromIlbm = FindProgram("ilbmtoppm");
    const std::string fromPng = FindProgram("pngtopnm");
    if (toIlbm.empty() || fromIlbm.empty() || fromPng.empty())
        GTEST_SKIP() << "netpbm (ppmtoilbm, ilbmtoppm, pngtopnm) is not installed";
    // 32 colours, each with low nibbles set: a 5-plane image of a full CMAP.
    constexpr uint32 width = 41;
    constexpr uint32 height = 13;
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint32 pixel = 0; pixel < width * height; ++pixel) {
        // Walks through the 32 colours with a shift every seven pixels, so the rows do not repeat
        // one pattern. Red is index * 8 + 1, from 1 to 249, and alone keeps the 32 colours apart.
        const uint32 index = (pixel * 5 + pixel / 7) % 32;
        ppm += char(index * 8 + 1);
        ppm += char(255 - index * 7);
        ppm += char((index * 53) | 0x11);
    }
    const ProcessResult ilbm = RunProcess({ toIlbm, "-quiet" }, ppm);
    ASSERT_EQ(ilbm.exitCode, 0) << ilbm.standardError;
    ScratchDirectory directory;
    WriteWholeFile(directory.File("x.iff"), ilbm.standardOutput);
    const ProcessResult converted
        = Tarnwick({ "convert", directory.File("x.iff"), directory.File("x.png") });
    ASSERT_EQ(converted.exitCode, 0) << converted.standardError;

    const StoredPng png = ReadStoredPngFile(directory.File("x.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
    // The palette must have all 32 colours at three bytes each, 96 in all, since ppmtoilbm is
    // given exactly that many colours.
    EXPECT_EQ(png.palette.size(), 32u * 3);
    const ProcessResult theirs = RunProcess({ fromIlbm, "-quiet", directory.File("x.iff") });
    const ProcessResult ours = RunProcess({ fromPng, "-quiet", directory.File("x.png") });
    ASSERT_EQ(theirs.exitCode, 0) << theirs.standardError;
    ASSERT_EQ(ours.exitCode, 0) << ours.standardError;
    EXPECT_FALSE(ours.standardOutput.empty());
    // Compares inside EXPECT_TRUE, so that a failure prints the short message and not two binary
    // images.
    EXPECT_TRUE(ours.standardOutput == theirs.standardOutput) << "the pixels differ";
}

// Decodes the same ILBM with ffmpeg and compares alpha pixel by pixel. Colours are left out of the
// comparison, so this says nothing about them.
TEST(IlbmToPngPeers, AlphaIsWhatFfmpegDecodes)
{
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const ImageCase cases[] = {
        { .name = "mask plane", .planes = 4, .masking = 1, .colorMapEntries = 16 },
        { .name = "transparent colour", .planes = 4, .masking = 2, .transparentColor = 5,
            .colorMapEntries = 16 },
        { .name = "8 planes, transparent colour", .planes = 8, .masking = 2,
            .transparentColor = 77, .colorMapEntries = 256 },
    };
    for (const ImageCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScratchDirectory directory;
        const ProcessResult converted = ConvertCase(directory, testCase, "out.png");
        ASSERT_EQ(converted.exitCode, 0) << converted.standardError;
        // Asks for raw RGBA on standard output, four bytes per pixel with no header, which is the
        // layout of the decoded PNG. For 95 pixels that is 380 bytes.
        const ProcessResult theirs = RunProcess({ ffmpeg, "-v", "error", "-i",
            directory.File("in.iff"), "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
        ASSERT_EQ(theirs.exitCode, 0) << theirs.standardError;
        const DecodedPng ours = DecodePngFile(directory.File("out.png"));
        ASSERT_TRUE(ours.ok);
        // Must hold before the loop, which uses the PNG's pixel count to index ffmpeg's output.
        ASSERT_EQ(theirs.standardOutput.size(), ours.rgba.size());
        size_t transparent = 0;
        for (size_t pixel = 0; pixel < ours.rgba.size() / 4; ++pixel) {
            // The cast matters where char is signed: 0xFF would otherwise be -1 and not equal the
            // 255 on our side.
            const uint8 alpha = uint8(theirs.standardOutput[pixel * 4 + 3]);
            ASSERT_EQ(ours.rgba[pixel * 4 + 3], alpha) << "pixel " << pixel;
            transparent += alpha == 0;
        }
        // Two fully opaque decodings would agree without testing anything. CaseValues puts the
        // transparent colour in pixel 1 and a 0 in pixel 2, so each case here has at least one
        // transparent pixel.
        EXPECT_GT(transparent, 0u);
    }
}

} // namespace
