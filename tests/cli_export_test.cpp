// tarnwick export end to end: ILBMs made from known pixels export planes
// that a plain loop of the test's own reads back as every pixel's value,
// masks that follow the mask plane and the transparent colour, palettes of
// the image's own registers, and a PNG's export is the ILBM that convert
// writes for the same options.

#include "formats/ilbm.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8>;

// Makes row-major test pixels that are the same on each call, so a test can rebuild what it wrote.
// The multiplication scatters the bits and the mask keeps each value within `planes` bits. Index 1
// gives 0x4F1BBC after the shift, which is 12 for four planes and 4 for three. Index 0 always
// gives 0.
std::vector<uint32> KnownValues(uint32 width, uint32 height, uint8 planes)
{
    std::vector<uint32> values(size_t(width) * height);
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index * 0x9E3779B1u >> 9) & ((1u << planes) - 1);
    return values;
}

// The arithmetic wraps at 256: entry 3 is red 116, green 246 and blue 273 - 256 = 17. As 37 is
// odd, no two of up to 256 entries share a red, so registers written in the wrong order show.
std::vector<ColorRegister> KnownPalette(size_t entries)
{
    std::vector<ColorRegister> palette(entries);
    for (size_t index = 0; index < entries; ++index)
        palette[index] = { uint8(index * 37 + 5), uint8(255 - index * 3), uint8(index * 91) };
    return palette;
}

// Reads pixel `x` of a row with the leftmost pixel in the highest bit: x = 10 is bit 5 of the
// row's second byte. Nothing is bounds-checked here, so callers compare the size of `bytes` with
// what they expect first.
bool BitAt(const std::string& bytes, size_t rowStart, size_t x)
{
    return (uint8(bytes[rowStart + x / 8]) >> (7 - x % 8)) & 1;
}

// The value of every pixel, read from planes laid out as `layout` says.
std::vector<uint32> ReadPlanes(const std::string& bytes, uint32 width, uint32 height,
    uint8 planes, bool interleaved)
{
    // Rows are padded to whole 16-bit words: 16 pixels take 2 bytes, 17 take 4.
    const size_t rowBytes = (width + 15) / 16 * 2;
    std::vector<uint32> values(size_t(width) * height);
    // A file of any other size gives an empty vector, which equals no test's expected values, so
    // the comparison fails and the loops below never read past the end.
    if (bytes.size() != rowBytes * height * planes)
        return {};
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            for (size_t plane = 0; plane < planes; ++plane) {
                // Interleaved files hold all planes of one pixel row before the next row; planar
                // files hold the whole of one plane before the next. With 3 planes and 2 rows,
                // plane 0 of the second row is stored row 3 when interleaved and row 1 when
                // planar.
                const size_t row = interleaved ? y * planes + plane : plane * height + y;
                // Plane 0 carries the lowest bit: set bits in planes 0 and 2 add up to the value
                // 5. The padding after `width` is not looked at.
                values[y * width + x] |= uint32(BitAt(bytes, row * rowBytes, x)) << plane;
            }
        }
    }
    return values;
}

