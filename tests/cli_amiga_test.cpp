// The host's Amiga pictures end to end: PNGs into ILBMs with --colors
// palette, ehb, ham6 and ham8, what the files hold, how our decoder and the
// peers (ffmpeg, netpbm's ilbmtoppm) read them back, and the usage errors of
// options that contradict each other.

#include "formats/ilbm.h"
#include "support/address_limit.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8>;

// An RGB picture of `width` x `height` pixels that take the colours in
// turn, the pattern shifting by one every `period` pixels.
template <size_t kColors>
PngPicture FewColorsPicture(uint32 width, uint32 height, const uint8 (&colors)[kColors][3],
    uint32 period)
{
    // The index steps by 3 within a run of `period` pixels and by one more at each new run. With 7
    // colours and a period of 11, pixels 0 to 3 take colours 0, 3, 6 and 2, and pixel 11 takes (33
    // + 1) % 7 = 6 where the plain step would give 5. The step reaches all the colours within a
    // run only if their number is not a multiple of 3; 7 and 4 are not.
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    for (uint32 at = 0; at < width * height; ++at) {
        for (const uint8 sample : colors[(at * 3 + at / period) % kColors])
            picture.samples.push_back(sample);
    }
    return picture;
}

// The options of a case, one after another, to name it by.
std::string JoinedOptions(const std::vector<std::string>& options)
{
    // Each option is followed by a space, the last one too, so the name of a case ends in a blank.
    std::string name;
    for (const std::string& option : options)
        name += option + " ";
    return name;
}

// tarnwick convert `input` `output` with `options` after them.
ProcessResult ConvertWith(const std::string& input, const std::string& output,
    const std::vector<std::string>& options)
{
    // The options come after both paths here, while other tests put them first, so the host has to
    // take them in either place.
    std::vector<std::string> arguments = { "convert", input, output };
    arguments.insert(arguments.end(), options.begin(), options.end());
    return Tarnwick(arguments);
}

// The range constructor copies by length, so zero bytes inside a PNG or an ILBM survive.
// WriteWholeFile and ReadWholeFile deal in strings while the builders and ChunkData deal in bytes,
// and this and AsBytes go between the two.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The data of the first chunk `id` of an ILBM, or none.
std::optional<Bytes> ChunkData(const Bytes& ilbm, uint32 id)
{
    // The walk starts at the first chunk after the FORM header. It takes the size of the whole
    // vector as its end and does not look at the size or type that the FORM header states.
    size_t offset = kFormHeaderBytes;
    while (offset + kChunkHeaderBytes <= ilbm.size()) {
        const uint32 chunkId = ReadBigEndian32(&ilbm[offset]);
        const uint32 size = ReadBigEndian32(&ilbm[offset + 4]);
        offset += kChunkHeaderBytes;
        // A chunk that claims more bytes than are left ends the search with none, whatever its id,
        // so the range copied below stays inside the vector.
        if (offset + size > ilbm.size())
            return std::nullopt;
        if (chunkId == id)
            return Bytes(ilbm.begin() + ptrdiff_t(offset), ilbm.begin() + ptrdiff_t(offset + size));
        // IFF pads a chunk of odd length with one byte that its size does not count. A chunk of 21
        // bytes is stepped over by 22; without the pad, each header after it would be read one
        // byte early.
        offset += size + (size & 1);
    }
    return std::nullopt;
}

// A PNG with a pHYs chunk (unit unknown) put after its IHDR.
Bytes WithPhysicalScale(Bytes png, uint32 pixelsPerUnitX, uint32 pixelsPerUnitY)
{
    // A PNG chunk is a length, a type, the data and a CRC: 4 + 4 + 9 + 4 = 21 bytes here. `png` is
    // taken by value, so a caller can derive several files from one picture.
    Bytes chunk(4 + 4 + 9 + 4);
    // The length field counts the 9 data bytes alone, not the type or the CRC.
    WriteBigEndian32(&chunk[0], 9);
    std::memcpy(&chunk[4], "pHYs", 4);
    WriteBigEndian32(&chunk[8], pixelsPerUnitX);
    WriteBigEndian32(&chunk[12], pixelsPerUnitY);
    // Unit 0 gives a ratio without a physical size, which is all that a pixel aspect needs.
    chunk[16] = 0;
    // The CRC covers the type and the data, 4 + 9 = 13 bytes from offset 4, and leaves out the
    // length. It has to be computed after those bytes are in place.
    WriteBigEndian32(&chunk[17], uint32(crc32(0, &chunk[4], 13)));
    // The signature is 8 bytes and IHDR is 8 of length and type, 13 of data and 4 of CRC, so the
    // new chunk goes in at byte 33. IHDR must stay first, and pHYs must come before the image
    // data.
    const size_t afterHeader = 8 + 8 + 13 + 4;
    png.insert(png.begin() + afterHeader, chunk.begin(), chunk.end());
    return png;
}

// Registers with low nibbles, so that no reader takes them for 4-bit data.
Bytes PaletteBytes(size_t entries)
{
    // The components wrap modulo 256: entry 7 has red 7 * 37 + 1 = 260, stored as 4. As 37 is odd,
    // red differs between all of up to 256 entries, so no two registers are equal and an index
    // that moved would show.
    Bytes palette;
    for (size_t index = 0; index < entries; ++index) {
        palette.push_back(uint8(index * 37 + 1));
        palette.push_back(uint8(250 - index * 11));
        palette.push_back(uint8(index * 5 + 9));
    }
    return palette;
}

// The copy relies on ColorRegister being laid out as the palette's bytes are, kColorRegisterBytes
// to an entry. Bytes left over after the last whole entry would be dropped by the division.
std::vector<ColorRegister> AsRegisters(const Bytes& palette)
{
    std::vector<ColorRegister> registers(palette.size() / kColorRegisterBytes);
    std::memcpy(registers.data(), palette.data(), registers.size() * kColorRegisterBytes);
    return registers;
}

// An indexed PNG to an unpacked ILBM of its own indices in `planes` planes,
// keeping its transparent colour.
ProcessResult ToPaletteIlbm(int planes, const std::string& png, const std::string& ilbm)
{
    // The body is left unpacked because the callers compare the whole file with one that MakeIlbm
    // builds with kCompressionNone. A packed body would make that comparison depend on how the
    // packer splits its runs.
    return Tarnwick({ "convert", "--colors", "palette", "--planes", std::to_string(planes),
        "--transparent", "--no-compression", png, ilbm });
}

// The pixels are four bytes each with alpha last, the layout that Psnr counts on when it skips
// every fourth byte.
struct Rgba {
    uint32 width = 0;
    uint32 height = 0;
    Bytes rgba;
};

// Our decoder's pixels of an ILBM, through the host into a PNG.
Rgba DecodeWithTarnwick(const ScratchDirectory& directory, const std::string& ilbm)
{
    // Each call writes the same decoded.png over the last one, which is harmless because the
    // pixels are returned in memory. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value; after a failure the caller gets whatever was decoded.
    const std::string png = directory.File("decoded.png");
    const ProcessResult result = Tarnwick({ "convert", ilbm, png });
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const DecodedPng decoded = DecodePngFile(png);
    EXPECT_TRUE(decoded.ok);
    return { decoded.width, decoded.height, decoded.rgba };
}

