// The habits of a careful command-line tool, end to end: "--" and
// --option=VALUE, --version, options that cannot apply, failed writes to
// standard output, names printed safely, and IFF files of kinds the add-on
// does not read named for what they are.

#include "formats/ilbm.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

namespace {

// Ends in its own newline, so an expected text appends it after the error line and adds nothing
// more. It belongs to usage errors, the runs that exit with 2; a failure that exits with 1 prints
// its reason without it.
constexpr const char* kUsageLine = "usage: tarnwick [--addon PATH] COMMAND [ARGS]\n";

// The numbers depend on one another: 10 pixels of 4 bytes make the row of 40, and 5 such rows make
// the 200 bytes of data. A new size has to change them together.
std::string BitmapBytes()
{
    return AsString(MakeBitmapStream(MakeBitmapHeader(10, 5, B_RGB32, 40),
        std::vector<uint8>(200, 0x7F)));
}

std::string IlbmBytes()
{
    const ColorRegister colors[2] = { { 0, 0, 0 }, { 0xFF, 0xFF, 0xFF } };
    // One value a pixel, 8 x 2 = 16 of them. Each is an index into the two colours above, and one
    // plane can hold nothing beyond 1.
    const std::vector<uint32> pixels = { 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1 };
    return AsString(MakeIlbm(MakeIlbmHeader(8, 2, 1), colors, pixels));
}

// An RGBA PNG with varied alpha, so that the colour options and the
// background all change what it becomes.
std::string PngBytes()
{
    // MakeVariedPng fills this with the RGBA that the picture should decode to. The tests here
    // compare runs with each other and not with known pixels, so it is dropped.
    std::vector<uint8> ignored;
    const PngColorTypeCase rgba = { "RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false };
    return AsString(MakePng(MakeVariedPng(rgba, ignored)));
}

// Runs the host in `directory`, so that the arguments may be names in it.
ProcessResult TarnwickIn(const std::string& directory, const std::vector<std::string>& arguments)
{
    // The directory goes first and becomes "$1" of the script. The shift drops it after the cd, so
    // that "$@" is again just the arguments meant for the host.
    std::vector<std::string> shellArguments = { directory };
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    // The && chain keeps the host from running in the wrong place if the cd fails, and exec makes
    // the shell's exit code the host's own. "$0" is used after the cd, so it must be a path that
    // still resolves from there.
    return TarnwickShell("cd \"$1\" && shift && exec \"$0\" \"$@\"", shellArguments);
}

// The files are named like options on purpose. Such a name is ambiguous only when it is given
// bare, which is why these runs go through TarnwickIn: a full path would start with the directory
// and not with a dash.
TEST(CliOptions, DoubleDashEndsTheOptions)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("-v"), BitmapBytes());

    const ProcessResult identified = TarnwickIn(directory.Path(), { "identify", "--", "-v" });
    EXPECT_EQ(identified.exitCode, 0) << identified.standardError;
    EXPECT_EQ(identified.standardOutput, "-v: Be bitmap (image/x-be-bitmap)\n");

    // Without "--" the name is the option it looks like.
    const ProcessResult asOption = TarnwickIn(directory.Path(), { "identify", "-v" });
    // Taken as the option, "-v" leaves identify without a file, which is a usage error (2) and not
    // a failure to read something (1).
    EXPECT_EQ(asOption.exitCode, 2);

    // "--to ilbm" stands before the "--" and still counts as an option. After it, "-v" is the
    // input and "--out" the output, although both begin with dashes.
    const ProcessResult converted
        = TarnwickIn(directory.Path(), { "convert", "--to", "ilbm", "--", "-v", "--out" });
    EXPECT_EQ(converted.exitCode, 0) << converted.standardError;
    // The names are expected in byte order: the second character of "--out" is a dash, which sorts
    // before the "v" of "-v".
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "--out", "-v" }));
    const std::string output = ReadWholeFile(directory.File("--out"));
    // Has to stop the test when it fails, because substr throws if the output is shorter than its
    // start position. Bytes 0 to 3 are "FORM", 4 to 7 the size and 8 to 11 the form type that is
    // compared.
    ASSERT_GE(output.size(), kFormHeaderBytes);
    EXPECT_EQ(output.substr(8, 4), "ILBM");

    // Global options end at "--" too, and the command follows.
    const ProcessResult global = Tarnwick({ "--", "info" });
    EXPECT_EQ(global.exitCode, 0) << global.standardError;
    EXPECT_NE(global.standardOutput.find("Tarnwick, version 202"), std::string::npos);
}

