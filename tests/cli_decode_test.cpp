// Decoding from the command line, and the bundled sample image.

#include "decoder/decoder.h"

#include "formats/be_bitmap.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the decoder in process and returns the bytes it writes, so a test can compare them with
// what the command line produced from the same ILBM. EXPECT_TRUE doesn't stop the test: after a
// failed decode the caller still gets whatever reached the destination.
std::string Decoded(const std::string& ilbm)
{
    MemoryIO source(std::span(reinterpret_cast<const uint8*>(ilbm.data()), ilbm.size()));
    MemoryIO destination;
    EXPECT_TRUE(ProcessChunks(&source, &destination, nullptr));
    return AsString(destination.Buffer());
}

// A 30 x 7 hold-and-modify ILBM, kept small but using every kind of HAM pixel. Six planes leave
// four data bits beside the two control bits, hence sixteen registers.
std::string HamImage()
{
    const BitmapHeader header = MakeIlbmHeader(30, 7, 6);
    std::vector<uint32> values(30 * 7);
    // 11 shares no factor with 64, so the first 64 pixels take every 6-bit value once. Index 5
    // gives 55, binary 110111, which modifies a component; index 6 gives 66 % 64 = 2, which loads
    // register 2.
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index * 11 % 64);
    const std::vector<ColorRegister> colors(16, ColorRegister { 0x12, 0x34, 0x56 });
    return AsString(MakeIlbm(header, colors, values, kCamgHamFlag));
}

TEST(CliDecode, ConvertsAnIlbmAndIdentifiesBoth)
{
    ScratchDirectory directory;
    const std::string input = directory.File("x.iff");
    const std::string output = directory.File("x.bits");
    const std::string ilbm = HamImage();
    WriteWholeFile(input, ilbm);

    const ProcessResult converted = Tarnwick({ "convert", input, output });
    EXPECT_EQ(converted.exitCode, 0) << converted.standardError;
    EXPECT_EQ(converted.standardError, "");
    // The whole file must equal the in-process decode, so the host may neither add to the
    // decoder's output nor alter it.
    EXPECT_EQ(ReadWholeFile(output), Decoded(ilbm));

    // One identify call takes both files and prints a line for each, in argument order.
    const ProcessResult identified = Tarnwick({ "identify", input, output });
    EXPECT_EQ(identified.exitCode, 0);
    EXPECT_EQ(identified.standardOutput,
        input + ": Amiga IFF ILBM, 6 planes HAM (image/x-iff-ilbm)\n" + output
            + ": Be bitmap (image/x-be-bitmap)\n");
}

// --ocs and --chipset without --colors show an ILBM as the original chipset
// does. The registers' odd nibbles part the views: 0x9C35F7 is shown
// 0x9933FF, its twin 0x441177 where the 8-bit half is 0x4E1A7B; 0x81EE02
// is shown 0x88EE00, its twin 0x447700 where the 8-bit half is 0x407701.
TEST(CliDecode, OcsShowsAnIlbmAsTheOriginalChipsetDoes)
{
    ScratchDirectory directory;
    const std::string input = directory.File("ehb.iff");
    std::vector<ColorRegister> registers(32, ColorRegister { 0, 0, 0 });
    registers[0] = { 0x9C, 0x35, 0xF7 };
    registers[1] = { 0x81, 0xEE, 0x02 };
    // In half-brite mode values 32 to 63 show register value - 32 at half brightness, so pixels 0,
    // 32, 1, 33 are each register followed by its twin.
    WriteWholeFile(input,
        AsString(MakeIlbm(MakeIlbmHeader(4, 1, 6), registers, std::vector<uint32> { 0, 32, 1, 33 },
            kCamgHalfBriteFlag)));
    const std::string header = "P6\n4 1\n255\n";
    // Each twin is its register's bytes shifted right by one: 0x9C, 0x35, 0xF7 become 0x4E, 0x1A,
    // 0x7B.
    const std::string plain = header
        + AsString(std::vector<uint8> { 0x9C, 0x35, 0xF7, 0x4E, 0x1A, 0x7B, 0x81, 0xEE, 0x02, 0x40, 0x77, 0x01 });
    // Here the high nibble is halved first and then doubled into a byte: 0x9C keeps 9, shown 0x99,
    // and 9 >> 1 = 4 gives 0x44. Halving the shown 0x99 would give 0x4C instead.
    const std::string ocs = header
        + AsString(std::vector<uint8> { 0x99, 0x33, 0xFF, 0x44, 0x11, 0x77, 0x88, 0xEE, 0x00, 0x44, 0x77, 0x00 });
    struct ViewCase {
        std::vector<std::string> options;
        // A reference to plain or ocs above, which must outlive the table.
        const std::string& want;
    };
    const ViewCase cases[] = {
        { {}, plain },
        { { "--ocs" }, ocs },
        { { "--chipset", "ocs" }, ocs },
        { { "--chipset=ecs" }, ocs },
        { { "--chipset", "aga" }, plain },
        { { "--ocs", "--plain" }, ocs },
    };
    for (const ViewCase& test : cases) {
        std::string name = "convert";
        for (const std::string& option : test.options)
            name += " " + option;
        SCOPED_TRACE(name);
        // All cases share this path, so each convert after the first has to replace an existing
        // file.
        const std::string output = directory.File("shown.ppm");
        std::vector<std::string> arguments = { "convert" };
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        arguments.insert(arguments.end(), { input, output });
        const ProcessResult converted = Tarnwick(arguments);
        ASSERT_EQ(converted.exitCode, 0) << converted.standardError;
        EXPECT_EQ(ReadWholeFile(output), test.want);
    }

    // An image of pixels has no registers to show: there --ocs needs --colors.
    const std::string ppm = directory.File("pixels.ppm");
    // The expected P6 bytes are themselves a complete 4 x 1 image, so they serve as the input that
    // has no registers.
    WriteWholeFile(ppm, plain);
    const ProcessResult refused = Tarnwick({ "convert", "--ocs", ppm, directory.File("out.iff") });
    EXPECT_EQ(refused.exitCode, 2);
    // Only the first line is compared; what follows it is left open. Exit code 2 marks a request
    // that can't be honoured, against 1 for a damaged image.
    EXPECT_EQ(refused.standardError.substr(0, refused.standardError.find('\n')),
        "tarnwick: " + ppm
            + ": --ocs without --colors applies only to an ILBM input, and this input is a "
              "netpbm PBM, PGM or PPM");
    // The input is the ILBM that converted above, so only the pair of options can cause this
    // refusal.
    const ProcessResult contradicting
        = Tarnwick({ "convert", "--ocs", "--chipset", "aga", input, directory.File("x.ppm") });
    EXPECT_EQ(contradicting.exitCode, 2);
    EXPECT_EQ(contradicting.standardError,
        std::string("tarnwick: --ocs and --chipset aga contradict each other\n") + kConvertUsage);
}

