// The host program end to end: what a user types and what comes back.

#include "encoder/encoder.h"
#include "support/bitmap_builder.h"
#include "support/run_host.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string BitmapFileBytes()
{
    std::vector<uint8> bytes = MakeBitmapStream(MakeBitmapHeader(10, 5, B_RGB32, 40),
        std::vector<uint8>(200, 0x7F));
    return std::string(bytes.begin(), bytes.end());
}

TEST(Cli, InfoListsNameVersionAndFormats)
{
    ProcessResult result = Tarnwick({ "info" });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("Tarnwick, version 202"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("Amiga IFF ILBM (image/x-iff-ilbm)"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("Be bitmap (image/x-be-bitmap)"), std::string::npos);
}

TEST(Cli, IdentifiesBeBitmapAndRefusesJunk)
{
    ScratchDirectory directory;
    const std::string bitmap = directory.File("picture.bits");
    const std::string junk = directory.File("junk.bin");
    WriteWholeFile(bitmap, BitmapFileBytes());
    WriteWholeFile(junk, "this is not an image at all, not even close to one");

    ProcessResult good = Tarnwick({ "identify", bitmap });
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.standardOutput, bitmap + ": Be bitmap (image/x-be-bitmap)\n");
    EXPECT_EQ(good.standardError, "");

    ProcessResult mixed = Tarnwick({ "identify", bitmap, junk, directory.File("missing") });
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_EQ(mixed.standardOutput, bitmap + ": Be bitmap (image/x-be-bitmap)\n");
    EXPECT_EQ(mixed.standardError,
        "tarnwick: " + junk
            + ": not an Amiga IFF ILBM image, a Be bitmap stream, "
              "a PNG, JPEG, GIF, WebP or netpbm image; check the file "
              "name\n"
        "tarnwick: " + directory.File("missing") + ": no such file; check the name\n");

    ProcessResult fromInput = Tarnwick({ "identify", "-" }, BitmapFileBytes());
    EXPECT_EQ(fromInput.exitCode, 0);
    EXPECT_EQ(fromInput.standardOutput, "-: Be bitmap (image/x-be-bitmap)\n");
}

TEST(Cli, ConvertsBitmapToIlbmAndIdentifiesIt)
{
    ScratchDirectory directory;
    const std::string bitmap = directory.File("x.bits");
    const std::string ilbm = directory.File("x.iff");
    const std::vector<uint8> bitmapBytes
        = BitmapStream(MakeTestBitmap(B_RGB32, 37, 11, Content::kRuns, 1));
    WriteWholeFile(bitmap, std::string(bitmapBytes.begin(), bitmapBytes.end()));

    ProcessResult converted = Tarnwick({ "convert", bitmap, ilbm });
    EXPECT_EQ(converted.exitCode, 0) << converted.standardError;
    EXPECT_EQ(converted.standardError, "");
    // The file holds what the writer makes in process with the setting's
    // load-time value, packing.
    MemoryIO source(bitmapBytes);
    MemoryIO want;
    ASSERT_TRUE(WriteIff(&source, &want, Compression::kByteRun1));
    EXPECT_EQ(ReadWholeFile(ilbm), std::string(want.Buffer().begin(), want.Buffer().end()));

    ProcessResult identified = Tarnwick({ "identify", ilbm, bitmap });
    EXPECT_EQ(identified.exitCode, 0) << identified.standardError;
    EXPECT_EQ(identified.standardOutput,
        ilbm + ": Amiga IFF ILBM, 24 planes (image/x-iff-ilbm)\n" + bitmap
            + ": Be bitmap (image/x-be-bitmap)\n");

    // A bitmap wider than ILBM allows is refused, and no file appears.
    const std::vector<uint8> wide = MakeBitmapStream(MakeBitmapHeader(70000, 1, B_CMAP8, 70000),
        std::vector<uint8>(70000, 1));
    const std::string wideFile = directory.File("wide.bits");
    WriteWholeFile(wideFile, std::string(wide.begin(), wide.end()));
    ProcessResult refused = Tarnwick({ "convert", wideFile, directory.File("wide.iff") });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardError,
        "tarnwick: " + wideFile + ": cannot encode: the Be bitmap is damaged, truncated, of a "
        "colour space other than B_GRAY1, B_CMAP8 and B_RGB32, or too large for ILBM\n");
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "wide.bits", "x.bits", "x.iff" }));
}

