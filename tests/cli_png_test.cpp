// The host with PNG files, batches and limits, end to end: what a user types
// and what comes back.

#include "formats/be_bitmap.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// RGBA composited over `background`, as opaque RGBA.
std::vector<uint8> Composited(const std::vector<uint8>& rgba, const uint8 (&background)[3])
{
    // The result starts as zeros and is filled pixel by pixel, four bytes at a time; rgba must
    // therefore hold a whole number of pixels.
    std::vector<uint8> result(rgba.size());
    for (size_t pixel = 0; pixel < rgba.size() / 4; ++pixel) {
        const uint32 alpha = rgba[pixel * 4 + 3];
        for (size_t channel = 0; channel < 3; ++channel) {
            // Adding 127 before the division rounds to the nearest value. Channel 1 at alpha 128
            // over 0 gives (128 + 0 + 127) / 255 = 1, where plain division would give 0. Alpha 255
            // returns the channel and alpha 0 the background unchanged. The largest sum is 255 *
            // 255 + 127 = 65152, so uint32 has ample room.
            result[pixel * 4 + channel] = uint8((rgba[pixel * 4 + channel] * alpha
                                                    + background[channel] * (255 - alpha) + 127)
                / 255);
        }
        result[pixel * 4 + 3] = 255;
    }
    return result;
}

// A small RGB PNG, width x height, of varied colours.
std::string SmallRgbPng(uint32 width, uint32 height)
{
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    // Three samples a pixel. 41 is odd, so the values run through all 256 before they repeat: 0,
    // 41, 82 make the first pixel, and the eighth sample is 287 & 0xFF = 31.
    for (uint32 index = 0; index < width * height * 3; ++index)
        picture.samples.push_back(uint16((index * 41) & 0xFF));
    return AsString(MakePng(picture));
}

// Each picture makes two conversions, PNG to the middle format and back. The final PNG is compared
// with pixels worked out here, so a loss on either leg shows.
TEST(CliPng, EveryColourTypeSurvivesTheTripThroughABeBitmapAndAnIlbm)
{
    // Must be the same colour as the --background given below, since Composited uses it to predict
    // what the host makes of transparent pixels.
    const uint8 white[3] = { 255, 255, 255 };
    for (const PngColorTypeCase& testCase : kPngColorTypeCases) {
        for (const char* middle : { "image.bits", "image.iff" }) {
            SCOPED_TRACE(testing::Message() << testCase.name << " through " << middle);
            ScratchDirectory directory;
            // Filled by MakeVariedPng with the picture's RGBA, its alpha still in place. The
            // compositing is applied to it only at the comparison.
            std::vector<uint8> want;
            WriteWholeFile(directory.File("in.png"),
                AsString(MakePng(MakeVariedPng(testCase, want))));
            ProcessResult in = Tarnwick({ "convert", directory.File("in.png"),
                directory.File(middle), "--background", "#FFFFFF" });
            // Stops the test and not merely this case: the next conversion would have no file to
            // read.
            ASSERT_EQ(in.exitCode, 0) << in.standardError;
            ProcessResult out
                = Tarnwick({ "convert", directory.File(middle), directory.File("out.png") });
            ASSERT_EQ(out.exitCode, 0) << out.standardError;
            const DecodedPng decoded = DecodePngFile(directory.File("out.png"));
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, 9u);
            EXPECT_EQ(decoded.height, 10u);
            // Exact equality, with no tolerance for rounding. The host must round its compositing
            // to the same values as Composited, and a difference of 1 in one channel fails.
            EXPECT_EQ(decoded.rgba, Composited(want, white));
        }
    }
}

TEST(CliPng, Cmap8AndGray1KeepTheColoursTheyCanHold)
{
    // Every pixel a colour that both modes hold: black, white, and for
    // cmap8 the cube's corners and middle greys, which the system colour
    // map has.
    struct Case {
        const char* colors;
        std::vector<uint8> rgb;
        const char* planes;
    };
    // The number of colours is the length of rgb divided by 3: two for gray1 and six for cmap8. A
    // colour that the mode cannot hold exactly would break the comparison at the end.
    const Case cases[] = {
        { "gray1", { 0, 0, 0, 255, 255, 255 }, "planes: 1\n" },
        { "cmap8", { 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0 },
            "planes: 8\n" },
    };
    for (const Case& testCase : cases) {
        // Dithering spreads the error between a wanted colour and the nearest one available. These
        // colours are held exactly, so there is no error to spread and both runs must give the
        // same pixels.
        for (bool dither : { false, true }) {
            SCOPED_TRACE(testing::Message() << testCase.colors << (dither ? " dithered" : ""));
            PngPicture picture;
            picture.width = 13;
            picture.height = 4;
            picture.colorType = PNG_COLOR_TYPE_RGB;
            const size_t colours = testCase.rgb.size() / 3;
            std::vector<uint8> want;
            for (uint32 pixel = 0; pixel < picture.width * picture.height; ++pixel) {
                // Scatters the colours without randomness. With six colours, pixel 13, the first
                // of the second row, gets (91 + 2) % 6 = 3, which is green. The pixel / 5 term
                // breaks up the plain cycle that the multiplication alone would give.
                const size_t colour = (pixel * 7 + pixel / 5) % colours;
                for (size_t channel = 0; channel < 3; ++channel)
                    picture.samples.push_back(testCase.rgb[colour * 3 + channel]);
                // The expected RGBA grows in step with the samples: the same three channels, then
                // an opaque alpha.
                want.insert(want.end(), testCase.rgb.begin() + ptrdiff_t(colour * 3),
                    testCase.rgb.begin() + ptrdiff_t(colour * 3 + 3));
                want.push_back(255);
            }
            ScratchDirectory directory;
            WriteWholeFile(directory.File("in.png"), AsString(MakePng(picture)));
            std::vector<std::string> arguments = { "convert", directory.File("in.png"),
                directory.File("mid.iff"), "--colors", testCase.colors };
            if (dither)
                arguments.push_back("--dither");
            ProcessResult in = Tarnwick(arguments);
            ASSERT_EQ(in.exitCode, 0) << in.standardError;
            ProcessResult identified = Tarnwick({ "identify", "-v", directory.File("mid.iff") });
            // Proves that --colors took effect. An ILBM of 24 planes would hold these colours just
            // as well and pass the pixel comparison below.
            EXPECT_NE(identified.standardOutput.find(testCase.planes), std::string::npos)
                << identified.standardOutput;
            ProcessResult out
                = Tarnwick({ "convert", directory.File("mid.iff"), directory.File("out.png") });
            ASSERT_EQ(out.exitCode, 0) << out.standardError;
            EXPECT_EQ(DecodePngFile(directory.File("out.png")).rgba, want);
        }
    }
}