TEST(CliDecode, DamagedIlbmIsReportedAndWritesNothing)
{
    ScratchDirectory directory;
    const std::string input = directory.File("cut.iff");
    const std::string ilbm = HamImage();
    // Dropping the last 20 bytes leaves the lengths stored at the front of the file announcing
    // more data than remains.
    WriteWholeFile(input, ilbm.substr(0, ilbm.size() - 20));

    const ProcessResult result = Tarnwick({ "convert", input, directory.File("cut.bits") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
        "tarnwick: " + input
            + ": cannot decode: the ILBM data is damaged, truncated or of a kind that Tarnwick "
              "does not read\n");
    // The input must be the only entry: neither a partial cut.bits nor a temporary file may stay
    // behind.
    EXPECT_EQ(directory.Entries(), std::vector<std::string> { "cut.iff" });
}

TEST(Sample, RegeneratesByteForByte)
{
    struct Case {
        std::vector<std::string> options;
        const char* committedPath;
    };
    const Case cases[] = {
        { {}, TARNWICK_SAMPLE_PATH },
        { { "--cycling" }, TARNWICK_CYCLING_SAMPLE_PATH },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.committedPath);
        ScratchDirectory directory;
        const std::string regenerated = directory.File("sample.iff");
        std::vector<std::string> command = { TARNWICK_MAKE_SAMPLE_PATH };
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.push_back(regenerated);
        const ProcessResult result = RunProcess(command);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        const std::string committed = ReadWholeFile(c.committedPath);
        // Without this check two empty files would compare equal and pass.
        ASSERT_FALSE(committed.empty());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files, as
        // EXPECT_EQ would.
        EXPECT_TRUE(ReadWholeFile(regenerated) == committed)
            << c.committedPath << " is not what make-sample writes; regenerate it";
    }
}

TEST(Sample, IdentifiesAndDecodes)
{
    const ProcessResult identified = Tarnwick({ "identify", TARNWICK_SAMPLE_PATH });
    EXPECT_EQ(identified.exitCode, 0);
    EXPECT_EQ(identified.standardOutput,
        std::string(TARNWICK_SAMPLE_PATH) + ": Amiga IFF ILBM, 5 planes (image/x-iff-ilbm)\n");

    const std::string bits = Decoded(ReadWholeFile(TARNWICK_SAMPLE_PATH));
    // 320 x 256 pixels of four bytes make 327680 bytes after the header. The assertion ends the
    // test on a wrong size, before the header is read from the buffer.
    ASSERT_EQ(bits.size(), kBitmapHeaderBytes + 320u * 256 * 4);
    const TranslatorBitmap bitmap = BitmapHeaderAt(
        std::span(reinterpret_cast<const uint8*>(bits.data()), bits.size()));
    // Be rectangles include their right and bottom edges, so a width of 320 gives 319 and a height
    // of 256 gives 255.
    EXPECT_EQ(bitmap.bounds.right, 319.0f);
    EXPECT_EQ(bitmap.bounds.bottom, 255.0f);
    EXPECT_EQ(bitmap.colors, B_RGB32);
}

} // namespace