// Each depth is exported in both layouts and to standard output, and read back by ReadPlanes,
// which shares no code with the exporter.
TEST(CliExport, PlanesOfOneToEightPlanesGiveEveryPixelsValue)
{
    ScratchDirectory directory;
    for (uint8 planes = 1; planes <= 8; ++planes) {
        // The widths run from 17 to 59 and none is a multiple of 16, so each row ends in padding
        // that an exporter must get right.
        const uint32 width = 11 + 6 * planes; // odd, and past a word for most
        const uint32 height = 3 + planes % 3;
        SCOPED_TRACE(std::to_string(planes) + " planes, width " + std::to_string(width));
        const std::vector<uint32> values = KnownValues(width, height, planes);
        // A full palette for the depth, from 2 entries at one plane to 256 at eight.
        const std::vector<ColorRegister> palette = KnownPalette(size_t(1) << planes);
        const std::string ilbm = directory.File("image.iff");
        WriteWholeFile(ilbm, AsString(MakeIlbm(MakeIlbmHeader(uint16(width), uint16(height), planes),
                                 palette, values)));
        // No --layout is given here, so this also fixes interleaved as the default.
        const ProcessResult result = Tarnwick({ "export", ilbm, "--bitplanes",
            directory.File("interleaved.raw"), "--palette", directory.File("palette.act") });
        // The file names are the same for each depth, so a failed run has to stop the test before
        // it reads what the previous depth left.
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        ASSERT_EQ(Tarnwick({ "export", ilbm, "--layout", "planar", "--bitplanes",
                      directory.File("planar.raw") })
                      .exitCode,
            0);
        EXPECT_EQ(ReadPlanes(ReadWholeFile(directory.File("interleaved.raw")), width, height,
                      planes, true),
            values);
        EXPECT_EQ(
            ReadPlanes(ReadWholeFile(directory.File("planar.raw")), width, height, planes, false),
            values);
        const std::string act = ReadWholeFile(directory.File("palette.act"));
        // The .act file has 256 entries of 3 bytes whatever the depth. Only those that the image's
        // palette fills are compared below.
        ASSERT_EQ(act.size(), 768u);
        for (size_t entry = 0; entry < palette.size(); ++entry) {
            // The casts matter where char is signed: a byte of 0xFF would otherwise compare as -1
            // with 255.
            EXPECT_EQ(uint8(act[3 * entry]), palette[entry].red);
            EXPECT_EQ(uint8(act[3 * entry + 1]), palette[entry].green);
            EXPECT_EQ(uint8(act[3 * entry + 2]), palette[entry].blue);
        }
        // Standard output gets the same planes.
        const ProcessResult piped = Tarnwick({ "export", ilbm, "--bitplanes", "-" });
        ASSERT_EQ(piped.exitCode, 0) << piped.standardError;
        EXPECT_EQ(piped.standardOutput, ReadWholeFile(directory.File("interleaved.raw")));
    }
}

TEST(CliExport, MaskFollowsTheMaskPlaneAndTheTransparentColor)
{
    ScratchDirectory directory;
    const uint32 width = 27;
    const uint32 height = 4;
    const uint8 planes = 4;
    const std::vector<uint32> values = KnownValues(width, height, planes);
    const uint32 transparent = 5;
    for (uint8 masking : { kMaskingHasMask, kMaskingHasTransparentColor }) {
        SCOPED_TRACE(int(masking));
        BitmapHeader header = MakeIlbmHeader(uint16(width), uint16(height), planes,
            kCompressionByteRun1, masking);
        // Set for both kinds of masking on purpose: with a mask plane the value 5 must still count
        // as visible, since the header's masking field decides which rule holds.
        header.transparentColor = uint16(transparent);
        const std::string ilbm = directory.File("masked.iff");
        WriteWholeFile(ilbm, AsString(MakeIlbm(header, KnownPalette(16), values)));
        for (bool invert : { false, true }) {
            std::vector<std::string> arguments = { "export", ilbm, "--mask",
                directory.File("mask.raw"), "--bitplanes", directory.File("planes.raw") };
            if (invert)
                arguments.push_back("--mask-invert");
            const ProcessResult result = Tarnwick(arguments);
            ASSERT_EQ(result.exitCode, 0) << result.standardError;
            // The mask plane is not one of the planes.
            EXPECT_EQ(ReadPlanes(ReadWholeFile(directory.File("planes.raw")), width, height,
                          planes, true),
                values);
            const std::string mask = ReadWholeFile(directory.File("mask.raw"));
            // 27 pixels round up to two words, hence 4 bytes a row. The mask has one plane, so
            // both layouts would look the same.
            ASSERT_EQ(mask.size(), 4u * height);
            size_t hidden = 0;
            for (size_t y = 0; y < height; ++y) {
                // Runs past the width to the end of the row's 32 bits, so that the five padding
                // bits are checked too.
                for (size_t x = 0; x < 32; ++x) {
                    // Padding has no entry in `values`; without the test for `x`, the index would
                    // run into the next row or past the end.
                    const uint32 value = x < width ? values[y * width + x] : 0;
                    // The builder's mask plane is set where the value is not 0.
                    const bool there = masking == kMaskingHasMask ? value != 0
                                                                  : value != transparent;
                    // Inversion flips pixels but never padding, which stays 0. With transparent
                    // colour 5, a pixel of value 5 wants 0, or 1 when inverted, while pixel 27
                    // wants 0 both times.
                    const bool want = x < width && there != invert;
                    ASSERT_EQ(BitAt(mask, y * 4, x), want) << x << ", " << y;
                    hidden += x < width && !there;
                }
            }
            // Guards the test itself: if no pixel were hidden, a mask that ignored the values
            // could pass.
            EXPECT_GT(hidden, 0u);
        }
    }
}