// Each option with a value, given as --option=VALUE, does what the spaced
// form does; and that is not nothing: the run without it differs.
TEST(CliOptions, ValuesAfterAnEqualsSignWorkLikeSpacedOnes)
{
    ScratchDirectory directory;
    const std::string png = directory.File("in.png");
    WriteWholeFile(png, PngBytes());
    // The joined and the spaced batch run share this folder. The second finds the first one's
    // output already there and must still report the same, so an output left by an earlier run may
    // not turn into a failure.
    const std::string folder = directory.File("out");
    struct Case {
        const char* name;
        std::vector<std::string> joined;
        std::vector<std::string> spaced;
        std::vector<std::string> without;
    };
    // With "-" as the output the converted image arrives in standardOutput, so comparing that text
    // compares the images themselves. The limit of 89 is one below the picture's 9 x 10 = 90
    // pixels, so that run is refused while the one without the option converts. In the batch row
    // the last run lacks just the folder and keeps --to and --jobs.
    const std::vector<Case> cases = {
        { "--to", { "convert", "--to=bits", png, "-" }, { "convert", "--to", "bits", png, "-" },
            { "convert", png, "-" } },
        { "--colors", { "convert", "--colors=gray1", png, "-" },
            { "convert", "--colors", "gray1", png, "-" }, { "convert", png, "-" } },
        { "--background", { "convert", "--background=#FF8000", png, "-" },
            { "convert", "--background", "#FF8000", png, "-" }, { "convert", png, "-" } },
        { "--max-pixels", { "convert", "--max-pixels=89", png, "-" },
            { "convert", "--max-pixels", "89", png, "-" }, { "convert", png, "-" } },
        { "--output-dir and --jobs",
            { "convert", "--output-dir=" + folder, "--to=ilbm", "--jobs=1", png },
            { "convert", "--output-dir", folder, "--to", "ilbm", "--jobs", "1", png },
            { "convert", "--to", "ilbm", "--jobs", "1", png } },
        { "--addon", { "--addon=" TARNWICK_ADDON_WITHOUT_CONFIG_PATH, "info" },
            { "--addon", TARNWICK_ADDON_WITHOUT_CONFIG_PATH, "info" }, { "info" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ProcessResult joined = Tarnwick(test.joined);
        const ProcessResult spaced = Tarnwick(test.spaced);
        const ProcessResult without = Tarnwick(test.without);
        EXPECT_EQ(joined.exitCode, spaced.exitCode);
        EXPECT_EQ(joined.standardOutput, spaced.standardOutput);
        EXPECT_EQ(joined.standardError, spaced.standardError);
        // Either difference will do. --max-pixels shows in the exit code, --background in the
        // bytes of the image, where the exit code stays the same.
        EXPECT_TRUE(without.exitCode != spaced.exitCode
            || without.standardOutput != spaced.standardOutput)
            << "the option changed nothing";
    }
}

TEST(CliOptions, VersionNamesTheHostAndTheAddon)
{
    const ProcessResult result = Tarnwick({ "--version" });
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // The version and the path are macros pasted between string literals, so both have to expand
    // to literals themselves. The whole output is compared: the host's line comes first, the
    // add-on's second.
    EXPECT_EQ(result.standardOutput,
        "tarnwick " TARNWICK_VERSION "\nadd-on Tarnwick, version 202 (" TARNWICK_ADDON_PATH
        ")\n");

    const ProcessResult other
        = Tarnwick({ "--addon", TARNWICK_ADDON_WITHOUT_CONFIG_PATH, "--version" });
    EXPECT_EQ(other.exitCode, 1);
    // The host's own line does not depend on the add-on, so it is still printed when the add-on's
    // line cannot be. The exit code and the path on standard error tell the user which half is
    // absent.
    EXPECT_EQ(other.standardOutput, "tarnwick " TARNWICK_VERSION "\n");
    EXPECT_NE(other.standardError.find(TARNWICK_ADDON_WITHOUT_CONFIG_PATH), std::string::npos);
}

// An option given for a conversion it cannot change is refused with the
// reason, before any output exists: from the command line when OUT shows
// it, after looking at the input when the input decides.
TEST(CliOptions, OptionsThatCannotApplyAreUsageErrors)
{
    ScratchDirectory directory;
    const std::string ilbm = directory.File("in.iff");
    const std::string bitmap = directory.File("in.bits");
    const std::string png = directory.File("in.png");
    WriteWholeFile(ilbm, IlbmBytes());
    WriteWholeFile(bitmap, BitmapBytes());
    WriteWholeFile(png, PngBytes());
    const std::string outPng = directory.File("out.png");
    const std::string outBits = directory.File("out.bits");
    const std::string outIff = directory.File("out.iff");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The start of each message shows what decided. The input's path means that the file was
    // looked at, the output's path or "the outputs in" that the kind of output was enough, and no
    // path at all that the command line settled it. The two --dither rows from the ILBM to out.png
    // show the order: without --colors the run stops at the command line, and with --colors gray1
    // it gets as far as the input and names it.
    const std::vector<Case> cases = {
        { { "convert", "--colors", "cmap8", ilbm, outPng },
            ilbm + ": --colors applies only to a PNG input, and this input is an ILBM" },
        { { "convert", "--background", "white", bitmap, outIff },
            bitmap + ": --background applies only to a PNG input, and this input is a Be bitmap" },
        { { "convert", "--dither", "--colors", "gray1", ilbm, outPng },
            ilbm + ": --dither applies only to a PNG input, and this input is an ILBM" },
        { { "convert", "--dither", ilbm, outPng },
            "--dither needs a PNG input and a --colors other than rgb" },
        { { "convert", "--dither", png, outIff },
            "--dither needs a PNG input and a --colors other than rgb" },
        { { "convert", "--no-compression", png, outBits },
            outBits + ": --no-compression applies only to an ILBM output, and this output is a "
                      "Be bitmap" },
        { { "convert", "--no-compression", ilbm, "-" },
            ilbm + ": --no-compression applies only to an ILBM output, and this output is a Be "
                   "bitmap" },
        { { "convert", "-o", directory.File("out"), "--to", "png", "--no-compression", bitmap },
            "the outputs in " + directory.File("out")
                + ": --no-compression applies only to an ILBM output, and this output is a PNG" },
        { { "convert", "--jobs", "2", png, outIff },
            "--jobs applies only to a batch, with -o DIR" },
        { { "convert", "--no-compression=yes", png, outIff }, "--no-compression takes no value" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        const ProcessResult result = Tarnwick(test.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardOutput, "");
        // The full text is compared, so one reason and the usage line are all that may appear,
        // even where an option is wrong in more than one way.
        EXPECT_EQ(result.standardError, "tarnwick: " + test.message + "\n" + kUsageLine);
        // Shows that neither an output file nor the folder "out" was created. It also lets one set
        // of inputs serve all the cases, since each run must leave the directory as it found it.
        EXPECT_EQ(directory.Entries(),
            (std::vector<std::string> { "in.bits", "in.iff", "in.png" }));
    }
}

// In a batch the input decides per file: the PNG takes --colors, the Be
// bitmap fails with the reason, and the run goes on.
TEST(CliOptions, BatchRefusesAnOptionOnlyForTheFilesItCannotApplyTo)
{
    // On one job the second file is refused on the thread that prepares it.
    for (const char* jobs : { "2", "1" }) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        // A new directory for each job count, so that the second round cannot pass on an out/a.iff
        // left by the first.
        ScratchDirectory directory;
        const std::string bitmap = directory.File("b.bits");
        WriteWholeFile(directory.File("a.png"), PngBytes());
        WriteWholeFile(bitmap, BitmapBytes());
        const ProcessResult result = Tarnwick({ "convert", "-o", directory.File("out"), "--to",
            "ilbm", "--colors", "gray1", "--jobs", jobs, directory.File("a.png"), bitmap });
        // 1 and not 2: the same refusal is a usage error for a single conversion, but here it is
        // the failure of one file in a run that did its other work. The usage line is absent for
        // the same reason.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "converted 1, failed 1\n");
        EXPECT_EQ(result.standardError,
            "tarnwick: " + bitmap
                + ": --colors applies only to a PNG input, and this input is a Be bitmap\n");
        const std::string converted = ReadWholeFile(directory.File("out/a.iff"));
        // Guards the index below, which would otherwise read past the end of a short or absent
        // output.
        ASSERT_GE(converted.size(), kFormHeaderBytes + kChunkHeaderBytes + kBmhdBytes);
        // The byte at 12 + 8 + 8 = 28: past the FORM header, past the header of the BMHD chunk,
        // then past width, height, x and y of two bytes each, which leads to the plane count. One
        // plane proves that gray1 was applied to the PNG.
        EXPECT_EQ(converted[kFormHeaderBytes + kChunkHeaderBytes + 8], 1) << "want a 1-plane ILBM";
    }
}

// Whatever a command prints must reach standard output; on a full device it
// is a failure with the reason, where the same command to /dev/null is not.
TEST(CliOptions, StandardOutputThatCannotBeWrittenIsAFailure)
{
    ScratchDirectory directory;
    const std::string bitmap = directory.File("in.bits");
    WriteWholeFile(bitmap, BitmapBytes());
    // Several commands, because each has its own text to print and must notice the failed write.
    // The batch sends its images to the folder, so what fails there is the summary line.
    const std::vector<std::vector<std::string>> cases = {
        { "identify", "-v", bitmap },
        { "info" },
        { "settings" },
        { "--version" },
        { "--help" },
        { "convert", "-o", directory.File("out"), "--to", "png", bitmap },
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        for (const char* device : { "/dev/null", "/dev/full" }) {
            // The redirection belongs to the exec, so it covers the host's standard output alone;
            // standard error is still captured for the comparison below.
            const ProcessResult result
                = TarnwickShell(std::string("exec \"$0\" \"$@\" >") + device, arguments);
            // Made a std::string because two char pointers would compare by address and not by
            // text.
            if (device == std::string("/dev/null")) {
                EXPECT_EQ(result.exitCode, 0) << result.standardError;
                EXPECT_EQ(result.standardError, "");
            } else {
                // Text this short may sit in a buffer until it is flushed, so a command has to
                // flush and check before it settles its exit code. Otherwise the error would come
                // after success had been reported.
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.standardError,
                    "tarnwick: cannot write standard output: No space left on device\n");
            }
        }
    }
}

TEST(CliOptions, NamesArePrintedWithTheirControlCharactersEscaped)
{
    ScratchDirectory directory;
    // Clears the screen and sets the window title when sent raw.
    const std::string hostile = directory.File("\x1b[2J\x1b]0;owned\x07.bits");
    WriteWholeFile(hostile, BitmapBytes());
    // The doubled backslashes make these visible characters: one ESC byte in the name is shown as
    // the four characters \x1b. The brackets and letters between them are printable and stay as
    // they are.
    const std::string shown = directory.File("\\x1b[2J\\x1b]0;owned\\x07.bits");
    // No file of this name is written. Printed raw, the newline would start a second line that
    // could pass for a message of its own, so it must appear as a backslash and an "n".
    const std::string missing = directory.File("a\nfake: line");
    const std::string missingShown = directory.File("a\\nfake: line");

    const ProcessResult result = Tarnwick({ "identify", hostile, missing });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, shown + ": Be bitmap (image/x-be-bitmap)\n");
    EXPECT_EQ(result.standardError,
        "tarnwick: " + missingShown + ": no such file; check the name\n");

    // Escaping covers option names as well as file names. Files "a" and "b" do not exist, but the
    // unknown option is refused before they matter.
    const ProcessResult usage = Tarnwick({ "convert", "--\x1b[31m", "a", "b" });
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.standardError,
        std::string("tarnwick: unknown option '--\\x1b[31m' for convert\n") + kUsageLine);
}

