// The facts of an ILBM beyond its pixels, end to end: what identify -v
// shows of them, the PNG text that ffmpeg reads as ffmpeg reads the ILBM's
// own, an ILBM made into a PNG and back with the same chunks byte for
// byte, the display mode bits that the new pixels decide, and a damaged
// private chunk refused with one line.

#include "formats/ilbm.h"
#include "formats/ilbm_extras.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// One colour cell as DRNG stores it, a cell number and then red, green and blue. The four bytes
// are one entry, which identify reports as "1 colour cell".
constexpr uint8 kColorCells[] = { 4, 0x10, 0x20, 0x30 };
// A register cell takes two bytes, a cell number and a colour register, so this is one entry as
// well.
constexpr uint8 kRegisterCells[] = { 5, 2 };
// Latin-1 bytes, FC for u umlaut and C4 for A umlaut, as an Amiga text chunk holds them. The
// literal is split after \xFC because the "be" that follows would otherwise be read as more hex
// digits of the escape.
const std::string kLatinName = "Bild \xFC" "ber \xC4" "pfel";

// A 4-plane image of 21 x 3 with every fact, built as a paint program of
// the Amiga lays them out: CAMG, then the rest before the BODY.
std::string IlbmWithEveryFact(uint8 planes = 4, uint32 displayMode = 0x00029004)
{
    const BitmapHeader header = MakeIlbmHeader(21, 3, planes);
    std::vector<ColorRegister> palette;
    // Six planes stand for HAM6 here, whose palette has 16 colours and not 64. The 4-plane default
    // has 16 too, so index * 17 runs from 0 to exactly 255.
    const size_t registers = planes == 6 ? 16 : size_t(1) << planes;
    for (size_t index = 0; index < registers; ++index)
        palette.push_back({ uint8(index * 17), uint8(255 - index * 17), uint8(index * 5) });
    // The 63 pixels cycle through the registers, so each of the 16 is used at least three times.
    // With six planes the values stay below 16, which leaves the two HAM control bits zero: every
    // pixel takes its colour straight from the palette.
    std::vector<uint32> pixels(21 * 3);
    for (size_t index = 0; index < pixels.size(); ++index)
        pixels[index] = uint32(index % registers);
    IlbmBuilder builder;
    builder.Header(header)
        .ColorMap(palette)
        .DisplayMode(displayMode)
        .Dpi(72, 72)
        .Grab(10, -2)
        .Crng(16384, 1, 1, 7)
        .Crng(8192, 3, 8, 15)
        .Ccrt(1, 2, 5, 0, 250000)
        .Drng(0, 3, 100, 1, kColorCells, kRegisterCells)
        .Text(kNameId, kLatinName)
        .Text(kAuthorId, "Ann Author")
        .Text(kAnnotationId, "drawn in 1991")
        .Text(kCopyrightId, "(c) 1991 Someone")
        .Body(MakeBody(header, MakePlaneRows(header, pixels)));
    return AsString(builder.Bytes());
}

using Chunks = std::vector<std::pair<std::string, std::string>>;

// Walks the chunks after the FORM header and returns id and data in file order, duplicates
// included. It does not look at the FORM's own size, and it stops quietly at a chunk that does not
// fit, so a broken file gives a shorter list and fails the comparison that uses it.
Chunks ChunksOf(const std::string& ilbm)
{
    Chunks chunks;
    size_t offset = kFormHeaderBytes;
    while (offset + kChunkHeaderBytes <= ilbm.size()) {
        // Unsigned bytes, so that a size byte of 0x80 or more is not sign-extended when the
        // big-endian number is put together.
        const auto* bytes = reinterpret_cast<const unsigned char*>(ilbm.data()) + offset;
        const uint32 size = ReadBigEndian32(bytes + 4);
        // The loop condition has shown that a whole chunk header fits, so the subtraction cannot
        // wrap. A size that claims more than the rest of the file ends the walk before substr
        // would hand back a shortened chunk as if it were whole.
        if (size > ilbm.size() - offset - kChunkHeaderBytes)
            break;
        chunks.emplace_back(ilbm.substr(offset, 4), ilbm.substr(offset + kChunkHeaderBytes, size));
        // IFF pads odd data to an even offset, and the pad byte is not counted in the size: a
        // chunk of 15 bytes moves the offset by 8 + 15 + 1 = 24. Without the last term each later
        // id would be read one byte early.
        offset += kChunkHeaderBytes + size + size % 2;
    }
    return chunks;
}

// The chunks that are not the image itself, still in file order. Because the result is a list and
// not a map, comparing two of them also catches swapped chunks or a lost second CRNG.
Chunks FactChunks(const std::string& ilbm)
{
    Chunks facts;
    for (const auto& chunk : ChunksOf(ilbm)) {
        if (chunk.first != "BMHD" && chunk.first != "CMAP" && chunk.first != "BODY")
            facts.push_back(chunk);
    }
    return facts;
}