// Looks in three fixed directories, in this order, and not in PATH. An empty string means that the
// program was not found, and the tests then leave out the part that needs it.
std::string FindProgram(const std::string& name)
{
    for (const char* directory : { "/usr/bin", "/usr/local/bin", "/bin" }) {
        const std::string candidate = std::string(directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// A peer's pixels of an ILBM as RGBA, or none when it cannot read it.
std::optional<Bytes> DecodeWithPeer(const std::string& peer, const std::string& ilbm)
{
    // Both peers write their picture to standard output, and both branches bring it to the same
    // RGBA layout as DecodedPng, so that results can be compared byte for byte.
    ProcessResult result;
    if (peer == "ffmpeg") {
        // ffmpeg is asked for raw RGBA, so its output needs no parsing. The error log level keeps
        // its banner out of the test's log.
        result = RunProcess({ FindProgram("ffmpeg"), "-v", "error", "-i", ilbm, "-f", "rawvideo",
            "-pix_fmt", "rgba", "-" });
    } else {
        result = RunProcess({ FindProgram("ilbmtoppm"), ilbm });
        // A binary PPM: "P6", width, height, 255, one whitespace byte.
        std::istringstream header(result.standardOutput);
        std::string magic;
        uint32 width = 0, height = 0, maxValue = 0;
        // The stream operators skip the whitespace between the fields and stop right after the
        // digits of the last one.
        header >> magic >> width >> height >> maxValue;
        // This comes before the position is used: on output that is no PPM the reads fail, and
        // tellg would give -1.
        if (result.exitCode != 0 || magic != "P6" || maxValue != 255)
            return std::nullopt;
        // One byte is skipped, not all whitespace, since a first pixel value such as 10 or 32
        // would look like whitespace. For a header of "P6", "23 6" and "255" on lines of their own
        // the position is 11 and the pixels start at 12.
        const size_t start = size_t(header.tellg()) + 1;
        Bytes rgba;
        for (size_t at = start; at + 3 <= result.standardOutput.size(); at += 3) {
            rgba.insert(rgba.end(), result.standardOutput.begin() + ptrdiff_t(at),
                result.standardOutput.begin() + ptrdiff_t(at + 3));
            // A PPM has no alpha, so each pixel is given an opaque one. An exact comparison with
            // our decoder can therefore hold only for pictures without transparent pixels.
            rgba.push_back(255);
        }
        return rgba;
    }
    if (result.exitCode != 0)
        return std::nullopt;
    return AsBytes(result.standardOutput);
}

// PSNR over red, green and blue; infinite for equal images.
double Psnr(const Bytes& have, const Bytes& want)
{
    // Images of different lengths are compared over the shorter one, so a caller that cares about
    // the size has to assert it beforehand.
    double squares = 0;
    size_t samples = 0;
    for (size_t at = 0; at < std::min(have.size(), want.size()); ++at) {
        // Alpha is left out of both the sum and the count; equal alpha bytes would otherwise raise
        // the result.
        if (at % 4 == 3)
            continue;
        const double difference = double(have[at]) - double(want[at]);
        squares += difference * difference;
        ++samples;
    }
    // Returning here avoids a division by zero, and covers empty input too, where no sample was
    // counted.
    if (squares == 0)
        return INFINITY;
    // 255 is the peak value of a sample. An error of 1 in every sample has a mean square of 1 and
    // gives 48.13 dB; an error of 16 has a mean square of 256 and gives 24.05 dB.
    return 10 * std::log10(255.0 * 255.0 / (squares / double(samples)));
}

// The expected file is built independently by MakeIlbm and compared whole, so the test pins the
// chunk order, the header, the palette and the body at once, at one plane, at the full eight and
// at counts between.
TEST(CliAmiga, IndexedPngKeepsItsPaletteIndicesTransparentColourAndAspect)
{
    for (const int planes : { 1, 2, 5, 8 }) {
        SCOPED_TRACE(testing::Message() << planes << " planes");
        const uint32 entries = 1u << planes;
        // 23 is not a multiple of 16, so each plane row ends in padding: ILBM rows are rounded up
        // to whole words, here from 23 bits to 4 bytes.
        const uint32 width = 23;
        const uint32 height = 6;
        PngPicture picture;
        picture.width = width;
        picture.height = height;
        picture.colorType = PNG_COLOR_TYPE_PALETTE;
        // An indexed PNG can have 1, 2, 4 or 8 bits a pixel, so the picture for 5 planes is stored
        // with 8. Its palette still has 32 entries.
        picture.bitDepth = planes == 5 ? 8 : planes;
        picture.palette = PaletteBytes(entries);
        std::vector<uint32> indices;
        for (uint32 at = 0; at < width * height; ++at) {
            indices.push_back((at * 7 + at / 5) % entries);
            picture.samples.push_back(uint16(indices.back()));
        }
        // The last entry is the transparent colour, and only it.
        picture.transparency.assign(entries, 255);
        picture.transparency.back() = 0;
        ScratchDirectory directory;
        // 11 pixels across and 10 down to the same length describe a pixel that is 10 wide to 11
        // high, so the numbers change places in the header expected below.
        WriteWholeFile(directory.File("in.png"), AsString(WithPhysicalScale(MakePng(picture), 11, 10)));

        const ProcessResult result
            = ToPaletteIlbm(planes, directory.File("in.png"), directory.File("out.iff"));
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        BitmapHeader header = MakeIlbmHeader(uint16(width), uint16(height), uint8(planes),
            kCompressionNone, 2);
        // The PNG marks its last entry with alpha 0, and the ILBM must name that same index: 31
        // for 5 planes, 255 for 8.
        header.transparentColor = uint16(entries - 1);
        header.xAspect = 10;
        header.yAspect = 11;
        const Bytes want = MakeIlbm(header, AsRegisters(picture.palette), indices);
        EXPECT_EQ(AsBytes(ReadWholeFile(directory.File("out.iff"))), want);
    }
}

// The file built here is both the input and the expected result, so the PNG in the middle has to
// carry the indices, the palette, the transparent entry and the aspect. Losing one of them, or
// sorting the palette, changes the bytes that come back.
TEST(CliAmiga, IlbmThroughPngAndBackLosesNothing)
{
    // Palette images with a transparent colour and an aspect of 10:11, as
    // Deluxe Paint leaves brushes, through the PNG that keeps them.
    for (const int planes : { 1, 2, 5, 8 }) {
        SCOPED_TRACE(testing::Message() << planes << " planes");
        const uint32 entries = 1u << planes;
        // As 23 does above, 37 leaves padding in the rows: 37 bits become 48, or 6 bytes.
        const uint16 width = 37;
        const uint16 height = 5;
        BitmapHeader header = MakeIlbmHeader(width, height, uint8(planes), kCompressionNone, 2);
        // The transparent index is entry 1 of 2, 2 of 4, 16 of 32 and 128 of 256. It is never 0,
        // so a converter that moved the transparent colour to the front would fail.
        header.transparentColor = uint16(entries / 2);
        std::vector<uint32> indices;
        for (uint32 at = 0; at < uint32(width) * height; ++at)
            indices.push_back((at * 13 + at / 3) % entries);
        const Bytes ilbm = MakeIlbm(header, AsRegisters(PaletteBytes(entries)), indices);
        ScratchDirectory directory;
        WriteWholeFile(directory.File("in.iff"), AsString(ilbm));
        const ProcessResult toPng
            = Tarnwick({ "convert", directory.File("in.iff"), directory.File("middle.png") });
        ASSERT_EQ(toPng.exitCode, 0) << toPng.standardError;
        const ProcessResult back
            = ToPaletteIlbm(planes, directory.File("middle.png"), directory.File("out.iff"));
        ASSERT_EQ(back.exitCode, 0) << back.standardError;
        EXPECT_EQ(AsBytes(ReadWholeFile(directory.File("out.iff"))), ilbm);
    }
}

// The body here goes through the default packing, so the test compares the CMAP and BMHD chunks
// byte for byte and the pixels after decoding, and not the whole files.
TEST(CliAmiga, BundledSampleComesBackWithItsPaletteAndPixels)
{
    ScratchDirectory directory;
    ASSERT_EQ(Tarnwick({ "convert", TARNWICK_SAMPLE_PATH, directory.File("sample.png") }).exitCode,
        0);
    // The plane count is stated so that the result does not depend on how the host picks one. The
    // BMHD comparison below covers it along with the size, the aspect and the compression.
    const ProcessResult back = Tarnwick({ "convert", "--colors", "palette", "--planes", "5",
        directory.File("sample.png"), directory.File("back.iff") });
    ASSERT_EQ(back.exitCode, 0) << back.standardError;
    const Bytes original = AsBytes(ReadWholeFile(TARNWICK_SAMPLE_PATH));
    const Bytes returned = AsBytes(ReadWholeFile(directory.File("back.iff")));
    EXPECT_EQ(ChunkData(returned, kCmapId), ChunkData(original, kCmapId));
    EXPECT_EQ(ChunkData(returned, kBmhdId), ChunkData(original, kBmhdId));
    // The same pixels, as our decoder shows both.
    for (const char* name : { "original", "back" }) {
        // One side is wrapped in std::string so that the text is compared; comparing a `const
        // char*` with a literal would compare addresses.
        const std::string input = name == std::string("original") ? std::string(TARNWICK_SAMPLE_PATH)
                                                                  : directory.File("back.iff");
        ASSERT_EQ(Tarnwick({ "convert", input, directory.File(std::string(name) + ".bits") }).exitCode,
            0);
    }
    // Both files came out of the same converter, so equal files mean that the same pixels went in.
    EXPECT_EQ(ReadWholeFile(directory.File("back.bits")), ReadWholeFile(directory.File("original.bits")));
}

TEST(CliAmiga, ImageOfFewColoursIsNotQuantised)
{
    // Seven colours, with and without dithering, into 3 planes.
    const uint8 colors[7][3] = { { 0, 0, 0 }, { 255, 255, 255 }, { 200, 10, 10 }, { 10, 200, 10 },
        { 13, 17, 190 }, { 120, 121, 122 }, { 250, 240, 3 } };
    ScratchDirectory directory;
    // 360 pixels are enough for all seven colours to occur, and 3 planes have 8 registers, so each
    // colour can have one of its own.
    WriteWholeFile(directory.File("in.png"), AsString(MakePng(FewColorsPicture(40, 9, colors, 11))));
    const DecodedPng source = DecodePngFile(directory.File("in.png"));
    ASSERT_TRUE(source.ok);
    for (const bool dither : { false, true }) {
        SCOPED_TRACE(dither ? "dithered" : "plain");
        std::vector<std::string> arguments = { "convert", "--colors", "palette", "--planes", "3",
            directory.File("in.png"), directory.File("out.iff") };
        if (dither)
            arguments.push_back("--dither");
        const ProcessResult result = Tarnwick(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        const Bytes ilbm = AsBytes(ReadWholeFile(directory.File("out.iff")));
        const std::optional<Bytes> bmhd = ChunkData(ilbm, kBmhdId);
        ASSERT_TRUE(bmhd.has_value());
        // Byte 8 of a BMHD is the plane count: the width, height and x and y positions take two
        // bytes each before it. Masking is byte 9, the transparent colour bytes 12 and 13, and the
        // aspect bytes 14 and 15, which the tests below read in the same way.
        EXPECT_EQ((*bmhd)[8], 3) << "nPlanes";
        // The comparison is exact, so a colour moved by one step fails it. With --dither it also
        // shows that no error is spread when every colour has its own register.
        EXPECT_EQ(DecodeWithTarnwick(directory, directory.File("out.iff")).rgba, source.rgba);
    }
}

// --planes N writes N planes even where fewer hold the colours, as a
// screen of a fixed depth needs them; the CMAP is padded to 2^N entries,
// so that 6 planes of 4 colours do not read as Extra-Half-Brite.
TEST(CliAmiga, PlanesAreExactlyTheOnesAsked)
{
    // 12-bit colours, which --ocs keeps.
    const uint8 colors[4][3] = { { 0, 0, 0 }, { 255, 255, 255 }, { 204, 17, 17 }, { 17, 204, 17 } };
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.png"), AsString(MakePng(FewColorsPicture(20, 6, colors, 7))));
    const DecodedPng source = DecodePngFile(directory.File("in.png"));
    ASSERT_TRUE(source.ok);
    // Looked up once for all the cases. Without the program the checks of the header, the palette
    // and our own decoder still run.
    const bool havePeer = !FindProgram("ilbmtoppm").empty();
    struct PlanesCase {
        std::vector<std::string> options;
        uint8 planes;
    };
    // The first case names no plane count: four colours fill exactly 2 planes, the number the host
    // must then choose itself.
    const PlanesCase cases[] = {
        { { "--colors", "palette" }, 2 },
        { { "--colors", "palette", "--planes", "2" }, 2 },
        { { "--colors", "palette", "--planes", "5" }, 5 },
        { { "--colors", "palette", "--planes", "6" }, 6 },
        { { "--colors", "palette", "--planes", "8" }, 8 },
        { { "--colors", "palette", "--planes", "4", "--ocs" }, 4 },
    };
    for (const PlanesCase& test : cases) {
        SCOPED_TRACE(JoinedOptions(test.options));
        const ProcessResult result
            = ConvertWith(directory.File("in.png"), directory.File("out.iff"), test.options);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        const Bytes ilbm = AsBytes(ReadWholeFile(directory.File("out.iff")));
        const std::optional<Bytes> bmhd = ChunkData(ilbm, kBmhdId);
        const std::optional<Bytes> cmap = ChunkData(ilbm, kCmapId);
        ASSERT_TRUE(bmhd.has_value() && cmap.has_value());
        EXPECT_EQ((*bmhd)[8], test.planes) << "nPlanes";
        // More than two options means that the case names a plane count. The first case does not,
        // and its CMAP size is left open.
        if (test.options.size() > 2) {
            // Three bytes for each of 2^N registers: 5 planes need 3 << 5 = 96 bytes, although
            // only four of the 32 registers are used.
            EXPECT_EQ(cmap->size(), 3u << test.planes) << "CMAP bytes";
        }
        // No CAMG means no mode flag, so nothing in the file calls the 6-plane picture
        // Extra-Half-Brite.
        EXPECT_FALSE(ChunkData(ilbm, kCamgId).has_value());
        EXPECT_EQ(DecodeWithTarnwick(directory, directory.File("out.iff")).rgba, source.rgba);
        if (havePeer) {
            const std::optional<Bytes> theirs = DecodeWithPeer("ilbmtoppm", directory.File("out.iff"));
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(*theirs, source.rgba) << "ilbmtoppm";
        }
    }
}

// The bundled sample is turned into a PNG once, and each mode then makes an ILBM from that PNG.
// The ILBM's chunks are checked first, then our decoder's pixels against the source, and last the
// peers' pixels against our decoder's.
TEST(CliAmiga, EveryColorsModeReadsBackInOurDecoderAndThePeers)
{
    ScratchDirectory directory;
    const std::string png = directory.File("sample.png");
    ASSERT_EQ(Tarnwick({ "convert", TARNWICK_SAMPLE_PATH, png }).exitCode, 0);
    const DecodedPng source = DecodePngFile(png);
    ASSERT_TRUE(source.ok);
    // Both peers are needed; with one of them missing the loop stops after our own decoder for
    // each mode.
    const bool havePeers = !FindProgram("ffmpeg").empty() && !FindProgram("ilbmtoppm").empty();

    struct ModeCase {
        std::vector<std::string> options;
        uint8 planes;
        // The whole CAMG value; 0 stands for a file without that chunk as well as for a zero in
        // it.
        uint32 displayMode;
        double leastPsnr; // of our decoder's pixels against the source
        bool peersAgree;  // ffmpeg and ilbmtoppm show our decoder's pixels
    };
    // INFINITY as the least PSNR demands equal pixels, as Psnr returns it for nothing else. The
    // 12-bit steps are 17 apart, so rounding to the nearest is at most 8 off, and 8 in every
    // sample would still give 30.07 dB, just above the 30 asked of the palette with --ocs. The
    // display modes are the Amiga's Extra-Half-Brite bit, 0x80, and HAM bit, 0x800.
    const ModeCase cases[] = {
        // The sample has 32 colours: a palette of 5 planes holds them all.
        { { "--colors", "palette", "--planes", "5" }, 5, 0, INFINITY, true },
        { { "--colors", "palette" }, 5, 0, INFINITY, true },
        { { "--colors", "palette", "--planes", "3", "--dither" }, 3, 0, 15, true },
        { { "--colors", "palette", "--ocs" }, 5, 0, 30, true },
        { { "--colors", "ehb" }, 6, 0x80, 30, true },
        { { "--colors", "ehb", "--ocs", "--dither" }, 6, 0x80, 25, true },
        { { "--colors", "ham6" }, 6, 0x800, 25, false },
        { { "--colors", "ham6", "--ocs", "--dither" }, 6, 0x800, 25, false },
        { { "--colors", "ham8" }, 8, 0x800, 30, false },
        { { "--colors", "sham", "--dither" }, 6, 0x800, 25, false },
    };
    for (const ModeCase& testCase : cases) {
        const std::string name = JoinedOptions(testCase.options);
        SCOPED_TRACE(name);
        const std::string ilbm = directory.File("out.iff");
        const ProcessResult result = ConvertWith(png, ilbm, testCase.options);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;

        const Bytes bytes = AsBytes(ReadWholeFile(ilbm));
        const std::optional<Bytes> bmhd = ChunkData(bytes, kBmhdId);
        const std::optional<Bytes> cmap = ChunkData(bytes, kCmapId);
        ASSERT_TRUE(bmhd.has_value() && cmap.has_value());
        EXPECT_EQ((*bmhd)[8], testCase.planes) << "nPlanes";
        const std::optional<Bytes> camg = ChunkData(bytes, kCamgId);
        EXPECT_EQ(camg.has_value() ? ReadBigEndian32(camg->data()) : 0u, testCase.displayMode);
        // Only the cases that name --ocs get the 12-bit check; the sham case is not among them,
        // and its registers have a test of their own.
        const bool ocs = std::find(testCase.options.begin(), testCase.options.end(), "--ocs")
            != testCase.options.end();
        if (ocs) {
            // A 4-bit component n is written as n in both nibbles, which is n * 17: 11 becomes
            // 187, or 0xBB. A remainder therefore means a register that 12 bits cannot hold.
            for (size_t at = 0; at < cmap->size(); ++at)
                EXPECT_EQ((*cmap)[at] % 17, 0) << "CMAP byte " << at << " is " << int((*cmap)[at]);
        }

        const Rgba ours = DecodeWithTarnwick(directory, ilbm);
        // Asserted first because Psnr would compare a shorter picture over its own length and
        // could still report a good value.
        ASSERT_EQ(ours.rgba.size(), source.rgba.size());
        const double psnr = Psnr(ours.rgba, source.rgba);
        EXPECT_GE(psnr, testCase.leastPsnr);
        if (!havePeers)
            continue;
        for (const char* peer : { "ffmpeg", "ilbmtoppm" }) {
            const std::optional<Bytes> theirs = DecodeWithPeer(peer, ilbm);
            ASSERT_TRUE(theirs.has_value()) << peer << " cannot read the file";
            ASSERT_EQ(theirs->size(), ours.rgba.size()) << peer;
            if (testCase.peersAgree) {
                EXPECT_EQ(*theirs, ours.rgba) << peer;
            } else {
                // They differ from our decoder in HAM's modify arithmetic;
                // say by how much.
                std::printf("%s: %s shows %.2f dB against our decoder (ours %.2f dB against "
                            "the source)\n",
                    name.c_str(), peer, Psnr(*theirs, ours.rgba), psnr);
            }
        }
    }
}

// Colour bars over two ramps, with a little noise and blurred 3 x 3: broad
// flat areas whose colours lie between the 12-bit steps, where HAM6 rows
// mostly modify.
PngPicture NoisyBarsPicture(uint32 width, uint32 height)
{
    // The first seven bars have components of 0 and 191 alone, and the last is near black. 191
    // lies between the 12-bit steps 187 and 204, so a 12-bit picture cannot show it exactly.
    static constexpr uint8 kBars[8][3] = { { 191, 191, 191 }, { 191, 191, 0 }, { 0, 191, 191 },
        { 0, 191, 0 }, { 191, 0, 191 }, { 191, 0, 0 }, { 0, 0, 191 }, { 16, 16, 16 } };
    constexpr int kNoise = 8; // at most this much either way
    // Kept as int and apart from the output: the blur must read the noisy values of all its
    // neighbours, not ones that have been blurred already.
    std::vector<int> noisy(size_t(width) * height * 3);
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            // The ramp runs from 0 in the first column to 255 in the last; for a width of 160, x =
            // 80 gives 128. The width must be at least 2, or this divides by zero.
            const uint8 ramp = uint8(x * 255 / (width - 1));
            uint8 color[3] = { ramp, ramp, ramp };
            // For a height of 48 the bars take rows 0 to 31, the grey ramp rows 32 to 39, and the
            // ramp of rising red, falling green and constant blue rows 40 to 47.
            if (y < height * 2 / 3) {
                // As x is less than the width, the index stays within 0 to 7; at a width of 160
                // each bar is 20 pixels wide.
                std::memcpy(color, kBars[x * 8 / width], 3);
            } else if (y >= height * 5 / 6) {
                color[1] = uint8(255 - ramp);
                color[2] = 128;
            }
            // The noise is a hash of the position alone, so the picture is the same on every run
            // and the measured PSNR can be held to a fixed margin. The unsigned products wrap,
            // which is well defined.
            uint32 hash = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u);
            hash ^= hash >> 15;
            hash *= 0x2C1B3C6Du;
            hash ^= hash >> 12;
            for (int c = 0; c < 3; ++c) {
                // Each component takes a byte of its own from the hash and scales it to the range
                // of -8 to 8: 0 gives -8, 128 gives 0 and 255 gives 8. The quotient is made an int
                // before the subtraction, which would wrap in unsigned arithmetic.
                const int noise = int(((hash >> (8 * c)) & 0xFF) * 2 * kNoise / 255) - kNoise;
                noisy[(size_t(y) * width + x) * 3 + size_t(c)]
                    = std::clamp(color[c] + noise, 0, 255);
            }
        }
    }
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Coordinates past an edge are moved back onto it, so the sum has nine
                        // terms everywhere; the corner pixel counts four times in its own average.
                        // The casts to int matter because y - 1 would wrap in row 0.
                        const size_t row = size_t(std::clamp(int(y) + dy, 0, int(height) - 1));
                        const size_t at = row * width
                            + size_t(std::clamp(int(x) + dx, 0, int(width) - 1));
                        sum += noisy[at * 3 + size_t(c)];
                    }
                }
                // Adding 4 before dividing by 9 rounds to the nearest: a sum of 5 gives 1, not 0.
                // The largest sum, 9 * 255 = 2295, gives 255, so the result stays within a byte.
                picture.samples.push_back(uint16((sum + 4) / 9));
            }
        }
    }
    return picture;
}