TEST(CliPng, IdentifyVerboseGivesSizeAndKind)
{
    ScratchDirectory directory;
    // The text expected for a.png depends on entry 9 of the shared table, so a change in the order
    // of that table shows up here.
    std::vector<uint8> want;
    // "grey alpha 16 interlaced"
    WriteWholeFile(directory.File("a.png"),
        AsString(MakePng(MakeVariedPng(kPngColorTypeCases[9], want))));
    // 33 pixels of one byte are padded to a row of 36, a multiple of 4, and 7 rows make 252 bytes.
    // The size reported must come from the bounds and not from the row length.
    WriteWholeFile(directory.File("b.bits"),
        AsString(MakeBitmapStream(MakeBitmapHeader(33, 7, B_CMAP8, 36), std::vector<uint8>(252))));
    ProcessResult result
        = Tarnwick({ "identify", "-v", directory.File("a.png"), directory.File("b.bits") });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput,
        directory.File("a.png") + ": PNG image (image/png)\n"
        "  size: 9 x 10 pixels\n"
        "  colour type: grey with alpha, 16 bits a sample, interlaced\n"
        + directory.File("b.bits") + ": Be bitmap (image/x-be-bitmap)\n"
        "  size: 33 x 7 pixels\n"
        "  colour space: B_CMAP8 (8 bits a pixel, system colour map)\n");

    // Without -v the same file gives just the first line, with none of the indented facts.
    ProcessResult plain = Tarnwick({ "identify", directory.File("a.png") });
    EXPECT_EQ(plain.standardOutput, directory.File("a.png") + ": PNG image (image/png)\n");
}

