// The habits of a careful command-line tool, end to end: "--" and
// --option=VALUE, --version, options that cannot apply, failed writes to
// standard output, names printed safely, IFF files of kinds the add-on does
// not read and images of other formats named for what they are, -o for an
// output file and -t for a folder, each command's help and usage errors,
// and -q.

#include "formats/ilbm.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The host's own usage line. It ends the errors that arise before a command is known, such as an
// unknown command or an unknown option in front of one; errors inside a command end with that
// command's usage lines instead.
constexpr const char* kUsageLine = "usage: tarnwick [--addon PATH] COMMAND [ARGS]\n";

std::string BitmapBytes()
{
    // The sizes must agree: 10 pixels of 4 bytes give the 40 bytes a row passed in the header, and
    // 5 rows of 40 give the 200 bytes of data. Change one and the others have to follow.
    return AsString(MakeBitmapStream(MakeBitmapHeader(10, 5, B_RGB32, 40),
        std::vector<uint8>(200, 0x7F)));
}

std::string IlbmBytes()
{
    // One plane can tell two colours apart, so the palette holds black and white and each pixel
    // below is 0 or 1. There are 16 of them, 8 for each of the 2 rows; a new size in the header
    // needs as many pixels.
    const ColorRegister colors[2] = { { 0, 0, 0 }, { 0xFF, 0xFF, 0xFF } };
    const std::vector<uint32> pixels = { 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1 };
    return AsString(MakeIlbm(MakeIlbmHeader(8, 2, 1), colors, pixels));
}

// An RGBA PNG with varied alpha, so that the colour options and the
// background all change what it becomes.
std::string PngBytes()
{
    // MakeVariedPng takes a vector as its second argument, which has no use here; only the picture
    // it returns goes on to MakePng.
    std::vector<uint8> ignored;
    const PngColorTypeCase rgba = { "RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false };
    return AsString(MakePng(MakeVariedPng(rgba, ignored)));
}

// Runs the host in `directory`, so that the arguments may be names in it.
ProcessResult TarnwickIn(const std::string& directory, const std::vector<std::string>& arguments)
{
    // The directory becomes $1 of the script, which enters it and shifts it away, so that "$@" is
    // again just the host's arguments. Names go in as parameters and not as script text, so ones
    // such as "-v" need no quoting. $0 is the host and must still be found after the change of
    // directory. If cd fails, && keeps the host from running, and exec makes the host's exit
    // status the shell's.
    std::vector<std::string> shellArguments = { directory };
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    return TarnwickShell("cd \"$1\" && shift && exec \"$0\" \"$@\"", shellArguments);
}

// The names here are chosen to look like options, so a run passes only if the words after "--" are
// taken as files. TarnwickIn matters: a full path would begin with "/" and could never be mistaken
// for an option.
TEST(CliOptions, DoubleDashEndsTheOptions)
{
    ScratchDirectory directory;
    WriteWholeFile(directory.File("-v"), BitmapBytes());

    const ProcessResult identified = TarnwickIn(directory.Path(), { "identify", "--", "-v" });
    EXPECT_EQ(identified.exitCode, 0) << identified.standardError;
    EXPECT_EQ(identified.standardOutput, "-v: Be bitmap (image/x-be-bitmap)\n");

    // Without "--" the name is the option it looks like.
    const ProcessResult asOption = TarnwickIn(directory.Path(), { "identify", "-v" });
    // "-v" is an option identify knows, so the complaint is not about the option itself: once it
    // is taken as one, no file is left, and that is a usage error with status 2.
    EXPECT_EQ(asOption.exitCode, 2);

    // Both names look like options: "-v" is the input and "--out" the output. The output has no
    // extension to tell a format from, so --to must give it, and it has to stand before "--" to
    // count as an option.
    const ProcessResult converted
        = TarnwickIn(directory.Path(), { "convert", "--to", "ilbm", "--", "-v", "--out" });
    EXPECT_EQ(converted.exitCode, 0) << converted.standardError;
    // The input must still be there and nothing but the output may be added. "--out" comes first
    // because "-" sorts before "v".
    EXPECT_EQ(directory.Entries(), (std::vector<std::string> { "--out", "-v" }));
    const std::string output = ReadWholeFile(directory.File("--out"));
    // The size is asserted first because substr throws when its start lies past the end of the
    // string. In an IFF file the four bytes at offset 8, after "FORM" and the length, are the form
    // type.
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
    const std::string folder = directory.File("out");
    // Three command lines for one option: `joined` and `spaced` must behave alike, and `without`
    // must not behave like them. The last keeps a case from passing when the option is accepted
    // but has no effect.
    struct Case {
        const char* name;
        std::vector<std::string> joined;
        std::vector<std::string> spaced;
        std::vector<std::string> without;
    };
    // Each value is picked so that it shows. The pictures of MakeVariedPng are 9 x 10 pixels, as
    // identify prints them further down, so a limit of 89 is one short of their 90. Where --output
    // or the folder option is left out, the one file that remains is not enough for convert, and
    // the run ends in a usage error. The case with --jobs keeps that option in its third command
    // line, so there it is the missing folder that makes the difference.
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
        { "--output", { "convert", "--to", "bits", "--output=-", png },
            { "convert", "--to", "bits", "--output", "-", png },
            { "convert", "--to", "bits", png } },
        { "--target-directory",
            { "convert", "--target-directory=" + folder, "--to=ilbm", png },
            { "convert", "--target-directory", folder, "--to", "ilbm", png },
            { "convert", "--to", "ilbm", png } },
        { "--addon", { "--addon=" TARNWICK_ADDON_WITHOUT_CONFIG_PATH, "info" },
            { "--addon", TARNWICK_ADDON_WITHOUT_CONFIG_PATH, "info" }, { "info" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ProcessResult joined = Tarnwick(test.joined);
        const ProcessResult spaced = Tarnwick(test.spaced);
        const ProcessResult without = Tarnwick(test.without);
        // Status and both streams have to match exactly. Where the runs write to `folder`, the
        // spaced one comes second and finds the folder as the joined one left it, and this must
        // not show in what it prints.
        EXPECT_EQ(joined.exitCode, spaced.exitCode);
        EXPECT_EQ(joined.standardOutput, spaced.standardOutput);
        EXPECT_EQ(joined.standardError, spaced.standardError);
        // A different status or different standard output will do as proof that the option acts.
        // Standard error is not counted, but the failure text below tells which check went wrong.
        EXPECT_TRUE(without.exitCode != spaced.exitCode
            || without.standardOutput != spaced.standardOutput)
            << "the option changed nothing";
    }
}

// The version has two parts, the host's line and the add-on's, and the second needs an add-on that
// can be used. The two runs show the output with one and without one.
TEST(CliOptions, VersionNamesTheHostAndTheAddon)
{
    const ProcessResult result = Tarnwick({ "--version" });
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput,
        "tarnwick " TARNWICK_VERSION "\nadd-on Tarnwick, version 202 (" TARNWICK_ADDON_PATH
        ")\n");

    // The host knows its own version without the add-on, so that line is printed even though the
    // run fails. The status is 1, a failure, and not 2, which stands for a wrong command line.
    // Standard error has to name the path, so that the user sees which add-on was meant.
    const ProcessResult other
        = Tarnwick({ "--addon", TARNWICK_ADDON_WITHOUT_CONFIG_PATH, "--version" });
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.standardOutput, "tarnwick " TARNWICK_VERSION "\n");
    EXPECT_NE(other.standardError.find(TARNWICK_ADDON_WITHOUT_CONFIG_PATH), std::string::npos);
}

