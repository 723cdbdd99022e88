// Files named for what they are: an ILBM that cannot be converted is told
// why in one line, a palette file becomes an image of its colours, and an
// IFF CAT or LIST of ILBMs is identified image by image and converts to
// one output or one for each image. Every file is built from its chunks
// here; netpbm's ilbmtoppm, where it reads them, reads them alike.

#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The components within each colour differ, so swapped channels or registers change the result.
// Two entries are 6 bytes, which with the 8 of the chunk header make the 14-byte CMAP that the
// offsets below count on.
const std::vector<ColorRegister> kTwoColors = { { 0xFF, 0x01, 0x00 }, { 0x00, 0x02, 0xFE } };

// A 16 x 1 image of one plane, pixels 0 and 1 alternating: 12 bytes of
// FORM header, BMHD at 12 (28 bytes), CMAP at 40 (14), BODY at 54.
std::vector<uint8> SmallIlbm()
{
    // The row is the two bytes 55 55, which ByteRun1 packs as a run, also two bytes. The BODY is
    // therefore 8 + 2 bytes and the whole file 54 + 10 = 64. The cuts and the byte numbers in the
    // messages below depend on this.
    std::vector<uint32> pixels(16);
    for (size_t index = 0; index < pixels.size(); ++index)
        pixels[index] = index % 2;
    return MakeIlbm(MakeIlbmHeader(16, 1, 1), kTwoColors, pixels);
}

// A 3 x 2 image of two planes, of other colours.
std::vector<uint8> OtherIlbm()
{
    // Differs from SmallIlbm in size, planes, compression and colours, so that neither image can
    // be mistaken for the other in a group. The six pixels use all four registers.
    const std::vector<ColorRegister> colors = { { 9, 9, 9 }, { 200, 10, 10 }, { 10, 200, 10 },
        { 10, 10, 200 } };
    const std::vector<uint32> pixels = { 0, 1, 2, 3, 2, 1 };
    return MakeIlbm(MakeIlbmHeader(3, 2, 2, kCompressionNone), colors, pixels);
}