// Under --ocs a HAM6 modify shows its 4 bits in both nibbles; ilbmtoppm puts
// them over the low nibble the component had, the last register's. Where
// the display sees no difference the search takes the step that ilbmtoppm
// shows nearer, so that it shows the picture almost as well as our decoder:
// a search by the display's error alone was 1.0 to 1.3 dB apart here.
TEST(CliAmiga, OcsHam6LooksInIlbmtoppmAsInOurDecoder)
{
    if (FindProgram("ilbmtoppm").empty())
        GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";
    ScratchDirectory directory;
    const std::string png = directory.File("bars.png");
    WriteWholeFile(png, AsString(MakePng(NoisyBarsPicture(160, 48))));
    const DecodedPng source = DecodePngFile(png);
    ASSERT_TRUE(source.ok);
    for (const std::vector<std::string>& options :
        { std::vector<std::string> { "--colors", "ham6", "--ocs" },
            std::vector<std::string> { "--colors", "ham6", "--ocs", "--dither" } }) {
        const std::string name = JoinedOptions(options);
        SCOPED_TRACE(name);
        const std::string ilbm = directory.File("out.iff");
        const ProcessResult result = ConvertWith(png, ilbm, options);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        // Both readers get the same file, and both results are measured against the source and not
        // against each other, since the point is how good the picture looks in each.
        const Rgba ours = DecodeWithTarnwick(directory, ilbm);
        const std::optional<Bytes> theirs = DecodeWithPeer("ilbmtoppm", ilbm);
        ASSERT_TRUE(theirs.has_value());
        ASSERT_EQ(theirs->size(), source.rgba.size());
        const double oursPsnr = Psnr(ours.rgba, source.rgba);
        const double theirsPsnr = Psnr(*theirs, source.rgba);
        // The bound is relative: if our decoder reaches 30 dB, ilbmtoppm has to reach 29.5. A
        // general change in the quality of the conversion moves both values and does not fail this
        // test.
        EXPECT_GE(theirsPsnr, oursPsnr - 0.5)
            << "have " << theirsPsnr << " dB in ilbmtoppm, want " << oursPsnr
            << " dB (ours) less 0.5 at most";
        std::printf("%s: ilbmtoppm %.2f dB, ours %.2f dB against the source\n", name.c_str(),
            theirsPsnr, oursPsnr);
    }
}