// Sizes print in full: a float's six significant digits would misstate a
// wide image, and infinite bounds pass the header's validity rule.
TEST(CliPng, IdentifyVerbosePrintsWholeSizes)
{
    ScratchDirectory directory;
    const float infinity = std::numeric_limits<float>::infinity();
    // BRect edges are inclusive, so a right edge of 12345677 means 12345678 pixels. A float holds
    // whole numbers exactly up to 2^24 = 16777216, so the width is exact; six digits would print
    // it as 1.23457e+07.
    WriteWholeFile(directory.File("wide.bits"),
        AsString(MakeBitmapStream({ B_TRANSLATOR_BITMAP, BRect(0, 0, 12345677, 0), 4, B_GRAY1, 4 },
            std::vector<uint8>(4))));
    // The fields still agree with one another: the height is 0.5 + 1 = 1.5, and 4 bytes a row
    // times 1.5 is the 6 bytes of data. The width is infinity less minus infinity, which has no
    // number to print.
    WriteWholeFile(directory.File("endless.bits"),
        AsString(MakeBitmapStream(
            { B_TRANSLATOR_BITMAP, BRect(-infinity, 0, infinity, 0.5f), 4, B_GRAY1, 6 },
            std::vector<uint8>(6))));
    ProcessResult result = Tarnwick(
        { "identify", "-v", directory.File("wide.bits"), directory.File("endless.bits") });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("  size: 12345678 x 1 pixels\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("  size: not finite x 1.5 pixels\n"), std::string::npos)
        << result.standardOutput;
}

// An interlaced PNG is held whole while it is read; one whose header
// announces 16384 x 16384 pixels over a few bytes of data is refused before
// a gigabyte is set aside for it.
TEST(CliPng, InterlacedPngWithTooLittleDataIsRefusedBeforeAllocating)
{
    PngPicture picture;
    picture.width = 4;
    picture.height = 4;
    picture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    picture.interlaced = true;
    picture.samples.assign(4 * 4 * 4, 0x80);
    std::vector<uint8> bytes = MakePng(picture);
    // IHDR: length at 8, type at 12, width at 16, height at 20, CRC at 29.
    ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    for (size_t offset : { size_t(16), size_t(20) }) {
        bytes[offset] = 0x00;
        bytes[offset + 1] = 0x00;
        bytes[offset + 2] = 0x40;
        bytes[offset + 3] = 0x00;
    }
    const uLong crc = crc32(0, bytes.data() + 12, 17);
    for (size_t index = 0; index < 4; ++index)
        bytes[29 + index] = uint8(crc >> (24 - 8 * index));

    ScratchDirectory directory;
    const std::string input = directory.File("bomb.png");
    WriteWholeFile(input, AsString(bytes));
    ProcessResult result = Tarnwick({ "convert", input, directory.File("bomb.iff") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("the image data is far too short for a 16384 x 16384 image"),
        std::string::npos)
        << result.standardError;
    EXPECT_EQ(directory.Entries(), std::vector<std::string> { "bomb.png" });
}

// The most a hostile PNG may make the host hold; the host itself takes a
// few MiB. AddressSanitizer writes the shadow of every block when it is
// allocated, an eighth of the block: 64 MiB more for an image of 512 MiB
// held whole, though none of its pages were touched. ThreadSanitizer's
// shadow of a block is larger than the block and written as it is
// allocated, so under it the bound says nothing of the host and is not
// checked; the refusals still are.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresResidentMemory = false;
constexpr long kHostileResidentLimitKiB = 0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresResidentMemory = true;
constexpr long kHostileResidentLimitKiB = (64 + 64 + 32) * 1024;
#else
constexpr bool kMeasuresResidentMemory = true;
constexpr long kHostileResidentLimitKiB = 64 * 1024;
#endif

// PNG bytes chunk by chunk, each with its length and CRC.
class PngChunks {
public:
    PngChunks() : fBytes("\x89PNG\r\n\x1A\n", 8) { }

    PngChunks& Header(uint32 width, uint32 height, uint8 bitDepth, uint8 colorType,
        bool interlaced = false)
    {
        std::string data;
        AppendBigEndian(data, width);
        AppendBigEndian(data, height);
        data += { char(bitDepth), char(colorType), 0, 0, char(interlaced ? 1 : 0) };
        return Chunk("IHDR", data);
    }
    PngChunks& Chunk(const char (&type)[5], const std::string& data)
    {
        return Chunk(type, uint32(data.size()), data).Crc(type, data);
    }
    // A chunk header announcing `length` bytes, and `data`, without a CRC:
    // the file may end inside the chunk.
    PngChunks& Chunk(const char (&type)[5], uint32 length, const std::string& data)
    {
        AppendBigEndian(fBytes, length);
        fBytes.append(type, 4);
        fBytes += data;
        return *this;
    }
    std::string Bytes() const { return fBytes; }

private:
    static void AppendBigEndian(std::string& bytes, uint32 value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char(uint8(value >> shift));
    }
    PngChunks& Crc(const char (&type)[5], const std::string& data)
    {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
        AppendBigEndian(fBytes, uint32(crc));
        return *this;
    }

    std::string fBytes;
};

// Bytes that no pattern explains, the same on every run.
std::string NoiseBytes(size_t count, uint32 seed)
{
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        byte = char(uint8(seed >> 24));
    }
    return bytes;
}

// A 16384 x 16384 RGBA PNG whose one IDAT holds 64 bytes, the first of a
// valid zlib stream, once with its honest length and once announcing
// 0x7FFFFFF0 bytes that the file does not hold. However the PNG is read,
// both are refused alike, for the data present, before memory is held for
// the image.
TEST(CliPng, AnIdatLongerThanTheFileIsRefusedAsItsHonestTwin)
{
    // 78 01: zlib with a 32 KiB window; 00: a stored block, not the last;
    // FFFF 0000: its length and that length's complement; then its first
    // bytes, the first row's filter type and samples.
    const std::string data = std::string("\x78\x01\x00\xFF\xFF\x00\x00\x00", 8)
        + std::string(56, '\x40');
    ASSERT_EQ(data.size(), 64u);
    PngChunks start;
    start.Header(16384, 16384, 8, PNG_COLOR_TYPE_RGB_ALPHA);
    const std::string claimed = PngChunks(start).Chunk("IDAT", 0x7FFFFFF0, data).Bytes();
    const std::string honest
        = PngChunks(start).Chunk("IDAT", data).Chunk("IEND", std::string()).Bytes();
    const std::string wantReason = "libpng cannot read this PNG (the image data is far too short "
                                   "for a 16384 x 16384 image); export it again\n";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* extension;
    };
    const Case cases[] = {
        { "ILBM, rgb", { "--colors", "rgb" }, ".iff" },
        { "ILBM, cmap8", { "--colors", "cmap8" }, ".iff" },
        { "ILBM, palette", { "--colors", "palette" }, ".iff" },
        { "ILBM, ham6", { "--colors", "ham6" }, ".iff" },
        { "Be bitmap", {}, ".bits" },
    };
    for (const Case& test : cases) {
        for (const auto& [name, bytes] : { std::pair { "claimed", claimed }, { "honest", honest } }) {
            SCOPED_TRACE(std::string(test.name) + ", " + name + " length");
            ScratchDirectory directory;
            const std::string input = directory.File("in.png");
            WriteWholeFile(input, bytes);
            std::vector<std::string> arguments = { "convert", input,
                directory.File(std::string("out") + test.extension) };
            arguments.insert(arguments.end(), test.options.begin(), test.options.end());
            const ProcessResult result = Tarnwick(arguments);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardError, "tarnwick: " + input + ": " + wantReason);
            if (kMeasuresResidentMemory) {
                EXPECT_LT(result.peakResidentKiB, kHostileResidentLimitKiB);
            }
            EXPECT_EQ(directory.Entries(), std::vector<std::string> { "in.png" });
        }
    }
}