// Takes its argument by value, so the caller's image stays whole for the next case. The sizes
// given here are below the image's 64 bytes; a larger one would append zeros.
std::vector<uint8> Cut(std::vector<uint8> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// One byte for each character, zeros included. A caller whose text holds a zero has to build the
// string with an explicit length, as in std::string("FORM\0\0", 6); from the literal alone it
// would end after "FORM".
std::vector<uint8> Bytes(const std::string& text)
{
    return { text.begin(), text.end() };
}

// ilbmtoppm's exit status, or -1 when netpbm is not installed.
int IlbmtoppmStatus(const std::vector<uint8>& ilbm)
{
    const std::string program = FindProgram("ilbmtoppm");
    if (program.empty())
        return -1;
    // The image goes in through standard input, and the picture that comes out is dropped: the
    // status alone says whether netpbm accepts the file.
    return RunProcess({ program, "-quiet" }, AsString(ilbm)).exitCode;
}

// Each damaged file goes through identify, convert and a pipe, and all three have to give the same
// message, so the reason cannot depend on the command or on whether the input can be seeked.
TEST(CliNaming, RefusedIlbmsAreToldWhy)
{
    const std::vector<uint8> image = SmallIlbm();
    // 40000 x 30000 pixels of 4 bytes are 4.8 billion bytes, above the 4294967296 of 4 GiB, though
    // each side fits the 16 bits of a BMHD.
    BitmapHeader huge = MakeIlbmHeader(40000, 30000, 1);
    // Valid ByteRun1 data: the count 1 copies the next two bytes, one row of 16 pixels in one
    // plane. A case with this BODY is thus refused for the fault it names and not for its pixels.
    const std::vector<uint8> body = { 0x01, 0x00, 0x00 };
    struct Case {
        const char* name;
        std::vector<uint8> bytes;
        std::string message;
        bool ilbmtoppmRefuses; // where it also refuses the file
    };
    // The offsets follow from the chunk sizes. 43 is three bytes into the CMAP header at 40; 51 is
    // three bytes into the six of its data; 48 is 12 + 28 + 8, after an empty CMAP; and 54 leaves
    // 10 of the 64 bytes missing. The size FF FF FF F0 read as signed is -16, and 771 bytes are
    // 257 colours of three.
    const Case cases[] = {
        { "empty", {}, "is empty: it holds no image; make it again or name another", true },
        { "cut inside the FORM header", Bytes(std::string("FORM\0\0", 6)),
            "this IFF file ends at byte 6 inside its FORM header; the file is truncated", true },
        { "cut before the BODY", Cut(image, 54),
            "this ILBM ends at byte 54, before its BODY, 10 bytes short of the end its FORM gives; "
            "the file is truncated",
            true },
        { "cut inside a chunk header", Cut(image, 43),
            "this ILBM ends at byte 43 inside a chunk header, before its BODY; the file is truncated",
            true },
        { "cut inside the CMAP", Cut(image, 51),
            "this ILBM is truncated: its CMAP chunk at byte 40 runs past the end of the file, at "
            "byte 51",
            true },
        { "a FORM of nothing", IlbmBuilder().Bytes(),
            "this ILBM ends at byte 12 without a BODY; it holds no image", true },
        { "an empty CMAP and no BODY",
            IlbmBuilder().Header(MakeIlbmHeader(0, 0, 0)).Chunk(kCmapId, {}).Bytes(),
            "this ILBM ends at byte 48 without a BODY; it holds no image", true },
        { "BODY before BMHD", IlbmBuilder().Body(body).Bytes(),
            "this ILBM is damaged: its BODY chunk at byte 12 comes before any BMHD", true },
        { "compression 2",
            IlbmBuilder().Header(MakeIlbmHeader(16, 1, 1, 2)).ColorMap(kTwoColors).Body(body).Bytes(),
            "this ILBM's BMHD gives compression 2, which Tarnwick does not read (0 none, 1 ByteRun1)",
            true },
        { "a BMHD of more than 4 GiB of pixels",
            IlbmBuilder().Header(huge).ColorMap(kTwoColors).Body(body).Bytes(),
            "this ILBM's BMHD of 40000 x 30000 pixels is refused: a Be bitmap holds at most 4 GiB "
            "of pixels",
            false },
        { "a second BMHD",
            IlbmBuilder()
                .Header(MakeIlbmHeader(16, 1, 1))
                .Header(MakeIlbmHeader(16, 1, 1))
                .Body(body)
                .Bytes(),
            "this ILBM is damaged: its BMHD chunk at byte 40 is its second BMHD", false },
        { "a short BMHD",
            IlbmBuilder().Chunk(kBmhdId, std::vector<uint8>(10)).Body(body).Bytes(),
            "this ILBM is damaged: its BMHD chunk at byte 12 holds 10 bytes, not the 20 of a BMHD",
            true },
        { "a negative size",
            IlbmBuilder()
                .Header(MakeIlbmHeader(16, 1, 1))
                .Raw(Bytes(std::string("NAME\xFF\xFF\xFF\xF0", 8)))
                .Bytes(),
            "this ILBM is damaged: its NAME chunk at byte 40 gives the size -16", true },
        { "a CMAP of 257 colours",
            IlbmBuilder()
                .Header(MakeIlbmHeader(16, 1, 1))
                .Chunk(kCmapId, std::vector<uint8>(771, 0x11))
                .Body(body)
                .Bytes(),
            "this ILBM is damaged: its CMAP chunk at byte 40 holds 771 bytes, more than the 256 "
            "colours of a CMAP",
            false },
        { "a chunk id that is not text",
            IlbmBuilder()
                .Header(MakeIlbmHeader(16, 1, 1))
                .Raw(Bytes(std::string("\x01\x02\x03\x04\0\0\0\x10", 8)))
                .Bytes(),
            "this ILBM is truncated: its 0x01020304 chunk at byte 40 runs past the end of the file, "
            "at byte 48",
            true },
    };
    ScratchDirectory directory;
    const std::string file = directory.File("in.iff");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteWholeFile(file, AsString(test.bytes));
        for (const std::vector<std::string>& arguments :
            { std::vector<std::string> { "identify", file },
                std::vector<std::string> { "convert", file, directory.File("out.png") } }) {
            const ProcessResult result = Tarnwick(arguments);
            EXPECT_EQ(result.exitCode, 1);
            // The whole of standard error is compared, so a second line would fail the test as
            // well.
            EXPECT_EQ(result.standardError, "tarnwick: " + file + ": " + test.message + "\n");
        }
        // From a pipe, of which only what the probe needs is kept.
        const ProcessResult piped = TarnwickShell("cat \"$1\" | \"$0\" identify -", { file });
        EXPECT_EQ(piped.exitCode, 1);
        EXPECT_EQ(piped.standardError, "tarnwick: -: " + test.message + "\n");
        // After both commands and the pipe the input is still the one file there: no out.png and
        // no temporary file.
        EXPECT_TRUE(directory.Entries() == std::vector<std::string> { "in.iff" });
        // ilbmtoppm runs for every case, but its answer counts only where the case says it refuses
        // the file too and where it is installed. Its wording is not compared, just that it fails.
        if (const int status = IlbmtoppmStatus(test.bytes); test.ilbmtoppmRefuses && status != -1) {
            EXPECT_NE(status, 0) << "ilbmtoppm reads it";
        }
    }
}