TEST(Cli, UsageErrorsExitTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        { "frobnicate" },
        { "identify" },
        { "convert", "only-one" },
        { "convert", "a", "b", "--to", "gif" },
        { "convert", "a", "b", "--bogus" },
        { "convert", "a.png", "b.gif" },
        { "convert", "-t", "out", "a.png" },
        { "convert", "-t", "out", "--to", "png" },
        { "convert", "-t", "out", "--to", "png", "-" },
        { "convert", "a.png", "b.iff", "--dither" },
        { "convert", "a.png", "b.iff", "--colors", "rgb", "--dither" },
        { "convert", "a.png", "b.iff", "--colors", "cmyk" },
        { "convert", "a.png", "b.iff", "--background", "#12345" },
        { "convert", "a.png", "b.iff", "--max-pixels", "0" },
        { "convert", "a.png", "b.iff", "--max-pixels", "12k" },
        { "convert", "-t", "out", "--to", "png", "--jobs", "0", "a.png" },
        { "identify", "-x", "a.png" },
        { "identify", "-v" },
        { "identify", "--verbose=yes", "a.png" },
        { "--addon" },
        { "--addon=", "info" },
        { "--bogus", "info" },
        { "convert", "--to=", "a.png", "b" },
        { "convert", "--to=gif", "a.png", "b" },
        { "convert", "a.png", "b.iff", "--colors=" },
        { "convert", "--jobs=2", "a.png", "b.iff" },
        { "convert", "--", "-t", "out", "--to", "png", "a.png" },
        { "info", "--", "x" },
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        ProcessResult result = Tarnwick(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.standardError.find("usage: tarnwick"), std::string::npos);
    }
    EXPECT_EQ(Tarnwick({ "--help" }).exitCode, 0);
    EXPECT_EQ(Tarnwick({ "convert", "--help" }).exitCode, 0);
}

TEST(Cli, SettingsShowsTheViewAsReceived)
{
    ProcessResult result = Tarnwick({ "settings" });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    // The label's 11 characters at 7 pixels, after the 18 of the box.
    EXPECT_EQ(result.standardOutput,
        "check box \"Compression\": ticked\n"
        "extent: left 0, top 0, right 95, bottom 16\n"
        "ILBM files are written with ByteRun1-packed BODY data; convert --no-compression "
        "unticks the box for one run\n");
    EXPECT_EQ(Tarnwick({ "settings", "extra" }).exitCode, 2);
}

TEST(Cli, RefusesAnAddonThatIsNotATranslator)
{
    ProcessResult result = RunProcess({ TARNWICK_HOST_PATH, "info" }, "",
        { "TARNWICK_ADDON=" TARNWICK_KIT_PATH });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("is not a translator: it lacks translatorName"),
        std::string::npos)
        << result.standardError;

    // Seven of the eight symbols are not enough.
    ProcessResult withoutConfig = RunProcess({ TARNWICK_HOST_PATH, "info" }, "",
        { "TARNWICK_ADDON=" TARNWICK_ADDON_WITHOUT_CONFIG_PATH });
    EXPECT_EQ(withoutConfig.exitCode, 1);
    EXPECT_EQ(withoutConfig.standardError,
        "tarnwick: the add-on " TARNWICK_ADDON_WITHOUT_CONFIG_PATH
        " is not a translator: it lacks MakeConfig\n");
}

std::string EncodedIlbm(uint32 side)
{
    const std::vector<uint8> bitmapBytes
        = BitmapStream(MakeTestBitmap(B_RGB32, side, side, Content::kRuns, 1));
    MemoryIO source(bitmapBytes);
    MemoryIO encoded;
    EXPECT_TRUE(WriteIff(&source, &encoded, Compression::kByteRun1));
    return AsString(encoded.Buffer());
}

