// The host with JPEG, GIF, WebP and netpbm inputs, and netpbm outputs, end
// to end. Every fixture is made here, by the formats' own libraries or, for
// netpbm, as text.

#include "support/png_files.h"
#include "support/raster_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>


namespace {

// One 8-bit RGBA pixel, read by PixelAt and compared by Near. The fields stand in the byte order
// of the pixel vectors, because the brace lists in PixelAt and in the tests fill them by position.
struct Rgba {
    uint8 red, green, blue, alpha;
};

// Varied RGBA of `width` x `height`, opaque unless `alpha`.
std::vector<uint8> VariedRgba(uint32 width, uint32 height, bool alpha)
{
    // The pixels go row by row, four bytes each. The casts to uint8 wrap modulo 256, so the ramps
    // run over without clamping: at x = 16, y = 0 the blue value is 200 - 208 = -8, stored as 248.
    // With `alpha`, pixels whose x + y is odd are opaque and the others fully transparent, a
    // checkerboard.
    std::vector<uint8> rgba;
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            rgba.push_back(uint8(x * 37 + y * 11));
            rgba.push_back(uint8(x * 5 + y * 53));
            rgba.push_back(uint8(200 - x * 13 - y * 7));
            rgba.push_back(alpha ? uint8((x + y) % 2 ? 255 : 0) : 255);
        }
    }
    return rgba;
}

// The red, green and blue of RGBA pixels, without their alpha.
std::vector<uint8> RgbOf(const std::vector<uint8>& rgba)
{
    std::vector<uint8> rgb;
    // The count comes from the vector, so no width or height is needed, and an empty vector gives
    // an empty result.
    for (size_t pixel = 0; pixel < rgba.size() / 4; ++pixel)
        rgb.insert(rgb.end(), rgba.begin() + pixel * 4, rgba.begin() + pixel * 4 + 3);
    return rgb;
}

std::string MakePpm(uint32 width, uint32 height, const std::vector<uint8>& rgba)
{
    // The comment line in the header makes each reader of this fixture skip a comment before the
    // sides. A single newline must follow the maxval, as the raw samples begin with the next byte.
    std::string bytes = "P6\n# made by a test\n" + std::to_string(width) + " "
        + std::to_string(height) + "\n255\n";
    // The append takes an explicit length of 3, since a sample may be zero and would end a C
    // string. The alpha byte is left out.
    for (size_t pixel = 0; pixel < rgba.size() / 4; ++pixel)
        bytes.append(reinterpret_cast<const char*>(&rgba[pixel * 4]), 3);
    return bytes;
}

std::string PamHeader(uint32 width, uint32 height, int depth, int maxval, const char* tupleType)
{
    // This text serves both as the start of PAM inputs and as the exact start expected of
    // tarnwick's own PAM output. The order of the fields and the single spaces and newlines
    // therefore matter: a change here also changes what PamPixels accepts.
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height)
        + "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval)
        + "\nTUPLTYPE " + tupleType + "\nENDHDR\n";
}

// The RGBA that tarnwick's own PAM output of `input` holds, read from
// standard input; empty when it failed.
std::vector<uint8> PamPixels(const std::string& input, uint32 width, uint32 height,
    std::string* error = nullptr)
{
    // Standard output has no file name whose extension could choose a format, so --to names it.
    const ProcessResult result = Tarnwick({ "convert", "-", "-", "--to", "pam" }, input);
    // The error text is handed over before the result is judged, so a caller can print it whether
    // or not the conversion failed.
    if (error != nullptr)
        *error = result.standardError;
    const std::string header = PamHeader(width, height, 4, 255, "RGB_ALPHA");
    // The whole header must match, so wrong sides count as a failure too. An output shorter than
    // the header compares unequal, which keeps the iterator range below from starting past the
    // end.
    if (result.exitCode != 0 || result.standardOutput.compare(0, header.size(), header) != 0)
        return {};
    return std::vector<uint8>(result.standardOutput.begin() + header.size(),
        result.standardOutput.end());
}

// The sample of `rgba` at (x, y) of an image `width` wide.
Rgba PixelAt(const std::vector<uint8>& rgba, uint32 width, uint32 x, uint32 y)
{
    // Rows follow each other without padding. In an image 16 wide, the pixel at (11, 4) starts at
    // byte (4 * 16 + 11) * 4 = 300. The row is widened to size_t before it is multiplied.
    const uint8* pixel = &rgba[(size_t(y) * width + x) * 4];
    return { pixel[0], pixel[1], pixel[2], pixel[3] };
}

bool Near(Rgba got, Rgba want, int tolerance)
{
    // The uint8 values are promoted to int before the subtraction, so a negative difference is
    // kept and std::abs sees its true size. The tolerance is for colours that lossy JPEG coding
    // shifts; alpha must match exactly.
    return std::abs(got.red - want.red) <= tolerance && std::abs(got.green - want.green) <= tolerance
        && std::abs(got.blue - want.blue) <= tolerance && got.alpha == want.alpha;
}