// The 32-bit pixels of a Be bitmap stream's rows, as red, green, blue.
std::vector<uint8> BitmapColors(const std::string& bitmap)
{
    // A pixel is stored as blue, green, red and a fourth byte that is left out here, so FE 02 00
    // xx becomes 00 02 FE. Rows of 32-bit pixels have no padding, which lets the loop run from the
    // header to the end without knowing the width.
    std::vector<uint8> colors;
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= bitmap.size(); offset += 4)
        colors.insert(colors.end(), { uint8(bitmap[offset + 2]), uint8(bitmap[offset + 1]),
                                        uint8(bitmap[offset]) });
    return colors;
}

// Follows one palette through identify, PNG and Be bitmap and expects the same 40 colours, in the
// same order, from both conversions. With netpbm installed, both the palette file and the expected
// order come from its programs; without it, from the list built here.
TEST(CliNaming, PaletteFilesBecomeARowOfTheirColors)
{
    // The largest red is 39 * 6 + 1 = 235, the smallest green 255 - 39 = 216 and the largest blue
    // 39 * 3 = 117, so nothing wraps and the 40 colours are all different. A lost, repeated or
    // moved entry shows.
    std::vector<ColorRegister> colors;
    for (int index = 0; index < 40; ++index)
        colors.push_back({ uint8(index * 6 + 1), uint8(255 - index), uint8(index * 3) });
    // No width, height or planes and no BODY: the colours in the CMAP are what make this file an
    // image. The same header with an empty CMAP is refused in the test above.
    BitmapHeader header = MakeIlbmHeader(0, 0, 0);
    // Square pixels in place of the 10:11 that MakeIlbmHeader gives.
    header.xAspect = header.yAspect = 10;
    std::vector<uint8> palette = IlbmBuilder().Header(header).ColorMap(colors).Bytes();
    // netpbm's own palette file, where it is installed.
    const std::string toIlbm = FindProgram("ppmtoilbm");
    if (!toIlbm.empty()) {
        std::string ppm = "P6\n40 1\n255\n";
        for (const ColorRegister& entry : colors)
            ppm += { char(entry.red), char(entry.green), char(entry.blue) };
        const ProcessResult written = RunProcess({ toIlbm, "-quiet", "-cmaponly", "-maxplanes", "8" }, ppm);
        ASSERT_EQ(written.exitCode, 0) << written.standardError;
        // Replaces the file built above, so the rest of the test reads a palette that another
        // program wrote.
        palette.assign(written.standardOutput.begin(), written.standardOutput.end());
    }
    ScratchDirectory directory;
    const std::string file = directory.File("colors.iff");
    WriteWholeFile(file, AsString(palette));

    const ProcessResult identified = Tarnwick({ "identify", "-v", file });
    EXPECT_EQ(identified.exitCode, 0) << identified.standardError;
    // Compared only up to the planes line, because the details after it may differ between
    // netpbm's file and the one built here. If that line is missing, find gives npos, the whole
    // output is compared and the test fails.
    EXPECT_EQ(identified.standardOutput.substr(0, identified.standardOutput.find("  planes")),
        file + ": Amiga IFF ILBM colour map, 40 entries (image/x-iff-ilbm)\n"
               "  size: 40 x 1 pixels\n");

    // The colours in netpbm's order, which need not be ours.
    std::vector<uint8> wanted;
    // Both programs are needed: ilbmtoppm reads the palette, and ppmtoppm passes the picture on in
    // the raw form whose samples can be cut out as bytes.
    if (const std::string fromIlbm = FindProgram("ilbmtoppm"), toRaw = FindProgram("ppmtoppm");
        !fromIlbm.empty() && !toRaw.empty()) {
        const ProcessResult plain = RunProcess({ fromIlbm, "-quiet" }, AsString(palette));
        ASSERT_EQ(plain.exitCode, 0) << plain.standardError;
        const ProcessResult ppm = RunProcess({ toRaw }, plain.standardOutput);
        ASSERT_EQ(ppm.exitCode, 0);
        // The header is 3 + 5 + 4 = 12 bytes. It is checked exactly because the next line skips
        // that many, and with another header the samples would start elsewhere.
        ASSERT_EQ(ppm.standardOutput.substr(0, 12), "P6\n40 1\n255\n");
        wanted.assign(ppm.standardOutput.begin() + 12, ppm.standardOutput.end());
    } else {
        for (const ColorRegister& entry : colors)
            wanted.insert(wanted.end(), { entry.red, entry.green, entry.blue });
    }
    // 40 colours of three bytes are 120. A short list from netpbm stops the test here instead of
    // appearing as a fault of the conversions.
    ASSERT_EQ(wanted.size(), 3 * colors.size());

    const ProcessResult toPng = Tarnwick({ "convert", file, directory.File("colors.png") });
    ASSERT_EQ(toPng.exitCode, 0) << toPng.standardError;
    const DecodedPng png = DecodePngFile(directory.File("colors.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 40u);
    EXPECT_EQ(png.height, 1u);
    // The alpha is taken out for the comparison but has to be 255 in each pixel: a palette file
    // has no transparent entries.
    std::vector<uint8> pngColors;
    for (size_t offset = 0; offset + 4 <= png.rgba.size(); offset += 4) {
        pngColors.insert(pngColors.end(), png.rgba.begin() + ptrdiff_t(offset),
            png.rgba.begin() + ptrdiff_t(offset) + 3);
        EXPECT_EQ(png.rgba[offset + 3], 255);
    }
    EXPECT_EQ(pngColors, wanted);

    const ProcessResult toBitmap = Tarnwick({ "convert", file, directory.File("colors.bits") });
    ASSERT_EQ(toBitmap.exitCode, 0) << toBitmap.standardError;
    EXPECT_EQ(BitmapColors(ReadWholeFile(directory.File("colors.bits"))), wanted);
}

// Images are numbered in the order they stand in the file, going into a nested group where it
// occurs. A LIST of small and a CAT of other and small therefore counts three: small is 1, other
// is 2 and the second small is 3.
TEST(CliNaming, CatsAndListsNameEachImage)
{
    const std::vector<uint8> small = SmallIlbm();
    const std::vector<uint8> other = OtherIlbm();
    // A PROP with no chunks, just its id, size and type. It is neither counted as an image nor
    // listed.
    const std::vector<uint8> prop = MakeIffGroup(kPropId, kIlbmId, {});
    const std::vector<uint8> nested = MakeIffGroup(kCatId, kIlbmId, { other, small });
    const std::string smallName = "Amiga IFF ILBM, 1 plane";
    const std::string otherName = "Amiga IFF ILBM, 2 planes";
    struct Case {
        const char* name;
        std::vector<uint8> bytes;
        std::string lines; // after "FILE: "
    };
    const Case cases[] = {
        { "a CAT of two", MakeIffGroup(kCatId, kIlbmId, { small, other }),
            "IFF CAT of 2 images (image/x-iff-ilbm)\n  image 1: " + smallName + "\n  image 2: "
                + otherName + "\n" },
        { "a CAT of one", MakeIffGroup(kCatId, kIlbmId, { other }),
            "IFF CAT of 1 image (image/x-iff-ilbm)\n  image 1: " + otherName + "\n" },
        // The PROP is passed over; each FORM stands on its own chunks.
        { "a LIST with a PROP", MakeIffGroup(kListId, kIlbmId, { prop, other, small }),
            "IFF LIST of 2 images (image/x-iff-ilbm)\n  image 1: " + otherName + "\n  image 2: "
                + smallName + "\n" },
        { "a CAT inside a LIST", MakeIffGroup(kListId, kIlbmId, { small, nested }),
            "IFF LIST of 3 images (image/x-iff-ilbm)\n  image 1: " + smallName + "\n  image 2: "
                + otherName + "\n  image 3: " + smallName + "\n" },
        // A chunk of odd length takes its pad byte.
        { "a chunk of odd length between",
            MakeIffGroup(kCatId, kIlbmId, { Bytes(std::string("NAME\0\0\0\x01x", 9)), small }),
            "IFF CAT of 1 image (image/x-iff-ilbm)\n  image 1: " + smallName + "\n" },
    };
    ScratchDirectory directory;
    const std::string file = directory.File("group.iff");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteWholeFile(file, AsString(test.bytes));
        const ProcessResult result = Tarnwick({ "identify", file });
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, file + ": " + test.lines);
    }

    // With -v each image's details, under its line.
    WriteWholeFile(file, AsString(MakeIffGroup(kCatId, kIlbmId, { small, other })));
    const ProcessResult verbose = Tarnwick({ "identify", "-v", file });
    EXPECT_EQ(verbose.exitCode, 0) << verbose.standardError;
    // The details are those of a single file, indented by two more spaces so that they stand under
    // their image's line. A size line belongs to the image line last printed before it.
    EXPECT_EQ(verbose.standardOutput,
        file + ": IFF CAT of 2 images (image/x-iff-ilbm)\n"
               "  image 1: " + smallName + "\n"
               "    size: 16 x 1 pixels\n"
               "    planes: 1\n"
               "    mask: none\n"
               "    compression: ByteRun1\n"
               "    colour map: 2 entries\n"
               "    pixel aspect: 10:11 (width:height)\n"
               "  image 2: " + otherName + "\n"
               "    size: 3 x 2 pixels\n"
               "    planes: 2\n"
               "    mask: none\n"
               "    compression: none\n"
               "    colour map: 4 entries\n"
               "    pixel aspect: 10:11 (width:height)\n");
}