// PNGs that would make libpng hold far more than they are: a text chunk
// announcing 2 GiB in a 48-byte file, and interlaced images of 8192 x 8192
// RGBA at 16 bits (512 MiB held at their own depth) over 600 KB of data
// that is not a zlib stream, or is one for its first 200 KB only. Each
// takes a few MiB, read whole or row by row, from a file or a pipe.
TEST(CliPng, HostilePngsTakeLittleMemory)
{
    const std::string textBomb = PngChunks()
                                     .Header(5, 4, 8, PNG_COLOR_TYPE_RGB)
                                     .Chunk("tEXt", 0x7FFFFFFF, "Comment")
                                     .Bytes();
    ASSERT_EQ(textBomb.size(), 48u);
    PngChunks interlaced;
    interlaced.Header(8192, 8192, 16, PNG_COLOR_TYPE_RGB_ALPHA, true);
    const std::string junk
        = PngChunks(interlaced).Chunk("IDAT", NoiseBytes(600000, 1)).Chunk("IEND", "").Bytes();
    // Stored deflate blocks of whole rows of the first pass (1024 pixels of
    // 8 bytes after the filter type 0), then noise where the next block
    // header should be.
    std::string stream("\x78\x01", 2);
    const size_t passRowBytes = 1 + 1024 * 8;
    for (int block = 0; block < 24; ++block) {
        stream += { '\x00', char(passRowBytes & 0xFF), char(passRowBytes >> 8),
            char(~passRowBytes & 0xFF), char((~passRowBytes >> 8) & 0xFF) };
        stream += '\0' + NoiseBytes(passRowBytes - 1, uint32(block + 2));
    }
    stream += NoiseBytes(600000 - stream.size(), 99);
    const std::string junkAfterRows
        = PngChunks(interlaced).Chunk("IDAT", stream).Chunk("IEND", "").Bytes();

    struct Case {
        const char* name;
        const std::string& bytes;
        std::string command; // $1 is the file
        int wantExit;
        std::string wantError; // the start of what follows "tarnwick: NAME: "; empty: none
    };
    const std::string endsEarly
        = "libpng cannot read this PNG (the file ends before the image does); export it again\n";
    const std::string badStream = "libpng cannot read this PNG (IDAT: ";
    const Case cases[] = {
        { "text bomb, identify", textBomb, "exec \"$0\" identify \"$1\"", 1, endsEarly },
        { "text bomb, identify from a pipe", textBomb, "exec \"$0\" identify - < \"$1\"", 1,
            endsEarly },
        { "text bomb, convert", textBomb, "exec \"$0\" convert \"$1\" \"$1.iff\"", 1, endsEarly },
        { "text bomb, convert from a pipe", textBomb,
            "cat \"$1\" | \"$0\" convert - \"$1.bits\"", 1, endsEarly },
        { "text bomb, convert for ham6", textBomb,
            "exec \"$0\" convert \"$1\" \"$1.iff\" --colors ham6", 1, endsEarly },
        { "junk, identify", junk, "exec \"$0\" identify \"$1\"", 0, "" },
        { "junk, convert", junk, "exec \"$0\" convert \"$1\" \"$1.iff\"", 1,
            "libpng cannot read this PNG (IDAT: incorrect header check); export it again\n" },
        { "junk, convert to a Be bitmap", junk, "exec \"$0\" convert \"$1\" \"$1.bits\"", 1,
            badStream },
        { "junk, convert for ham6", junk, "exec \"$0\" convert \"$1\" \"$1.iff\" --colors ham6",
            1, badStream },
        { "junk after rows, convert", junkAfterRows, "exec \"$0\" convert \"$1\" \"$1.iff\"", 1,
            badStream },
        { "junk after rows, convert for ham6", junkAfterRows,
            "exec \"$0\" convert \"$1\" \"$1.iff\" --colors ham6", 1, badStream },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        const std::string input = directory.File("in.png");
        WriteWholeFile(input, test.bytes);
        const ProcessResult result = TarnwickShell(test.command, { input });
        EXPECT_EQ(result.exitCode, test.wantExit);
        if (test.wantError.empty()) {
            EXPECT_EQ(result.standardError, "");
        } else {
            const std::string name = test.command.find(" - ") != std::string::npos ? "-" : input;
            EXPECT_EQ(result.standardError.rfind("tarnwick: " + name + ": " + test.wantError, 0),
                0u)
                << result.standardError;
        }
        if (kMeasuresResidentMemory) {
            EXPECT_LT(result.peakResidentKiB, kHostileResidentLimitKiB);
        }
        EXPECT_EQ(directory.Entries(), std::vector<std::string> { "in.png" });
    }
}