TEST(CliInputs, EveryInputFromStandardInputBecomesAnIlbmInEveryColourMode)
{
    // An ILBM pads each plane's row to 16 bits, so 24 pixels take 4 bytes and not 3. Output of
    // this width has padding that the way back to PNG must drop.
    constexpr uint32 kWidth = 24;
    constexpr uint32 kHeight = 20;
    const std::vector<uint8> rgba = VariedRgba(kWidth, kHeight, false);
    const std::vector<uint8> rgb = RgbOf(rgba);
    std::vector<uint8> indices;
    std::vector<GifColorType> colors;
    // Red equals the index, so no two entries of the table are the same colour, and a wrong index
    // shows up as a wrong pixel.
    for (int index = 0; index < 256; ++index)
        colors.push_back({ uint8(index), uint8(255 - index), uint8(index * 7) });
    std::vector<uint8> gifRgba;
    for (uint32 pixel = 0; pixel < kWidth * kHeight; ++pixel) {
        // 13 is odd, so the product taken modulo 256 runs through all 256 values before it
        // repeats. The 480 pixels thus use every entry of the colour table.
        const uint8 index = uint8(pixel * 13);
        indices.push_back(index);
        gifRgba.insert(gifRgba.end(), { colors[index].Red, colors[index].Green, colors[index].Blue, 255 });
    }
    struct Input {
        const char* name;
        std::string bytes;
        // The exact pixels, for a lossless input; empty for JPEG.
        std::vector<uint8> rgba;
    };
    std::string pam = PamHeader(kWidth, kHeight, 4, 255, "RGB_ALPHA");
    pam.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    // The JPEG is made from three samples a pixel, so it gets `rgb` where the WebP gets `rgba`.
    // The GIF is given -1 for no transparent index, which is why its expected pixels are all
    // opaque.
    const Input inputs[] = {
        { "PPM", MakePpm(kWidth, kHeight, rgba), rgba },
        { "PAM", pam, rgba },
        { "JPEG", MakeJpeg(kWidth, kHeight, 3, rgb), {} },
        { "GIF", MakeGif(kWidth, kHeight, indices, colors, -1, true), gifRgba },
        { "WebP", MakeLosslessWebp(kWidth, kHeight, rgba), rgba },
    };
    const char* const modes[] = { "rgb", "cmap8", "gray1", "palette", "ehb", "ham6", "ham8" };
    for (const Input& input : inputs) {
        for (const char* mode : modes) {
            SCOPED_TRACE(testing::Message() << input.name << " --colors " << mode);
            ScratchDirectory directory;
            const std::string ilbm = directory.File("out.iff");
            // The image arrives on standard input, so no file name tells its format and it must be
            // known from its bytes. The output's format comes from the extension of the path.
            const ProcessResult converted
                = Tarnwick({ "convert", "-", ilbm, "--colors", mode }, input.bytes);
            // A failed ASSERT leaves the whole test, so the remaining inputs and modes are not run
            // after it. The EXPECT checks only record a failure and go on.
            ASSERT_EQ(converted.exitCode, 0) << converted.standardError;
            const ProcessResult identified = Tarnwick({ "identify", ilbm });
            EXPECT_NE(identified.standardOutput.find("Amiga IFF ILBM"), std::string::npos)
                << identified.standardOutput;
            if (std::string(mode) == "cmap8") {
                // The PBM add-on writes IFF PBM from the same indices.
                const std::string pbm = directory.File("out.ipbm");
                const ProcessResult written
                    = Tarnwick({ "convert", "-", pbm, "--colors", mode }, input.bytes);
                ASSERT_EQ(written.exitCode, 0) << written.standardError;
                // rfind with position 0 can match only at the very start, so this asks whether the
                // output begins with the path and the format's name.
                EXPECT_EQ(Tarnwick({ "identify", pbm }).standardOutput.rfind(pbm + ": IFF PBM", 0), 0u);
            }
            // The other modes may change colours, and JPEG has no exact pixels to compare with, so
            // only a lossless input in rgb mode goes on to the round trip.
            if (std::string(mode) != "rgb" || input.rgba.empty())
                continue;
            // 24 planes hold every colour: the ILBM shows the input's pixels.
            const ProcessResult back = Tarnwick({ "convert", ilbm, directory.File("back.png") });
            ASSERT_EQ(back.exitCode, 0) << back.standardError;
            const DecodedPng decoded = DecodePngFile(directory.File("back.png"));
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.rgba, input.rgba);
        }
    }
}