// The aspect can come from --aspect, from the PNG's pHYs or, with neither, be 1:1, in that order
// of precedence. Each source is tried with several kinds of colours, so that the chunky, grey,
// palette and HAM outputs all have to write it.
TEST(CliAmiga, AspectFromTheOptionOrThePngsPhys)
{
    PngPicture picture;
    picture.width = 4;
    picture.height = 2;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    // One flat grey is enough, as only the header is looked at.
    picture.samples.assign(4 * 2 * 3, 90);
    const Bytes plain = MakePng(picture);
    struct AspectCase {
        const char* name;
        Bytes png;
        std::vector<std::string> options;
        uint8 xAspect;
        uint8 yAspect;
    };
    // Pixels per unit are the inverse of a pixel's size, so 11 x 10 becomes 10:11, and equal
    // densities reduce to 1:1. 1000 x 2999 becomes 2999:1000, whose larger part is brought to 255
    // and the other to 1000 * 255 / 2999 = 85. An aspect given by option is not reduced: 44:52
    // stays as it is and does not become 11:13.
    const AspectCase cases[] = {
        { "no pHYs", plain, {}, 1, 1 },
        { "pHYs 11 x 10", WithPhysicalScale(plain, 11, 10), {}, 10, 11 },
        { "pHYs square", WithPhysicalScale(plain, 2835, 2835), {}, 1, 1 },
        // 2999 : 1000 has no common divisor and is scaled to fit a byte.
        { "pHYs beyond a byte", WithPhysicalScale(plain, 1000, 2999), {}, 255, 85 },
        { "--aspect over pHYs", WithPhysicalScale(plain, 11, 10), { "--aspect", "5:6" }, 5, 6 },
        { "--aspect=44:52", plain, { "--aspect=44:52" }, 44, 52 },
    };
    for (const AspectCase& testCase : cases) {
        for (const char* colors : { "rgb", "cmap8", "gray1", "palette", "ham6" }) {
            SCOPED_TRACE(testing::Message() << testCase.name << ", " << colors);
            ScratchDirectory directory;
            WriteWholeFile(directory.File("in.png"), AsString(testCase.png));
            std::vector<std::string> arguments = { "convert", "--colors", colors,
                directory.File("in.png"), directory.File("out.iff") };
            arguments.insert(arguments.end(), testCase.options.begin(), testCase.options.end());
            const ProcessResult result = Tarnwick(arguments);
            ASSERT_EQ(result.exitCode, 0) << result.standardError;
            const std::optional<Bytes> bmhd
                = ChunkData(AsBytes(ReadWholeFile(directory.File("out.iff"))), kBmhdId);
            ASSERT_TRUE(bmhd.has_value());
            EXPECT_EQ((*bmhd)[14], testCase.xAspect);
            EXPECT_EQ((*bmhd)[15], testCase.yAspect);
        }
    }
}

