/*
 * Turns the arguments of the convert command into a ConvertCommand and then runs it.
 * ParseConvertCommand reads the options in one pass, using small parsers that turn text into a
 * setting or refuse it, and settles the cross-option rules afterwards, choosing between a batch
 * into a folder and a single conversion. RunConvertCommand takes the filled command, first turns
 * compression off if asked, and hands it to RunBatch or ConvertImageSafely. A command is fit to
 * run only when parsing returned kExitSuccess, since a refused one may be half filled.
 */
#include "convert_command.h"

#include "cli.h"
#include "settings_view.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

// Defaults named in this text are not set by the parser below, which writes a setting only when
// its option is given; they come from the initial values in ConvertCommand, so the two must agree.
const char* const kConvertHelp = R"TEXT(usage: tarnwick convert [OPTIONS] IN OUT
       tarnwick convert -o DIR --to FORMAT [OPTIONS] FILE...

Converts IN into OUT: Amiga IFF ILBM images, Be bitmap streams and PNG
files, each into either of the others. The format of OUT follows its
extension (.png; .iff, .ilbm or .lbm; .bits) unless --to names it. OUT
appears only when the conversion succeeded. IN or OUT may be - for standard
input or output; OUT - without --to gives an ILBM for a Be bitmap or a PNG,
and a Be bitmap for an ILBM.

With -o, every FILE is converted into the folder DIR (made if missing), in
parallel on all cores, to its name with the format's extension; one failure
does not stop the others. A progress line shows on a terminal, and a summary
ends the run.

  --to png|ilbm|bits     the output format
  -o, --output-dir DIR   convert every FILE into DIR
  --jobs N               with -o: convert at most N files at once (default:
                         one per core)
  --no-compression       write the ILBM BODY unpacked (default: ByteRun1); the
                         host unticks the add-on's "Compression" check box
  --max-pixels N         refuse images of more than N pixels (width x height)
                         before converting anything (default: 268435456, 2^28)
  --png-level fast|default|best
                         to a PNG: how hard to compress (default: about zlib's
                         default level, on every core)

From a PNG (any bit depth, palette, grey, alpha; interlaced or not):
  --colors rgb           keep 24-bit colour: a 24-plane ILBM (the default)
  --colors cmap8         map each pixel to the nearest system colour: 8 planes
  --colors gray1         black and white by luminance, threshold 50 %: 1 plane
  --dither               with cmap8 or gray1: Floyd-Steinberg error diffusion
  --background COLOR     what transparent pixels are composited over: #RRGGBB,
                         RRGGBB, black or white (default: black)
)TEXT";

namespace {

// Leaves format untouched when it refuses the text, so a caller must not read it after false.
// Matching is exact: PNG in capitals is refused.
bool ParseFormat(const std::string& text, ImageFormat& format)
{
    if (text == "png")
        format = ImageFormat::kPng;
    else if (text == "ilbm" || text == "iff")
        format = ImageFormat::kIlbm;
    else if (text == "bits")
        format = ImageFormat::kBitmap;
    else
        return false;
    return true;
}

bool ParseColors(const std::string& text, ColorMode& mode)
{
    if (text == "rgb")
        mode = ColorMode::kRgb;
    else if (text == "cmap8")
        mode = ColorMode::kCmap8;
    else if (text == "gray1")
        mode = ColorMode::kGray1;
    else
        return false;
    return true;
}

bool ParseBackground(const std::string& text, Rgb8& color)
{
    if (text == "black") {
        color = Rgb8 { 0, 0, 0 };
        return true;
    }
    if (text == "white") {
        color = Rgb8 { 255, 255, 255 };
        return true;
    }
    // One leading # is optional: #FF8000 and FF8000 both leave six digits.
    const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (digits.size() != 6)
        return false;
    uint32 value = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + 6, value, 16);
    // from_chars stops quietly at the first character that is no hex digit: 12G456 would yield
    // 0x12 without an error, so the end pointer has to be compared too.
    if (failure != std::errc() || end != digits.data() + 6)
        return false;
    // The casts keep the low eight bits of each shift: FF8000 gives 255, then FF80 cut to 80,
    // which is 128, then 0.
    color = Rgb8 { uint8(value >> 16), uint8(value >> 8), uint8(value) };
    return true;
}

bool ParsePngLevel(const std::string& text, PngCompression& compression)
{
    if (text == "fast")
        compression = PngCompression::kFast;
    else if (text == "default")
        compression = PngCompression::kDefault;
    else if (text == "best")
        compression = PngCompression::kBest;
    else
        return false;
    return true;
}

// Accepts a decimal number that fills the whole text: empty text, 8x, a leading plus sign, 0 and
// values too large for Number are refused, and number then keeps its old value. Number is deduced
// from the setting passed in, so the upper limit follows that setting's type.
template<typename Number>
bool ParsePositive(const std::string& text, Number& number)
{
    Number value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || value == 0)
        return false;
    number = value;
    return true;
}

} // namespace