TEST(CliInputs, NetpbmImagesOfEveryKindReadAsTheirPixels)
{
    // Each image is 2 x 2: its pixels as tarnwick's PAM output gives them.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint8> rgba;
    };
    // Makes opaque grey pixels from their levels. Every byte starts as 255 and only red, green and
    // blue are overwritten, which leaves the alpha at 255: the levels 0 and 85 become 0, 0, 0,
    // 255, 85, 85, 85, 255.
    const auto gray = [](std::initializer_list<uint8> levels) {
        std::vector<uint8> rgba(levels.size() * 4, 255);
        size_t at = 0;
        for (uint8 level : levels) {
            rgba[at] = rgba[at + 1] = rgba[at + 2] = level;
            at += 4;
        }
        return rgba;
    };
    // Strings with raw samples give their length, because a zero byte would otherwise end them.
    // Samples are scaled to 0 to 255 and rounded: 5 of maxval 15 is 85, 500 of 1000 is 127.5 and
    // becomes 128, and the 16-bit big-endian 0x4000 is 63.75 and becomes 64. In PBM a 1 is black,
    // so the bits 10 give 0, 255; in a BLACKANDWHITE PAM a 1 is white.
    const Case cases[] = {
        { "plain PBM, digits without spaces", "P1\n2 2\n10\n01\n", gray({ 0, 255, 255, 0 }) },
        { "raw PBM, rows padded to bytes", std::string("P4\n2 2\n\x80\x40", 9),
            gray({ 0, 255, 255, 0 }) },
        { "plain PGM, maxval 15, a comment among the samples",
            "P2\n# a comment\n2 2 15\n0 15\n# another\n5 10\n", gray({ 0, 255, 85, 170 }) },
        { "raw PGM, 8 bits", std::string("P5 2 2 255\n\x00\x40\x80\xff", 15),
            gray({ 0, 64, 128, 255 }) },
        { "raw PGM, 16 bits", std::string("P5\n2 2\n65535\n\x00\x00\xff\xff\x80\x00\x40\x00", 21),
            gray({ 0, 255, 128, 64 }) },
        { "plain PPM", "P3 2 2 255\n255 0 0  0 255 0\n0 0 255  10 20 30\n",
            { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255 } },
        { "raw PPM, 16 bits, maxval 1000",
            std::string("P6\n2 2\n1000\n\x03\xe8\x00\x00\x00\x00" "\x00\x00\x03\xe8\x00\x00"
                        "\x00\x00\x00\x00\x03\xe8" "\x01\xf4\x01\xf4\x01\xf4", 37),
            { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 255 } },
        { "PAM RGB_ALPHA",
            PamHeader(2, 2, 4, 255, "RGB_ALPHA")
                + std::string("\x01\x02\x03\x00\x04\x05\x06\x80\x07\x08\x09\xff\x0a\x0b\x0c\x10", 16),
            { 1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 16 } },
        { "PAM GRAYSCALE_ALPHA, 16 bits",
            PamHeader(2, 2, 2, 65535, "GRAYSCALE_ALPHA")
                + std::string("\xff\xff\x00\x00\x00\x00\xff\xff\x80\x00\x80\x00\x00\x00\x00\x00", 16),
            { 255, 255, 255, 0, 0, 0, 0, 255, 128, 128, 128, 128, 0, 0, 0, 0 } },
        { "PAM BLACKANDWHITE, where 1 is white",
            PamHeader(2, 2, 1, 1, "BLACKANDWHITE") + std::string("\x01\x00\x00\x01", 4),
            gray({ 255, 0, 0, 255 }) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        // A failed conversion gives an empty vector, which never equals the 16 bytes expected, so
        // it fails here with tarnwick's own message.
        EXPECT_EQ(PamPixels(test.bytes, 2, 2, &error), test.rgba) << error;
    }
}

TEST(CliInputs, PpmOutputCompositesAlphaOverTheBackgroundAndNetpbmReadsIt)
{
    // Two pixels, an opaque red and a fully transparent blue. Over a white background the red
    // stays as it is and the blue vanishes, which gives the six samples ff 00 00 and ff ff ff
    // below.
    const std::string pam = PamHeader(2, 1, 4, 255, "RGB_ALPHA")
        + std::string("\xff\x00\x00\xff\x00\x00\xff\x00", 8);
    const ProcessResult result
        = Tarnwick({ "convert", "-", "-", "--to", "ppm", "--background", "white" }, pam);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, std::string("P6\n2 1\n255\n\xff\x00\x00\xff\xff\xff", 17));
    // Netpbm's own reader is asked only where pnmfile is installed. Elsewhere the test ends with
    // the byte comparison above.
    if (std::system("command -v pnmfile >/dev/null 2>&1") == 0) {
        // "$0" in the script is the tarnwick program.
        const ProcessResult checked = TarnwickShell(
            "printf 'P3 2 1 255 1 2 3 4 5 6 ' | \"$0\" convert - - --to ppm | pnmfile");
        EXPECT_NE(checked.standardOutput.find("PPM raw, 2 by 1"), std::string::npos)
            << checked.standardOutput << checked.standardError;
    }
}