// The data of the first chunk with this id. The text for a missing chunk is six characters, so it
// cannot pass for a CAMG of four bytes, and it shows up readably in the failure message.
std::string ChunkData(const std::string& ilbm, const std::string& id)
{
    for (const auto& chunk : ChunksOf(ilbm)) {
        if (chunk.first == id)
            return chunk.second;
    }
    return "(none)";
}

// The whole output is compared, so the order and the wording of the lines are fixed too. Changing
// a fact in IlbmWithEveryFact means changing the matching line here.
TEST(CliMetadata, IdentifyVerboseShowsEveryFact)
{
    ScratchDirectory directory;
    const std::string path = directory.File("facts.iff");
    WriteWholeFile(path, IlbmWithEveryFact());
    const ProcessResult result = Tarnwick({ "identify", "-v", path });
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // How the derived values come about: a rate of 16384 is 60 steps a second, so 8192 is 30 and
    // the DRNG's 100 is 100 * 60 / 16384 = 0.3662; 250000 microseconds a step is 4 steps a second.
    // The mode 0x00029004 is 0x20000 (PAL monitor) + 0x8000 (HIRES) + 0x1000 (EXTENDED_MODE) + 0x4
    // (LACE). The Latin-1 name comes out as UTF-8.
    EXPECT_EQ(result.standardOutput,
        path + ": Amiga IFF ILBM, 4 planes (image/x-iff-ilbm)\n"
        "  size: 21 x 3 pixels\n"
        "  planes: 4\n"
        "  mask: none\n"
        "  compression: ByteRun1\n"
        "  colour map: 16 entries\n"
        "  pixel aspect: 10:11 (width:height)\n"
        "  name: Bild \xC3\xBC" "ber \xC3\x84" "pfel\n"
        "  author: Ann Author\n"
        "  annotation: drawn in 1991\n"
        "  copyright: (c) 1991 Someone\n"
        "  display mode: 0x00029004 (HIRES, EXTENDED_MODE, LACE, PAL monitor)\n"
        "  dots per inch: 72 x 72\n"
        "  hot spot: 10, -2\n"
        "  colour range (CRNG): registers 1 to 7, rate 16384 (60 steps a second), flags 1, "
        "active\n"
        "  colour range (CRNG): registers 8 to 15, rate 8192 (30 steps a second), flags 3, "
        "active, reverse\n"
        "  colour range (CCRT): registers 2 to 5, direction 1, 0 s 250000 us a step (4 steps a "
        "second)\n"
        "  colour range (DRNG): registers 0 to 3, rate 100 (0.3662 steps a second), flags 1, 1 "
        "colour cell, 1 register cell\n");
}

TEST(CliMetadata, AnIlbmMadeIntoAPngAndBackKeepsItsChunks)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // The palette kept, so BMHD and CMAP are the same too (the BODY is
        // the same pixels, packed by another packer than the fixture's).
        bool sameImageChunks;
    };
    // Without options the way back gives 24 planes, so its BMHD cannot equal the 4-plane original.
    // With the palette and four planes asked for, BMHD and CMAP have to come back byte for byte.
    const Case cases[] = {
        { "24 planes", {}, false },
        { "its own palette", { "--colors", "palette", "--planes", "4" }, true },
    };
    const std::string original = IlbmWithEveryFact();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), original);
        const ProcessResult toPng
            = Tarnwick({ "convert", directory.File("in.iff"), directory.File("mid.png") });
        ASSERT_EQ(toPng.exitCode, 0) << toPng.standardError;
        std::vector<std::string> back
            = { "convert", directory.File("mid.png"), directory.File("out.iff") };
        back.insert(back.end(), test.options.begin(), test.options.end());
        const ProcessResult toIlbm = Tarnwick(back);
        ASSERT_EQ(toIlbm.exitCode, 0) << toIlbm.standardError;
        const std::string result = ReadWholeFile(directory.File("out.iff"));
        // CAMG is among the chunks compared. It survives unchanged in both cases because
        // 0x00029004 has neither the HAM nor the Extra-Half-Brite bit, the two that depend on the
        // new pixels.
        EXPECT_EQ(FactChunks(result), FactChunks(original));
        if (test.sameImageChunks) {
            EXPECT_EQ(ChunkData(result, "BMHD"), ChunkData(original, "BMHD"));
            EXPECT_EQ(ChunkData(result, "CMAP"), ChunkData(original, "CMAP"));
        }
    }
}

