// Differential checks against netpbm: ILBM files that ppmtoilbm writes
// decode to the pixels that ilbmtoppm reads from them, and ilbmtoppm reads
// the files that we write as the pixels we started from. Skipped when
// netpbm is not installed.

#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "formats/ilbm.h"

#include "support/ilbm_builder.h"
#include "support/run_process.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The form both sides are brought into before comparing: rows from the top without padding, three
// bytes a pixel, so rgb holds width x height x 3 bytes.
struct RgbImage {
    uint32 width = 0;
    uint32 height = 0;
    std::vector<uint8> rgb; // red, green, blue per pixel
};

std::string EncodePpm(const RgbImage& image)
{
    std::string bytes = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height)
        + "\n255\n";
    bytes.append(image.rgb.begin(), image.rgb.end());
    return bytes;
}

// A binary PPM with maxval 255, as ilbmtoppm writes them.
bool DecodePpm(const std::string& bytes, RgbImage& image)
{
    std::istringstream input(bytes);
    std::string magic;
    unsigned maxValue = 0;
    input >> magic >> image.width >> image.height >> maxValue;
    if (!input || magic != "P6" || maxValue != 255)
        return false;
    input.get(); // the single whitespace byte before the raster
    const size_t start = size_t(input.tellg());
    const size_t size = size_t(image.width) * image.height * 3;
    // The raster must fill the rest exactly, so both truncated output and trailing bytes are
    // rejected.
    if (bytes.size() - start != size)
        return false;
    image.rgb.assign(bytes.begin() + ptrdiff_t(start), bytes.end());
    return true;
}

// Our decoding of an ILBM stream, alpha dropped; with `display`, by the
// display's rules; with `colorMap`, a palette file as its colour map.
bool DecodeIlbm(const std::string& ilbm, RgbImage& image, bool display = false,
    bool colorMap = false)
{
    MemoryIO source(std::span(reinterpret_cast<const uint8*>(ilbm.data()), ilbm.size()));
    MemoryIO destination;
    DecodeOptions options;
    options.display = display;
    options.colorMap = colorMap;
    // Either flag leads to the overload that takes DecodeOptions; without them the three-argument
    // one runs, so the default rules are tested through the plain call. A refused stream returns
    // before image is touched.
    if (!(display || colorMap ? ProcessChunks(&source, &destination, options, nullptr)
                              : ProcessChunks(&source, &destination, nullptr)))
        return false;
    const std::span<const uint8> bytes = destination.Buffer();
    // The decoder's output is a 32-byte big-endian bitmap header, then four bytes a pixel. The
    // magic and four float bounds take 20 bytes, so rowBytes lies at 20; a value of 160 there
    // means 40 pixels.
    const uint32 width = ReadBigEndian32(bytes.data() + 20) / 4; // rowBytes
    image.width = width;
    // Worked out from the bytes actually written, not from the bounds, and guarded because a width
    // of 0 would divide by zero.
    image.height = width == 0 ? 0 : uint32((bytes.size() - 32) / (4 * size_t(width)));
    image.rgb.clear();
    // Pixels are stored blue, green, red, alpha, so the three colour bytes are taken in reverse to
    // match the PPM order.
    for (size_t offset = 32; offset + 4 <= bytes.size(); offset += 4)
        image.rgb.insert(image.rgb.end(), { bytes[offset + 2], bytes[offset + 1], bytes[offset] });
    return true;
}

// Calls color once for each pixel, row by row, and splits its 0xRRGGBB result into bytes; bits
// above 23 are dropped.
RgbImage Paint(uint32 width, uint32 height, const std::function<uint32(uint32, uint32)>& color)
{
    RgbImage image { width, height, {} };
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            const uint32 rgb = color(x, y);
            image.rgb.insert(image.rgb.end(), { uint8(rgb >> 16), uint8(rgb >> 8), uint8(rgb) });
        }
    }
    return image;
}