// On one job each file after the first is prepared (opened and probed) on
// the thread that names the outputs, while the one before converts; the
// failures and outputs must be the same as on one worker a file.
TEST(CliPng, BatchWithOneBadFileConvertsTheOthers)
{
    for (const char* jobs : { "5", "1" }) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        ScratchDirectory directory;
        const std::vector<std::string> inputs = { directory.File("first.png"), directory.File("bad.png"),
            directory.File("second.png"), directory.File("missing.png"), directory.File("folder") };
        WriteWholeFile(inputs[0], SmallRgbPng(4, 3));
        WriteWholeFile(inputs[1], "not a picture");
        WriteWholeFile(inputs[2], SmallRgbPng(5, 2));
        ASSERT_TRUE(std::filesystem::create_directory(inputs[4]));
        std::vector<std::string> arguments
            = { "convert", "-t", directory.File("out"), "--to", "bits", "--jobs", jobs };
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());

        ProcessResult result = Tarnwick(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "converted 2, failed 3\n");
        // Failures in the order given, one line each; no progress on a pipe.
        EXPECT_EQ(result.standardError,
            "tarnwick: " + inputs[1]
                + ": not an Amiga IFF ILBM image, a Be bitmap stream, "
                  "a PNG, JPEG, GIF, WebP or netpbm image; check the file "
                  "name\n"
                "tarnwick: " + inputs[3] + ": no such file; check the name\n"
                "tarnwick: " + inputs[4] + ": is a directory; name an image file\n");
        const std::vector<std::string> converted = { "first.bits", "second.bits" };
        std::vector<std::string> outputs;
        for (const auto& name :
            { "first.bits", "second.bits", "bad.bits", "missing.bits", "folder.bits" }) {
            if (!ReadWholeFile(directory.File("out/") + name).empty())
                outputs.push_back(name);
        }
        EXPECT_EQ(outputs, converted);
        ProcessResult check = Tarnwick({ "identify", "-v", directory.File("out/second.bits") });
        EXPECT_NE(check.standardOutput.find("size: 5 x 2 pixels"), std::string::npos);
    }
}

TEST(CliPng, BatchShowsProgressOnlyOnATerminal)
{
    ScratchDirectory directory;
    std::vector<std::string> arguments
        = { TARNWICK_HOST_PATH, "convert", "-t", directory.File("out"), "--to", "bits" };
    for (int index = 0; index < 3; ++index) {
        const std::string input = directory.File("in" + std::to_string(index) + ".png");
        WriteWholeFile(input, SmallRgbPng(3, 3));
        arguments.push_back(input);
    }
    ProcessResult terminal = RunProcessOnTerminal(arguments);
    EXPECT_EQ(terminal.exitCode, 0);
    EXPECT_NE(terminal.standardOutput.find("\r\033[Kconverting: 0 of 3 done, 0 failed"),
        std::string::npos)
        << terminal.standardOutput;
    EXPECT_NE(terminal.standardOutput.find("\r\033[Kconverting: 3 of 3 done, 0 failed"),
        std::string::npos);
    // The line is cleared before the summary.
    EXPECT_NE(terminal.standardOutput.find("\r\033[Kconverted 3, failed 0\n"), std::string::npos)
        << terminal.standardOutput;

    ProcessResult pipe = RunProcess(arguments);
    EXPECT_EQ(pipe.exitCode, 0);
    EXPECT_EQ(pipe.standardOutput, "converted 3, failed 0\n");
    EXPECT_EQ(pipe.standardError, "");
}

TEST(CliPng, FailuresSayWhatToDoAndLeaveNoOutput)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments; // IN and OUT are filled in
        std::string input;
        const char* reason; // the line is "tarnwick: IN: " and this
    };
    const std::string png = SmallRgbPng(40, 30);
    std::string truncatedPng = png.substr(0, png.size() - 30);
    std::string damagedPng = png;
    damagedPng[29] ^= 0x01; // the IHDR chunk's CRC
    // A valid header for 100000 x 10000 pixels with 4-byte rows: tiny, but
    // over the default limit of 2^28 pixels.
    const std::string hugeBitmap = AsString(MakeBitmapStream(
        TranslatorBitmap { B_TRANSLATOR_BITMAP, BRect(0, 0, 99999, 9999), 4, B_RGB32, 40000 },
        std::vector<uint8>(40000)));
    const std::string bitmap = AsString(MakeBitmapStream(MakeBitmapHeader(10, 5, B_RGB32, 40),
        std::vector<uint8>(200, 0x7F)));
    const Case cases[] = {
        { "not an image", { "--to", "png" }, "hello",
            "not an Amiga IFF ILBM image, a Be bitmap stream, "
            "a PNG, JPEG, GIF, WebP or netpbm image; check the file name" },
        { "truncated PNG", {}, truncatedPng, "libpng cannot read this PNG (" },
        { "damaged PNG", {}, damagedPng, "libpng cannot read this PNG (IHDR: CRC error); export it again" },
        { "over the default limit", { "--to", "png" }, hugeBitmap,
            "the image is 100000 x 10000 pixels, more than --max-pixels 268435456; raise the "
            "limit to convert it" },
        { "over a given limit", { "--max-pixels", "1199" }, png,
            "the image is 40 x 30 pixels, more than --max-pixels 1199; raise the limit to "
            "convert it" },
        { "already PNG", { "--to", "png" }, png, "is already a PNG; choose another format with --to" },
        // A valid header whose pixel rows are missing.
        { "truncated Be bitmap", { "--to", "ilbm" }, bitmap.substr(0, 40),
            "cannot encode: the Be bitmap is damaged, truncated" },
        { "already a Be bitmap", { "--to", "bits" }, bitmap,
            "is already a Be bitmap; choose another format with --to" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScratchDirectory directory;
        const std::string input = directory.File("in");
        WriteWholeFile(input, testCase.input);
        std::vector<std::string> arguments = { "convert", input, directory.File("out.bits") };
        arguments.insert(arguments.end(), testCase.arguments.begin(), testCase.arguments.end());
        ProcessResult result = Tarnwick(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError.rfind("tarnwick: " + input + ": " + testCase.reason, 0), 0u)
            << result.standardError;
        EXPECT_EQ(result.standardError.find('\n'), result.standardError.size() - 1)
            << result.standardError;
        EXPECT_EQ(directory.Entries(), std::vector<std::string> { "in" });
    }

    // Within the limit it converts.
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.png"), png);
    EXPECT_EQ(Tarnwick({ "convert", directory.File("in.png"), directory.File("out.bits"),
                  "--max-pixels", "1200" })
                  .exitCode,
        0);
}