// An option given for a conversion it cannot change is refused with the
// reason, before any output exists: from the command line when OUT shows
// it, after looking at the input when the input decides.
TEST(CliOptions, OptionsThatCannotApplyAreUsageErrors)
{
    // One input of each kind lies ready, because the same option can be right for one and wrong
    // for another. The output names differ in extension, which is what tells convert the format
    // when --to is not given.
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
    // The start of a message shows what decided the refusal. The input's path stands there when
    // its contents had to be looked at, the output's when its extension was enough, and neither
    // when the options alone rule it out. With "-" as output there is no extension, so the ILBM
    // input settles that a Be bitmap is written and its path leads the message. In a batch the
    // folder stands for the outputs.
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
        { { "convert", "-t", directory.File("out"), "--to", "png", "--no-compression", bitmap },
            "the outputs in " + directory.File("out")
                + ": --no-compression applies only to an ILBM output, and this output is a PNG" },
        { { "convert", "--jobs", "2", png, outIff },
            "--jobs applies only to a batch, with -t DIR" },
        { { "convert", "--no-compression=yes", png, outIff }, "--no-compression takes no value" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        const ProcessResult result = Tarnwick(test.arguments);
        // Status 2 marks a usage error, even in the cases where the input had to be opened to find
        // it. The usage lines follow the message for the same reason.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "tarnwick: " + test.message + "\n" + kConvertUsage);
        // The listing must be just the three inputs. This catches an output file created before
        // the check, and also the folder "out" of the batch case made too early.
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
        // The trace tells the two rounds apart, and the scratch directory below is made anew for
        // each, so that an a.iff left by the round with two jobs cannot pass for the result of the
        // round with one.
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        ScratchDirectory directory;
        const std::string bitmap = directory.File("b.bits");
        WriteWholeFile(directory.File("a.png"), PngBytes());
        WriteWholeFile(bitmap, BitmapBytes());
        const ProcessResult result = Tarnwick({ "convert", "-t", directory.File("out"), "--to",
            "ilbm", "--colors", "gray1", "--jobs", jobs, directory.File("a.png"), bitmap });
        // A batch in which a file fails ends with 1, although the same option with the same kind
        // of input in a single conversion is a usage error with 2. The command line is not wrong
        // as a whole here, since it suits the PNG.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardOutput, "converted 1, failed 1\n");
        // This is the whole of standard error: the reason with the file's name, and no usage lines
        // after it, unlike in a single conversion.
        EXPECT_EQ(result.standardError,
            "tarnwick: " + bitmap
                + ": --colors applies only to a PNG input, and this input is a Be bitmap\n");
        const std::string converted = ReadWholeFile(directory.File("out/a.iff"));
        // The check reads byte 8 of the BMHD chunk's data, which starts after the FORM header and
        // the chunk's own header. In a BMHD, width, height, x and y take two bytes each, 8 in all,
        // and the plane count comes next. The assertion above it makes sure that the byte exists.
        // A count of 1 proves that gray1 was applied to the PNG and not dropped for the batch.
        ASSERT_GE(converted.size(), kFormHeaderBytes + kChunkHeaderBytes + kBmhdBytes);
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
    // Each of these prints something on success, if only a summary line as the batch does. A
    // command that prints nothing would have no write to fail, and so could not be tested this
    // way.
    const std::vector<std::vector<std::string>> cases = {
        { "identify", "-v", bitmap },
        { "info" },
        { "settings" },
        { "--version" },
        { "--help" },
        { "convert", "-t", directory.File("out"), "--to", "png", bitmap },
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // The run to /dev/null is the control: it shows that the command succeeds when its output
        // can be written, so that the failure on /dev/full comes from the device and not from the
        // arguments.
        for (const char* device : { "/dev/null", "/dev/full" }) {
            // The shell opens the device as standard output and exec then puts the host in its
            // place, so the status is the host's own. The arguments are still passed as
            // parameters; only the fixed device name becomes script text.
            const ProcessResult result
                = TarnwickShell(std::string("exec \"$0\" \"$@\" >") + device, arguments);
            // Wrapping one side in std::string makes this compare the characters; two plain char
            // pointers would be compared by address.
            if (device == std::string("/dev/null")) {
                EXPECT_EQ(result.exitCode, 0) << result.standardError;
                EXPECT_EQ(result.standardError, "");
            } else {
                EXPECT_EQ(result.exitCode, 1);
                // Writes to /dev/full fail with ENOSPC, which gives the reason at the end of the
                // line. The text is compared whole, so the failure has to be reported once and not
                // for each write.
                EXPECT_EQ(result.standardError,
                    "tarnwick: cannot write standard output: No space left on device\n");
            }
        }
    }
}

// Names reach the terminal in both streams and in several kinds of message. The test covers a
// found file on standard output, a missing file on standard error, and an unknown option, which is
// text from the command line too.
TEST(CliOptions, NamesArePrintedWithTheirControlCharactersEscaped)
{
    ScratchDirectory directory;
    // Clears the screen and sets the window title when sent raw.
    const std::string hostile = directory.File("\x1b[2J\x1b]0;owned\x07.bits");
    WriteWholeFile(hostile, BitmapBytes());
    // The doubled backslashes stand for what is printed: an escape byte turns into the four
    // characters \x1b, the bell into \x07. The other characters of the name, such as "[2J", are
    // ordinary text and stay as they are.
    const std::string shown = directory.File("\\x1b[2J\\x1b]0;owned\\x07.bits");
    // Printed raw, the newline would put "fake: line" on a line of its own, where it would look
    // like a separate message. Escaped, it becomes the two characters \n and the message remains
    // one line. No file of this name is written.
    const std::string missing = directory.File("a\nfake: line");
    const std::string missingShown = directory.File("a\\nfake: line");

    // Both names go into one run: the good file is still identified, and the missing one alone
    // makes the status 1.
    const ProcessResult result = Tarnwick({ "identify", hostile, missing });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, shown + ": Be bitmap (image/x-be-bitmap)\n");
    EXPECT_EQ(result.standardError,
        "tarnwick: " + missingShown + ": no such file; check the name\n");

    const ProcessResult usage = Tarnwick({ "convert", "--\x1b[31m", "a", "b" });
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.standardError,
        std::string("tarnwick: unknown option '--\\x1b[31m' for convert\n") + kConvertUsage);
}