// A fixed mix of shifts and multiplications that wraps in 32 bits: neighbouring inputs give
// unrelated colours, and the same input gives the same one on each run, so failures can be
// repeated.
uint32 Scramble(uint32 value)
{
    value = (value ^ 61) ^ (value >> 16);
    value *= 9;
    value ^= value >> 4;
    value *= 0x27D4EB2D;
    return value ^ (value >> 15);
}

// A palette with low nibbles set, so that it is never taken for a 4-bit one.
RgbImage PaletteImage(uint32 width, uint32 height, uint32 colors)
{
    return Paint(width, height, [colors](uint32 x, uint32 y) {
        // The index stays below colors, which is an upper limit on the distinct colours, not a
        // promise: at 40 x 9 the sum reaches at most 13 + 56 + 28 = 97, whatever larger number is
        // asked for. Dividing x by 3 gives short runs for the packer.
        const uint32 index = (x / 3 + y * 7 + (x * y) / 11) % colors;
        return (Scramble(index + 1) & 0xFFFFFF) | 0x010101;
    });
}

// Each file goes down two paths, through our decoder and through ilbmtoppm, and the pixels must
// agree. The results are compared with each other rather than with the input, because HAM encoding
// does not keep the colours exactly.
TEST(Netpbm, PpmtoilbmFilesDecodeLikeIlbmtoppm)
{
    const std::string toIlbm = FindProgram("ppmtoilbm");
    const std::string fromIlbm = FindProgram("ilbmtoppm");
    if (toIlbm.empty() || fromIlbm.empty())
        GTEST_SKIP() << "netpbm (ppmtoilbm, ilbmtoppm) is not installed";

    const RgbImage smooth = Paint(150, 60, [](uint32 x, uint32 y) {
        return (((x * 5 + y) & 0xFF) << 16) | (((y * 4) & 0xFF) << 8) | ((x * y / 7) & 0xFF);
    });
    const RgbImage noisy = Paint(150, 60, [](uint32 x, uint32 y) {
        return Scramble(y * 150 + x) & 0xFFFFFF;
    });
    struct Case {
        const char* name;
        RgbImage image;
        std::vector<std::string> options;
        const char* expectedKind; // what Identify would call it, after "N planes"
        bool highNibblesOnly;     // HAM6 modifies: see below
    };
    const Case cases[] = {
        { "5-plane palette, packed", PaletteImage(37, 23, 20), {}, "5 planes", false },
        { "5-plane palette, unpacked", PaletteImage(37, 23, 20), { "-nocompress" }, "5 planes",
            false },
        { "1 plane", PaletteImage(50, 9, 2), { "-fixplanes", "1" }, "1 plane", false },
        { "8-plane palette", PaletteImage(101, 30, 200), { "-fixplanes", "8" }, "8 planes",
            false },
        { "24 planes, packed", noisy, { "-24force" }, "24 planes", false },
        { "24 planes, unpacked", smooth, { "-24force", "-nocompress" }, "24 planes", false },
        { "HAM8", smooth, { "-ham8" }, "8 planes HAM", false },
        { "HAM8, unpacked", noisy, { "-ham8", "-nocompress" }, "8 planes HAM", false },
        // ilbmtoppm builds a HAM6 modify from the 4 data bits in the high
        // nibble and the previous pixel's low nibble; we repeat the data in
        // both nibbles (15 is 255). The high nibbles must agree.
        { "HAM6", smooth, { "-ham6" }, "6 planes HAM", true },
        { "HAM6, unpacked", noisy, { "-ham6", "-nocompress" }, "6 planes HAM", true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> command = { toIlbm, "-quiet" };
        command.insert(command.end(), test.options.begin(), test.options.end());
        const ProcessResult ilbm = RunProcess(command, EncodePpm(test.image));
        ASSERT_EQ(ilbm.exitCode, 0) << ilbm.standardError;

        MemoryIO identifySource(std::span(reinterpret_cast<const uint8*>(ilbm.standardOutput.data()),
            ilbm.standardOutput.size()));
        IffInfo info;
        // The description in info is checked against the expected kind, so that a change in how
        // ppmtoilbm treats its options cannot quietly turn a HAM case into a palette one.
        ASSERT_TRUE(ProcessChunks(&identifySource, &identifySource, &info));
        const std::string kind = std::to_string(info.planes) + (info.planes == 1 ? " plane" : " planes")
            + (info.ham ? " HAM" : "");
        EXPECT_EQ(kind, test.expectedKind);

        const ProcessResult ppm = RunProcess({ fromIlbm, "-quiet" }, ilbm.standardOutput);
        ASSERT_EQ(ppm.exitCode, 0) << ppm.standardError;
        RgbImage theirs;
        ASSERT_TRUE(DecodePpm(ppm.standardOutput, theirs));
        RgbImage ours;
        ASSERT_TRUE(DecodeIlbm(ilbm.standardOutput, ours));
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        ASSERT_EQ(ours.width, test.image.width);
        // For a HAM6 modify with data A, ours is AA while theirs is A followed by the earlier low
        // nibble, say A3; under the mask F0 both are A0.
        const uint8 mask = test.highNibblesOnly ? 0xF0 : 0xFF;
        size_t differences = 0;
        for (size_t index = 0; index < ours.rgb.size(); ++index) {
            // The counter moves only on a mismatch, since && stops before it otherwise. The first
            // five are described and the rest just counted, which keeps a wholly wrong image from
            // flooding the log.
            if ((ours.rgb[index] & mask) != (theirs.rgb[index] & mask) && differences++ < 5) {
                const size_t pixel = index / 3;
                ADD_FAILURE() << "pixel " << pixel % ours.width << "," << pixel / ours.width
                              << " component " << index % 3 << ": have " << int(ours.rgb[index])
                              << ", want " << int(theirs.rgb[index]);
            }
        }
        EXPECT_EQ(differences, 0u);
    }
}

// A palette file (ppmtoilbm -cmaponly: a BMHD of no pixels, the CMAP and
// no BODY) is an image of one row as ilbmtoppm writes its colour map. A
// 4-bit CMAP is widened as ilbmtoppm -adjustcolors does it.
TEST(Netpbm, ColorMapFilesDecodeLikeIlbmtoppm)
{
    const std::string toIlbm = FindProgram("ppmtoilbm");
    const std::string fromIlbm = FindProgram("ilbmtoppm");
    const std::string toRaw = FindProgram("ppmtoppm");
    if (toIlbm.empty() || fromIlbm.empty() || toRaw.empty())
        GTEST_SKIP() << "netpbm (ppmtoilbm, ilbmtoppm, ppmtoppm) is not installed";

    std::string fourBit = "FORM";
    // Lengths are given explicitly because the size bytes contain zeros, at which a literal taken
    // as a C string would end.
    fourBit += std::string("\0\0\0\x1C", 4) + "ILBM";             // 4 + 8 + 6 + 8 + 2
    // Two registers, F0 70 00 and 00 F0 10: all low nibbles are zero, which marks the map as a
    // 4-bit one.
    fourBit += "CMAP" + std::string("\0\0\0\x06\xF0\x70\x00\x00\xF0\x10", 10);
    fourBit += "NAME" + std::string("\0\0\0\x02xy", 6);
    struct Case {
        const char* name;
        std::string ilbm;
        std::vector<std::string> readOptions;
    };
    std::vector<Case> cases;
    for (uint32 colors : { 1u, 17u, 200u }) {
        const ProcessResult ilbm
            = RunProcess({ toIlbm, "-quiet", "-cmaponly", "-maxplanes", "8" }, EncodePpm(PaletteImage(40, 9, colors)));
        ASSERT_EQ(ilbm.exitCode, 0) << ilbm.standardError;
        cases.push_back({ "ppmtoilbm", ilbm.standardOutput, {} });
    }
    cases.push_back({ "a 4-bit CMAP", fourBit, { "-adjustcolors" } });
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> command = { fromIlbm, "-quiet" };
        command.insert(command.end(), test.readOptions.begin(), test.readOptions.end());
        const ProcessResult plain = RunProcess(command, test.ilbm);
        ASSERT_EQ(plain.exitCode, 0) << plain.standardError;
        // DecodePpm takes only the raw P6 form, so the colour map image is passed through ppmtoppm
        // first.
        const ProcessResult ppm = RunProcess({ toRaw }, plain.standardOutput);
        ASSERT_EQ(ppm.exitCode, 0) << ppm.standardError;
        RgbImage theirs;
        ASSERT_TRUE(DecodePpm(ppm.standardOutput, theirs));
        RgbImage ours;
        ASSERT_TRUE(DecodeIlbm(test.ilbm, ours, false, true));
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, 1u);
        EXPECT_EQ(ours.rgb, theirs.rgb);
        // Without the option the file is no image.
        EXPECT_FALSE(DecodeIlbm(test.ilbm, ours));
    }
}