TEST(CliPng, RefusesToWriteOverItsInput)
{
    ScratchDirectory directory;
    const std::string input = directory.File("picture.bits");
    const std::string bitmap = AsString(
        MakeBitmapStream(MakeBitmapHeader(2, 2, B_RGB32, 8), std::vector<uint8>(16, 0x40)));
    WriteWholeFile(input, bitmap);
    // The same file by another name.
    ProcessResult result
        = Tarnwick({ "convert", input, directory.Path() + "/./picture.bits", "--to", "png" });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
        "tarnwick: " + input + ": the output " + directory.Path()
            + "/./picture.bits is the input file; name another output\n");
    EXPECT_EQ(ReadWholeFile(input), bitmap);
    EXPECT_EQ(directory.Entries(), std::vector<std::string> { "picture.bits" });

    // The same file as standard input, for both kinds of output.
    for (const char* format : { "png", "ilbm" }) {
        SCOPED_TRACE(format);
        const ProcessResult redirected = TarnwickShell(
            "exec \"$0\" convert --to \"$2\" - \"$1\" <\"$1\"", { input, format });
        EXPECT_EQ(redirected.exitCode, 1);
        EXPECT_EQ(redirected.standardError,
            "tarnwick: -: the output " + input + " is the input file; name another output\n");
        EXPECT_EQ(ReadWholeFile(input), bitmap);
        EXPECT_EQ(directory.Entries(), std::vector<std::string> { "picture.bits" });
    }
}

// In a batch, one file's output may be another file's input: x.png would
// become x.bits beside the x.bits that is itself being converted.
TEST(CliPng, BatchNeverWritesOverAnyOfItsInputs)
{
    ScratchDirectory directory;
    const std::string png = directory.File("x.png");
    const std::string bitmapPath = directory.File("x.bits");
    const std::string bitmap = AsString(
        MakeBitmapStream(MakeBitmapHeader(2, 2, B_RGB32, 8), std::vector<uint8>(16, 0x40)));
    WriteWholeFile(png, SmallRgbPng(4, 3));
    WriteWholeFile(bitmapPath, bitmap);

    ProcessResult result
        = Tarnwick({ "convert", "-t", directory.Path(), "--to", "bits", png, bitmapPath });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "converted 0, failed 2\n");
    EXPECT_EQ(result.standardError,
        "tarnwick: " + png + ": the output " + bitmapPath
            + " is one of the input files; choose another folder with -t\n"
              "tarnwick: " + bitmapPath + ": the output " + bitmapPath
            + " is one of the input files; choose another folder with -t\n");
    EXPECT_EQ(ReadWholeFile(bitmapPath), bitmap);
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "x.bits", "x.png" }));
}

TEST(CliPng, AFailedWriteIsReportedAndLeavesNothing)
{
    ScratchDirectory directory;
    const std::string input = directory.File("in.png");
    WriteWholeFile(input, SmallRgbPng(64, 64)); // 16 KiB as a Be bitmap
    const std::string output = directory.File("out.bits");
    // A file size limit of 2 KiB makes the write fail part way, with EFBIG
    // rather than a signal.
    ProcessResult result = TarnwickShell(
        "ulimit -f 2 && trap '' XFSZ && exec \"$0\" convert \"$1\" \"$2\"", { input, output });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
        "tarnwick: " + input + ": cannot write " + output
            + ": File too large; raise the file size limit (ulimit -f) or write elsewhere\n");
    EXPECT_EQ(directory.Entries(), std::vector<std::string> { "in.png" });

    // Standard output on a full device.
    ProcessResult full
        = TarnwickShell("exec \"$0\" convert \"$1\" - --to bits >/dev/full", { input });
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.standardError,
        "tarnwick: " + input
            + ": cannot write standard output: No space left on device; free some space or "
              "write elsewhere\n");
}