// FORM header and one empty chunk: what a file of form `type` starts with.
std::string FormOf(const char (&type)[5])
{
    // The parameter type, an array of 5, admits only four characters and their closing NUL, which
    // is the length of a form type. The result is 20 bytes: 8 for "FORM" and the length, 4 for the
    // type and 8 for the chunk.
    std::string bytes = "FORM";
    // The length is big-endian and counts what follows it: 4 bytes of type and 8 of chunk header
    // make 12, or 0x0C. The explicit count of 4 is needed because a string built from the literal
    // alone would end at its first NUL.
    bytes += std::string("\0\0\0\x0C", 4); // the type and an empty chunk
    bytes += std::string(type, 4);
    // A chunk header is a name and a length, and the length here is 0, so no data follows. The
    // count of 8 keeps the four NULs.
    bytes += std::string("NAME\0\0\0\0", 8);
    return bytes;
}

// A 16 x 1 ILBM of `planes` planes, whole but for its plane count.
std::string IlbmOfPlanes(uint8 planes)
{
    // A row of 16 pixels takes 2 bytes in each plane, so the body of the single row is 2 bytes for
    // each plane: 24 for 12 planes, 18 for 9. The body thus fits the header, and the plane count
    // is what is left to object to.
    return AsString(IlbmBuilder()
                        .Header(MakeIlbmHeader(16, 1, planes))
                        .Body(std::vector<uint8>(2 * size_t(planes)))
                        .Bytes());
}