TEST(CliInputs, JpegsAreShownAsTheirExifOrientationSays)
{
    // 16 x 8, its left half red and its right half blue.
    std::vector<uint8> rgb;
    for (uint32 y = 0; y < 8; ++y) {
        for (uint32 x = 0; x < 16; ++x)
            rgb.insert(rgb.end(), x < 8 ? std::initializer_list<uint8> { 255, 0, 0 }
                                        : std::initializer_list<uint8> { 0, 0, 255 });
    }
    const Rgba red { 255, 0, 0, 255 };
    const Rgba blue { 0, 0, 255, 255 };
    struct Case {
        int orientation;
        uint32 width, height;
        Rgba first, last; // at the centres of the first and last halves shown
        bool across;      // the halves lie side by side
    };
    // Orientations 5 to 8 swap the sides, so 16 x 8 is shown as 8 x 16 and the halves lie one
    // above the other. All rows of the fixture are alike, so a flip from top to bottom changes
    // nothing: 4 expects what 1 does, and 3 what 2 does. Orientation 6 turns the image clockwise,
    // which brings the red left half to the top; 8 turns it the other way and brings blue there.
    const Case cases[] = {
        { 1, 16, 8, red, blue, true },
        { 2, 16, 8, blue, red, true },
        { 3, 16, 8, blue, red, true },
        { 4, 16, 8, red, blue, true },
        { 5, 8, 16, red, blue, false },
        { 6, 8, 16, red, blue, false },
        { 7, 8, 16, blue, red, false },
        { 8, 8, 16, blue, red, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << test.orientation);
        for (bool progressive : { false, true }) {
            const std::string jpeg = MakeJpeg(16, 8, 3, rgb, test.orientation, progressive);
            const std::vector<uint8> rgba = PamPixels(jpeg, test.width, test.height);
            // PamPixels returns nothing if the sides shown differ from the expected ones, so this
            // also checks the swap. It must come before PixelAt, which indexes without a bounds
            // check.
            ASSERT_EQ(rgba.size(), size_t(test.width) * test.height * 4);
            const Rgba first = test.across ? PixelAt(rgba, test.width, 4, 4) : PixelAt(rgba, test.width, 4, 4);
            // The last half covers columns or rows 8 to 15, so 11 lies near its middle, away from
            // the edge where JPEG coding mixes red and blue.
            const Rgba last = test.across ? PixelAt(rgba, test.width, 11, 4) : PixelAt(rgba, test.width, 4, 11);
            EXPECT_TRUE(Near(first, test.first, 24));
            EXPECT_TRUE(Near(last, test.last, 24));
        }
    }
    // identify names the orientation, and the sides as shown.
    ScratchDirectory directory;
    WriteWholeFile(directory.File("turned.jpg"), MakeJpeg(16, 8, 3, rgb, 6));
    const ProcessResult identified = Tarnwick({ "identify", "-v", directory.File("turned.jpg") });
    EXPECT_NE(identified.standardOutput.find("size: 8 x 16 pixels"), std::string::npos)
        << identified.standardOutput;
    EXPECT_NE(identified.standardOutput.find("orientation: EXIF 6"), std::string::npos);
}

TEST(CliInputs, CmykAndGreyJpegsBecomeTheirColours)
{
    // Adobe's writers store the light each ink leaves, 255 for no ink, and
    // libjpeg marks CMYK files as Adobe's: full magenta and yellow is red.
    std::vector<uint8> cmyk;
    std::vector<uint8> grey;
    // 64 pixels of one colour fill a single 8 x 8 JPEG block, of which only the average has to be
    // coded. The result stays close to the input, so the tolerances below can be small.
    for (int pixel = 0; pixel < 64; ++pixel) {
        cmyk.insert(cmyk.end(), { 255, 0, 0, 255 });
        grey.push_back(100);
    }
    EXPECT_TRUE(Near(PixelAt(PamPixels(MakeJpeg(8, 8, 4, cmyk), 8, 8), 8, 3, 3), { 255, 0, 0, 255 }, 3));
    EXPECT_TRUE(Near(PixelAt(PamPixels(MakeJpeg(8, 8, 1, grey), 8, 8), 8, 3, 3), { 100, 100, 100, 255 }, 2));
}

TEST(CliInputs, AGifsTransparentIndexIsTransparent)
{
    const std::vector<GifColorType> colors = { { 10, 20, 30 }, { 200, 100, 50 } };
    // The last argument makes index 1 the transparent one. Its pixels are expected to keep the
    // table's colour 200, 100, 50 and to change only in alpha, which is 0.
    const std::string gif = MakeGif(2, 2, { 0, 1, 1, 0 }, colors, 1);
    EXPECT_EQ(PamPixels(gif, 2, 2),
        (std::vector<uint8> { 10, 20, 30, 255, 200, 100, 50, 0, 200, 100, 50, 0, 10, 20, 30, 255 }));
}