// The picture is converted without packing so that the test can take the pixel values straight
// from the BODY. Our decoder is not involved, and a mistake shared by writer and reader could not
// hide.
TEST(CliAmiga, TransparentPixelsTakeOneReservedColour)
{
    // Alpha 0 and 127 are transparent, 128 and 255 are not.
    PngPicture picture;
    picture.width = 19;
    picture.height = 3;
    picture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    // The two alphas on either side of the threshold, 127 and 128, are there to catch a limit that
    // is off by one.
    const uint16 alphas[] = { 0, 127, 128, 255, 255 };
    std::vector<bool> transparent;
    for (uint32 at = 0; at < picture.width * picture.height; ++at) {
        const uint16 alpha = alphas[at % 5];
        // The colours vary under the transparent pixels too, so those pixels cannot end up on one
        // value merely because they were alike in the PNG.
        picture.samples.insert(picture.samples.end(),
            { uint16(at * 9 % 256), uint16(at * 5 % 256), uint16(at * 3 % 256), alpha });
        transparent.push_back(alpha < 128);
    }
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.png"), AsString(MakePng(picture)));
    for (const char* colors : { "palette", "ehb", "ham6", "ham8" }) {
        SCOPED_TRACE(colors);
        const ProcessResult result = Tarnwick({ "convert", "--colors", colors, "--transparent",
            "--no-compression", directory.File("in.png"), directory.File("out.iff") });
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        const Bytes ilbm = AsBytes(ReadWholeFile(directory.File("out.iff")));
        const std::optional<Bytes> bmhd = ChunkData(ilbm, kBmhdId);
        const std::optional<Bytes> body = ChunkData(ilbm, kBodyId);
        ASSERT_TRUE(bmhd.has_value() && body.has_value());
        // 2 is the ILBM masking value for a transparent colour, which makes readers look at the
        // index that follows in bytes 12 and 13.
        EXPECT_EQ((*bmhd)[9], 2) << "masking";
        const uint16 transparentColor = ReadBigEndian16(&(*bmhd)[12]);
        // The unpacked BODY's pixel values.
        const uint32 planes = (*bmhd)[8];
        // A row of 19 pixels is rounded up to whole words, so a plane row has 4 bytes. Masking by
        // colour adds no mask plane, and the size checked below is planes * 4 * 3: 72 bytes for 6
        // planes.
        const size_t planeRowBytes = PlaneRowBytes(picture.width);
        ASSERT_EQ(body->size(), planes * planeRowBytes * picture.height);
        for (uint32 y = 0; y < picture.height; ++y) {
            for (uint32 x = 0; x < picture.width; ++x) {
                uint32 value = 0;
                for (uint32 plane = 0; plane < planes; ++plane) {
                    // The planes are interleaved by row: all plane rows of line y come before the
                    // first one of line y + 1.
                    const uint8 byte = (*body)[(y * planes + plane) * planeRowBytes + x / 8];
                    // The leftmost pixel is the highest bit of a byte, and plane 0 gives the
                    // lowest bit of the value. Pixel 10 is therefore bit 7 - 2 = 5 of byte 1 in
                    // each plane row.
                    value |= uint32((byte >> (7 - x % 8)) & 1) << plane;
                }
                // The check below goes both ways: a transparent pixel must have the reserved
                // value, and an opaque one must not, or readers would show a hole there.
                const bool isTransparent = transparent[y * picture.width + x];
                // HAM: a transparent pixel sets register transparentColor.
                EXPECT_EQ(value == transparentColor, isTransparent)
                    << "pixel (" << x << ", " << y << ") is " << value;
            }
        }
    }
}

// Each command names files that are valid by themselves, so what it is refused for is the options
// or how they go with the kind of file. The test checks the exit code, the exact message and that
// no ILBM appeared.
TEST(CliAmiga, ContradictionsAreUsageErrors)
{
    ScratchDirectory directory;
    PngPicture picture;
    picture.width = 2;
    picture.height = 2;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    picture.samples.assign(12, 7);
    const std::string png = directory.File("in.png");
    WriteWholeFile(png, AsString(MakePng(picture)));
    const std::string ilbm = directory.File("out.iff");
    // The paths are part of the arguments because some cases change the input or the output. Only
    // the first line of standard error is compared, so further lines may follow it.
    struct UsageCase {
        std::vector<std::string> arguments;
        std::string firstLine;
    };
    // The messages name the chipset option as it was typed: ham8 is refused as "--ocs" in one case
    // and as "--chipset ecs" in another. They also give the values that are allowed or an option
    // to use instead, so rewording a message in the host means changing it here.
    const UsageCase cases[] = {
        { { "--colors", "ham8", "--ocs", png, ilbm },
            "tarnwick: --ocs cannot show ham8, which needs the AGA chipset; use ham6" },
        { { "--colors", "palette", "--ocs", "--planes", "6", png, ilbm },
            "tarnwick: --ocs allows at most 5 planes (32 colours); add --planes 5 or fewer" },
        { { "--planes", "4", png, ilbm }, "tarnwick: --planes needs --colors palette" },
        { { "--colors", "ehb", "--planes", "4", png, ilbm }, "tarnwick: --planes needs --colors palette" },
        { { "--colors", "palette", "--planes", "9", png, ilbm },
            "tarnwick: --planes needs a plane count, 1 to 8, not '9'" },
        { { "--colors", "palette", "--planes", "0", png, ilbm },
            "tarnwick: --planes needs a plane count, 1 to 8, not '0'" },
        { { "--transparent", png, ilbm },
            "tarnwick: --transparent needs --colors palette, ehb, ham6, ham8 or sham" },
        { { "--colors", "cmap8", "--ocs", png, ilbm },
            "tarnwick: --ocs needs --colors palette, ehb, ham6, ham8 or sham" },
        { { "--colors", "palette", "--aspect", "0:1", png, ilbm },
            "tarnwick: --aspect needs X:Y, each 1 to 255, not '0:1'" },
        { { "--colors", "palette", "--aspect", "10", png, ilbm },
            "tarnwick: --aspect needs X:Y, each 1 to 255, not '10'" },
        { { "--colors", "palette", "--aspect=1:256", png, ilbm },
            "tarnwick: --aspect needs X:Y, each 1 to 255, not '1:256'" },
        { { "--colors", "rgb", "--dither", png, ilbm },
            "tarnwick: --dither needs a PNG input and a --colors other than rgb" },
        // What a chipset cannot show.
        { { "--colors", "ham8", "--chipset", "ecs", png, ilbm },
            "tarnwick: --chipset ecs cannot show ham8, which needs the AGA chipset; use ham6" },
        { { "--colors", "ham6", "--ocs", "--mode", "hires", png, ilbm },
            "tarnwick: --mode hires with --ocs: OCS and ECS show HAM and Extra-Half-Brite in low "
            "resolution only" },
        { { "--colors", "sham", "--chipset", "ecs", "--mode", "hires", png, ilbm },
            "tarnwick: --mode hires with --chipset ecs: OCS and ECS show HAM and Extra-Half-Brite "
            "in low resolution only" },
        { { "--colors", "sham", "--lace", png, ilbm },
            "tarnwick: --lace with --colors sham: readers take an interlaced SHAM's sets for pairs "
            "of lines" },
        { { "--colors", "ehb", "--chipset", "ecs", "--mode", "superhires", png, ilbm },
            "tarnwick: --mode superhires with --chipset ecs: OCS and ECS show HAM and "
            "Extra-Half-Brite in low resolution only" },
        { { "--colors", "palette", "--chipset", "ocs", "--mode", "superhires", png, ilbm },
            "tarnwick: --mode superhires needs the ECS or AGA chipset" },
        { { "--colors", "palette", "--chipset", "ecs", "--mode", "hires", "--planes", "5", png,
              ilbm },
            "tarnwick: --chipset ecs with --mode hires shows at most 4 planes (16 colours); add "
            "--planes 4 or fewer" },
        { { "--colors", "palette", "--ocs", "--chipset", "aga", png, ilbm },
            "tarnwick: --ocs and --chipset aga contradict each other" },
        { { "--colors", "palette", "--chipset", "a500", png, ilbm },
            "tarnwick: --chipset needs ocs, ecs or aga, not 'a500'" },
        { { "--colors", "palette", "--mode", "medres", png, ilbm },
            "tarnwick: --mode needs lores, hires or superhires, not 'medres'" },
        { { "--mode", "hires", png, ilbm },
            "tarnwick: --mode needs --colors palette, ehb, ham6, ham8 or sham" },
        { { "--colors", "cmap8", "--lace", png, ilbm },
            "tarnwick: --lace needs --colors palette, ehb, ham6, ham8 or sham" },
        { { "--colors", "rgb", "--chipset", "aga", png, ilbm },
            "tarnwick: --chipset needs --colors palette, ehb, ham6, ham8 or sham" },
        // Line palettes: registers to change, a chipset that can, and not
        // for ham6, whose line palettes are SHAM.
        { { "--colors", "ham6", "--line-palettes", png, ilbm },
            "tarnwick: --line-palettes with ham6: HAM6 line palettes are --colors sham" },
        { { "--colors", "ham6", "--ocs", "--line-palettes", png, ilbm },
            "tarnwick: --line-palettes with ham6: HAM6 line palettes are --colors sham" },
        { { "--colors", "rgb", "--line-palettes", png, ilbm },
            "tarnwick: --line-palettes needs --colors palette, ehb or ham8: other colours have no "
            "registers to change" },
        { { "--line-palettes", png, ilbm },
            "tarnwick: --line-palettes needs --colors palette, ehb or ham8: other colours have no "
            "registers to change" },
        { { "--colors", "cmap8", "--line-palettes", png, ilbm },
            "tarnwick: --line-palettes needs --colors palette, ehb or ham8: other colours have no "
            "registers to change" },
        { { "--colors", "ham8", "--ocs", "--line-palettes", png, ilbm },
            "tarnwick: --ocs cannot show ham8, which needs the AGA chipset; use ham6" },
        { { "--colors", "palette", "--planes", "6", "--chipset", "ecs", "--line-palettes", png,
              ilbm },
            "tarnwick: --chipset ecs shows at most 5 planes (32 colours) in low resolution; add "
            "--planes 5 or fewer" },
        { { "--colors", "palette", "--planes", "6", "--chipset", "ecs", "--mode", "lores", png,
              ilbm },
            "tarnwick: --chipset ecs with --mode lores shows at most 5 planes (32 colours); add "
            "--planes 5 or fewer" },
        { { "--colors", "ham6", png, directory.File("out.bits") },
            "tarnwick: " + directory.File("out.bits")
                + ": --colors ham6 applies only to ILBM output from a PNG, and this output is a Be bitmap" },
        // A PNG output previews the ILBM of an image of pixels; an ILBM
        // input has none to preview, which only its probe tells.
        { { "--colors", "palette", TARNWICK_SAMPLE_PATH, directory.File("out.png") },
            std::string("tarnwick: ") + TARNWICK_SAMPLE_PATH
                + ": --colors palette applies only to ILBM output from a PNG, or to its preview as "
                  "a PNG, and this input is an ILBM" },
    };
    for (const UsageCase& testCase : cases) {
        std::vector<std::string> arguments = { "convert" };
        arguments.insert(arguments.end(), testCase.arguments.begin(), testCase.arguments.end());
        SCOPED_TRACE(testCase.firstLine);
        const ProcessResult result = Tarnwick(arguments);
        // 2 is the exit code for a usage error; a bare check for failure would also accept a
        // conversion that started and broke off.
        EXPECT_EQ(result.exitCode, 2);
        // If there is no newline, find returns npos and substr takes the whole text.
        EXPECT_EQ(result.standardError.substr(0, result.standardError.find('\n')),
            testCase.firstLine);
        // The directory is shared by all the cases and nothing removes out.iff, so if one case
        // writes it the later ones fail as well. The first failure is the one to look at.
        EXPECT_EQ(access(ilbm.c_str(), F_OK), -1) << "an output was written";
    }
}