// Files that are sound IFF but of another kind must be named for what they are, and with the same
// words by identify and convert. Only a file whose type is not text falls back to the general
// message.
TEST(CliOptions, IffFilesOfKindsNotReadAreNamed)
{
    const std::string reads = "; Tarnwick reads FORM ILBM images of 1 to 8 or 24 planes";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // 8SVX shows the wording for a form that is named by its type alone, without a description. Of
    // the two ILBMs, the one of 9 planes is just past the limit of 8, and the one of 12 lies
    // between the two ranges that are read.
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
            "not an Amiga IFF ILBM image, a Be bitmap stream, "
            "a PNG, JPEG, GIF, WebP or netpbm image; check the file name" },
    };
    ScratchDirectory directory;
    const std::string file = directory.File("in.iff");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The file keeps its name and gets new contents for each case, so the path in the messages
        // stays the same. The extension .iff stays too, even for the contents that are not named
        // as IFF.
        WriteWholeFile(file, test.bytes);
        for (const std::vector<std::string>& arguments :
            { std::vector<std::string> { "identify", file },
                std::vector<std::string> { "convert", file, directory.File("out.png") } }) {
            const ProcessResult result = Tarnwick(arguments);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardError, "tarnwick: " + file + ": " + test.message + "\n");
        }
    }
}

// Bytes from `text`, which may hold NULs.
template<size_t N>
std::string BytesOf(const char (&text)[N])
{
    // N counts the NUL that ends the literal, so N - 1 drops that one and keeps those written
    // inside. "MM\0*\0\0\0\x08" has N = 9 and gives 8 bytes, where a string made from the bare
    // pointer would stop after "MM".
    return std::string(text, N - 1);
}

TEST(CliOptions, ImagesOfOtherFormatsAreNamed)
{
    // The closing part of the message for a format that is recognised but not read. It offers a
    // way out, conversion to PNG, while the text for unknown contents below can only suggest
    // checking the name.
    const std::string reads = "; Tarnwick reads Amiga IFF ILBM images, Be bitmap streams, PNG, "
                              "JPEG, GIF, WebP and netpbm images; convert it to PNG first";
    const std::string unknown
        = "not an Amiga IFF ILBM image, a Be bitmap stream, "
          "a PNG, JPEG, GIF, WebP or netpbm image; check the file name";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message; // after "this is "; empty: not known
    };
    // Some literals are split, as in "\x18" "ftyp", because a hex escape takes in as many hex
    // digits as follow, and the "f" would become part of it. The ftyp boxes start with their size:
    // 0x18 is 24 bytes and covers two compatible brands, while 0x10 is 16 and ends right before
    // the "avif" that follows it. The near misses, such as RIFF with WAVE inside or "BM" at the
    // start of plain text, guard against judging by too few bytes.
    const std::vector<Case> cases = {
        { "JPEG XL codestream", BytesOf("\xFF\x0A\xFA\x7F\x01\x90"), "a JPEG XL image" },
        { "JPEG XL container", BytesOf("\0\0\0\x0CJXL \r\n\x87\n\0\0\0\x14" "ftypjxl "),
            "a JPEG XL image" },
        { "RIFF WAVE", BytesOf("RIFF\x24\0\0\0WAVEfmt "), "" },
        { "TIFF little-endian", BytesOf("II*\0\x08\0\0\0"), "a TIFF image" },
        { "TIFF big-endian", BytesOf("MM\0*\0\0\0\x08"), "a TIFF image" },
        { "BigTIFF", BytesOf("II+\0\x08\0\0\0"), "a TIFF image" },
        // File size, two reserved words, pixel offset, then the size of a
        // BITMAPINFOHEADER.
        { "BMP", BytesOf("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0"),
            "a BMP image" },
        { "text that starts with BM", "BMX 2000 parts list, 2 pages\n", "" },
        { "P8 is no netpbm", "P8\n1 1\n", "" },
        { "P6 without white space", "P6x1 1\n", "" },
        { "QOI", BytesOf("qoif\0\0\0\x01\0\0\0\x01\x04\0"), "a QOI image" },
        // Box size 24: "ftyp", major brand, minor version, two compatible
        // brands.
        { "AVIF", BytesOf("\0\0\0\x18" "ftypavif\0\0\0\0" "avifmif1"), "an AVIF image" },
        { "AVIF by a compatible brand",
            BytesOf("\0\0\0\x18" "ftypmif1\0\0\0\0" "mif1avif"), "an AVIF image" },
        { "HEIF", BytesOf("\0\0\0\x18" "ftypheic\0\0\0\0" "mif1heic"), "a HEIF image" },
        // A brand past the box's end belongs to no ftyp.
        { "AVIF brand past the box", BytesOf("\0\0\0\x10" "ftypisom\0\0\0\0" "avif"), "" },
        { "MP4 video", BytesOf("\0\0\0\x18" "ftypisom\0\0\x02\0" "isomiso2"), "" },
        { "PSD", BytesOf("8BPS\0\x01\0\0\0\0\0\0\0\x03"), "a Photoshop PSD image" },
        { "PSB", BytesOf("8BPS\0\x02\0\0\0\0\0\0\0\x03"), "a Photoshop PSB image" },
        { "one byte", "\xFF", "" },
    };
    ScratchDirectory directory;
    const std::string file = directory.File("picture");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteWholeFile(file, test.bytes);
        // An empty message in the table stands for contents that are not recognised, and those get
        // the general text in place of a named format.
        const std::string message
            = test.message.empty() ? unknown : "this is " + test.message + reads;
        using Run = std::tuple<std::vector<std::string>, std::string, std::string>;
        // Standard input is kept only as far as its first bytes tell.
        for (const auto& [arguments, input, name] : {
                 // The three parts are the arguments, what is fed to standard input, and the name
                 // that the error must carry. The bytes are the same whether they come from the
                 // file or through "-", so a verdict that needs to seek or to know the file's name
                 // would differ in the second run.
                 Run { { "identify", file }, "", file },
                 Run { { "identify", "-" }, test.bytes, "-" },
                 Run { { "convert", file, directory.File("out.png") }, "", file },
             }) {
            const ProcessResult result = Tarnwick(arguments, input);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.standardOutput, "");
            EXPECT_EQ(result.standardError, "tarnwick: " + name + ": " + message + "\n");
        }
    }
    // None of the convert runs may have left an out.png behind. One check after the loop is
    // enough, because the cases share the directory and nothing in it is removed in between.
    EXPECT_EQ(directory.Entries(), std::vector<std::string> { "picture" });
}