// A conversion between ILBM and Be bitmap needs nothing of the PNG module or
// of the libraries behind it, and a host without the module says so in one
// line for a PNG and makes no output.
TEST(Cli, OnlyPngConversionsNeedThePngModule)
{
    ScratchDirectory directory;
    const std::string ilbm = directory.File("picture.iff");
    const std::string png = directory.File("picture.png");
    WriteWholeFile(ilbm, EncodedIlbm(16));
    ASSERT_EQ(Tarnwick({ "convert", ilbm, png }).exitCode, 0);

    // The host with its add-on and the kit beside it, and no module.
    const std::string host = directory.File("tarnwick");
    for (const char* file : { TARNWICK_HOST_PATH, TARNWICK_ADDON_PATH, TARNWICK_KIT_PATH })
        std::filesystem::copy_file(file,
            directory.File(std::filesystem::path(file).filename().string()));
    const std::string missing = "cannot load the PNG module " + directory.File("TarnwickPng")
        + ": cannot open shared object file: No such file or directory\n";

    // LD_DEBUG lists every object the dynamic loader opens.
    ProcessResult decoded = RunProcess({ host, "convert", ilbm, directory.File("decoded.bits") },
        "", { "LD_DEBUG=files" });
    EXPECT_EQ(decoded.exitCode, 0) << decoded.standardError;
    for (const char* library : { "TarnwickPng", "libpng", "libz.", "libimagequant", "libgomp" })
        EXPECT_EQ(decoded.standardError.find(library), std::string::npos) << library;
    ASSERT_EQ(Tarnwick({ "convert", ilbm, directory.File("expected.bits") }).exitCode, 0);
    EXPECT_EQ(ReadWholeFile(directory.File("decoded.bits")),
        ReadWholeFile(directory.File("expected.bits")));

    const struct {
        std::vector<std::string> arguments;
        std::string input;
    } cases[] = {
        { { "convert", ilbm, directory.File("out.png") }, ilbm },
        { { "convert", png, directory.File("out.bits") }, png },
        { { "convert", "--colors", "ham6", png, directory.File("out.iff") }, png },
        { { "identify", png }, png },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.arguments[0] + " " + entry.arguments[entry.arguments.size() - 1]);
        std::vector<std::string> command = { host };
        command.insert(command.end(), entry.arguments.begin(), entry.arguments.end());
        ProcessResult result = RunProcess(command);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError, "tarnwick: " + entry.input + ": " + missing);
        EXPECT_EQ(result.standardOutput, "");
    }
    for (const char* name : { "out.png", "out.bits", "out.iff" })
        EXPECT_FALSE(std::filesystem::exists(directory.File(name))) << name;
}

// The host's output stream holds written bytes back; bytes that cannot be
// stored must fail the conversion, not vanish. A file size limit refuses
// them. With SIGXFSZ ignored the write fails with EFBIG: when the limit
// falls inside the bytes still held back at the end, and when it falls
// early enough that a store during the conversion fails. With the signal
// delivered the host takes it as the same failed write.
TEST(Cli, OutputThatCannotBeStoredFailsAndLeavesNoFile)
{
    struct Case {
        const char* name;
        std::string input;
        const char* inputName;
        const char* outputName;
        bool signalIgnored;
        int limitKiB;
    };
    const Case cases[] = {
        // 16 KiB of pixels, all held back.
        { "held back until the end", EncodedIlbm(64), "in.iff", "out.bits", true, 8 },
        // 1 MiB of pixels.
        { "stored during the conversion", EncodedIlbm(512), "in.iff", "out.bits", true, 300 },
        // Noise makes a PNG of many megabytes.
        { "SIGXFSZ delivered",
            AsString(BitmapStream(MakeTestBitmap(B_RGB32, 3000, 3000, Content::kNoise, 7))),
            "noise.bits", "noise.png", false, 256 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        const std::string input = directory.File(test.inputName);
        WriteWholeFile(input, test.input);
        const std::string output = directory.File(test.outputName);

        ProcessResult result = TarnwickShell(std::string(test.signalIgnored ? "trap '' XFSZ; " : "")
                + "ulimit -f " + std::to_string(test.limitKiB)
                + "; exec \"$0\" convert \"$1\" \"$2\"",
            { input, output });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError,
            "tarnwick: " + input + ": cannot write " + output
                + ": File too large; raise the file size limit (ulimit -f) or write elsewhere\n");
        EXPECT_EQ(directory.Entries(), std::vector<std::string> { test.inputName });
    }
}

// A name near the file system's limit leaves no room for a temporary name
// built from it; the output must still be written.
TEST(Cli, WritesOutputWhoseNameIsNearTheLimit)
{
    ScratchDirectory directory;
    const std::string input = directory.File("in.bits");
    WriteWholeFile(input, BitmapFileBytes());
    const std::string name = std::string(250, 'n') + ".iff";
    ProcessResult result = Tarnwick({ "convert", input, directory.File(name) });
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "in.bits", name }));
}

} // namespace