// The pixel values of these modes are not plain palette indexes, so the export must pass the
// planes through undecoded and write only the registers that the image stores.
TEST(CliExport, HamAndHalfBriteExportTheirPlanesAsTheyAreAndTheirBaseRegisters)
{
    struct Case {
        const char* name;
        uint8 planes;
        uint32 displayMode;
        size_t colorMapEntries;
        const char* mode;
        size_t ownRegisters;
    };
    // HAM spends two planes on its control bits, leaving 2^4 or 2^6 base registers. Half-brite
    // spends one, leaving 2^5. Both HAM cases have the same flag, so the plane count alone tells
    // ham6 from ham8.
    const Case cases[] = {
        { "ham6", 6, kCamgHamFlag, 16, "ham6", 16 },
        { "ham8", 8, kCamgHamFlag, 64, "ham8", 64 },
        { "ehb", 6, kCamgHalfBriteFlag, 32, "ehb", 32 },
    };
    ScratchDirectory directory;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const uint32 width = 21;
        const uint32 height = 3;
        const std::vector<uint32> values = KnownValues(width, height, testCase.planes);
        const std::vector<ColorRegister> palette = KnownPalette(testCase.colorMapEntries);
        const std::string ilbm = directory.File("image.iff");
        WriteWholeFile(ilbm,
            AsString(MakeIlbm(MakeIlbmHeader(uint16(width), uint16(height), testCase.planes),
                palette, values, testCase.displayMode)));
        // The planes and the palette go to files, which leaves standard output to --info alone.
        const ProcessResult result = Tarnwick({ "export", ilbm, "--bitplanes",
            directory.File("image.raw"), "--palette", directory.File("image.rgb32"), "--info" });
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(ReadPlanes(ReadWholeFile(directory.File("image.raw")), width, height,
                      testCase.planes, true),
            values);
        // The count, three ULONGs a register, and the ending 0.
        const std::string table = ReadWholeFile(directory.File("image.rgb32"));
        // For 16 registers this is 4 + 192 + 4 = 200 bytes. It is asserted because the reads below
        // index into the table.
        ASSERT_EQ(table.size(), 4 + 12 * testCase.ownRegisters + 4);
        // The count is in the high half of the first big-endian long and the low half is 0: 16
        // registers read as 0x00100000.
        EXPECT_EQ(ReadBigEndian32(reinterpret_cast<const uint8*>(table.data())),
            uint32(testCase.ownRegisters) << 16);
        const size_t last = testCase.ownRegisters - 1;
        // Red, green and blue start at bytes 0, 4 and 8 of a register's 12, and the 8-bit value is
        // the first byte of its long. Checking the last register catches a table that drifts on
        // the way.
        EXPECT_EQ(uint8(table[4 + 12 * last + 8]), palette[last].blue);
        // The whole text is compared, so the order of the lines and the absence of others are
        // fixed too. ROW_BYTES is 4 because 21 pixels need two words.
        EXPECT_EQ(result.standardOutput,
            "WIDTH=21\nHEIGHT=3\nPLANES=" + std::to_string(testCase.planes)
                + "\nROW_BYTES=4\nMODE=" + testCase.mode
                + "\nPALETTE_SIZE=" + std::to_string(testCase.ownRegisters) + "\nMASKING=none\n");
    }
}