// JPEG, GIF, WebP and netpbm images are read: each of these first bytes is
// read as an image of its format, or refused as a damaged one of it.
TEST(CliOptions, ImagesOfTheFormatsReadBesidePngAreReadByTheirFirstBytes)
{
    // `read` settles how `line` is compared. For an image that is read it is the whole rest of
    // identify's line; for a damaged one it is just the start of the error, since the detail after
    // the colon is left open.
    struct Case {
        const char* name;
        std::string bytes;
        std::string line; // identify's line after "FILE: ", or its error after "FILE: "
        bool read;
    };
    // The netpbm samples also vary the white space after the magic number: a newline, a space, a
    // tab, and a carriage return with a newline. Each has to be accepted there, while "P6x1" in
    // the test above is not a netpbm image at all. The samples that are cut short have enough
    // bytes to be recognised but no picture, so the right answer is a damaged image of that format
    // and not an unknown file.
    const std::vector<Case> cases = {
        { "JPEG (JFIF), cut short", BytesOf("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01"),
            "a damaged JPEG: ", false },
        { "GIF87a, cut short", "GIF87a\x01\0\x01\0", "a damaged GIF: ", false },
        { "GIF89a, cut short", "GIF89a\x01\0\x01\0", "a damaged GIF: ", false },
        { "WebP, cut short", BytesOf("RIFF\x24\0\0\0WEBPVP8 "), "a damaged WebP: ", false },
        { "P1", "P1\n2 1\n0 1\n", "netpbm PBM image (image/x-portable-bitmap)", true },
        { "P2", "P2 2 1 255 0 9\n", "netpbm PGM image (image/x-portable-graymap)", true },
        { "P3", "P3\n1 1\n255\n1 2 3\n", "netpbm PPM image (image/x-portable-pixmap)", true },
        { "P4", "P4\n8 1\n\x55", "netpbm PBM image (image/x-portable-bitmap)", true },
        { "P5", "P5\t1 1 255\n\x80", "netpbm PGM image (image/x-portable-graymap)", true },
        { "P6", "P6\r\n1 1\n255\n\x01\x02\x03", "netpbm PPM image (image/x-portable-pixmap)", true },
        { "P7 without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", "a damaged netpbm image: ", false },
    };
    ScratchDirectory directory;
    const std::string file = directory.File("picture");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteWholeFile(file, test.bytes);
        for (const auto& [arguments, input, name] : {
                 // The first element spells out the tuple type, and the list takes its element
                 // type from it, so that the second can be written with braces alone. The parts
                 // are the arguments, standard input and the name to be printed.
                 std::tuple<std::vector<std::string>, std::string, std::string> {
                     { "identify", file }, "", file },
                 { { "identify", "-" }, test.bytes, "-" },
             }) {
            const ProcessResult result = Tarnwick(arguments, input);
            if (test.read) {
                EXPECT_EQ(result.exitCode, 0) << result.standardError;
                EXPECT_EQ(result.standardOutput, name + ": " + test.line + "\n");
            } else {
                EXPECT_EQ(result.exitCode, 1);
                // Searching backwards from position 0 can match at the very start and nowhere
                // else, so a result of 0 means that the error begins with this text.
                EXPECT_EQ(result.standardError.rfind("tarnwick: " + name + ": " + test.line, 0), 0u)
                    << result.standardError;
            }
        }
    }
}

// The two pictures differ in bit depth and not in colour type, so the depth in the output must
// come from the file, and the wording must change with it: "1 bit" against "2 bits".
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
    // The details follow each file's own first line, in the order of the command line, with no
    // summary at the end.
    EXPECT_EQ(result.standardOutput,
        file
            + ": PNG image (image/png)\n  size: 9 x 10 pixels\n  colour type: grey, 1 bit a "
              "sample\n"
            + directory.File("grey2.png")
            + ": PNG image (image/png)\n  size: 9 x 10 pixels\n  colour type: grey, 2 bits a "
              "sample\n");
}