// Two kinds of fault are told apart. One in the group's structure is told of the CAT; one within
// an image is told of that image, with its number and the byte where its FORM starts.
TEST(CliNaming, RefusedCatsAndListsAreToldWhy)
{
    // The sizes behind the messages: an image is 64 bytes, so the CAT of two is 12 + 128 = 140 and
    // its second FORM starts at 76.
    const std::vector<uint8> small = SmallIlbm();
    const std::vector<uint8> cat = MakeIffGroup(kCatId, kIlbmId, { small, small });
    std::vector<uint8> pastTheEnd = cat;
    // Byte 7 is the lowest of the big-endian size. 132 becomes 134 without a carry, and the CAT
    // then claims to end at 142 in a file of 140 bytes.
    pastTheEnd[7] += 2; // the CAT's size
    std::vector<uint8> memberTooLong = cat;
    // Here the CAT's own size stays right. The second FORM's 56 becomes 58, so it ends at 76 + 8 +
    // 58 = 142, past the CAT's end at 140: damage inside the file and not a truncated file.
    memberTooLong[12 + small.size() + 7] += 2; // the second FORM's size
    // Wraps one image in ten CATs, two more than the depth of 8 that is accepted.
    const std::vector<uint8> deep = [&] {
        std::vector<uint8> group = small;
        for (int depth = 0; depth < 10; ++depth)
            group = MakeIffGroup(kCatId, kIlbmId, { group });
        return group;
    }();
    const std::string second = "image 2 of this IFF CAT, the FORM at byte " + std::to_string(12 + small.size());
    // One image more than a group may hold.
    std::vector<uint8> many = MakeIffGroup(kCatId, kIlbmId, {});
    // The loop includes 16384 and so appends 16385 images. They can stand end to end because 64 is
    // even and needs no pad byte.
    for (int image = 0; image <= 16384; ++image)
        many.insert(many.end(), small.begin(), small.end());
    // MakeIffGroup wrote the size of an empty group, so it has to be set again after the
    // appending: 12 + 16385 * 64 - 8 = 1048644. With the old size the images would lie outside the
    // CAT.
    WriteBigEndian32(many.data() + 4, uint32(many.size() - 8));
    struct Case {
        const char* name;
        std::vector<uint8> bytes;
        std::string message;
    };
    // Offsets in the messages count from the start of the file, also for an image inside the
    // group: the second FORM holds just its header and a BMHD and ends at 76 + 40 = 116. In the
    // 8SVX case the literal is split so that the 8 is not taken into the escape \x0C; its size 12
    // covers the type and an empty NAME chunk.
    const Case cases[] = {
        { "no images", MakeIffGroup(kCatId, kIlbmId, {}),
            "this IFF CAT holds no images; Tarnwick reads FORM ILBM images of 1 to 8 or 24 planes" },
        { "an image cut before its BODY",
            MakeIffGroup(kCatId, kIlbmId, { small, IlbmBuilder().Header(MakeIlbmHeader(16, 1, 1)).Bytes() }),
            second + ": this ILBM ends at byte " + std::to_string(12 + small.size() + 40)
                + " without a BODY; it holds no image" },
        { "a FORM of another kind",
            MakeIffGroup(kCatId, kIlbmId,
                { small, Bytes(std::string("FORM\0\0\0\x0C" "8SVXNAME\0\0\0\0", 20)) }),
            second + ": this is an IFF FORM 8SVX file; Tarnwick reads FORM ILBM images of 1 to 8 or "
                     "24 planes" },
        { "a CAT past the end of the file", pastTheEnd,
            "this IFF CAT is truncated: the CAT at byte 0 runs past the end of the file, at byte "
                + std::to_string(cat.size()) },
        { "a FORM past the end of its CAT", memberTooLong,
            "this IFF CAT is damaged: its FORM at byte " + std::to_string(12 + small.size())
                + " runs past the end of the CAT at byte 0" },
        { "groups too deep", deep, "this IFF CAT nests groups more than 8 deep" },
        { "too many images", many,
            "this IFF CAT holds more than 16384 images, more than Tarnwick takes from one file; "
            "split it" },
    };
    ScratchDirectory directory;
    const std::string file = directory.File("group.iff");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteWholeFile(file, AsString(test.bytes));
        for (const std::vector<std::string>& arguments :
            { std::vector<std::string> { "identify", file },
                std::vector<std::string> { "convert", file, directory.File("out.png") },
                std::vector<std::string> { "convert", "-t", directory.File("out"), "--to", "png",
                    file } }) {
            const ProcessResult result = Tarnwick(arguments);
            EXPECT_EQ(result.exitCode, 1);
            // Only the first line is compared, which leaves room for more lines after it. Without
            // a newline, npos + 1 wraps to 0, the text is empty and the check fails.
            EXPECT_EQ(result.standardError.substr(0, result.standardError.find('\n') + 1),
                "tarnwick: " + file + ": " + test.message + "\n");
        }
        // Covers both ways of naming an output, plain and numbered. In particular the good first
        // image must not be written when the group around it is refused.
        for (const char* output : { "out.png", "out/group.png", "out/group-1.png", "out/group-2.png" })
            EXPECT_NE(access(directory.File(output).c_str(), F_OK), 0) << output;
    }
}