TEST(CliInputs, AnAnimatedWebpGivesItsFirstFrameWithANote)
{
    std::vector<uint8> first;
    std::vector<uint8> second;
    // Red in the first frame rises by 40 a pixel up to 200, so no two of its pixels are equal. The
    // second frame differs from it at every pixel, so taking the wrong frame cannot pass.
    for (int pixel = 0; pixel < 6; ++pixel) {
        first.insert(first.end(), { uint8(40 * pixel), 10, 200, 255 });
        second.insert(second.end(), { 0, 255, uint8(pixel), 255 });
    }
    const std::string webp = MakeAnimatedWebp(3, 2, { first, second });
    ScratchDirectory directory;
    WriteWholeFile(directory.File("anim.webp"), webp);
    const ProcessResult result
        = Tarnwick({ "convert", directory.File("anim.webp"), directory.File("out.pam") });
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // The whole of standard error is compared, so any further message fails the test. The exit
    // code is still 0: the note is no error.
    EXPECT_EQ(result.standardError, "tarnwick: " + directory.File("anim.webp")
            + ": note: an animated WebP; only its first frame is converted\n");
    const std::string pam = ReadWholeFile(directory.File("out.pam"));
    const std::string header = PamHeader(3, 2, 4, 255, "RGB_ALPHA");
    ASSERT_EQ(pam.compare(0, header.size(), header), 0);
    EXPECT_EQ(std::vector<uint8>(pam.begin() + header.size(), pam.end()), first);
    const ProcessResult identified = Tarnwick({ "identify", "-v", directory.File("anim.webp") });
    EXPECT_NE(identified.standardOutput.find("animated: the first frame is converted"),
        std::string::npos) << identified.standardOutput;
    // A still image has no note.
    const ProcessResult still = Tarnwick({ "convert", "-", directory.File("still.pam") },
        MakeLosslessWebp(3, 2, first));
    EXPECT_EQ(still.exitCode, 0);
    EXPECT_EQ(still.standardError, "");
}