// Every file and folder under `directory`, by its path from there, a
// folder's with a "/" after it; sorted.
std::vector<std::string> TreeOf(const std::string& directory)
{
    // The names are relative, so that a test can compare them with a fixed list although the
    // scratch directory's path differs from run to run.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        // The "/" tells a folder from a file of the same name. Both occur below: "-o out" has to
        // make the file "out" and "-t out" the folder "out/".
        names.push_back(std::filesystem::relative(entry.path(), directory).string()
            + (entry.is_directory() ? "/" : ""));
    }
    // A directory iterator gives entries in no set order, so without the sort a comparison with a
    // list could fail at random. The caller has to sort its own list in the same way.
    std::sort(names.begin(), names.end());
    return names;
}

// -o names the output of one conversion, as gcc, pngquant and cwebp take
// it; -t (--target-directory, --output-dir) the folder of a batch, as cp -t
// does. Each command line's output, status and files afterwards.
TEST(CliOptions, OutputFileAndTargetDirectory)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string standardOutput;
        std::string standardError;
        std::vector<std::string> madeFiles; // beside photo.png, pic.iff and d/
    };
    // Held as a std::string so that a string literal can be joined to it with +, as the table
    // below does.
    const std::string usage = kConvertUsage;
    // The cases on "d", which exists beforehand, show the difference between the two options: -t
    // fills it, -o refuses it. An output named "out" has no extension, so it works with --to and
    // is refused without. A folder always needs --to, because its name says nothing about the
    // format of the files in it.
    const std::vector<Case> cases = {
        // Made a folder out.iff/ holding photo.iff before.
        { { "convert", "photo.png", "-o", "out.iff" }, 0, "", "", { "out.iff" } },
        { { "convert", "-o", "out.iff", "photo.png" }, 0, "", "", { "out.iff" } },
        { { "convert", "--output", "out.iff", "photo.png" }, 0, "", "", { "out.iff" } },
        { { "convert", "--output=out.bits", "pic.iff" }, 0, "", "", { "out.bits" } },
        { { "convert", "--to", "bits", "photo.png", "-o", "out" }, 0, "", "", { "out" } },
        { { "convert", "-t", "out", "--to", "bits", "photo.png", "pic.iff" }, 0,
            "converted 2, failed 0\n", "", { "out/", "out/photo.bits", "out/pic.bits" } },
        { { "convert", "--target-directory", "out", "--to", "bits", "photo.png" }, 0,
            "converted 1, failed 0\n", "", { "out/", "out/photo.bits" } },
        { { "convert", "--output-dir=out", "--to", "bits", "photo.png" }, 0,
            "converted 1, failed 0\n", "", { "out/", "out/photo.bits" } },
        { { "convert", "-t", "d", "--to", "bits", "photo.png" }, 0, "converted 1, failed 0\n", "",
            { "d/photo.bits" } },
        { { "convert", "photo.png", "-o", "d" }, 2, "",
            "tarnwick: -o names the output file, and d is a folder; to convert into it, use -t d "
            "--to FORMAT\n" + usage,
            {} },
        { { "convert", "photo.png", "pic.iff", "-o", "out.bits" }, 2, "",
            "tarnwick: convert -o names the output of one input; to convert many files into a "
            "folder, use -t DIR --to FORMAT\n" + usage,
            {} },
        { { "convert", "-o", "out.png" }, 2, "",
            "tarnwick: convert -o OUT needs an input file\n" + usage, {} },
        { { "convert", "photo.png", "-o", "out" }, 2, "",
            "tarnwick: cannot tell the format of out from its extension; add --to png, ilbm, "
            "bits, ppm or pam\n" + usage,
            {} },
        { { "convert", "-o", "out.iff", "-t", "d", "--to", "ilbm", "photo.png" }, 2, "",
            "tarnwick: -o names the output of one conversion and -t the folder of many; give one "
            "of them\n" + usage,
            {} },
        { { "convert", "-t", "out", "photo.png" }, 2, "",
            "tarnwick: convert -t needs --to png, ilbm, bits, ppm or pam\n" + usage, {} },
        { { "convert", "--jobs", "2", "photo.png", "-o", "out.iff" }, 2, "",
            "tarnwick: --jobs applies only to a batch, with -t DIR\n" + usage, {} },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        // Each case starts from the same two files and an empty folder. Sharing one directory
        // would let the output of an earlier case count as made by a later one.
        ScratchDirectory directory;
        WriteWholeFile(directory.File("photo.png"), PngBytes());
        WriteWholeFile(directory.File("pic.iff"), IlbmBytes());
        std::filesystem::create_directory(directory.File("d"));
        // The host runs inside the directory, so the table can hold bare names, and messages that
        // repeat a name, such as "d is a folder", do not depend on where the directory lies.
        const ProcessResult result = TarnwickIn(directory.Path(), test.arguments);
        EXPECT_EQ(result.exitCode, test.exitCode);
        EXPECT_EQ(result.standardOutput, test.standardOutput);
        EXPECT_EQ(result.standardError, test.standardError);
        // The list is the starting set plus what the case should make, and the tree must equal it
        // exactly. An input that was removed fails the check, and so does a stray file; for the
        // refused command lines, with nothing to add, the tree must be as it was.
        std::vector<std::string> want = { "d/", "photo.png", "pic.iff" };
        want.insert(want.end(), test.madeFiles.begin(), test.madeFiles.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(TreeOf(directory.Path()), want);
    }

    // What -o writes is what OUT after IN writes.
    ScratchDirectory directory;
    const std::string png = directory.File("photo.png");
    WriteWholeFile(png, PngBytes());
    // These are assertions because the comparison below has nothing to work on unless both
    // conversions succeeded.
    ASSERT_EQ(Tarnwick({ "convert", png, "-o", directory.File("a.iff") }).exitCode, 0);
    ASSERT_EQ(Tarnwick({ "convert", png, directory.File("b.iff") }).exitCode, 0);
    const std::string written = ReadWholeFile(directory.File("a.iff"));
    // Checking the length and form type first means that the comparison of the two files cannot
    // pass on two empty or equally wrong ones. It also keeps substr within the string.
    ASSERT_GE(written.size(), kFormHeaderBytes);
    EXPECT_EQ(written.substr(8, 4), "ILBM");
    EXPECT_EQ(written, ReadWholeFile(directory.File("b.iff")));
    // After -o, "-" still means standard output and not a file of that name. The bytes have to
    // equal those of the form with "-" as the second name.
    const ProcessResult toOutput = Tarnwick({ "convert", "--to", "bits", png, "-o", "-" });
    EXPECT_EQ(toOutput.exitCode, 0) << toOutput.standardError;
    EXPECT_EQ(toOutput.standardOutput,
        Tarnwick({ "convert", "--to", "bits", png, "-" }).standardOutput);
}