// Checks the writer without our decoder: the wanted colours come from the source bitmap and the
// found ones from ilbmtoppm, so a mistake shared by our writer and decoder cannot cancel out.
TEST(Netpbm, IlbmtoppmReadsOurImages)
{
    const std::string fromIlbm = FindProgram("ilbmtoppm");
    if (fromIlbm.empty())
        GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";

    struct Case {
        color_space colors;
        uint16 width;
        uint16 height;
        Content content;
    };
    // Only the width 64 fills its 16-bit words; a row of 45 pixels takes 48 bits a plane, and the
    // 3 spare ones must not appear as pixels.
    const Case cases[] = {
        { B_GRAY1, 45, 7, Content::kNoise },
        { B_GRAY1, 64, 5, Content::kRuns },
        { B_CMAP8, 37, 6, Content::kRuns },
        { B_CMAP8, 300, 3, Content::kNoise },
        { B_RGB32, 29, 5, Content::kGradient },
        { B_RGB32, 200, 4, Content::kRuns },
    };
    for (const Case& test : cases) {
        const TestBitmap bitmap
            = MakeTestBitmap(test.colors, test.width, test.height, test.content, test.width);
        const std::vector<uint8> source = BitmapStream(bitmap);
        for (uint8 compression : { 0, 1 }) {
            SCOPED_TRACE(testing::Message() << "colors " << test.colors << ", " << test.width
                                            << " x " << test.height << ", compression "
                                            << int(compression));
            MemoryIO input(source);
            MemoryIO ilbm;
            ASSERT_TRUE(WriteIff(&input, &ilbm, Compression(compression)));

            const ProcessResult ppm = RunProcess({ fromIlbm, "-quiet" },
                std::string(ilbm.Buffer().begin(), ilbm.Buffer().end()));
            ASSERT_EQ(ppm.exitCode, 0) << ppm.standardError;
            RgbImage theirs;
            ASSERT_TRUE(DecodePpm(ppm.standardOutput, theirs));
            ASSERT_EQ(theirs.width, test.width);
            ASSERT_EQ(theirs.height, test.height);
            for (uint32 y = 0; y < theirs.height; ++y) {
                for (uint32 x = 0; x < theirs.width; ++x) {
                    const uint8* rgb = &theirs.rgb[3 * (size_t(y) * theirs.width + x)];
                    const RgbColor have { rgb[0], rgb[1], rgb[2] };
                    const RgbColor want = PixelColor(bitmap, x, y);
                    ASSERT_EQ(have, want) << "pixel (" << x << ", " << y << ")";
                }
            }
        }
    }
}