int ParseConvertCommand(const std::vector<std::string>& arguments, ConvertCommand& command)
{
    std::vector<std::string> paths;
    std::optional<ImageFormat> format;
    std::optional<std::string> directory;
    bool colorsGiven = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        const bool hasValue = index + 1 < arguments.size();
        // Stepping index here makes the loop skip the value, so this may be called once per option
        // and only when hasValue holds. The value is taken as it stands: --to --dither reads
        // --dither as the format.
        auto value = [&]() -> const std::string& { return arguments[++index]; };
        if (argument == "--to") {
            if (!hasValue)
                return UsageError("--to needs a format: png, ilbm or bits");
            ImageFormat parsed;
            const std::string& text = value();
            if (!ParseFormat(text, parsed))
                return UsageError("unknown format '" + text + "' for --to: use png, ilbm or bits");
            format = parsed;
        } else if (argument == "-o" || argument == "--output-dir") {
            if (!hasValue)
                return UsageError(argument + " needs a folder");
            directory = value();
        } else if (argument == "--no-compression") {
            command.noCompression = true;
        } else if (argument == "--colors") {
            // A missing value becomes empty text, which the parser refuses, so one message covers
            // both a missing and a wrong value. The options below do the same.
            const std::string text = hasValue ? value() : std::string();
            if (!ParseColors(text, command.options.colors))
                return UsageError("--colors needs rgb, cmap8 or gray1");
            colorsGiven = true;
        } else if (argument == "--dither") {
            command.options.dithering = Dithering::kFloydSteinberg;
        } else if (argument == "--background") {
            const std::string text = hasValue ? value() : std::string();
            if (!ParseBackground(text, command.options.background))
                return UsageError("--background needs a colour: #RRGGBB, RRGGBB, black or white");
        } else if (argument == "--max-pixels") {
            const std::string text = hasValue ? value() : std::string();
            if (!ParsePositive(text, command.options.maxPixels))
                return UsageError("--max-pixels needs a whole number of pixels above 0");
        } else if (argument == "--png-level") {
            const std::string text = hasValue ? value() : std::string();
            if (!ParsePngLevel(text, command.options.png.compression))
                return UsageError("--png-level needs fast, default or best");
        } else if (argument == "--jobs") {
            const std::string text = hasValue ? value() : std::string();
            if (!ParsePositive(text, command.batch.threads))
                return UsageError("--jobs needs a whole number above 0");
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone - has size 1 and so falls through to the paths.
            return UsageError("unknown option '" + argument + "' for convert");
        } else {
            paths.push_back(argument);
        }
    }
    // Checked after the loop so that --dither may come before or after --colors. Without --colors
    // it is refused whatever mode the options start with, hence the separate flag.
    if (command.options.dithering == Dithering::kFloydSteinberg
        && (!colorsGiven || command.options.colors == ColorMode::kRgb))
        return UsageError("--dither needs --colors cmap8 or --colors gray1");

    if (directory.has_value()) {
        if (!format.has_value())
            return UsageError("convert -o needs --to png, ilbm or bits");
        if (paths.empty())
            return UsageError("convert -o needs at least one file");
        for (const std::string& path : paths) {
            if (path == "-")
                return UsageError("convert -o reads files, not standard input");
        }
        command.isBatch = true;
        command.batch.inputPaths = paths;
        command.batch.outputDirectory = *directory;
        command.batch.outputFormat = *format;
        return kExitSuccess;
    }
    if (paths.size() != 2)
        return UsageError("convert needs an input and an output file, or -o DIR and files");
    command.single.inputPath = paths[0];
    command.single.outputPath = paths[1];
    command.single.outputFormat = format;
    // With - as the output there is no extension to read, so outputFormat stays empty and the
    // choice is left to the conversion.
    if (!format.has_value() && paths[1] != "-") {
        command.single.outputFormat = FormatFromExtension(paths[1]);
        if (!command.single.outputFormat.has_value())
            return UsageError("cannot tell the format of " + paths[1]
                + " from its extension; add --to png, ilbm or bits");
    }
    return kExitSuccess;
}

int RunConvertCommand(const LoadedAddon& addon, const ConvertCommand& command)
{
    // Runs before either kind of conversion, so a failure here ends the command before any file is
    // converted. A batch has no single input to report against, hence the add-on's path.
    if (command.noCompression) {
        std::string error;
        if (!TurnCompressionOff(addon, error)) {
            ReportFailure(command.isBatch ? addon.path : command.single.inputPath, error);
            return kExitFailure;
        }
    }
    if (command.isBatch) {
        // The batch already keeps every core busy with a file each.
        ConversionOptions options = command.options;
        // Changes a copy, as command is const. With 8 files at once, 8 compression threads each
        // would mean 64 threads on the same cores.
        options.png.threads = 1;
        return RunBatch(addon, command.batch, options);
    }
    std::string error;
    if (!ConvertImageSafely(addon, command.single, command.options, error)) {
        ReportFailure(command.single.inputPath, error);
        return kExitFailure;
    }
    return kExitSuccess;
}