// `tarnwick help COMMAND`, `tarnwick COMMAND --help` and -h anywhere among
// the command's options print the command's whole usage; a usage error
// prints the command's usage lines and where the rest is.
TEST(CliOptions, HelpAndUsageErrorsBelongToTheCommand)
{
    // The usage lines that each command's help must begin with. Those of convert are cut out of
    // kConvertUsage, up to the first "see ", where the pointer to the full help starts; the usage
    // lines themselves must therefore not contain that word and a space.
    const struct {
        const char* command;
        std::string usageLines;
    } commands[] = {
        { "info", "usage: tarnwick info\n" },
        { "identify", "usage: tarnwick identify [-v] [-q] FILE...\n" },
        { "convert",
            std::string(kConvertUsage).substr(0, std::string(kConvertUsage).find("see ")) },
        { "settings", "usage: tarnwick settings\n" },
    };
    // The host's own help is fetched first, since each command's help is compared with it below.
    // It has to succeed, or those comparisons would mean nothing.
    const ProcessResult global = Tarnwick({ "--help" });
    ASSERT_EQ(global.exitCode, 0);
    for (const auto& command : commands) {
        SCOPED_TRACE(command.command);
        const ProcessResult help = Tarnwick({ "help", command.command });
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.standardError, "");
        // The added newline asks for an empty line after the usage lines. Without it, help that
        // ran on with more usage lines would pass too.
        EXPECT_TRUE(help.standardOutput.starts_with(command.usageLines + "\n"))
            << help.standardOutput;
        EXPECT_NE(help.standardOutput, global.standardOutput);
        // The third form puts a stray word before --help. For info and settings that word alone
        // would be a usage error, so this shows that the request for help wins over it.
        for (const std::vector<std::string>& asked : {
                 std::vector<std::string> { command.command, "--help" },
                 std::vector<std::string> { command.command, "-h" },
                 std::vector<std::string> { command.command, "extra", "--help" },
             }) {
            SCOPED_TRACE(testing::PrintToString(asked));
            const ProcessResult result = Tarnwick(asked);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.standardOutput, help.standardOutput);
            EXPECT_EQ(result.standardError, "");
        }
    }
    // convert's whole usage is in its help, not a part of it in the host's.
    EXPECT_NE(global.standardOutput.find("tarnwick help COMMAND"), std::string::npos);
    // The host's help has to point to "help COMMAND" and leave the options of convert to that
    // command; --colors stands for them here.
    EXPECT_EQ(global.standardOutput.find("--colors"), std::string::npos);
    EXPECT_EQ(Tarnwick({ "help" }).standardOutput, global.standardOutput);

    struct Case {
        std::vector<std::string> arguments;
        std::string standardError;
    };
    // An error ends with the usage of the command it belongs to. "help frobnicate" therefore shows
    // the usage of help, a command that is known, while "frobnicate" alone shows the host's line.
    // "convert -- --help" gets the same message as "convert only-one", because --help counts as a
    // single file name there.
    const std::vector<Case> cases = {
        { { "convert", "only-one" },
            "tarnwick: convert needs an input and an output file, or -t DIR and files\n"
                + std::string(kConvertUsage) },
        { { "convert", "--bogus", "a.png", "b.iff" },
            "tarnwick: unknown option '--bogus' for convert\n" + std::string(kConvertUsage) },
        // After "--" it is a name.
        { { "convert", "--", "--help" },
            "tarnwick: convert needs an input and an output file, or -t DIR and files\n"
                + std::string(kConvertUsage) },
        { { "identify" },
            "tarnwick: identify needs at least one file\n"
            "usage: tarnwick identify [-v] [-q] FILE...\nsee 'tarnwick identify --help'\n" },
        { { "identify", "-x", "a.png" },
            "tarnwick: unknown option '-x' for identify\n"
            "usage: tarnwick identify [-v] [-q] FILE...\nsee 'tarnwick identify --help'\n" },
        { { "info", "x" },
            "tarnwick: info takes no arguments\nusage: tarnwick info\n"
            "see 'tarnwick info --help'\n" },
        { { "settings", "x" },
            "tarnwick: settings takes no arguments\nusage: tarnwick settings\n"
            "see 'tarnwick settings --help'\n" },
        { { "help", "frobnicate" },
            "tarnwick: unknown command 'frobnicate'\nusage: tarnwick help [COMMAND]\n"
            "see 'tarnwick help --help'\n" },
        { { "help", "convert", "identify" },
            "tarnwick: help takes one command at most\nusage: tarnwick help [COMMAND]\n"
            "see 'tarnwick help --help'\n" },
        // Before a command there is none to point to.
        { { "frobnicate" }, "tarnwick: unknown command 'frobnicate'\n" + std::string(kUsageLine) },
        { { "--bogus", "info" }, "tarnwick: unknown option '--bogus'\n" + std::string(kUsageLine) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        const ProcessResult result = Tarnwick(test.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardOutput, "");
        // Compared whole, so the order is fixed as well: the message, then the usage lines, then
        // the pointer to the help where there is a command to point to.
        EXPECT_EQ(result.standardError, test.standardError);
    }
}