// The expected bytes come from converting each image alone, so an image taken out of a group has
// to give exactly the file it would give by itself.
TEST(CliNaming, ACollectionGivesItsFirstImageOrEveryImage)
{
    const std::vector<uint8> small = SmallIlbm();
    const std::vector<uint8> other = OtherIlbm();
    ScratchDirectory directory;
    WriteWholeFile(directory.File("small.iff"), AsString(small));
    WriteWholeFile(directory.File("other.iff"), AsString(other));
    // other is image 1 and small, inside the nested CAT, is image 2. The PROP in front must not
    // move the numbers.
    WriteWholeFile(directory.File("group.iff"),
        AsString(MakeIffGroup(kListId, kIlbmId,
            { MakeIffGroup(kPropId, kIlbmId, {}), other, MakeIffGroup(kCatId, kIlbmId, { small }) })));
    for (const char* format : { "png", "bits" }) {
        SCOPED_TRACE(format);
        const std::string extension = std::string(".") + format;
        for (const char* alone : { "small", "other" }) {
            ASSERT_EQ(Tarnwick({ "convert", directory.File(std::string(alone) + ".iff"),
                                 directory.File(std::string(alone) + extension) })
                          .exitCode,
                0);
        }
        const std::string wantFirst = ReadWholeFile(directory.File("other" + extension));
        const std::string wantSecond = ReadWholeFile(directory.File("small" + extension));

        const std::string single = directory.File("single" + extension);
        // With a single output path the first image is converted and the others are left out
        // without an error.
        const ProcessResult first = Tarnwick({ "convert", directory.File("group.iff"), single });
        ASSERT_EQ(first.exitCode, 0) << first.standardError;
        EXPECT_EQ(ReadWholeFile(single), wantFirst);
        // Standard input keeps the whole group, as its size gives it.
        const ProcessResult piped = Tarnwick({ "convert", "--to", format, "-", single },
            ReadWholeFile(directory.File("group.iff")));
        ASSERT_EQ(piped.exitCode, 0) << piped.standardError;
        EXPECT_EQ(ReadWholeFile(single), wantFirst);

        const std::string folder = directory.File(std::string("every-") + format);
        const ProcessResult every = Tarnwick({ "convert", "-t", folder, "--to", format,
            directory.File("group.iff"), directory.File("small.iff") });
        ASSERT_EQ(every.exitCode, 0) << every.standardError;
        // The summary counts input files and not images: two files went in and three outputs came
        // out.
        EXPECT_EQ(every.standardOutput, "converted 2, failed 0\n");
        // A group's outputs are numbered from 1 after the file's name, while a file of one plain
        // image keeps its name without a number. So group gives group-1 and group-2 and no plain
        // group.
        EXPECT_EQ(ReadWholeFile(folder + "/group-1" + extension), wantFirst);
        EXPECT_EQ(ReadWholeFile(folder + "/group-2" + extension), wantSecond);
        EXPECT_EQ(ReadWholeFile(folder + "/small" + extension), wantSecond);
        EXPECT_NE(access((folder + "/group" + extension).c_str(), F_OK), 0);
    }

    // An image that fails to convert fails its file, as in a batch: the
    // other images and the other files are written.
    std::vector<uint8> cutBody = small;
    // Takes away the two bytes of packed pixels, while the BODY's header still claims them. The
    // length stays even, so no pad byte is needed inside the group.
    cutBody.resize(cutBody.size() - 2);
    cutBody[7] -= 2; // the FORM's size: the FORM is whole, its BODY short
    // Since the FORM's size agrees with its bytes, the group itself reads as sound. The fault
    // appears when the second image is decoded, after the first could already be converted.
    WriteWholeFile(directory.File("damaged.iff"), AsString(MakeIffGroup(kCatId, kIlbmId, { other, cutBody })));
    const std::string folder = directory.File("damaged-out");
    const ProcessResult failed = Tarnwick({ "convert", "-t", folder, "--to", "png",
        directory.File("damaged.iff"), directory.File("other.iff") });
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.standardError,
        "tarnwick: " + directory.File("damaged.iff")
            + ": image 2 of 2: cannot decode: the ILBM data is damaged, truncated or of a kind "
              "that Tarnwick does not read\n");
    // damaged.iff counts as failed though one of its images was written, and other.iff still
    // counts as converted.
    EXPECT_EQ(failed.standardOutput, "converted 1, failed 1\n");
    ASSERT_EQ(Tarnwick({ "convert", directory.File("other.iff"), directory.File("other.png") })
                  .exitCode,
        0);
    const std::string otherPng = ReadWholeFile(directory.File("other.png"));
    EXPECT_EQ(ReadWholeFile(folder + "/damaged-1.png"), otherPng);
    // The failed image leaves no file under its number.
    EXPECT_NE(access((folder + "/damaged-2.png").c_str(), F_OK), 0);
    EXPECT_EQ(ReadWholeFile(folder + "/other.png"), otherPng);
    // The first failure is named, and the images after it still convert.
    WriteWholeFile(directory.File("first.iff"),
        AsString(MakeIffGroup(kCatId, kIlbmId, { cutBody, other, cutBody })));
    // Images 1 and 3 are both damaged, yet standard error holds one line, for image 1.
    const ProcessResult first = Tarnwick({ "convert", "-t", folder, "--to", "png",
        directory.File("first.iff") });
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.standardError,
        "tarnwick: " + directory.File("first.iff")
            + ": image 1 of 3: cannot decode: the ILBM data is damaged, truncated or of a kind "
              "that Tarnwick does not read\n");
    // The output keeps the number of its place in the file, 2, although no image before it was
    // written.
    EXPECT_EQ(ReadWholeFile(folder + "/first-2.png"), otherPng);
    EXPECT_NE(access((folder + "/first-1.png").c_str(), F_OK), 0);
    EXPECT_NE(access((folder + "/first-3.png").c_str(), F_OK), 0);
}

} // namespace