// --colors sham writes HAM6 with a SHAM chunk of 16 12-bit registers for
// every row, row 0's also the CMAP, the same file for every chipset (SHAM
// holds 12 bits); our decoder shows its rows with their own registers, and
// a picture of rows of changing hue better than ham6 --ocs does.
TEST(CliAmiga, ShamGivesEveryRowItsRegisters)
{
    ScratchDirectory directory;
    PngPicture picture;
    picture.width = 48;
    picture.height = 24;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    // 24 rows in bands of 3 use each of the eight hues once. One set of 16 registers has to serve
    // all of them in plain HAM6, while a set for each row needs to serve one hue.
    for (uint32 y = 0; y < picture.height; ++y) {
        for (uint32 x = 0; x < picture.width; ++x) {
            // A zigzag of light that moves every component at once, in a
            // hue of its own for each band of 3 rows.
            static const uint32 hues[8][3] = { { 9, 3, 1 }, { 1, 9, 4 }, { 2, 3, 9 },
                { 9, 8, 2 }, { 8, 1, 9 }, { 3, 9, 9 }, { 9, 5, 6 }, { 5, 7, 3 } };
            // The zigzag adds 0, 1, 2, 3, 3, 2 and 1 steps of 4 over seven pixels, and x / 8
            // raises it slowly to the right. At x = 3 the light is 18 and the first hue gives 162,
            // 54 and 18. HAM can modify one component a pixel, so such steps need registers.
            const uint32 light = 6 + 4 * (x % 7 < 4 ? x % 7 : 7 - x % 7) + x / 8;
            for (const uint32 share : hues[(y / 3) % 8])
                picture.samples.push_back(uint8(std::min<uint32>(255, light * share)));
        }
    }
    const std::string png = directory.File("in.png");
    WriteWholeFile(png, AsString(MakePng(picture)));
    const DecodedPng source = DecodePngFile(png);
    ASSERT_TRUE(source.ok);

    ASSERT_EQ(ConvertWith(png, directory.File("sham.iff"), { "--colors", "sham" }).exitCode, 0);
    // The file made without a chipset option is the reference that the other three must equal byte
    // for byte.
    const Bytes sham = AsBytes(ReadWholeFile(directory.File("sham.iff")));
    for (const std::vector<std::string>& chipset : std::vector<std::vector<std::string>> {
             { "--ocs" }, { "--chipset", "ecs" }, { "--chipset", "aga" } }) {
        SCOPED_TRACE(chipset.back());
        std::vector<std::string> options = { "--colors", "sham" };
        options.insert(options.end(), chipset.begin(), chipset.end());
        ASSERT_EQ(ConvertWith(png, directory.File("other.iff"), options).exitCode, 0);
        EXPECT_EQ(AsBytes(ReadWholeFile(directory.File("other.iff"))), sham);
    }
    const std::optional<Bytes> data = ChunkData(sham, kShamId);
    const std::optional<Bytes> cmap = ChunkData(sham, kCmapId);
    const std::optional<Bytes> camg = ChunkData(sham, kCamgId);
    ASSERT_TRUE(data.has_value() && cmap.has_value() && camg.has_value());
    // The whole value is compared, so no other mode bit may be set beside HAM.
    EXPECT_EQ(ReadBigEndian32(camg->data()), kCamgHamFlag);
    // Two bytes of version and 16 registers of two bytes for each row: 2 + 32 * 24 = 770 bytes.
    ASSERT_EQ(data->size(), 2 + 32 * size_t(picture.height)) << "version and a set a row";
    EXPECT_EQ(ReadBigEndian16(data->data()), 0) << "version";
    ASSERT_EQ(cmap->size(), 3 * 16u);
    for (size_t index = 0; index < 16; ++index) {
        // A register is a big-endian word with red, green and blue in its three low nibbles, and
        // the CMAP has the same colour with each nibble repeated: 0x0F83 is 255, 136 and 51. The 2
        // skips the version.
        const uint16 word = ReadBigEndian16(&(*data)[2 + 2 * index]);
        EXPECT_EQ((*cmap)[3 * index], ((word >> 8) & 15) * 17) << "register " << index;
        EXPECT_EQ((*cmap)[3 * index + 1], ((word >> 4) & 15) * 17) << "register " << index;
        EXPECT_EQ((*cmap)[3 * index + 2], (word & 15) * 17) << "register " << index;
    }
    // The bands' rows take sets of their own.
    const Bytes firstSet(data->begin() + 2, data->begin() + 34);
    // Rows 1 and 2 share the hue of row 0 and may share its set, which leaves 21 rows of other
    // hues. Half of all the rows, 12, have to differ from the first set.
    size_t otherSets = 0;
    for (size_t row = 1; row < picture.height; ++row)
        otherSets += Bytes(data->begin() + ptrdiff_t(2 + 32 * row), data->begin() + ptrdiff_t(34 + 32 * row)) != firstSet ? 1 : 0;
    EXPECT_GE(otherSets, size_t(picture.height) / 2);

    // ham6 with --ocs is the fair comparison: it has the same six planes and 12-bit registers, so
    // what sham gains comes from changing the registers by row.
    ASSERT_EQ(ConvertWith(png, directory.File("ham6.iff"), { "--colors", "ham6", "--ocs" }).exitCode, 0);
    const double shamPsnr = Psnr(DecodeWithTarnwick(directory, directory.File("sham.iff")).rgba, source.rgba);
    const double hamPsnr = Psnr(DecodeWithTarnwick(directory, directory.File("ham6.iff")).rgba, source.rgba);
    // 3 dB more means about half the squared error.
    EXPECT_GE(shamPsnr, hamPsnr + 3.0) << "have " << shamPsnr << " dB, want " << hamPsnr << " + 3";

    // ilbmtoppm reads the SHAM chunk as our decoder does, within its HAM6
    // modify rule: it keeps the modified component's low nibble where the
    // display repeats the 4 data bits, at most 15 off.
    if (FindProgram("ilbmtoppm").empty())
        return;
    const Rgba ours = DecodeWithTarnwick(directory, directory.File("sham.iff"));
    const std::optional<Bytes> theirs = DecodeWithPeer("ilbmtoppm", directory.File("sham.iff"));
    ASSERT_TRUE(theirs.has_value());
    ASSERT_EQ(theirs->size(), ours.rgba.size());
    int most = 0;
    for (size_t at = 0; at < ours.rgba.size(); ++at)
        most = std::max(most, std::abs(int((*theirs)[at]) - int(ours.rgba[at])));
    EXPECT_LE(most, 15);
}