// -q leaves out the batch's progress line and the hint before a terminal
// is read; failures and the summary still print.
TEST(CliOptions, QuietLeavesOutTheProgressLineAndTheTerminalHint)
{
    ScratchDirectory directory;
    const std::string png = directory.File("a.png");
    const std::string junk = directory.File("junk.png");
    WriteWholeFile(png, PngBytes());
    WriteWholeFile(junk, "no image at all");
    const std::string out = directory.File("out");
    // Failures are not silenced by -q, so this line is expected in the quiet batch below. The file
    // has a .png name but plain text in it, so the refusal rests on its contents.
    const std::string failure = "tarnwick: " + junk
        + ": not an Amiga IFF ILBM image, a Be bitmap stream, "
          "a PNG, JPEG, GIF, WebP or netpbm image; check the file "
          "name\n";
    const std::string hint
        = "tarnwick: reading an image from the terminal; pipe a file in or name one\n";
    const std::string bitmap = BitmapBytes();
    // `typed` is the input given at the terminal and stays empty for runs that read none.
    // `terminal` is compared with the single stream of the terminal, in which messages and results
    // arrive together, so the order of the two counts as well.
    struct Case {
        std::vector<std::string> arguments;
        std::string typed;
        int exitCode;
        std::string terminal; // all that the terminal shows; after "*": a part of it
    };
    // The carriage return and the erase sequence in the first case redraw the progress line in
    // place, so the whole screen text depends on how often it was drawn, and only its last state
    // is looked for. The quiet cases are compared in full, which proves that no progress line or
    // hint is left. The conversions from "-" write x.iff without -q and y.iff with it, for the
    // comparison after the loop.
    const std::vector<Case> cases = {
        { { "convert", "-t", out, "--to", "bits", png }, "", 0,
            "*\r\033[Kconverting: 1 of 1 done, 0 failed" },
        { { "convert", "-q", "-t", out, "--to", "bits", png }, "", 0, "converted 1, failed 0\n" },
        { { "convert", "--quiet", "-t", out, "--to", "bits", "--jobs", "1", png, junk }, "", 1,
            failure + "converted 1, failed 1\n" },
        { { "convert", "-", directory.File("x.iff") }, bitmap, 0, hint },
        { { "convert", "-q", "-", directory.File("y.iff") }, bitmap, 0, "" },
        { { "identify", "-" }, bitmap, 0, hint + "-: Be bitmap (image/x-be-bitmap)\n" },
        { { "identify", "--quiet", "-" }, bitmap, 0, "-: Be bitmap (image/x-be-bitmap)\n" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        // The limit of 10 seconds ends a host that goes on waiting for input; timeout then returns
        // 124, which matches no case. With --foreground the host may read from the terminal, which
        // timeout otherwise prevents by running it in a process group in the background.
        std::vector<std::string> command
            = { "/usr/bin/timeout", "--foreground", "10", TARNWICK_HOST_PATH };
        command.insert(command.end(), test.arguments.begin(), test.arguments.end());
        const ProcessResult result = RunProcessOnTerminal(command, test.typed);
        EXPECT_EQ(result.exitCode, test.exitCode);
        if (test.terminal.starts_with("*")) {
            // The "*" is a mark for the test and not part of the text, so it is cut off before the
            // search.
            EXPECT_NE(result.standardOutput.find(test.terminal.substr(1)), std::string::npos)
                << result.standardOutput;
        } else {
            EXPECT_EQ(result.standardOutput, test.terminal);
        }
    }
    // Leaving out the hint must not change what is read from the terminal or written to the file.
    EXPECT_EQ(ReadWholeFile(directory.File("x.iff")), ReadWholeFile(directory.File("y.iff")));
    // Two empty results would be equal as well, so one of them has to hold something for the line
    // above to mean anything.
    EXPECT_FALSE(ReadWholeFile(directory.File("y.iff")).empty());
}

} // namespace