// The data of the first chunk `id` of an ILBM, or none.
std::optional<std::string> ChunkData(const std::string& ilbm, uint32 id)
{
    size_t offset = kFormHeaderBytes;
    while (offset + kChunkHeaderBytes <= ilbm.size()) {
        const auto* bytes = reinterpret_cast<const uint8*>(ilbm.data()) + offset;
        const uint32 chunkId = ReadBigEndian32(bytes);
        const uint32 size = ReadBigEndian32(bytes + 4);
        offset += kChunkHeaderBytes;
        // A chunk that claims more than the file holds counts as not found, so substr never
        // returns a shortened chunk as if it were whole.
        if (offset + size > ilbm.size())
            return std::nullopt;
        if (chunkId == id)
            return ilbm.substr(offset, size);
        // IFF pads chunks of odd size with one byte that the size leaves out: a size of 5 moves on
        // by 6.
        offset += size + (size & 1);
    }
    return std::nullopt;
}

TEST(CliExport, PngExportsThePlanesAndPaletteOfTheIlbmThatConvertWrites)
{
    ScratchDirectory directory;
    PngPicture picture;
    picture.width = 45;
    picture.height = 13;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    for (uint32 y = 0; y < picture.height; ++y) {
        // The largest samples are 44 * 5 = 220 and 12 * 19 = 228, and the product is masked, so
        // each fits in 8 bits. The picture has far more than 32 colours, so a palette has to be
        // chosen for it.
        for (uint32 x = 0; x < picture.width; ++x) {
            picture.samples.push_back(uint16(x * 5));
            picture.samples.push_back(uint16(y * 19));
            picture.samples.push_back(uint16((x * y) & 0xFF));
        }
    }
    const std::string png = directory.File("picture.png");
    WriteWholeFile(png, AsString(MakePng(picture)));
    const std::string ilbm = directory.File("picture.iff");
    // The conversion options must match those of the export below, or the two palettes could
    // differ. Without compression the BODY can be compared byte for byte.
    const ProcessResult converted = Tarnwick({ "convert", "--colors", "palette", "--planes", "5",
        "--no-compression", png, ilbm });
    ASSERT_EQ(converted.exitCode, 0) << converted.standardError;
    // Gives the plane count as --planes=5 where convert got two arguments, so both spellings are
    // covered.
    const ProcessResult exported = Tarnwick({ "export", "--colors", "palette", "--planes=5", png,
        "--bitplanes", directory.File("planes.raw"), "--palette", directory.File("palette.act") });
    ASSERT_EQ(exported.exitCode, 0) << exported.standardError;

    // An unpacked BODY without a mask plane is the interleaved planes.
    const std::string written = ReadWholeFile(ilbm);
    const std::optional<std::string> body = ChunkData(written, kBodyId);
    const std::optional<std::string> colorMap = ChunkData(written, kCmapId);
    // Both are dereferenced below, so a missing chunk has to end the test here.
    ASSERT_TRUE(body.has_value() && colorMap.has_value());
    EXPECT_EQ(ReadWholeFile(directory.File("planes.raw")), *body);
    ASSERT_EQ(colorMap->size(), 3u * 32);
    // Five planes give 32 registers, 96 bytes, so only the start of the 768-byte .act file has a
    // counterpart in the CMAP.
    EXPECT_EQ(ReadWholeFile(directory.File("palette.act")).substr(0, colorMap->size()), *colorMap);
}