// In a batch an output is stored and named after its conversion, on a
// second thread while cores are left over: a store that fails there fails
// that file alone, with its own message, and leaves no file.
TEST(CliPng, ABatchReportsAFailedStoreForItsFileAndConvertsTheRest)
{
    ScratchDirectory directory;
    const std::vector<std::string> inputs
        = { directory.File("small.png"), directory.File("big.png"), directory.File("last.png") };
    WriteWholeFile(inputs[0], SmallRgbPng(4, 3));
    WriteWholeFile(inputs[1], SmallRgbPng(64, 64)); // 16 KiB as a Be bitmap
    WriteWholeFile(inputs[2], SmallRgbPng(5, 2));
    for (const std::string jobs : { "1", "2", "3" }) {
        SCOPED_TRACE("--jobs " + jobs);
        const std::string out = directory.File("out" + jobs);
        ProcessResult result = TarnwickShell("ulimit -f 2 && trap '' XFSZ && exec \"$0\" convert "
                                             "-t \"$1\" --to bits --jobs \"$2\" \"$3\" \"$4\" \"$5\"",
            { out, jobs, inputs[0], inputs[1], inputs[2] });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "converted 2, failed 1\n");
        EXPECT_EQ(result.standardError,
            "tarnwick: " + inputs[1] + ": cannot write " + out
                + "/big.bits: File too large; raise the file size limit (ulimit -f) or write "
                  "elsewhere\n");
        std::vector<std::string> outputs;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            outputs.push_back(entry.path().filename().string());
        std::sort(outputs.begin(), outputs.end());
        EXPECT_EQ(outputs, (std::vector<std::string> { "last.bits", "small.bits" }));
    }
}

// A HAM6, a 1-plane and a 24-plane ILBM with varied pixels.
std::vector<std::pair<std::string, std::string>> VariedIlbms()
{
    // The order of the images matters: IdentifyVerboseShowsTheDescribedFacts finds their paths by
    // position. The widths 30, 21 and 17 are not multiples of 16, so the rows of each plane end in
    // padding that a reader has to skip.
    std::vector<std::pair<std::string, std::string>> images;
    {
        const BitmapHeader header = MakeIlbmHeader(30, 7, 6);
        std::vector<uint32> values(30 * 7);
        // Six-bit values, and since 11 is odd the first 64 pixels use each of them once. In HAM
        // the top two bits choose between taking a colour from the map and changing one channel,
        // so all four choices occur.
        for (size_t index = 0; index < values.size(); ++index)
            values[index] = uint32(index * 11 % 64);
        // The four low bits can name 16 colours, so the map has 16. They are the same colour, and
        // the variety in the picture comes from the values that change a channel.
        const std::vector<ColorRegister> colors(16, ColorRegister { 0x12, 0x34, 0x56 });
        images.emplace_back("ham6", AsString(MakeIlbm(header, colors, values, kCamgHamFlag)));
    }
    {
        const BitmapHeader header = MakeIlbmHeader(21, 3, 1, kCompressionNone);
        std::vector<uint32> values(21 * 3);
        // Every third pixel is set. The width of 21 is a multiple of 3, so the pattern forms
        // columns.
        for (size_t index = 0; index < values.size(); ++index)
            values[index] = uint32(index % 3 == 0);
        const ColorRegister colors[2] = { { 0, 0, 0 }, { 0xFF, 0xC0, 0x10 } };
        images.emplace_back("one plane", AsString(MakeIlbm(header, colors, values)));
    }
    {
        const BitmapHeader header = MakeIlbmHeader(17, 5, 24);
        std::vector<uint32> values(17 * 5);
        for (size_t index = 0; index < values.size(); ++index)
            values[index] = uint32(index * 0x10305 + 0x0A0B0C) & 0xFFFFFF;
        // No colour map: with 24 planes the pixel value is the colour itself.
        images.emplace_back("24 planes", AsString(MakeIlbm(header, {}, values)));
    }
    return images;
}

TEST(CliPng, IlbmDecodesToAPngOfTheSamePixels)
{
    std::vector<std::pair<std::string, std::string>> images = VariedIlbms();
    // Adds the sample file to the made-up images, so that the comparison also covers an ILBM that
    // was not built by the test helpers.
    images.emplace_back("sample", ReadWholeFile(TARNWICK_SAMPLE_PATH));
    for (const auto& [name, ilbm] : images) {
        SCOPED_TRACE(name);
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), ilbm);
        ProcessResult toPng
            = Tarnwick({ "convert", directory.File("in.iff"), directory.File("out.png") });
        ASSERT_EQ(toPng.exitCode, 0) << toPng.standardError;
        ProcessResult toBits
            = Tarnwick({ "convert", directory.File("in.iff"), directory.File("out.bits") });
        ASSERT_EQ(toBits.exitCode, 0) << toBits.standardError;

        // The Be bitmap's blue, green and red are the PNG's red, green and
        // blue, and the PNG is opaque whatever the bitmap's alpha byte.
        const std::string bits = ReadWholeFile(directory.File("out.bits"));
        // Must hold before the subtraction below, which would wrap round to a huge number for a
        // file shorter than the header.
        ASSERT_GE(bits.size(), kBitmapHeaderBytes);
        const DecodedPng png = DecodePngFile(directory.File("out.png"));
        ASSERT_TRUE(png.ok);
        // Equal sizes mean that the bitmap has 4 bytes a pixel and no padding at the row ends,
        // which the single running index in the loop relies on.
        ASSERT_EQ(bits.size() - kBitmapHeaderBytes, png.rgba.size());
        std::vector<uint8> want(png.rgba.size());
        for (size_t pixel = 0; pixel < want.size() / 4; ++pixel) {
            const auto* bgra
                = reinterpret_cast<const uint8*>(bits.data() + kBitmapHeaderBytes + pixel * 4);
            want[pixel * 4] = bgra[2];
            want[pixel * 4 + 1] = bgra[1];
            want[pixel * 4 + 2] = bgra[0];
            want[pixel * 4 + 3] = 255;
        }
        EXPECT_EQ(png.rgba, want);
    }
}