// FORM header and one empty chunk: what a file of form `type` starts with.
std::string FormOf(const char (&type)[5])
{
    // The parameter is a reference to an array of 5, four characters and the closing NUL, so a
    // type of another length does not compile.
    std::string bytes = "FORM";
    // The length is passed explicitly because the text begins with NUL bytes, where a plain C
    // string would end. The size is big-endian: 0x0C = 12, the 4 bytes of the type and the 8 of
    // the chunk header.
    bytes += std::string("\0\0\0\x0C", 4); // the type and an empty chunk
    bytes += std::string(type, 4);
    bytes += std::string("NAME\0\0\0\0", 8);
    return bytes;
}

// A 16 x 1 ILBM of `planes` planes, whole but for its plane count.
std::string IlbmOfPlanes(uint8 planes)
{
    // A row of 16 pixels takes 2 bytes in each plane, so the single row needs 2 x planes bytes: 24
    // for 12 planes.
    return AsString(IlbmBuilder()
                        .Header(MakeIlbmHeader(16, 1, planes))
                        .Body(std::vector<uint8>(2 * size_t(planes)))
                        .Bytes());
}

TEST(CliOptions, IffFilesOfKindsNotReadAreNamed)
{
    // The common end of the messages for files that were recognised as IFF. The binary form type
    // in the last case does not get it.
    const std::string reads = "; Tarnwick reads FORM ILBM images of 1 to 8 or 24 planes";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // "PBM " needs its fourth character, a space, which the message leaves out. 8SVX has no
    // description of its own and shows the general wording for a form that is no image. Of the
    // plane counts, 9 is the first past the range 1 to 8, and 12 lies between that range and 24.
    const std::vector<Case> cases = {
        { "PBM", FormOf("PBM "),
            "this is an IFF PBM image (chunky pixels, not bitplanes)" + reads },
        { "ACBM", FormOf("ACBM"), "this is an IFF ACBM image (contiguous bitplanes)" + reads },
        { "ANIM", FormOf("ANIM"), "this is an IFF ANIM animation" + reads },
        { "DEEP", FormOf("DEEP"), "this is an IFF DEEP image (chunky true colour)" + reads },
        { "RGBN", FormOf("RGBN"), "this is an IFF RGBN image (run-length 12-bit colour)" + reads },
        { "RGB8", FormOf("RGB8"), "this is an IFF RGB8 image (run-length 24-bit colour)" + reads },
        { "8SVX", FormOf("8SVX"), "this is an IFF FORM 8SVX file" + reads },
        { "ILBM of 12 planes", IlbmOfPlanes(12), "this is an ILBM of 12 planes" + reads },
        { "ILBM of 9 planes", IlbmOfPlanes(9), "this is an ILBM of 9 planes" + reads },
        // A form type that is not text is no IFF file to name.
        { "FORM of binary type", FormOf("\x01\x02\x03\x04"),
            "not an Amiga IFF ILBM image, a Be bitmap stream or a PNG image; check the file name" },
    };
    ScratchDirectory directory;
    const std::string file = directory.File("in.iff");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteWholeFile(file, test.bytes);
        // Both commands must give the same reason, so that a user learns as much from a failed
        // convert as from identify. The vectors are spelled out because nested braces alone would
        // give the loop no type to deduce.
        for (const std::vector<std::string>& arguments :
            { std::vector<std::string> { "identify", file },
                std::vector<std::string> { "convert", file, directory.File("out.png") } }) {
            const ProcessResult result = Tarnwick(arguments);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardError, "tarnwick: " + file + ": " + test.message + "\n");
        }
    }
}

// Two depths side by side, so that the singular "1 bit" and the plural "2 bits" are both pinned.
// The blocks must also come in the order in which the files were given.
TEST(CliOptions, OneBitSamplesAreOneBit)
{
    ScratchDirectory directory;
    std::vector<uint8> ignored;
    const std::string file = directory.File("grey1.png");
    const PngColorTypeCase grey1 = { "grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false };
    const PngColorTypeCase grey2 = { "grey 2", PNG_COLOR_TYPE_GRAY, 2, false, false };
    WriteWholeFile(file, AsString(MakePng(MakeVariedPng(grey1, ignored))));
    WriteWholeFile(directory.File("grey2.png"), AsString(MakePng(MakeVariedPng(grey2, ignored))));
    const ProcessResult result
        = Tarnwick({ "identify", "-v", file, directory.File("grey2.png") });
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
        file
            + ": PNG image (image/png)\n  size: 9 x 10 pixels\n  colour type: grey, 1 bit a "
              "sample\n"
            + directory.File("grey2.png")
            + ": PNG image (image/png)\n  size: 9 x 10 pixels\n  colour type: grey, 2 bits a "
              "sample\n");
}

} // namespace