// The HAM and Extra-Half-Brite bits say what the pixels are: a mode kept
// from an ILBM keeps them only where the new pixels are of that kind.
TEST(CliMetadata, TheDisplayModeKeepsOnlyTheBitsThatFitTheNewPixels)
{
    struct Case {
        const char* name;
        uint8 planes;
        uint32 displayMode;
        std::vector<std::string> options;
        uint32 wantMode;
    };
    // The HAM bit is 0x0800 and the Extra-Half-Brite bit 0x0080. So 0x8804 loses 0x0800 and
    // becomes 0x8004 when the result is not HAM, and 0x8004 gains 0x0080 and becomes 0x8084 when
    // the result is Extra-Half-Brite. HIRES and LACE (0x8004) stay in each case.
    const Case cases[] = {
        { "HAM6 made 24 planes", 6, 0x8804, {}, 0x8004 },
        { "HAM6 made HAM6 again", 6, 0x8804, { "--colors", "ham6" }, 0x8804 },
        { "HAM6 made a palette", 6, 0x8804, { "--colors", "palette", "--planes", "5" }, 0x8004 },
        { "a palette made Extra-Half-Brite", 4, 0x8004, { "--colors", "ehb" }, 0x8084 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), IlbmWithEveryFact(test.planes, test.displayMode));
        ASSERT_EQ(Tarnwick({ "convert", directory.File("in.iff"), directory.File("mid.png") })
                      .exitCode,
            0);
        std::vector<std::string> back
            = { "convert", directory.File("mid.png"), directory.File("out.iff") };
        back.insert(back.end(), test.options.begin(), test.options.end());
        const ProcessResult toIlbm = Tarnwick(back);
        ASSERT_EQ(toIlbm.exitCode, 0) << toIlbm.standardError;
        const std::string camg = ChunkData(ReadWholeFile(directory.File("out.iff")), "CAMG");
        // Must stop the test before the read below, which takes four bytes whatever the string
        // holds.
        ASSERT_EQ(camg.size(), 4u) << camg;
        EXPECT_EQ(ReadBigEndian32(reinterpret_cast<const unsigned char*>(camg.data())),
            test.wantMode);
    }
}

// DPI gives pHYs in pixels per metre where the aspect leaves it free; a
// non-square aspect wins.
TEST(CliMetadata, DotsPerInchBecomePixelsPerMetreWhereTheAspectLeavesPhysFree)
{
    struct Case {
        const char* name;
        uint8 xAspect, yAspect;
        uint16 dpiX, dpiY;
        uint32 wantX, wantY;
        int wantUnit;
    };
    // An inch is 0.0254 m: 72 / 0.0254 = 2834.6 gives 2835, 300 gives 11811, and 150 gives 5905.5,
    // rounded to 5906. In the last case pixels 10 wide to 11 high mean 11 pixels across for 10
    // down in the same length, so the two numbers swap and the unit is unknown.
    const Case cases[] = {
        { "square pixels", 1, 1, 72, 72, 2835, 2835, PNG_RESOLUTION_METER },
        { "no aspect", 0, 0, 300, 150, 11811, 5906, PNG_RESOLUTION_METER },
        { "the aspect wins", 10, 11, 72, 72, 11, 10, PNG_RESOLUTION_UNKNOWN },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BitmapHeader header = MakeIlbmHeader(16, 1, 1);
        header.xAspect = test.xAspect;
        header.yAspect = test.yAspect;
        const ColorRegister palette[] = { { 0, 0, 0 }, { 255, 255, 255 } };
        const uint32 pixels[16] = { 1, 0, 1 };
        IlbmBuilder builder;
        builder.Header(header).ColorMap(palette).Dpi(test.dpiX, test.dpiY).Body(
            MakeBody(header, MakePlaneRows(header, pixels)));
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), AsString(builder.Bytes()));
        ASSERT_EQ(Tarnwick({ "convert", directory.File("in.iff"), directory.File("out.png") })
                      .exitCode,
            0);
        const StoredPng png = ReadStoredPngFile(directory.File("out.png"));
        ASSERT_TRUE(png.ok);
        // Checked before the numbers, which mean nothing for a PNG without a pHYs chunk.
        ASSERT_TRUE(png.hasPhysicalSize);
        EXPECT_EQ(png.pixelsPerUnitX, test.wantX);
        EXPECT_EQ(png.pixelsPerUnitY, test.wantY);
        EXPECT_EQ(png.physicalUnit, test.wantUnit);
    }
}

