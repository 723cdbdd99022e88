// Decoding from the command line, and the bundled sample image.

#include "decoder/decoder.h"

#include "formats/be_bitmap.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Decoded(const std::string& ilbm)
{
    MemoryIO source(std::span(reinterpret_cast<const uint8*>(ilbm.data()), ilbm.size()));
    MemoryIO destination;
    EXPECT_TRUE(ProcessChunks(&source, &destination, nullptr));
    return AsString(destination.Buffer());
}

std::string HamImage()
{
    const BitmapHeader header = MakeIlbmHeader(30, 7, 6);
    std::vector<uint32> values(30 * 7);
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
    EXPECT_EQ(ReadWholeFile(output), Decoded(ilbm));

    const ProcessResult identified = Tarnwick({ "identify", input, output });
    EXPECT_EQ(identified.exitCode, 0);
    EXPECT_EQ(identified.standardOutput,
        input + ": Amiga IFF ILBM, 6 planes HAM (image/x-iff-ilbm)\n" + output
            + ": Be bitmap (image/x-be-bitmap)\n");
}

TEST(CliDecode, DamagedIlbmIsReportedAndWritesNothing)
{
    ScratchDirectory directory;
    const std::string input = directory.File("cut.iff");
    const std::string ilbm = HamImage();
    WriteWholeFile(input, ilbm.substr(0, ilbm.size() - 20));

    const ProcessResult result = Tarnwick({ "convert", input, directory.File("cut.bits") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
        "tarnwick: " + input
            + ": cannot decode: the ILBM data is damaged, truncated or of a kind that Tarnwick "
              "does not read\n");
    EXPECT_EQ(directory.Entries(), std::vector<std::string> { "cut.iff" });
}

// A single large ILBM is decoded on several threads, with the same output;
// a small one and a batch (which keeps the cores busy with a file each)
// ask for none.
TEST(CliDecode, OneLargeIlbmAsksForThreadsAndDecodesTheSame)
{
    ScratchDirectory directory;
    const BitmapHeader largeHeader = MakeIlbmHeader(2048, 2048, 24);
    std::vector<uint32> values(size_t(2048) * 2048);
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index * 2654435761u >> 8);
    const std::string large = AsString(MakeIlbm(largeHeader, {}, values));
    WriteWholeFile(directory.File("large.iff"), large);
    WriteWholeFile(directory.File("small.iff"), HamImage());
    const std::string log = directory.File("calls.log");
    const auto run = [&](std::vector<std::string> arguments) {
        std::remove(log.c_str());
        std::vector<std::string> command = { TARNWICK_HOST_PATH, "--addon",
            TARNWICK_RECORDING_ADDON_PATH, "convert" };
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProcessResult result = RunProcess(command, "",
            { std::string("TARNWICK_FORWARD_TO=") + TARNWICK_ADDON_PATH, "TARNWICK_CALL_LOG=" + log });
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        return ReadWholeFile(log);
    };
    const std::string identify = "Identify tarnwick:describe\n";
    EXPECT_EQ(run({ directory.File("large.iff"), directory.File("large.bits") }),
        identify + "Translate tarnwick:threads\n");
    EXPECT_EQ(ReadWholeFile(directory.File("large.bits")), Decoded(large));
    EXPECT_EQ(run({ directory.File("small.iff"), directory.File("small.bits") }),
        identify + "Translate -\n");
    EXPECT_EQ(ReadWholeFile(directory.File("small.bits")), Decoded(HamImage()));
    EXPECT_EQ(run({ "--to", "bits", "-o", directory.File("out"), directory.File("large.iff") }),
        identify + "Translate -\n");
    EXPECT_EQ(ReadWholeFile(directory.File("out/large.bits")), Decoded(large));
}

TEST(Sample, RegeneratesByteForByte)
{
    ScratchDirectory directory;
    const std::string regenerated = directory.File("sample.iff");
    const ProcessResult result = RunProcess({ TARNWICK_MAKE_SAMPLE_PATH, regenerated });
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const std::string committed = ReadWholeFile(TARNWICK_SAMPLE_PATH);
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(ReadWholeFile(regenerated) == committed)
        << "samples/sample.iff is not what make-sample writes; regenerate it";
}

TEST(Sample, IdentifiesAndDecodes)
{
    const ProcessResult identified = Tarnwick({ "identify", TARNWICK_SAMPLE_PATH });
    EXPECT_EQ(identified.exitCode, 0);
    EXPECT_EQ(identified.standardOutput,
        std::string(TARNWICK_SAMPLE_PATH) + ": Amiga IFF ILBM, 5 planes (image/x-iff-ilbm)\n");

    const std::string bits = Decoded(ReadWholeFile(TARNWICK_SAMPLE_PATH));
    ASSERT_EQ(bits.size(), kBitmapHeaderBytes + 320u * 256 * 4);
    const TranslatorBitmap bitmap = BitmapHeaderAt(
        std::span(reinterpret_cast<const uint8*>(bits.data()), bits.size()));
    EXPECT_EQ(bitmap.bounds.right, 319.0f);
    EXPECT_EQ(bitmap.bounds.bottom, 255.0f);
    EXPECT_EQ(bitmap.colors, B_RGB32);
}

} // namespace