// Exit code 1 stands for an input or output that is refused, 2 for a command line that is wrong.
// The folder is listed after both kinds, so a file created before the refusal would show.
TEST(CliExport, RefusalsLeaveNoOutput)
{
    ScratchDirectory directory;
    const std::string deep = directory.File("deep.iff");
    WriteWholeFile(deep, AsString(MakeIlbm(MakeIlbmHeader(5, 2, 24), {},
                             std::vector<uint32>(10, 0x123456))));
    const ProcessResult result
        = Tarnwick({ "export", deep, "--bitplanes", directory.File("deep.raw") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("24 planes"), std::string::npos) << result.standardError;
    EXPECT_EQ(directory.Entries(), std::vector<std::string>({ "deep.iff" }));

    // An ILBM's planes are its own: the options of a PNG's conversion are a
    // usage error.
    const std::string ilbm = directory.File("small.iff");
    WriteWholeFile(ilbm, AsString(MakeIlbm(MakeIlbmHeader(5, 2, 2), KnownPalette(4),
                             KnownValues(5, 2, 2))));
    const ProcessResult colors = Tarnwick(
        { "export", ilbm, "--colors", "palette", "--bitplanes", directory.File("x.raw") });
    EXPECT_EQ(colors.exitCode, 2);
    EXPECT_NE(colors.standardError.find("--colors palette applies only to a PNG"),
        std::string::npos)
        << colors.standardError;
    // In turn: no output asked for, a palette name ending in .txt, two outputs that both want
    // standard output, and a layout other than the two that exist.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>> {
             { "export", ilbm },
             { "export", ilbm, "--palette", directory.File("p.txt") },
             { "export", ilbm, "--bitplanes", "-", "--info" },
             { "export", ilbm, "--layout", "chunky", "--info" },
         }) {
        const ProcessResult usage = Tarnwick(arguments);
        EXPECT_EQ(usage.exitCode, 2) << arguments.back();
        EXPECT_NE(usage.standardError.find("see 'tarnwick export --help'"), std::string::npos);
    }
    EXPECT_EQ(directory.Entries(), std::vector<std::string>({ "deep.iff", "small.iff" }));

    // Nor is the input replaced by an output.
    const std::string before = ReadWholeFile(ilbm);
    // The palette is named before the planes, so the listing below also shows that small.gpl was
    // not written before the clash was found.
    const ProcessResult over
        = Tarnwick({ "export", ilbm, "--palette", directory.File("small.gpl"), "--bitplanes", ilbm });
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_NE(over.standardError.find("is the input file"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(ilbm), before);
    EXPECT_EQ(directory.Entries(), std::vector<std::string>({ "deep.iff", "small.iff" }));
}

// With -t, the output options give endings that are added to the input's name without its
// extension: one.iff becomes one.raw and one_colors.s. In a batch --info writes a file, one.info,
// too.
TEST(CliExport, BatchWritesASetOfFilesAnInput)
{
    ScratchDirectory directory;
    const std::vector<uint32> values = KnownValues(7, 2, 3);
    WriteWholeFile(directory.File("one.iff"),
        AsString(MakeIlbm(MakeIlbmHeader(7, 2, 3), KnownPalette(8), values)));
    // 24 planes make this input fail, as in the test of refusals, while the other one succeeds.
    WriteWholeFile(directory.File("two.ilbm"),
        AsString(MakeIlbm(MakeIlbmHeader(7, 2, 24), {}, std::vector<uint32>(14, 7))));
    const std::string out = directory.File("out");
    const ProcessResult result = Tarnwick({ "export", "-t", out, "--bitplanes", ".raw",
        "--palette", "_colors.s", "--info", directory.File("one.iff"), directory.File("two.ilbm") });
    // One failed input makes the whole batch exit with 1, yet the files of the other must be
    // complete.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("two.ilbm"), std::string::npos);
    EXPECT_EQ(ReadPlanes(ReadWholeFile(out + "/one.raw"), 7, 2, 3, true), values);
    EXPECT_EQ(ReadWholeFile(out + "/one.info").substr(0, 8), "WIDTH=7\n");
    EXPECT_NE(ReadWholeFile(out + "/one_colors.s").find("\tdc.w\t$0106,$0C00\n"),
        std::string::npos);
    // The input that failed left nothing.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({ "one.info", "one.raw", "one_colors.s" }));
}

} // namespace