// An RGB picture of smooth colour fields under noise: thousands of colours,
// which libimagequant takes a while to choose from.
Bytes PhotoPng(uint32 width, uint32 height, uint32 seed)
{
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    // The noise depends on the seed alone, and so does the phase of the red wave below, so a
    // picture is the same on every run and two seeds give different ones.
    uint32 noise = seed * 2654435761u + 1;
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, hence a jitter of -8 to 7; the low bits of such a
            // generator repeat after short periods. One jitter is used for all three components of
            // a pixel, so the noise is in brightness.
            const int jitter = int(noise >> 28) - 8;
            const double u = double(x) / width;
            const double v = double(y) / height;
            // The strongest wave runs from 128 - 120 = 8 to 248, so with the jitter the samples
            // stay within 0 to 255.
            for (const double level : { 128 + 110 * std::sin(6 * u + 2 * v + seed),
                     128 + 100 * std::sin(4 * v - 3 * u), 128 + 120 * std::cos(5 * (u + v)) })
                picture.samples.push_back(uint16(std::clamp(int(level) + jitter, 0, 255)));
        }
    }
    return MakePng(picture);
}

// --line-palettes writes a PCHG chunk of the chipset's kind of change,
// which our decoder and ilbmtoppm show alike, better than the same picture
// without.
TEST(CliAmiga, LinePalettesWriteAPchgChunkThatTheReadersShow)
{
    ScratchDirectory directory;
    const std::string png = directory.File("in.png");
    WriteWholeFile(png, AsString(PhotoPng(160, 96, 5)));
    const DecodedPng source = DecodePngFile(png);
    ASSERT_TRUE(source.ok);
    const bool haveIlbmtoppm = !FindProgram("ilbmtoppm").empty();
    struct LineCase {
        std::vector<std::string> options;
        uint16 kind; // of change, the PCHG's flags
    };
    // The kind of change follows the chipset: --ocs and --chipset ecs must write 12-bit changes,
    // and the cases that name no chipset 32-bit ones. ham6 is absent because its line palettes are
    // --colors sham.
    const LineCase cases[] = {
        { { "--colors", "palette", "--planes", "4" }, kPchgFlag32Bit },
        { { "--colors", "palette", "--planes", "5", "--ocs" }, kPchgFlag12Bit },
        { { "--colors", "palette", "--dither" }, kPchgFlag32Bit },
        { { "--colors", "ehb" }, kPchgFlag32Bit },
        { { "--colors", "ehb", "--chipset", "ecs", "--dither" }, kPchgFlag12Bit },
        { { "--colors", "ham8" }, kPchgFlag32Bit },
        { { "--colors", "ham8", "--dither" }, kPchgFlag32Bit },
    };
    for (const LineCase& test : cases) {
        SCOPED_TRACE(JoinedOptions(test.options));
        const std::string plain = directory.File("plain.iff");
        const std::string lines = directory.File("lines.iff");
        // The same options without --line-palettes give the picture to beat, so each mode is
        // measured against itself.
        ProcessResult result = ConvertWith(png, plain, test.options);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        std::vector<std::string> options = test.options;
        options.push_back("--line-palettes");
        result = ConvertWith(png, lines, options);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;

        // A PCHG chunk must come from the option alone; without this check the comparison below
        // could be between two files with line palettes.
        EXPECT_FALSE(ChunkData(AsBytes(ReadWholeFile(plain)), kPchgId).has_value());
        const std::optional<Bytes> pchg = ChunkData(AsBytes(ReadWholeFile(lines)), kPchgId);
        // The length is checked before the fields are read: the compression is the word at offset
        // 0 and the flags the word at offset 2.
        ASSERT_TRUE(pchg.has_value() && pchg->size() >= kPchgHeaderBytes);
        EXPECT_EQ(ReadBigEndian16(&(*pchg)[0]), kPchgCompressionNone);
        EXPECT_EQ(ReadBigEndian16(&(*pchg)[2]), test.kind);

        const double without = Psnr(DecodeWithTarnwick(directory, plain).rgba, source.rgba);
        const Rgba ours = DecodeWithTarnwick(directory, lines);
        const double with = Psnr(ours.rgba, source.rgba);
        // 1 dB more means that the squared error fell by at least a fifth, more than a rounding
        // difference could give.
        EXPECT_GE(with, without + 1) << "have " << with << " dB, without " << without << " dB";
        if (!haveIlbmtoppm)
            continue;
        const std::optional<Bytes> theirs = DecodeWithPeer("ilbmtoppm", lines);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(*theirs, ours.rgba);
    }
}

// --mode and --lace write their CAMG bits beside those of the colours, and
// the pixel aspect of the mode unless --aspect names one; --chipset ocs and
// ecs take 12-bit colour, and a palette as many planes as the mode shows.
TEST(CliAmiga, DisplayModesWriteTheirCamgBitsAndAspect)
{
    ScratchDirectory directory;
    // The picture has enough colours for the palette to use all the planes it is allowed, so the
    // plane count found in the file shows the limit of the chipset and the mode.
    WriteWholeFile(directory.File("in.png"), AsString(PhotoPng(48, 16, 3)));
    struct ModeCase {
        std::vector<std::string> options;
        uint32 displayMode;
        uint8 xAspect;
        uint8 yAspect;
        uint8 planes;
    };
    // A lores pixel is 10:11. Hires halves its width to 5:11, superhires quarters it to 2.5:11,
    // written as 5:22, and --lace halves the height, which makes 20:11, 10:11 and 5:11 of the
    // three. The chipset alone sets no aspect and leaves 1:1. The CAMG bits add up: hires 0x8000,
    // superhires 0x20, lace 0x4, HAM 0x800 and Extra-Half-Brite 0x80, so ham6 in hires is 0x8800.
    const ModeCase cases[] = {
        { { "--colors", "palette", "--mode", "lores" }, 0, 10, 11, 8 },
        { { "--colors", "palette", "--mode", "hires" }, 0x8000, 5, 11, 8 },
        { { "--colors", "palette", "--mode", "superhires" }, 0x20, 5, 22, 8 },
        { { "--colors", "palette", "--lace" }, 0x4, 20, 11, 8 },
        { { "--colors", "palette", "--mode", "hires", "--lace" }, 0x8004, 10, 11, 8 },
        { { "--colors", "palette", "--mode", "superhires", "--lace" }, 0x24, 5, 11, 8 },
        { { "--colors", "palette", "--mode", "hires", "--aspect", "3:4" }, 0x8000, 3, 4, 8 },
        { { "--colors", "palette", "--chipset", "ocs", "--mode", "hires" }, 0x8000, 5, 11, 4 },
        { { "--colors", "palette", "--chipset", "ecs", "--mode", "superhires" }, 0x20, 5, 22, 2 },
        { { "--colors", "palette", "--chipset", "ecs" }, 0, 1, 1, 5 },
        { { "--colors", "ham6", "--mode", "hires" }, 0x8800, 5, 11, 6 },
        { { "--colors", "ham8", "--chipset", "aga", "--mode", "superhires", "--lace" }, 0x824, 5,
            11, 8 },
        { { "--colors", "ehb", "--ocs", "--mode", "lores", "--lace" }, 0x84, 20, 11, 6 },
    };
    for (const ModeCase& test : cases) {
        SCOPED_TRACE(JoinedOptions(test.options));
        const ProcessResult result
            = ConvertWith(directory.File("in.png"), directory.File("out.iff"), test.options);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        const Bytes ilbm = AsBytes(ReadWholeFile(directory.File("out.iff")));
        const std::optional<Bytes> bmhd = ChunkData(ilbm, kBmhdId);
        const std::optional<Bytes> cmap = ChunkData(ilbm, kCmapId);
        const std::optional<Bytes> camg = ChunkData(ilbm, kCamgId);
        ASSERT_TRUE(bmhd.has_value() && cmap.has_value());
        EXPECT_EQ(camg.has_value() ? ReadBigEndian32(camg->data()) : 0u, test.displayMode);
        EXPECT_EQ((*bmhd)[8], test.planes) << "nPlanes";
        EXPECT_EQ((*bmhd)[14], test.xAspect);
        EXPECT_EQ((*bmhd)[15], test.yAspect);
        // The chipset is found by its bare name as the value of --chipset, or by the short form
        // --ocs. A case with aga or with no chipset keeps 8-bit registers, and its CMAP is not
        // checked for 12-bit values.
        const bool twelveBit = std::find(test.options.begin(), test.options.end(), "ocs")
                != test.options.end()
            || std::find(test.options.begin(), test.options.end(), "ecs") != test.options.end()
            || std::find(test.options.begin(), test.options.end(), "--ocs") != test.options.end();
        if (twelveBit) {
            for (size_t at = 0; at < cmap->size(); ++at)
                EXPECT_EQ((*cmap)[at] % 17, 0) << "CMAP byte " << at;
        }
    }
}