// Collects ffprobe's lines of the form TAG:key=value and passes over the rest, such as section
// markers. "TAG:artist=Ann Author" has its first '=' at 10, so the key is the 6 characters from 4,
// "artist". A value may itself contain '='; a repeated key keeps its last value.
std::map<std::string, std::string> TagsOf(const std::string& ffprobeOutput)
{
    std::map<std::string, std::string> tags;
    size_t start = 0;
    while (start < ffprobeOutput.size()) {
        size_t end = ffprobeOutput.find('\n', start);
        // A last line without a newline still counts; start then moves past the end and the loop
        // finishes.
        if (end == std::string::npos)
            end = ffprobeOutput.size();
        const std::string line = ffprobeOutput.substr(start, end - start);
        if (line.rfind("TAG:", 0) == 0 && line.find('=') != std::string::npos)
            tags[line.substr(4, line.find('=') - 4)] = line.substr(line.find('=') + 1);
        start = end + 1;
    }
    return tags;
}

TEST(CliMetadata, FfmpegReadsThePngTextsAsItReadsTheIlbmTexts)
{
    const std::string ffprobe = FindProgram("ffprobe");
    if (ffprobe.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.iff"), IlbmWithEveryFact());
    ASSERT_EQ(Tarnwick({ "convert", directory.File("in.iff"), directory.File("out.png") }).exitCode,
        0);
    // ffprobe gives the ILBM's texts as tags of the file but the PNG's as tags of the frame, hence
    // the different entries asked for.
    const ProcessResult ilbm = RunProcess({ ffprobe, "-v", "error", "-show_entries", "format_tags",
        "-of", "default", directory.File("in.iff") });
    const ProcessResult png = RunProcess({ ffprobe, "-v", "error", "-show_entries", "frame_tags",
        "-of", "default", directory.File("out.png") });
    ASSERT_EQ(ilbm.exitCode, 0) << ilbm.standardError;
    ASSERT_EQ(png.exitCode, 0) << png.standardError;
    // Not const, because operator[] is used on it below: a tag that ffprobe did not report becomes
    // an empty string there, and the comparison fails.
    std::map<std::string, std::string> theirs = TagsOf(ilbm.standardOutput);
    const std::map<std::string, std::string> ours = TagsOf(png.standardOutput);
    // ffmpeg makes PNG's Latin-1 text UTF-8 (but hands on the ILBM's
    // bytes as they are, which are no UTF-8).
    EXPECT_EQ(ours.at("Title"), "Bild \xC3\xBC" "ber \xC3\x84" "pfel");
    EXPECT_EQ(ours.at("Author"), theirs["artist"]);
    EXPECT_EQ(ours.at("Description"), theirs["comment"]);
    EXPECT_EQ(ours.at("Copyright"), theirs["copyright"]);
    // Compares with the literal as well, so that two empty values cannot count as agreement.
    EXPECT_EQ(ours.at("Author"), "Ann Author");
}

TEST(CliMetadata, ADamagedAmigaChunkIsRefusedWithOneLine)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.iff"), IlbmWithEveryFact());
    ASSERT_EQ(Tarnwick({ "convert", directory.File("in.iff"), directory.File("mid.png") }).exitCode,
        0);
    std::string png = ReadWholeFile(directory.File("mid.png"));
    // The version byte, after the chunk's length and type; the CRC is made
    // to match, so only the layout is wrong.
    const size_t type = png.find("ilBm");
    ASSERT_NE(type, std::string::npos);
    png[type + 4] = 2;
    // The CRC-32 of PNG: it starts from all ones, runs the reflected polynomial over the chunk's
    // type and data but not its length, and is inverted at the end. The term 0 - (crc & 1) is all
    // ones or zero, which applies the polynomial only when the bit shifted out is set.
    uint32 crc = 0xFFFFFFFF;
    const size_t length = ReadBigEndian32(reinterpret_cast<const unsigned char*>(png.data()) + type - 4);
    for (size_t index = type; index < type + 4 + length; ++index) {
        crc ^= uint8(png[index]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc = ~crc;
    // The CRC follows the data, most significant byte first: shifts of 24, 16, 8 and 0.
    for (int byte = 0; byte < 4; ++byte)
        png[type + 4 + length + size_t(byte)] = char(crc >> (24 - 8 * byte));
    WriteWholeFile(directory.File("bad.png"), png);
    // Once for the default 24 planes and once for a palette, so that the refusal does not depend
    // on the kind of ILBM asked for.
    for (const std::vector<std::string>& options :
        { std::vector<std::string> {}, std::vector<std::string> { "--colors", "palette" } }) {
        std::vector<std::string> arguments
            = { "convert", directory.File("bad.png"), directory.File("out.iff") };
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProcessResult result = Tarnwick(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError,
            "tarnwick: " + directory.File("bad.png")
                + ": the PNG's ilBm chunk of Amiga facts is damaged\n");
        // Neither an out.iff nor a temporary file may be left beside the three files the test
        // wrote.
        EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "bad.png", "in.iff", "mid.png" }));
    }
}

} // namespace