// ilbmtoppm reads line palettes (SHAM, CTBL, PCHG, packed too) and CMYK
// palettes as the display's rules do. Where the two differ (a SHAM of one
// set for each pair of lines, PCHG changes above the image, HAM with 5 or 7
// planes, Extra-Half-Brite over a 64-register CMAP, 32 planes) the README
// says how; those files are not compared here.
TEST(Netpbm, LinePalettesDecodeLikeIlbmtoppm)
{
    const std::string fromIlbm = FindProgram("ilbmtoppm");
    if (fromIlbm.empty())
        GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";

    const uint16 width = 40;
    const uint16 height = 12;
    std::vector<ColorRegister> colorMap;
    // Red has 1 or 9 in its low nibble, so the map is not taken for a 4-bit one. Blue wraps at
    // 256: register 7 gets 57, 220 and 259 - 256 = 3.
    for (unsigned index = 0; index < 32; ++index)
        colorMap.push_back({ uint8(index * 8 + 1), uint8(255 - index * 5), uint8(index * 37) });
    std::vector<uint32> values;
    for (uint32 y = 0; y < height; ++y) {
        // 3 has no common factor with 32, so the first 32 pixels of each row use all 32 registers
        // once, and a wrong register on any line shows.
        for (uint32 x = 0; x < width; ++x)
            values.push_back((x * 3 + y * 7) % 32);
    }
    std::vector<std::array<uint16, 16>> shamSets(height);
    std::vector<uint16> table;
    for (uint16 y = 0; y < height; ++y) {
        for (uint16 index = 0; index < 16; ++index) {
            shamSets[y][index] = uint16(((y + index) & 15) << 8 | ((index * 3) & 15) << 4 | (y & 15));
            table.push_back(uint16((index * y) & 0xFFF));
        }
    }
    std::vector<PchgLine> small;
    std::vector<PchgLine> wide;
    for (int16 y = 1; y < int16(height); y += 3) {
        // The top four bits of a word name the register and the other twelve hold the colour:
        // 0x7000 | 4 sets register 7 to blue 4.
        small.push_back({ y, { uint16(y << 12 | 0xF0F), uint16(0x7000 | y) }, { uint16(0x3000 | y << 4) }, {} });
        wide.push_back({ y, {}, {}, { { uint16(y), uint8(y * 20), 7, 200 }, { uint16(y + 17), 1, uint8(y * 9), 99 } } });
    }
    std::vector<uint8> cmyk;
    // Four bytes a register, 128 in all, with the third wrapping at 256: register 4 gets 308 - 256
    // = 52 there.
    for (unsigned index = 0; index < 32; ++index)
        cmyk.insert(cmyk.end(), { uint8(index * 8), uint8(255 - index * 3), uint8(index * 77), uint8(index * 5) });

    struct Case {
        const char* name;
        uint32 id;
        std::vector<uint8> data;
        // False for CMYK, so that the chunk is the only palette in that file.
        bool colorMap;
    };
    const Case cases[] = {
        { "SHAM", kShamId, MakeShamData(shamSets), true },
        { "CTBL", kCtblId, MakeColorTableData(table), true },
        { "PCHG 12-bit", kPchgId, MakePchgData(PchgKind::k12Bit, 0, height, small, false), true },
        { "PCHG 12-bit, Huffman", kPchgId, MakePchgData(PchgKind::k12Bit, 0, height, small, true), true },
        { "PCHG 32-bit", kPchgId, MakePchgData(PchgKind::k32Bit, 0, height, wide, false), true },
        { "PCHG 32-bit, Huffman", kPchgId, MakePchgData(PchgKind::k32Bit, 0, height, wide, true), true },
        { "CMYK", kCmykId, cmyk, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const BitmapHeader header = MakeIlbmHeader(width, height, 5);
        IlbmBuilder builder;
        builder.Header(header);
        if (test.colorMap)
            builder.ColorMap(colorMap);
        const std::vector<uint8> bytes
            = builder.Chunk(test.id, test.data).Body(MakeBody(header, MakePlaneRows(header, values))).Bytes();
        const std::string ilbm(bytes.begin(), bytes.end());

        const ProcessResult ppm = RunProcess({ fromIlbm, "-quiet" }, ilbm);
        ASSERT_EQ(ppm.exitCode, 0) << ppm.standardError;
        RgbImage theirs;
        ASSERT_TRUE(DecodePpm(ppm.standardOutput, theirs));
        RgbImage ours;
        ASSERT_TRUE(DecodeIlbm(ilbm, ours, true));
        EXPECT_EQ(ours.rgb, theirs.rgb);
        // And the chunk made a difference.
        RgbImage plain;
        ASSERT_TRUE(DecodeIlbm(ilbm, plain));
        // Without the display rules the picture must differ; otherwise the equality above would
        // also hold for a decoder that ignored the chunk.
        EXPECT_NE(plain.rgb, theirs.rgb);
    }
}

} // namespace