TEST(CliInputs, IdentifyGivesEachFormatsFacts)
{
    // identify reports facts and not pixels, so flat images are enough. The alpha of 200 in `rgba`
    // keeps the WebP from being opaque.
    std::vector<uint8> rgb(8 * 8 * 3, 90);
    std::vector<uint8> rgba(4 * 4 * 4, 200);
    struct Case {
        const char* file;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The facts follow from the fixtures: two GIF colours need 1 bit a pixel, and a maxval of
    // 65535 needs 16 bits a sample.
    const Case cases[] = {
        { "a.jpg", MakeJpeg(8, 8, 3, rgb, 0, true),
            { "a.jpg: JPEG image (image/jpeg)", "  size: 8 x 8 pixels",
                "  colour type: YCbCr (shown as RGB), 8 bits a sample, progressive" } },
        { "a.gif", MakeGif(3, 2, { 0, 1, 0, 1, 0, 1 }, { { 0, 0, 0 }, { 9, 9, 9 } }, 0),
            { "a.gif: GIF image (image/gif)", "  size: 3 x 2 pixels",
                "  colour type: palette with a transparent colour, 1 bit a pixel" } },
        { "a.webp", MakeLosslessWebp(4, 4, rgba),
            { "a.webp: WebP image (image/webp)", "  size: 4 x 4 pixels",
                "  colour type: RGB with alpha, 8 bits a sample, lossless" } },
        { "a.pgm", "P2 5 1 65535\n1 2 3 4 5\n",
            { "a.pgm: netpbm PGM image (image/x-portable-graymap)", "  size: 5 x 1 pixels",
                "  colour type: greyscale, 16 bits a sample, plain (text)" } },
        { "a.pam", PamHeader(1, 1, 4, 255, "RGB_ALPHA") + "abcd",
            { "a.pam: netpbm PAM image (image/x-portable-arbitrarymap)", "  size: 1 x 1 pixels",
                "  colour type: RGB with alpha, 8 bits a sample, raw" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        ScratchDirectory directory;
        WriteWholeFile(directory.File(test.file), test.bytes);
        std::string want;
        // The lines are joined into the complete output and compared as a whole, so a missing,
        // additional or reordered line fails.
        for (const std::string& line : test.lines)
            want += line + "\n";
        // The host runs inside the folder and gets the bare file name, so its output begins with
        // "a.jpg" and not with the path of the scratch directory. The script's "$1" is the folder
        // and "$2" the file.
        const ProcessResult inFolder
            = TarnwickShell("cd \"$1\" && \"$0\" identify -v \"$2\"", { directory.Path(), test.file });
        EXPECT_EQ(inFolder.standardOutput, want) << inFolder.standardError;
    }
}

TEST(CliInputs, HostileFilesAreRefusedInOneLineWithoutAnOutput)
{
    std::vector<uint8> rgb(16 * 16 * 3, 128);
    const std::string jpeg = MakeJpeg(16, 16, 3, rgb);
    std::vector<uint8> varied;
    // The samples jump about between 0 and 250, which compresses badly. The JPEG made from them is
    // long enough that cutting its last 200 bytes for cut.jpg ends it within its image data.
    for (size_t index = 0; index < 64 * 64 * 3; ++index)
        varied.push_back(uint8(index * 7919 % 251));
    const std::string variedJpeg = MakeJpeg(64, 64, 3, varied);
    // The same small JPEG claiming 60000 x 60000 pixels in its frame header.
    std::string hugeJpeg = jpeg;
    // FF C0 marks a baseline frame header. After the marker come two bytes of length and one of
    // precision, so the height is at offset 5 and the width at 7, both big-endian: EA 60 is 60000.
    // The casts to uint8 are needed where char is signed, since the byte FF would then compare as
    // -1. The loop's bound keeps offset 8 within the string.
    for (size_t at = 0; at + 9 < hugeJpeg.size(); ++at) {
        if (uint8(hugeJpeg[at]) == 0xFF && uint8(hugeJpeg[at + 1]) == 0xC0) {
            hugeJpeg[at + 5] = char(0xEA), hugeJpeg[at + 6] = char(0x60);
            hugeJpeg[at + 7] = char(0xEA), hugeJpeg[at + 8] = char(0x60);
            break;
        }
    }
    std::string hugeGif = MakeGif(2, 2, { 0, 1, 1, 0 }, { { 0, 0, 0 }, { 1, 1, 1 } }, -1);
    // The image descriptor's sides, after the 13-byte screen and the table.
    const size_t descriptor = hugeGif.find(',');
    ASSERT_NE(descriptor, std::string::npos);
    // After the separator come the left and top positions, two bytes each, so the width is at
    // offset 5 and the height at 7. FF FF is 65535.
    for (size_t side : { 5u, 7u })
        hugeGif[descriptor + side] = char(0xFF), hugeGif[descriptor + side + 1] = char(0xFF);
    std::vector<uint8> rgba(64 * 64 * 4, 50);
    const std::string webp = MakeLosslessWebp(64, 64, rgba);
    // A RIFF length of 4 GiB over a file of a few hundred bytes.
    std::string longWebp = webp;
    // Bytes 4 to 7 hold the RIFF length, little-endian, so these four are 4294967280. That length
    // leaves out the 8 bytes up to its own end, hence the 4294967288 bytes in the message expected
    // below.
    longWebp.replace(4, 4, "\xf0\xff\xff\xff", 4);
    struct Case {
        const char* file;
        std::string bytes;
        const char* reason;
    };
    // Each reason is searched for as a part of the message, so some give only its telling words.
    // short.ppm holds 3 bytes where 4 x 4 pixels need 48.
    const Case cases[] = {
        { "long.webp", longWebp, "a damaged WebP: it ends before its image does (its RIFF header "
                                 "announces 4294967288 bytes" },
        { "short.ppm", "P6\n4 4\n255\nabc", "a damaged netpbm image: its samples are too short for its 4 x 4 pixels" },
        { "huge.ppm", "P5\n1000000 1000000\n255\nab", "its samples are too short" },
        { "above.pgm", "P2 2 1 10\n5 11\n", "a damaged netpbm image: a sample is above its maxval 10" },
        { "deep.pam", PamHeader(1, 1, 5, 255, "X") + "abcde", "Tarnwick reads 1 to 4" },
        { "maxval.ppm", "P6 1 1 70000\nabcdef", "its maxval 70000 is not 1 to 65535" },
        { "header.pgm", "P5\n", "a damaged netpbm image: it ends within its header" },
        { "cut.jpg", variedJpeg.substr(0, variedJpeg.size() - 200),
            "a damaged JPEG: it ends before its image does" },
        { "huge.jpg", hugeJpeg, "a damaged JPEG: its data is too short for its 60000 x 60000 pixels" },
        { "huge.gif", hugeGif, "a damaged GIF: its data is too short for its 65535 x 65535 pixels" },
        { "cut.webp", webp.substr(0, webp.size() - 20), "a damaged WebP: it ends before its image does" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        ScratchDirectory directory;
        const std::string input = directory.File(test.file);
        WriteWholeFile(input, test.bytes);
        // The limit of 4000000000 lies above the 3600000000 pixels that huge.jpg claims, so its
        // refusal must come from its short data. huge.gif and huge.ppm claim more than the limit,
        // yet the short data is the reason expected for them too.
        const ProcessResult result
            = Tarnwick({ "convert", input, directory.File("out.iff"), "--max-pixels", "4000000000" });
        EXPECT_EQ(result.exitCode, 1);
        // The message must begin with the program and the input's path; the newline count below
        // then holds it to one line.
        EXPECT_EQ(result.standardError.rfind("tarnwick: " + input + ": ", 0), 0u) << result.standardError;
        EXPECT_NE(result.standardError.find(test.reason), std::string::npos) << result.standardError;
        EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1)
            << result.standardError;
        EXPECT_FALSE(std::filesystem::exists(directory.File("out.iff")));
    }
    // --max-pixels holds for every format, before any pixel is held.
    const ProcessResult limited
        = Tarnwick({ "convert", "-", "-", "--to", "bits", "--max-pixels", "255" }, jpeg);
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_NE(limited.standardError.find("more than --max-pixels 255"), std::string::npos)
        << limited.standardError;
}

// Whether a program is on the PATH.
bool HaveProgram(const char* name)
{
    // `command -v` exits with 0 only when the shell finds the name. The name goes into the command
    // unquoted, so it must be a plain word such as djpeg.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(CliInputs, ThePixelsAreThoseThatTheLibrariesOwnToolsDecode)
{
    // Each tool writes a PPM; tarnwick's PPM of the same file must be the
    // same bytes. Baseline and progressive JPEG, 4:2:0 as cjpeg makes it,
    // lossy and lossless WebP, an interlaced GIF.
    constexpr uint32 kWidth = 37;
    // Neither 37 nor 29 is a multiple of 8 or 16, so the JPEG's last blocks are only partly used,
    // and its halved chroma planes round up to 19 x 15.
    constexpr uint32 kHeight = 29;
    const std::vector<uint8> rgba = VariedRgba(kWidth, kHeight, false);
    const std::vector<uint8> rgb = RgbOf(rgba);
    std::vector<uint8> indices;
    std::vector<GifColorType> colors;
    for (int index = 0; index < 64; ++index)
        colors.push_back({ uint8(index * 4), uint8(255 - index), uint8(index * 9) });
    // 7 and 64 share no factor, so the indices run through all 64 colours before they repeat.
    for (uint32 pixel = 0; pixel < kWidth * kHeight; ++pixel)
        indices.push_back(uint8(pixel * 7 % 64));
    struct Case {
        const char* file;
        std::string bytes;
        // A shell command that writes the PPM of the file at "$0".
        const char* tool;
    };
    // The grey JPEG takes the first 37 * 29 = 1073 bytes of `rgb` as its samples. djpeg writes a
    // greyscale image as PGM, so ppmtoppm turns that into the PPM that the comparison needs.
    const Case cases[] = {
        { "a.jpg", MakeJpeg(kWidth, kHeight, 3, rgb), "djpeg -pnm \"$0\"" },
        { "p.jpg", MakeJpeg(kWidth, kHeight, 3, rgb, 0, true), "djpeg -pnm \"$0\"" },
        { "g.jpg", MakeJpeg(kWidth, kHeight, 1, std::vector<uint8>(rgb.begin(), rgb.begin() + kWidth * kHeight)),
            "djpeg -pnm \"$0\" | ppmtoppm 2>/dev/null" },
        { "lossy.webp", MakeLossyWebp(kWidth, kHeight, rgb), "dwebp -quiet -ppm -o - -- \"$0\"" },
        { "lossless.webp", MakeLosslessWebp(kWidth, kHeight, rgba), "dwebp -quiet -ppm -o - -- \"$0\"" },
        { "i.gif", MakeGif(kWidth, kHeight, indices, colors, -1, true), "giftopnm \"$0\"" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        // The first word of the command is the tool to look for. Each command must contain a
        // space: without one, find gives npos, which is no usable length.
        const std::string tool(test.tool, std::string_view(test.tool).find(' '));
        // A tool that is not installed skips its own case with a printed line, and the others
        // still run.
        if (!HaveProgram(tool.c_str())) {
            std::printf("skipped %s: no %s\n", test.file, tool.c_str());
            continue;
        }
        ScratchDirectory directory;
        const std::string input = directory.File(test.file);
        WriteWholeFile(input, test.bytes);
        // bash takes the first argument after the -c script as "$0", which is how the commands
        // above get the file.
        const ProcessResult oracle = RunProcess({ "/bin/bash", "-c", test.tool, input });
        ASSERT_EQ(oracle.exitCode, 0) << oracle.standardError;
        const ProcessResult ours = Tarnwick({ "convert", input, "-", "--to", "ppm" });
        ASSERT_EQ(ours.exitCode, 0) << ours.standardError;
        // Both the header and the samples must agree, with no tolerance even for the lossy
        // formats. A decoder that rounds or upsamples differently fails here.
        EXPECT_EQ(ours.standardOutput, oracle.standardOutput);
    }
}

TEST(CliInputs, APreviewIsThePngOfTheIlbmThatItPreviews)
{
    constexpr uint32 kWidth = 40;
    constexpr uint32 kHeight = 24;
    // Here half the pixels are fully transparent, so the PNG and PAM inputs also take the options
    // through transparency. The JPEG is made from the same colours without alpha.
    const std::vector<uint8> rgba = VariedRgba(kWidth, kHeight, true);
    const std::vector<uint8> rgb = RgbOf(rgba);
    PngPicture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    // Colour type 6 is PNG's RGB with alpha, four samples a pixel, as `rgba` holds them.
    picture.colorType = 6;
    picture.samples.assign(rgba.begin(), rgba.end());
    std::string pam = PamHeader(kWidth, kHeight, 4, 255, "RGB_ALPHA");
    pam.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    const std::pair<const char*, std::string> inputs[] = {
        { "in.jpg", MakeJpeg(kWidth, kHeight, 3, rgb) },
        { "in.png", AsString(MakePng(picture)) },
        { "in.pam", pam },
    };
    // Each set must begin with --colors and its mode, as the trace below names the case by
    // options[1].
    const std::vector<std::vector<std::string>> optionSets = {
        { "--colors", "ham6", "--ocs" },
        { "--colors", "ham8", "--dither" },
        { "--colors", "palette", "--planes", "4", "--transparent" },
        { "--colors", "ehb", "--background", "white" },
        { "--colors", "cmap8" },
    };
    for (const auto& [name, bytes] : inputs) {
        for (const std::vector<std::string>& options : optionSets) {
            SCOPED_TRACE(testing::Message() << name << " " << options[1]);
            ScratchDirectory directory;
            const std::string input = directory.File(name);
            WriteWholeFile(input, bytes);
            // The two commands differ only in their output: one goes straight to PNG, the other to
            // an ILBM that is then converted to PNG by a run without options. Both must end in the
            // same picture.
            std::vector<std::string> preview = { "convert", input, directory.File("preview.png") };
            std::vector<std::string> ilbm = { "convert", input, directory.File("image.iff") };
            preview.insert(preview.end(), options.begin(), options.end());
            ilbm.insert(ilbm.end(), options.begin(), options.end());
            const ProcessResult previewed = Tarnwick(preview);
            ASSERT_EQ(previewed.exitCode, 0) << previewed.standardError;
            ASSERT_EQ(Tarnwick(ilbm).exitCode, 0);
            ASSERT_EQ(Tarnwick({ "convert", directory.File("image.iff"), directory.File("image.png") })
                          .exitCode,
                0);
            const std::string previewBytes = ReadWholeFile(directory.File("preview.png"));
            // Two empty strings would compare equal below, so the preview must first be shown to
            // hold something.
            EXPECT_FALSE(previewBytes.empty());
            // The files are compared byte for byte and not as decoded pixels, so their PNG
            // encoding and any other chunks must agree as well.
            EXPECT_EQ(previewBytes, ReadWholeFile(directory.File("image.png")));
        }
    }
    // Without --colors a PNG stays refused as its own output, and an ILBM
    // has no preview.
    ScratchDirectory directory;
    WriteWholeFile(directory.File("in.png"), AsString(MakePng(picture)));
    EXPECT_EQ(Tarnwick({ "convert", directory.File("in.png"), directory.File("out.png") }).exitCode, 1);
    const ProcessResult ilbm
        = Tarnwick({ "convert", TARNWICK_SAMPLE_PATH, directory.File("out.png"), "--colors", "ham6" });
    // Asking for a preview of an ILBM exits with 2, unlike the refused PNG above, which exits with
    // 1.
    EXPECT_EQ(ilbm.exitCode, 2);
    // Both failed runs name out.png, so this one check covers them both.
    EXPECT_FALSE(std::filesystem::exists(directory.File("out.png")));
}

TEST(CliInputs, IlbmsAndBeBitmapsBecomePpmAndPamImagesOfTheirPixels)
{
    ScratchDirectory directory;
    const std::string png = directory.File("sample.png");
    const std::string bits = directory.File("sample.bits");
    ASSERT_EQ(Tarnwick({ "convert", TARNWICK_SAMPLE_PATH, png }).exitCode, 0);
    ASSERT_EQ(Tarnwick({ "convert", TARNWICK_SAMPLE_PATH, bits }).exitCode, 0);
    // The PNG of the sample is the reference. Its pixels and sides are what the PAM of the ILBM
    // and the PAM of the Be bitmap made from it must both give.
    const DecodedPng decoded = DecodePngFile(png);
    ASSERT_TRUE(decoded.ok);
    for (const std::string& input : { std::string(TARNWICK_SAMPLE_PATH), bits }) {
        SCOPED_TRACE(input);
        const ProcessResult result = Tarnwick({ "convert", input, "-", "--to", "pam" });
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        const std::string header = PamHeader(decoded.width, decoded.height, 4, 255, "RGB_ALPHA");
        // The header is asserted before the samples are cut off behind it, since the range below
        // starts at its length.
        ASSERT_EQ(result.standardOutput.compare(0, header.size(), header), 0);
        EXPECT_EQ(std::vector<uint8>(result.standardOutput.begin() + header.size(),
                      result.standardOutput.end()),
            decoded.rgba);
        const ProcessResult ppm = Tarnwick({ "convert", input, directory.File("out.ppm") });
        ASSERT_EQ(ppm.exitCode, 0) << ppm.standardError;
        // Only the size of the PPM is checked: its header and three bytes a pixel. `rgba` holds
        // four bytes a pixel, so 3 * size / 4 is exact; two pixels are 8 bytes there and 6 here.
        EXPECT_EQ(ReadWholeFile(directory.File("out.ppm")).size(),
            std::string("P6\n" + std::to_string(decoded.width) + " " + std::to_string(decoded.height)
                + "\n255\n")
                    .size()
                + 3 * decoded.rgba.size() / 4);
    }
}

} // namespace