// Each kind of transparent image goes through each mode, and what must come out is the same: one
// plane, an empty body and the background in register 0, without a word on standard error.
TEST(CliAmiga, WhollyTransparentImageIsOneTransparentRegister)
{
    // Every pixel below half alpha, with --transparent: no colour is left to
    // choose, and every kind of picture is the background alone, register 0,
    // transparent.
    struct Image {
        const char* name;
        int colorType;
        uint16 alpha;
    };
    const Image images[] = {
        { "RGBA, alpha 0", PNG_COLOR_TYPE_RGB_ALPHA, 0 },
        { "RGBA, alpha 100", PNG_COLOR_TYPE_RGB_ALPHA, 100 },
        { "grey and alpha 0", PNG_COLOR_TYPE_GRAY_ALPHA, 0 },
    };
    // One mode asks for 1 plane and the others leave the number open or imply 6 or 8; all of them
    // must come out with one.
    const std::vector<std::vector<std::string>> modes = {
        { "--colors", "palette" },
        { "--colors", "palette", "--planes", "1" },
        { "--colors", "palette", "--ocs", "--dither" },
        { "--colors", "ehb" },
        { "--colors", "ham6", "--ocs" },
        { "--colors", "ham8", "--dither" },
    };
    ScratchDirectory directory;
    for (const Image& image : images) {
        PngPicture picture;
        picture.width = 64;
        picture.height = 64;
        picture.colorType = image.colorType;
        // The invisible colours vary on purpose. A converter that counted them would need more
        // registers than the background's, and so more than one plane.
        for (uint32 at = 0; at < picture.width * picture.height; ++at) {
            if (image.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                picture.samples.insert(picture.samples.end(), { uint16(at % 256), image.alpha });
            else
                picture.samples.insert(picture.samples.end(),
                    { uint16(at % 256), uint16(at / 64 * 4), 77, image.alpha });
        }
        WriteWholeFile(directory.File("clear.png"), AsString(MakePng(picture)));
        for (const std::vector<std::string>& mode : modes) {
            SCOPED_TRACE(std::string(image.name) + ", " + mode[1]
                + (mode.size() > 2 ? " " + mode[2] : ""));
            // The background is a colour that 12 bits cannot hold, so register 0 tells whether it
            // was rounded for --ocs.
            std::vector<std::string> arguments = { "convert", "--transparent", "--no-compression",
                "--background", "#102030" };
            arguments.insert(arguments.end(), mode.begin(), mode.end());
            arguments.insert(arguments.end(),
                { directory.File("clear.png"), directory.File("out.iff") });
            const ProcessResult result = Tarnwick(arguments);
            ASSERT_EQ(result.exitCode, 0) << result.standardError;
            EXPECT_EQ(result.standardError, "");
            const Bytes ilbm = AsBytes(ReadWholeFile(directory.File("out.iff")));
            const std::optional<Bytes> bmhd = ChunkData(ilbm, kBmhdId);
            const std::optional<Bytes> body = ChunkData(ilbm, kBodyId);
            ASSERT_TRUE(bmhd.has_value() && body.has_value());
            EXPECT_EQ((*bmhd)[8], 1) << "nPlanes";
            EXPECT_EQ((*bmhd)[9], 2) << "masking";
            EXPECT_EQ(ReadBigEndian16(&(*bmhd)[12]), 0) << "transparentColor";
            // With the packing switched off the body is the planes themselves, so all zero bytes
            // mean that every pixel has index 0.
            EXPECT_EQ(*body, Bytes(body->size(), 0));
            // The chunk may be there or not, but one plane must not be marked as HAM or
            // Extra-Half-Brite, or readers would take its bits for something other than a plain
            // index.
            const std::optional<Bytes> camg = ChunkData(ilbm, kCamgId);
            if (camg.has_value()) {
                EXPECT_EQ(ReadBigEndian32(camg->data()) & (kCamgHamFlag | kCamgHalfBriteFlag), 0u);
            }
            // Register 0 is the background (12-bit with --ocs).
            const std::optional<Bytes> cmap = ChunkData(ilbm, kCmapId);
            ASSERT_TRUE(cmap.has_value() && cmap->size() >= 3);
            // The modes that ask for --ocs have it as their third word.
            const bool ocs = mode.size() > 2 && mode[2] == "--ocs";
            // 0x10 is 16, and the nearest 12-bit step is 1 * 17 = 0x11. In the same way 0x20
            // becomes 0x22.
            EXPECT_EQ((*cmap)[0], ocs ? 0x11 : 0x10);
            EXPECT_EQ((*cmap)[1], ocs ? 0x22 : 0x20);
        }
    }

    // In a batch, such a file converts beside the others.
    const std::string folder = directory.File("batch");
    // clear.png is still there from the last round of the loop above, the grey image with alpha 0,
    // and goes between these two in the batch.
    WriteWholeFile(directory.File("a.png"), AsString(PhotoPng(40, 30, 1)));
    WriteWholeFile(directory.File("c.png"), AsString(PhotoPng(40, 30, 2)));
    for (const char* colors : { "palette", "ham6" }) {
        SCOPED_TRACE(colors);
        // Without this the files of the first run would satisfy the checks of the second.
        std::filesystem::remove_all(folder);
        const ProcessResult result = Tarnwick({ "convert", "-t", folder, "--to", "ilbm", "--colors",
            colors, "--transparent", directory.File("a.png"), directory.File("clear.png"),
            directory.File("c.png") });
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        // The summary is compared whole, so a file that was skipped without being counted as
        // failed is noticed too.
        EXPECT_EQ(result.standardOutput, "converted 3, failed 0\n");
        for (const char* name : { "a.iff", "clear.iff", "c.iff" })
            EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + name)) << name;
    }
}

// The host runs in a shell that first lowers its address space. It has to finish as usual and
// without a message, so it must get by with the threads that fit.
TEST(CliAmiga, PaletteConvertsUnderAnAddressLimit)
{
    // libimagequant's thread team: the stacks of a team of one a core do not
    // fit in 128 MiB, and libgomp ends the process when a thread of a team
    // cannot start.
    if (!kAddressLimitsWork)
        GTEST_SKIP() << kNoAddressLimits;
    ScratchDirectory directory;
    const std::string png = directory.File("photo.png");
    WriteWholeFile(png, AsString(PhotoPng(640, 512, 3)));
    // A run without the limit gives the file that the limited palette run must equal.
    const std::string unlimited = directory.File("free.iff");
    ASSERT_EQ(Tarnwick({ "convert", "--colors", "palette", png, unlimited }).exitCode, 0);
    for (const char* mode : { "palette", "ehb", "ham8" }) {
        SCOPED_TRACE(mode);
        // ulimit -v counts in KiB, so 131072 is 128 MiB. In the command $0 is the host and $1 to
        // $3 are the mode, the PNG and the output. With exec the host takes the shell's place,
        // keeps its limit and returns its own exit code.
        const ProcessResult result = TarnwickShell(
            "ulimit -v 131072 && exec \"$0\" convert --colors \"$1\" \"$2\" \"$3\"",
            { mode, png, directory.File("out.iff") });
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        // The reference file was made with the palette mode, so the other two modes are checked
        // for success alone.
        if (std::string(mode) == "palette") {
            // The team's size changes nothing of the colours.
            EXPECT_TRUE(ReadWholeFile(directory.File("out.iff")) == ReadWholeFile(unlimited));
        }
    }
}

// RLIMIT_NPROC binds ordinary users only, and counts every thread of the
// user, so the batch runs as a user of its own, whom no other test's
// threads count against.
TEST(CliAmiga, BatchOfPalettesStaysWithinTheThreadLimit)
{
    // Changing to another user needs root, and setpriv is what does it; without either the test is
    // skipped, not failed.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    ScratchDirectory directory;
    // The directory belongs to root, but the host runs as a user without rights of its own, who
    // has to create the output folder in it.
    ASSERT_EQ(chmod(directory.Path().c_str(), 0777), 0);
    std::vector<std::string> arguments
        = { "convert", "-t", directory.File("out"), "--to", "ilbm", "--colors", "palette" };
    // Enough of them, and slow enough, that every worker quantises at once.
    const Bytes photo = PhotoPng(320, 256, 5);
    // All the inputs have the same content under different names, so each worker has the same
    // amount to do. Mode 0644 lets the other user read them whatever root's umask is.
    for (int index = 0; index < 40; ++index) {
        arguments.push_back(directory.File("photo" + std::to_string(index) + ".png"));
        WriteWholeFile(arguments.back(), AsString(photo));
        ASSERT_EQ(chmod(arguments.back().c_str(), 0644), 0);
    }
    // The limit is set while the shell is still root and is inherited through both execs, so it
    // binds once setpriv has changed the user. "$0" is again the host, and "$@" passes the
    // arguments on one by one without splitting them.
    const ProcessResult result = TarnwickShell(
        "ulimit -u 200; "
        "exec /usr/bin/setpriv --reuid=64123 --regid=64123 --clear-groups \"$0\" \"$@\"",
        std::vector<std::string>(arguments.begin(), arguments.end()));
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // One image that could not get its threads would change the count, and a process ended by its
    // thread library would leave no summary at all.
    EXPECT_EQ(result.standardOutput, "converted 40, failed 0\n");
}

} // namespace