TEST(CliPng, IdentifyVerboseShowsTheDescribedFacts)
{
    ScratchDirectory directory;
    std::vector<std::string> arguments = { "identify", "-v" };
    for (const auto& [name, ilbm] : VariedIlbms()) {
        const std::string path = directory.File(name + ".iff");
        WriteWholeFile(path, ilbm);
        arguments.push_back(path);
    }
    ProcessResult result = Tarnwick(arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput,
        arguments[2] + ": Amiga IFF ILBM, 6 planes HAM (image/x-iff-ilbm)\n"
        "  size: 30 x 7 pixels\n"
        "  planes: 6, HAM\n"
        "  mask: none\n"
        "  compression: ByteRun1\n"
        "  colour map: 16 entries\n"
        "  pixel aspect: 10:11 (width:height)\n"
        "  display mode: 0x00000800 (HAM)\n"
        + arguments[3] + ": Amiga IFF ILBM, 1 plane (image/x-iff-ilbm)\n"
        "  size: 21 x 3 pixels\n"
        "  planes: 1\n"
        "  mask: none\n"
        "  compression: none\n"
        "  colour map: 2 entries\n"
        "  pixel aspect: 10:11 (width:height)\n"
        + arguments[4] + ": Amiga IFF ILBM, 24 planes (image/x-iff-ilbm)\n"
        "  size: 17 x 5 pixels\n"
        "  planes: 24\n"
        "  mask: none\n"
        "  compression: ByteRun1\n"
        "  colour map: none\n"
        "  pixel aspect: 10:11 (width:height)\n");
}

// A Be bitmap of smooth colours, and the RGBA that its PNG must hold.
std::string GradientBitmap(uint32 width, uint32 height, std::vector<uint8>& wantRgba)
{
    // Widened to size_t before the multiplication, so the product is not formed in 32 bits.
    std::vector<uint8> pixels(size_t(width) * height * 4);
    wantRgba.resize(pixels.size());
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            const size_t at = (size_t(y) * width + x) * 4;
            // The casts keep the low 8 bits, so the ramps start again at 0: at x = 200 green is
            // 400 - 256 = 144. The three channels run at different rates, so swapped channels or
            // shifted rows would show.
            const uint8 red = uint8(x + y), green = uint8(x * 2), blue = uint8(y * 3 + x / 7);
            pixels[at] = blue; // B_RGB32 is blue, green, red, alpha in memory
            pixels[at + 1] = green;
            pixels[at + 2] = red;
            pixels[at + 3] = 0xFF;
            wantRgba[at] = red;
            wantRgba[at + 1] = green;
            wantRgba[at + 2] = blue;
            wantRgba[at + 3] = 0xFF;
        }
    }
    return AsString(MakeBitmapStream(MakeBitmapHeader(width, height, B_RGB32, width * 4), pixels));
}

TEST(CliPng, PngLevelChoosesHowHardToCompress)
{
    ScratchDirectory directory;
    std::vector<uint8> want;
    // 5 MB of pixels: the input stream reads ahead, the PNG has many bands.
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, GradientBitmap(1250, 1000, want));
    size_t sizes[3] = {};
    const char* levels[3] = { "fast", "default", "best" };
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(levels[level]);
        const std::string output = directory.File(std::string(levels[level]) + ".png");
        ProcessResult result = Tarnwick({ "convert", "--png-level", levels[level], input, output });
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        const DecodedPng decoded = DecodePngFile(output);
        ASSERT_TRUE(decoded.ok);
        EXPECT_TRUE(decoded.rgba == want) << "the PNG holds other pixels";
        sizes[level] = ReadWholeFile(output).size();
    }
    EXPECT_LE(sizes[2], sizes[1]);
    EXPECT_LE(sizes[1], sizes[0]);

    ProcessResult wrong = Tarnwick({ "convert", "--png-level", "quick", input, directory.File("x.png") });
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.standardError,
        "tarnwick: --png-level needs fast, default or best, not 'quick'\n"
            + std::string(kConvertUsage));
}

// A store that fails on the file stream's own thread, past the first few
// MiB, is reported as one that fails at once.
TEST(CliPng, AFailedWriteBehindTheConversionIsReported)
{
    ScratchDirectory directory;
    std::vector<uint8> want;
    const std::string bitmap = GradientBitmap(1250, 1000, want);
    const std::string input = directory.File("in.bits");
    const std::string output = directory.File("out.bits");
    WriteWholeFile(input, bitmap);
    ProcessResult toIlbm = Tarnwick({ "convert", input, directory.File("in.iff") });
    ASSERT_EQ(toIlbm.exitCode, 0) << toIlbm.standardError;
    // The ILBM decodes to 5 MB; the limit lets 4.5 MB through.
    ProcessResult result = TarnwickShell(
        "ulimit -f 4500 && trap '' XFSZ && exec \"$0\" convert \"$1\" \"$2\"",
        { directory.File("in.iff"), output });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
        "tarnwick: " + directory.File("in.iff") + ": cannot write " + output
            + ": File too large; raise the file size limit (ulimit -f) or write elsewhere\n");
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "in.bits", "in.iff" }));
}

} // namespace
