/*
 * Turns the arguments of convert into a checked ConvertCommand, and runs it. A table of options
 * drives the parsing: each entry stores its value in the command or in ParsedOptions, and an entry
 * of limited scope is also noted, to be refused where it cannot apply. Once the arguments are
 * read, the colour, chipset and display-mode choices are checked together, then the paths become
 * one job or a batch, and animation conflicts come last. These checks also fill in derived values
 * such as planes, mode bits and pixel aspect, so a command is ready to run only after
 * ParseConvertCommand returned kExitSuccess.
 */
#include "convert_command.h"

#include "cli.h"
#include "host/process/interruption.h"
#include "settings_view.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/stat.h>

// Usage errors print the text up to its first empty line (see UsageLines), so the usage lines must
// stay together at the top with an empty line after them.
const char* const kConvertHelp = R"TEXT(usage: tarnwick convert [OPTIONS] IN OUT
       tarnwick convert [OPTIONS] IN -o OUT
       tarnwick convert -t DIR --to FORMAT [OPTIONS] FILE...

Converts IN into OUT: Amiga IFF ILBM images, Be bitmap streams and PNG
files, each into either of the others, and IFF PBM and ACBM images into a
Be bitmap or a PNG, a Be bitmap or a PNG into a PBM, each through the
add-on whose answer ranks highest; JPEG, GIF (its first image), WebP (an
animation's first frame) and netpbm's PBM, PGM, PPM and PAM images into
any of them; and any image into netpbm's PPM or PAM. A PNG OUT of an image
of pixels given --colors previews the ILBM that --colors would make, as
the add-on decodes it. The format of OUT follows its extension (.png;
.iff, .ilbm or .lbm; .ipbm; .bits; .ppm, .pgm, .pbm or .pnm for PPM; .pam)
unless --to names it; .apng, .gif and .webp write an IFF image's colour
cycling as an animation. OUT
appears only when the conversion succeeded. IN or OUT may be - for standard
input or output; OUT - without --to gives an ILBM for a Be bitmap or a PNG,
and a Be bitmap for an ILBM, a PBM or an ACBM. -o OUT names the output file as in gcc or
cwebp: convert IN -o OUT is convert IN OUT.

An IFF CAT or LIST of ILBM images gives its first image as OUT. With -t,
every FILE is converted into the folder DIR (made if missing), in parallel
on all cores, to its name with the format's extension, and each image of a
CAT or LIST to its name with -1, -2, ... before the extension; one failure
does not stop the others. A progress line shows on a terminal, and a summary
ends the run.

  --to png|ilbm|pbm|bits|ppm|pam
                         the output format; pbm is IFF PBM (Deluxe Paint's
                         PC .lbm), not netpbm's, whose .pbm is read
  -o, --output OUT       the output file of one conversion
  -t, --target-directory DIR
                         convert every FILE into DIR, as cp -t copies
  --output-dir DIR       the same as -t
  --jobs N               with -t: convert at most N files at once (default:
                         one per core)
  -q, --quiet            print no progress line and no notes (such as the
                         hint before an image is read from a terminal);
                         failures and a batch's summary still print
  --no-compression       for ILBM or PBM output: write the BODY unpacked
                         (default: ByteRun1); the host unticks each
                         add-on's "Compression" check box
  --max-pixels N         refuse images of more than N pixels (width x height)
                         before converting anything (default: 268435456, 2^28)
  --png-level fast|default|best
                         for PNG output: how hard to compress, on every
                         core: fast (ISA-L), default (a few per cent over
                         zlib's level 6, three times as fast) or best
                         (zlib's level 9, slow)

From an ILBM:
  --plain                read the ILBM plainly, as its BMHD, CMAP and CAMG
                         say, instead of as the Amiga's display shows it (the
                         default): without line palettes (SHAM, CTBL, BEAM,
                         PCHG), HAM with 5 or 7 planes, Extra-Half-Brite by
                         the CAMG bit, 32 planes with alpha and CMYK palettes
  --ocs, --chipset ocs|ecs
                         without --colors: show the ILBM as the original
                         chipset does, 4 bits a colour component (the upper
                         nibble of each register) and Extra-Half-Brite twins
                         that halve those 4 bits, instead of as AGA, ffmpeg
                         and ilbmtoppm do (8 bits; --chipset aga)

From an ILBM, PBM or ACBM to a PNG only:
  --opaque               write every image as 8-bit RGB without alpha or
                         pixel aspect, instead of the smallest exact PNG: a
                         palette image indexed with its own palette, alpha
                         from a mask plane or a transparent colour, and the
                         pixel aspect in a pHYs chunk
  --salvage              from a damaged or truncated ILBM whose header is
                         read, write the rows that decoded in full and the
                         others transparent (black with --opaque); the file
                         still counts as failed, with exit status 1
  --animate              write the colour cycling of the ILBM's ranges (CRNG,
                         CCRT, DRNG) as an animated PNG (APNG) of one loop;
                         the output extensions .apng, .gif and .webp ask for
                         it too, as an APNG, a GIF or a lossless animated
                         WebP. Without moving ranges the image is written
                         still, with a note; HAM and true colour, whose
                         pixels hold no registers to cycle, too as a PNG,
                         and are refused as a GIF or WebP
  --max-frames N         with --animate: stop a loop longer than N frames
                         there (default: 300), with a note

From an image of pixels only (PNG, JPEG, GIF, WebP, netpbm):
  --colors rgb           keep 24-bit colour: a 24-plane ILBM (the default)
  --colors cmap8         map each pixel to the nearest system colour: 8 planes
  --colors gray1         black and white by luminance, threshold 50 %: 1 plane
  --dither               with any --colors but rgb: diffuse the error of the
                         reduced colours (Floyd-Steinberg)
  --background COLOR     what transparent pixels are composited over: #RRGGBB,
                         RRGGBB, black or white (default: black)

From an image of pixels to an ILBM for Amiga displays, or to its PNG
preview (the image is held whole):
  --colors palette       an adaptive palette of at most 2^N colours chosen for
                         the image (--planes N); an indexed PNG that fits keeps
                         its palette and indices, an image of few colours
                         keeps its colours
  --planes N             with palette: exactly N planes, 1 to 8 (default: the
                         least that hold the colours, at most 8; 5 with --ocs)
  --colors ehb           Extra-Half-Brite: 6 planes, 32 colours and their 32
                         half-bright twins
  --colors ham6|ham8     hold-and-modify: 6 planes and 16 base colours, or 8
                         planes and 64
  --colors sham          HAM6 with 16 base colours of its own on every line
                         (a SHAM chunk), 12-bit on every chipset; not laced
  --ocs                  12-bit colour for the original chipset (OCS/ECS):
                         palette at most 5 planes, ehb or ham6; the same as
                         --chipset ocs
  --chipset ocs|ecs|aga  the chipset to show the picture (default: aga); ocs
                         and ecs take 12-bit colour, and what the chipset
                         cannot show is refused
  --mode lores|hires|superhires
                         the display mode's resolution in the CAMG (HIRES,
                         SUPERHIRES) and its pixel aspect (10:11 low
                         resolution, 5:11 high, 5:22 super-high)
  --lace                 interlaced (CAMG LACE): pixels of half the height
  --line-palettes        with palette, ehb or ham8: registers changed from line
                         to line as the copper changes them (a PCHG chunk of
                         24-bit changes, 12-bit ones with ocs or ecs), at
                         most 8 a line (16 with 12-bit colour)
  --transparent          pixels of alpha below 50 % become one transparent
                         colour (BMHD masking 2) instead of being composited
  --aspect X:Y           for every ILBM from a PNG: the pixel aspect in the
                         BMHD, 1 to 255 each (default: from the PNG's pHYs,
                         else 1:1)

Every option with a value also takes it as --option=VALUE; -- ends the
options. An option that cannot apply to a conversion (one of the above for
an input that is not a PNG, --no-compression for output that is neither
ILBM nor PBM,
--png-level for output that is not PNG, --plain for an input that is not
an ILBM, --opaque and --salvage for anything but an ILBM, PBM or ACBM to
a PNG, --animate and --max-frames for anything but one of those to a PNG or
an animation, --jobs
without -t) is a usage error; in a batch it fails only the files it cannot
apply to.
)TEXT";

namespace {

// Returns kExitUsage, so that a check can report its mistake and leave in one statement.
int ConvertUsageError(const std::string& message)
{
    return CommandUsageError("convert", kConvertHelp, message);
}

// Whose usage a mistake in convert's options shows: convert's, or that of
// a command that takes some of them.
struct UsageText {
    // Both are views, so the strings that they point to must outlive the UsageText.
    std::string_view command;
    std::string_view help;
};

const UsageText kConvertUsage = { "convert", kConvertHelp };

// The animations that an output's extension asks for: .apng, .gif, .webp.
std::optional<AnimationKind> AnimationOfExtension(const std::string& path)
{
    // The last dot counts, and only when no slash follows it: "out.gif/picture" has its dot in a
    // folder's name and so asks for no animation.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return std::nullopt;
    std::string extension = path.substr(dot + 1);
    // The cast matters for names with bytes above 0x7F: tolower is undefined for a negative char
    // other than EOF. "OUT.GIF" matches as "gif".
    for (char& letter : extension)
        letter = char(std::tolower(static_cast<unsigned char>(letter)));
    if (extension == "apng")
        return AnimationKind::kPng;
    if (extension == "gif")
        return AnimationKind::kGif;
    if (extension == "webp")
        return AnimationKind::kWebp;
    return std::nullopt;
}

// The values of --colors: a colour space of the Be bitmap that the PNG
// streams into, or an Amiga picture.
struct ColorsValue {
    // Compared in full and with case, so "HAM6" is not a value.
    std::string_view name;
    ColorMode mode;
    AmigaColors amiga;
};

// The Amiga rows carry kRgb as well, so the mode alone does not tell rgb from palette; a test for
// plain 24-bit colour must look at the amiga field too, as the one for --dither does.
constexpr ColorsValue kColorsValues[] = {
    { "rgb", ColorMode::kRgb, AmigaColors::kNone },
    { "cmap8", ColorMode::kCmap8, AmigaColors::kNone },
    { "gray1", ColorMode::kGray1, AmigaColors::kNone },
    { "palette", ColorMode::kRgb, AmigaColors::kPalette },
    { "ehb", ColorMode::kRgb, AmigaColors::kHalfBrite },
    { "ham6", ColorMode::kRgb, AmigaColors::kHam6 },
    { "ham8", ColorMode::kRgb, AmigaColors::kHam8 },
    { "sham", ColorMode::kRgb, AmigaColors::kSham },
};

bool ParseColors(std::string_view text, ConversionOptions& options)
{
    for (const ColorsValue& value : kColorsValues) {
        if (text == value.name) {
            // Both fields are set together, so that gray1 after ham6 leaves kGray1 with kNone and
            // not a mix of the two.
            options.colors = value.mode;
            options.amiga.colors = value.amiga;
            return true;
        }
    }
    return false;
}

// "X:Y", each 1 to 255.
bool ParseAspect(std::string_view text, std::optional<PixelAspect>& aspect)
{
    // Splits at the first colon: "10:11" gives the pieces "10" and "11". In "10:11:2" the second
    // piece is "11:2", whose number ends before the piece does, and the whole is refused.
    const size_t colon = text.find(':');
    if (colon == text.npos)
        return false;
    uint32 parts[2] = {};
    const std::string_view pieces[2] = { text.substr(0, colon), text.substr(colon + 1) };
    for (size_t index = 0; index < 2; ++index) {
        const std::string_view piece = pieces[index];
        // Parsed into 32 bits and checked against 1 to 255 before the cast to uint8 further down,
        // which would turn 256 into 0. A number too large for 32 bits comes back as a failure of
        // from_chars.
        const auto [end, failure]
            = std::from_chars(piece.data(), piece.data() + piece.size(), parts[index]);
        if (piece.empty() || failure != std::errc() || end != piece.data() + piece.size()
            || parts[index] < 1 || parts[index] > 255)
            return false;
    }
    // Written only once both parts have passed, so a refused value leaves the aspect as it was.
    aspect = PixelAspect { uint8(parts[0]), uint8(parts[1]) };
    return true;
}

bool ParseBackground(std::string_view text, Rgb8& color)
{
    if (text == "black") {
        color = Rgb8 { 0, 0, 0 };
        return true;
    }
    if (text == "white") {
        color = Rgb8 { 255, 255, 255 };
        return true;
    }
    // The # is optional, because a shell may take an unquoted one for the start of a comment.
    const std::string_view digits = text.starts_with('#') ? text.substr(1) : text;
    if (digits.size() != 6)
        return false;
    // The size was checked first, so the range of six digits lies within the text. from_chars
    // takes no 0x prefix: "0x12AB" stops at the x, short of the end, and is refused.
    uint32 value = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + 6, value, 16);
    if (failure != std::errc() || end != digits.data() + 6)
        return false;
    // "#FF8000" is parsed as 0xFF8000 and gives red 255, green 128 and blue 0; each cast keeps the
    // low 8 bits.
    color = Rgb8 { uint8(value >> 16), uint8(value >> 8), uint8(value) };
    return true;
}

bool ParsePngLevel(std::string_view text, PngCompression& compression)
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

// What the parser collects besides the command itself.
struct ParsedOptions {
    // Stays empty without --to, which lets the extension of a single output decide; a batch has no
    // output name to go by and refuses to start without it.
    std::optional<ImageFormat> format;
    std::optional<std::string> output;    // -o
    std::optional<std::string> directory; // -t
    // Tells --colors rgb from no --colors at all: the --ocs and --chipset of a command line
    // without --colors may speak of an ILBM input instead.
    bool colorsGiven = false;
    // Decides whether amiga.planes is an exact count, refused when the chipset cannot show it, or
    // a ceiling that the checks may lower.
    bool planesGiven = false;
    // Kept apart from --ocs, which sets amiga.ocs at once, so that the checks can see both and
    // refuse a contradiction.
    std::optional<AmigaChipset> chipset;
    // Empty means that no --mode was given. The checks then assume low resolution, but write a
    // mode and its aspect only when --mode or --lace was given.
    std::optional<AmigaResolution> resolution;
    bool lace = false;
    bool maxFramesGiven = false;
};

struct ConvertOption {
    std::string_view name;      // "--colors"; "--colors=VALUE" works too
    std::string_view shortName; // "-o", or empty
    // What the option takes, as "NAME needs ..." says; null for a flag.
    const char* value;
    // What kind of conversion the option is limited to. ParseOption notes an option of another
    // scope than kAny in options.restricted, for CheckScopes to judge.
    OptionScope scope;
    // Stores the value (empty for a flag); false when it is not one that
    // the option takes.
    bool (*apply)(std::string_view value, ConvertCommand& command, ParsedOptions& parsed);
};

// -t and its two long names, --target-directory as in cp and mv, and
// --output-dir.
bool ApplyTargetDirectory(std::string_view value, ConvertCommand&, ParsedOptions& parsed)
{
    // The last of several folders wins. Storing it before the test is harmless, as an empty name
    // makes ParseOption return a usage error and ends the parsing.
    parsed.directory = std::string(value);
    return !value.empty();
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr; what they change must come through their arguments. A new entry is found by
// FindOption and listed by ConvertOptionNames without further work, but kConvertHelp has to be
// extended by hand.
constexpr ConvertOption kConvertOptions[] = {
    { "--to", "", "a format: png, ilbm, bits, ppm or pam", OptionScope::kAny,
        [](std::string_view value, ConvertCommand&, ParsedOptions& parsed) {
            // The format must be known before its facts are looked up, which the order of the &&
            // below ensures. An unknown name and a format that is only read get the same message.
            parsed.format = ParseFormat(value);
            // No add-on writes ACBM, nor Tarnwick JPEG, GIF or WebP.
            return parsed.format.has_value() && *parsed.format != ImageFormat::kAcbm
                && FactsOfFormat(*parsed.format).written;
        } },
    { "--output", "-o", "a file name", OptionScope::kAny,
        [](std::string_view value, ConvertCommand&, ParsedOptions& parsed) {
            parsed.output = std::string(value);
            return !value.empty();
        } },
    { "--target-directory", "-t", "a folder", OptionScope::kAny, ApplyTargetDirectory },
    { "--output-dir", "", "a folder", OptionScope::kAny, ApplyTargetDirectory },
    { "--quiet", "-q", nullptr, OptionScope::kAny,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            command.options.quiet = true;
            return true;
        } },
    { "--jobs", "", "a whole number above 0", OptionScope::kBatch,
        [](std::string_view value, ConvertCommand& command, ParsedOptions&) {
            return ParsePositive(value, command.batch.threads);
        } },
    { "--no-compression", "", nullptr, OptionScope::kIlbmOutput,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            // Not among the conversion options: RunConvertCommand applies it to the add-ons
            // themselves before the first conversion.
            command.noCompression = true;
            return true;
        } },
    { "--opaque", "", nullptr, OptionScope::kIlbmToPng,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            command.options.opaque = true;
            return true;
        } },
    { "--plain", "", nullptr, OptionScope::kIlbmInput,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            command.options.plain = true;
            return true;
        } },
    { "--salvage", "", nullptr, OptionScope::kIlbmToPng,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            command.options.salvage = true;
            return true;
        } },
    { "--animate", "", nullptr, OptionScope::kIlbmToPng,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            // Asks for an APNG unless a kind is set already. The output's extension is read later,
            // in FinishSingle, and wins there: --animate with out.gif ends as a GIF.
            if (command.options.animation.kind == AnimationKind::kNone)
                command.options.animation.kind = AnimationKind::kPng;
            return true;
        } },
    { "--max-frames", "", "a whole number of frames, 2 to 10000", OptionScope::kIlbmToPng,
        [](std::string_view value, ConvertCommand& command, ParsedOptions& parsed) {
            // Whether there is an animation at all may depend on the output's name, so this flag
            // waits for the end of ParseConvertCommand.
            parsed.maxFramesGiven = true;
            // The upper bound is spelled out in this entry's text and comes from kMostMaxFrames
            // here; change the two together. One frame is refused, as it would not move.
            return ParsePositive(value, command.options.animation.maxFrames)
                && command.options.animation.maxFrames >= 2
                && command.options.animation.maxFrames <= kMostMaxFrames;
        } },
    { "--max-pixels", "", "a whole number of pixels above 0", OptionScope::kAny,
        [](std::string_view value, ConvertCommand& command, ParsedOptions&) {
            return ParsePositive(value, command.options.maxPixels);
        } },
    { "--colors", "", "rgb, cmap8, gray1, palette, ehb, ham6, ham8 or sham", OptionScope::kPngInput,
        [](std::string_view value, ConvertCommand& command, ParsedOptions& parsed) {
            // Set before the value is judged, which does no harm because a refused value ends the
            // parsing.
            parsed.colorsGiven = true;
            command.options.colorsGiven = true;
            // An Amiga value is noted twice: --colors ham6 adds "--colors ham6" with kPngToIlbm
            // here, then ParseOption adds "--colors" with kPngInput. For gray1 only the second is
            // noted.
            if (!ParseColors(value, command.options))
                return false;
            // An Amiga picture is an ILBM, never a Be bitmap.
            if (command.options.amiga.colors != AmigaColors::kNone)
                command.options.restricted.push_back(
                    GivenOption { "--colors " + std::string(value), OptionScope::kPngToIlbm });
            return true;
        } },
    { "--planes", "", "a plane count, 1 to 8", OptionScope::kPngToIlbm,
        [](std::string_view value, ConvertCommand& command, ParsedOptions& parsed) {
            // The ceiling of 8 holds for every chipset; the lower ones for OCS and ECS depend on
            // options that may still follow, and are applied after the parsing.
            parsed.planesGiven = true;
            return ParsePositive(value, command.options.amiga.planes)
                && command.options.amiga.planes <= 8;
        } },
    { "--ocs", "", nullptr, OptionScope::kPngToIlbm,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            command.options.amiga.ocs = true;
            return true;
        } },
    { "--chipset", "", "ocs, ecs or aga", OptionScope::kPngToIlbm,
        [](std::string_view value, ConvertCommand&, ParsedOptions& parsed) {
            const AmigaChipset chipset = value == "ocs" ? AmigaChipset::kOcs
                : value == "ecs"                        ? AmigaChipset::kEcs
                                                        : AmigaChipset::kAga;
            // The choice above falls back to kAga for whatever is left, so an unknown word has to
            // be turned away before it is stored.
            if (value != "ocs" && value != "ecs" && value != "aga")
                return false;
            parsed.chipset = chipset;
            return true;
        } },
    { "--mode", "", "lores, hires or superhires", OptionScope::kPngToIlbm,
        [](std::string_view value, ConvertCommand&, ParsedOptions& parsed) {
            if (value == "lores")
                parsed.resolution = AmigaResolution::kLores;
            else if (value == "hires")
                parsed.resolution = AmigaResolution::kHires;
            else if (value == "superhires")
                parsed.resolution = AmigaResolution::kSuperHires;
            else
                return false;
            return true;
        } },
    { "--lace", "", nullptr, OptionScope::kPngToIlbm,
        [](std::string_view, ConvertCommand&, ParsedOptions& parsed) {
            // Becomes a CAMG bit and part of the pixel aspect in CheckDisplayMode, once it is
            // known that an Amiga picture is made.
            parsed.lace = true;
            return true;
        } },
    { "--line-palettes", "", nullptr, OptionScope::kPngToIlbm,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            command.options.amiga.linePalettes = true;
            return true;
        } },
    { "--transparent", "", nullptr, OptionScope::kPngToIlbm,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            command.options.amiga.transparent = true;
            return true;
        } },
    { "--aspect", "", "X:Y, each 1 to 255", OptionScope::kPngToIlbm,
        [](std::string_view value, ConvertCommand& command, ParsedOptions&) {
            return ParseAspect(value, command.options.amiga.aspect);
        } },
    { "--dither", "", nullptr, OptionScope::kPngInput,
        [](std::string_view, ConvertCommand& command, ParsedOptions&) {
            // Whether there are reduced colours to dither is checked after the last argument, so
            // --dither may stand before --colors.
            command.options.dithering = Dithering::kFloydSteinberg;
            return true;
        } },
    { "--background", "", "a colour: #RRGGBB, RRGGBB, black or white", OptionScope::kPngInput,
        [](std::string_view value, ConvertCommand& command, ParsedOptions&) {
            return ParseBackground(value, command.options.background);
        } },
    { "--png-level", "", "fast, default or best", OptionScope::kPngOutput,
        [](std::string_view value, ConvertCommand& command, ParsedOptions&) {
            return ParsePngLevel(value, command.options.png.compression);
        } },
};

} // namespace

// Long names, each of which must also be in kConvertOptions: IsPictureOption uses the table entry
// that it finds for a name without testing for null.
const std::string_view kPictureOptions[] = { "--colors", "--planes", "--ocs", "--transparent",
    "--dither", "--background" };

std::vector<std::string_view> ConvertOptionNames()
{
    // The views point at string literals in the table, so they stay valid for the whole run.
    std::vector<std::string_view> names;
    for (const ConvertOption& option : kConvertOptions) {
        names.push_back(option.name);
        if (!option.shortName.empty())
            names.push_back(option.shortName);
    }
    return names;
}

namespace {

const ConvertOption* FindOption(std::string_view name)
{
    for (const ConvertOption& option : kConvertOptions) {
        // Without the test for an empty short name, an empty `name` would match the first entry
        // that has none.
        if (name == option.name || (!option.shortName.empty() && name == option.shortName))
            return &option;
    }
    return nullptr;
}

// Takes the option at `arguments[index]`, and its value from after "=" or
// from the next argument, advancing `index` past what it used.
int ParseOption(const std::vector<std::string>& arguments, size_t& index,
    ConvertCommand& command, ParsedOptions& parsed, const UsageText& usage = kConvertUsage)
{
    const std::string& argument = arguments[index];
    std::string_view name = argument;
    std::optional<std::string_view> value;
    // Splits only long options: "--planes=5" becomes "--planes" and "5", while "-o=x" stays whole
    // and is reported as unknown. The first = splits, so a value may contain another one.
    if (const size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
        // Taken before the name is cut, since the name is the view that still holds the value.
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
    }
    const auto usageError = [&](const std::string& message) {
        return CommandUsageError(usage.command, usage.help, message);
    };
    const ConvertOption* option = FindOption(name);
    if (option == nullptr)
        return usageError("unknown option '" + std::string(name) + "' for "
            + std::string(usage.command));
    // Messages use the long name whatever was typed: a bare -o is answered with "--output needs a
    // file name".
    const std::string longName(option->name);
    // "--quiet=" is refused too: an empty value is still a value, unlike none.
    if (option->value == nullptr && value.has_value())
        return usageError(longName + " takes no value");
    if (option->value != nullptr && !value.has_value()) {
        if (index + 1 == arguments.size())
            return usageError(longName + " needs " + option->value);
        // Taken as it stands even when it starts with a dash, which is how "-o -" names standard
        // output. The index now rests on the value, and the caller's loop steps past it.
        value = arguments[++index];
    }
    // The message reads both the option's text and the value, and a flag has neither. A flag's
    // function must therefore return true, as each flag in the table does.
    if (!option->apply(value.value_or(std::string_view()), command, parsed))
        return usageError(longName + " needs " + option->value + ", not '"
            + std::string(*value) + "'");
    // Noted rather than judged, because the formats of the input and output may not be known yet.
    // An option given twice is noted twice.
    if (option->scope != OptionScope::kAny)
        command.options.restricted.push_back(GivenOption { longName, option->scope });
    return kExitSuccess;
}

// The most planes of a palette that a chipset shows in a resolution: OCS
// and ECS fetch 5 planes in low resolution, 4 in high and 2 in super-high
// (ECS only), AGA 8 in each.
uint32 MostPalettePlanes(AmigaChipset chipset, AmigaResolution resolution)
{
    if (chipset == AmigaChipset::kAga)
        return kMaxPalettePlanes;
    // OCS and ECS differ only in super-high resolution. A result of 0 means that the resolution
    // cannot be shown at all, and CheckDisplayMode tests for it before it uses the number as a
    // limit.
    switch (resolution) {
    case AmigaResolution::kLores:
        return kOcsMaxPlanes;
    case AmigaResolution::kHires:
        return 4;
    case AmigaResolution::kSuperHires:
        return chipset == AmigaChipset::kEcs ? 2 : 0;
    }
    return 0;
}

const char* ModeOption(AmigaResolution resolution)
{
    switch (resolution) {
    case AmigaResolution::kLores:
        return "--mode lores";
    case AmigaResolution::kHires:
        return "--mode hires";
    case AmigaResolution::kSuperHires:
        break;
    }
    return "--mode superhires";
}

const char* ChipsetOption(AmigaChipset chipset, bool given)
{
    // Without --chipset, 12-bit colour can only have come from --ocs, so the messages quote the
    // option that the user typed.
    if (!given)
        return "--ocs";
    return chipset == AmigaChipset::kOcs ? "--chipset ocs"
        : chipset == AmigaChipset::kEcs  ? "--chipset ecs"
                                         : "--chipset aga";
}

// The display mode and chipset: what the chipset cannot show is refused,
// and the mode's CAMG bits and pixel aspect are set. The aspect is that of
// a low-resolution PAL pixel, 10:11, halved for each doubling of the
// pixels a line and doubled for the halved height of an interlaced line.
int CheckDisplayMode(ConversionOptions& options, const ParsedOptions& parsed, bool picture)
{
    AmigaOutput& amiga = options.amiga;
    // --mode lores counts as given although it sets no CAMG bit: the picture then gets the 10:11
    // aspect of that mode.
    const bool modeGiven = parsed.resolution.has_value() || parsed.lace;
    if (parsed.chipset && !picture)
        return ConvertUsageError("--chipset needs --colors palette, ehb, ham6, ham8 or sham");
    if (modeGiven && !picture)
        return ConvertUsageError(std::string(parsed.resolution ? "--mode" : "--lace")
            + " needs --colors palette, ehb, ham6, ham8 or sham");
    if (parsed.chipset && amiga.ocs && *parsed.chipset == AmigaChipset::kAga)
        return ConvertUsageError("--ocs and --chipset aga contradict each other");
    // --chipset goes before --ocs, so --ocs with --chipset ecs is judged as ECS, and may use a
    // super-high palette of 2 planes that OCS would refuse.
    const AmigaChipset chipset = parsed.chipset ? *parsed.chipset
        : amiga.ocs                             ? AmigaChipset::kOcs
                                                : AmigaChipset::kAga;
    const AmigaResolution resolution = parsed.resolution.value_or(AmigaResolution::kLores);
    const std::string chipsetOption = ChipsetOption(chipset, parsed.chipset.has_value());
    const std::string modeOption = ModeOption(resolution);
    // From here on amiga.ocs means 12-bit colour and is true for ECS as well. CheckAmigaOptions
    // saw it only as --ocs had set it, so ham8 has to be tested again for --chipset ocs and ecs.
    amiga.ocs = chipset != AmigaChipset::kAga;
    if (amiga.ocs && amiga.colors == AmigaColors::kHam8)
        return ConvertUsageError(
            chipsetOption + " cannot show ham8, which needs the AGA chipset; use ham6");
    const uint32 most = MostPalettePlanes(chipset, resolution);
    // Tested for every kind of picture, not just palettes: --ocs with --mode superhires gives 0
    // and stops here, whatever the colours.
    if (most == 0)
        return ConvertUsageError(modeOption + " needs the ECS or AGA chipset");
    // The plane limit speaks of palettes only. Without this test, --ocs --mode hires --colors ham6
    // would pass, as its limit of 4 is not 0 and is not compared with HAM's planes.
    if (amiga.ocs && resolution != AmigaResolution::kLores
        && (amiga.colors == AmigaColors::kHam6 || amiga.colors == AmigaColors::kSham
            || amiga.colors == AmigaColors::kHalfBrite))
        return ConvertUsageError(modeOption + " with " + chipsetOption
            + ": OCS and ECS show HAM and Extra-Half-Brite in low resolution only");
    // A SHAM of a set for every line is what a laced SHAM's readers
    // (ilbmtoppm) take for a set for every two.
    if (parsed.lace && amiga.colors == AmigaColors::kSham)
        return ConvertUsageError(
            "--lace with --colors sham: readers take an interlaced SHAM's sets for pairs of lines");
    if (amiga.colors == AmigaColors::kPalette) {
        // A count that nobody asked for shrinks to fit: --ocs --mode hires --colors palette comes
        // here with 5 planes and leaves with 4. One from --planes is kept, and refused below when
        // it is too large.
        if (!parsed.planesGiven)
            amiga.planes = std::min(amiga.planes, most);
        // With --chipset ecs --mode superhires --planes 4 the limit is 2, and the message offers 2
        // planes (4 colours), which is 1 << 2.
        if (amiga.planes > most)
            return ConvertUsageError(chipsetOption
                + (parsed.resolution ? " with " + modeOption : std::string())
                + " shows at most " + std::to_string(most) + " planes ("
                + std::to_string(1u << most) + " colours)"
                + (parsed.resolution ? std::string() : std::string(" in low resolution"))
                + "; add --planes " + std::to_string(most) + " or fewer");
    }
    amiga.modeGiven = modeGiven;
    // Low resolution has no bit of its own: --mode lores gives 0, and --lace alone just the LACE
    // flag.
    amiga.modeBits = (resolution == AmigaResolution::kHires ? kCamgHiresFlag : 0)
        | (resolution == AmigaResolution::kSuperHires ? kCamgSuperHiresFlag : 0)
        | (parsed.lace ? kCamgLaceFlag : 0);
    // An aspect from --aspect is kept even when a mode is given.
    if (modeGiven && !amiga.aspect) {
        // 10:11 times down / across: 10:11, 5:11, 5:22; laced 20:11, 10:11, 5:11.
        const uint32 across = resolution == AmigaResolution::kLores ? 1
            : resolution == AmigaResolution::kHires                 ? 2
                                                                    : 4;
        // Laced lines are half as high, which makes a pixel twice as wide in proportion: 10:11
        // becomes 20:11.
        const uint32 down = parsed.lace ? 2 : 1;
        // Divides the 10 while that comes out even: laced super-high gives 20 / 4 = 5, so 5:11.
        // Unlaced super-high is the one case that does not, as 10 % 4 is 2; its 2.5:11 is written
        // as 5:22 to stay in whole numbers.
        amiga.aspect = 10 * down % across == 0 ? PixelAspect { uint8(10 * down / across), 11 }
                                               : PixelAspect { 5, 22 };
    }
    return kExitSuccess;
}

// Why --line-palettes cannot go with the pictures of `colors`, or nothing.
// 12-bit changes name registers 0-31 only, which is all that the original
// chipset shows of a palette (5 planes) or of Extra-Half-Brite, and ham8,
// whose registers reach 63, needs AGA and its 24-bit changes: the chipset
// refuses nothing that the other checks allow.
std::string LinePalettesRefusal(AmigaColors colors)
{
    switch (colors) {
    case AmigaColors::kPalette:
    case AmigaColors::kHalfBrite:
    case AmigaColors::kHam8:
        // An empty reason tells the caller that line palettes may be used.
        return {};
    case AmigaColors::kHam6:
        return "--line-palettes with ham6: HAM6 line palettes are --colors sham";
    case AmigaColors::kSham:
        return "--line-palettes with sham: SHAM already changes the registers on every line";
    case AmigaColors::kNone:
        // Leaves the switch for the general message, which rgb, cmap8, gray1 and a missing
        // --colors share.
        break;
    }
    return "--line-palettes needs --colors palette, ehb or ham8: other colours have no "
           "registers to change";
}

// Refuses the combinations of colour options that contradict each other.
// A palette for the original chipset has 5 planes unless fewer are asked.
// With `ilbmView`, --ocs and --chipset without any --colors name the
// chipset that an ILBM input is shown as.
int CheckAmigaOptions(ConversionOptions& options, const ParsedOptions& parsed,
    const UsageText& usage = kConvertUsage, bool ilbmView = false)
{
    const auto usageError = [&](const std::string& message) {
        return CommandUsageError(usage.command, usage.help, message);
    };
    AmigaOutput& amiga = options.amiga;
    // ParseConvertCommand passes `ilbmView`; ParsePictureOptions does not, so a command that
    // borrows these options gets the error that --ocs needs --colors.
    if (ilbmView && !parsed.colorsGiven && (amiga.ocs || parsed.chipset)) {
        // Tested here as well as in CheckDisplayMode, which will not see the pair: both options
        // are cleared before the second pass.
        if (parsed.chipset && amiga.ocs && *parsed.chipset == AmigaChipset::kAga)
            return usageError("--ocs and --chipset aga contradict each other");
        // When amiga.ocs is false the condition above guarantees a chipset, so it can be read.
        // --chipset ecs gives true and --chipset aga false.
        options.ocsColors = amiga.ocs || *parsed.chipset != AmigaChipset::kAga;
        // Left set, it would make the second pass take --ocs for a picture option and refuse it
        // for want of --colors.
        amiga.ocs = false;
        // ParseOption noted these for a conversion from pixels to an ILBM, while here they
        // describe how an ILBM input is shown. The new scope fits that, and the longer name tells
        // the user which meaning was taken when the option is refused.
        for (GivenOption& given : options.restricted) {
            if (given.name == "--ocs" || given.name == "--chipset") {
                given.name += " without --colors";
                given.scope = OptionScope::kIlbmInput;
            }
        }
        ParsedOptions rest = parsed;
        // `parsed` is const, so a copy drops the chipset. The second pass leaves `ilbmView` at
        // false and cannot come back here, but still checks the rest, such as --dither or --lace.
        rest.chipset.reset();
        return CheckAmigaOptions(options, rest, usage);
    }
    // Covers --ocs only. A palette for --chipset ocs or ecs gets its ceiling in CheckDisplayMode,
    // which knows the resolution too.
    if (amiga.ocs && !parsed.planesGiven)
        amiga.planes = kOcsMaxPlanes;
    amiga.exactPlanes = parsed.planesGiven;
    const bool picture = amiga.colors != AmigaColors::kNone;
    // Dithering spreads the error of reduced colours; a 24-bit result and
    // an input that is not a PNG have none.
    if (options.dithering == Dithering::kFloydSteinberg
        && (!parsed.colorsGiven || (options.colors == ColorMode::kRgb && !picture)))
        return usageError("--dither needs a PNG input and a --colors other than rgb");
    if (parsed.planesGiven && amiga.colors != AmigaColors::kPalette)
        return usageError("--planes needs --colors palette");
    // The streaming colour spaces know nothing of these.
    const char* pictureOption = amiga.ocs ? "--ocs"
        : amiga.transparent               ? "--transparent"
                                          : nullptr;
    // In convert, --ocs comes this far only with some --colors, so it is refused here for rgb,
    // cmap8 and gray1. --transparent is refused without --colors too.
    if (pictureOption != nullptr && !picture)
        return usageError(
            std::string(pictureOption) + " needs --colors palette, ehb, ham6, ham8 or sham");
    if (amiga.ocs && amiga.colors == AmigaColors::kHam8)
        return usageError("--ocs cannot show ham8, which needs the AGA chipset; use ham6");
    // --ocs --planes 6 stops here, whatever the mode; --chipset ocs --planes 6 passes and is
    // refused by CheckDisplayMode.
    if (amiga.ocs && amiga.colors == AmigaColors::kPalette && amiga.planes > kOcsMaxPlanes)
        return usageError(
            "--ocs allows at most 5 planes (32 colours); add --planes 5 or fewer");
    if (amiga.linePalettes) {
        // Looks at the kind of colours alone; the chipset and the mode are judged by the other
        // checks.
        if (std::string reason = LinePalettesRefusal(amiga.colors); !reason.empty())
            return usageError(reason);
    }
    // Must come last: it turns amiga.ocs on for --chipset ocs and ecs, while the tests above take
    // it to mean --ocs as typed.
    return CheckDisplayMode(options, parsed, picture);
}

bool IsFolder(const std::string& path)
{
    struct stat status;
    // stat follows symbolic links, so a link to a folder counts as one. A path that does not
    // exist, or cannot be examined, is no folder.
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Refuses an option given for a conversion that the command line already
// shows it cannot apply to; what depends on the input waits for the input.
int CheckScopes(const ConvertCommand& command, std::optional<ImageFormat> output,
    const std::string& outputName)
{
    for (const GivenOption& option : command.options.restricted) {
        // Relies on command.isBatch, so FinishBatch has to set it before it calls this.
        if (option.scope == OptionScope::kBatch && !command.isBatch)
            return ConvertUsageError(option.name + " applies only to a batch, with -t DIR");
    }
    std::string error;
    // Without a known output format, as for OUT - without --to, nothing can be decided here. The
    // input is passed as unknown even when its extension names a format.
    if (output.has_value()
        && !OptionsApply(command.options.restricted, std::nullopt, *output, error))
        return ConvertUsageError(outputName + ": " + error);
    return kExitSuccess;
}

// With -t: every path is an input, converted into the folder.
int FinishBatch(const std::vector<std::string>& paths, const ParsedOptions& parsed,
    ConvertCommand& command)
{
    if (parsed.output.has_value())
        return ConvertUsageError(
            "-o names the output of one conversion and -t the folder of many; give one of them");
    // One format serves the whole batch, since there are no output names whose extensions could
    // tell.
    if (!parsed.format.has_value())
        return ConvertUsageError("convert -t needs --to png, ilbm, bits, ppm or pam");
    if (paths.empty())
        return ConvertUsageError("convert -t needs at least one file");
    for (const std::string& path : paths) {
        // The parser keeps a lone - among the paths. Outputs in the folder take their names from
        // the inputs, and standard input has none.
        if (path == "-")
            return ConvertUsageError("convert -t reads files, not standard input");
    }
    // Set before CheckScopes runs at the end; otherwise --jobs would be refused as an option
    // without a batch.
    command.isBatch = true;
    command.batch.inputPaths = paths;
    command.batch.outputDirectory = *parsed.directory;
    command.batch.outputFormat = *parsed.format;
    return CheckScopes(command, parsed.format, "the outputs in " + *parsed.directory);
}

// Without -t: IN and OUT, or IN and -o OUT.
int FinishSingle(std::vector<std::string> paths, const ParsedOptions& parsed,
    ConvertCommand& command)
{
    if (parsed.output.has_value()) {
        const std::string& output = *parsed.output;
        // Several files with -o are answered with a hint at -t, rather than with the general
        // message about two paths below.
        if (paths.size() > 1)
            return ConvertUsageError("convert -o names the output of one input; to convert many "
                                     "files into a folder, use -t DIR --to FORMAT");
        if (paths.empty())
            return ConvertUsageError("convert -o OUT needs an input file");
        // A folder is what -t takes: say so, rather than fail to write it.
        if (output != "-" && IsFolder(output))
            return ConvertUsageError("-o names the output file, and " + output
                + " is a folder; to convert into it, use -t " + output + " --to FORMAT");
        // `paths` is this function's own copy, so OUT can join it, and from here on IN -o OUT and
        // IN OUT are the same.
        paths.push_back(output);
    }
    if (paths.size() != 2)
        return ConvertUsageError("convert needs an input and an output file, or -t DIR and files");
    // The order on the command line decides: input first, output second.
    command.single.inputPath = paths[0];
    command.single.outputPath = paths[1];
    command.single.outputFormat = parsed.format;
    // Another format in --to beats the extension: out.gif with --to ppm is a PPM under that name
    // and no animation is asked for.
    if (const std::optional<AnimationKind> animated = AnimationOfExtension(paths[1]);
        animated && (!parsed.format.has_value() || *parsed.format == ImageFormat::kPng)) {
        // Only an IFF image's colour cycling animates: an input that its
        // extension names as another format is refused before it is read.
        if (const std::optional<ImageFormat> input = FormatFromExtension(paths[0]);
            input && !IsIffImage(*input))
            return ConvertUsageError(paths[1] + ": an animation is made only from an ILBM, PBM "
                + "or ACBM, and " + paths[0] + " is " + FormatWithArticle(*input));
        // The format is kPng for .gif and .webp too; what is really written follows from
        // animation.kind, so code that looks at the format alone would take all three for PNGs.
        command.single.outputFormat = ImageFormat::kPng;
        command.options.animation.kind = *animated;
        // The request came from a file name and not from an option, so an entry is made up for it;
        // the same scope rules then refuse it for conversions that cannot animate.
        command.options.restricted.push_back(
            GivenOption { "an animation (" + paths[1] + ")", OptionScope::kIlbmToPng });
    } else if (!parsed.format.has_value() && paths[1] != "-") {
        // Not reached for OUT -, whose format stays empty here because it depends on the input.
        command.single.outputFormat = FormatFromExtension(paths[1]);
        if (!command.single.outputFormat.has_value())
            return ConvertUsageError("cannot tell the format of " + paths[1]
                + " from its extension; add --to png, ilbm, bits, ppm or pam");
        // An extension can name a format that is only read, such as JPEG. For --to the same test
        // stands in its table entry.
        if (!FactsOfFormat(*command.single.outputFormat).written)
            return ConvertUsageError(std::string("Tarnwick reads ")
                + ImageFormatName(*command.single.outputFormat)
                + " but does not write it; name an output .png, .iff, .bits, .ppm or .pam");
    }
    return CheckScopes(command, command.single.outputFormat, paths[1]);
}

} // namespace

int ParseConvertCommand(const std::vector<std::string>& arguments, ConvertCommand& command)
{
    std::vector<std::string> paths;
    ParsedOptions parsed;
    bool optionsEnded = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (!optionsEnded && argument == "--") {
            // Only the first -- ends the options; a second one is taken as a path.
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            // A lone - is too short for this branch and stays a path. ParseOption may move the
            // index on by one, past a value that it used.
            if (int status = ParseOption(arguments, index, command, parsed); status != kExitSuccess)
                return status;
        } else {
            // After -- a name such as "-x.png" lands here as well.
            paths.push_back(argument);
        }
    }
    // Runs after the last argument, so options may come in any order, and before the paths are
    // dealt with, because it can change the scopes that CheckScopes then reads.
    if (int status = CheckAmigaOptions(command.options, parsed, kConvertUsage, true);
        status != kExitSuccess)
        return status;

    // An option's -t makes the batch; the number of files does not, so one file with -t is a batch
    // of one.
    const int status = parsed.directory.has_value() ? FinishBatch(paths, parsed, command)
                                                    : FinishSingle(paths, parsed, command);
    // Has to wait for FinishSingle, which may set the kind from an extension: --max-frames 50 with
    // out.gif is fine without --animate. In a batch only --animate sets it.
    if (status == kExitSuccess && parsed.maxFramesGiven
        && command.options.animation.kind == AnimationKind::kNone)
        return ConvertUsageError("--max-frames needs --animate or an animated output");
    // An animation is its palette's frames whole: neither 8-bit RGB nor the
    // rows of a damaged image.
    if (status == kExitSuccess && command.options.animation.kind != AnimationKind::kNone
        && (command.options.opaque || command.options.salvage))
        return ConvertUsageError(std::string(command.options.opaque ? "--opaque" : "--salvage")
            + " writes a still PNG and does not go with an animation");
    return status;
}

bool IsPictureOption(std::string_view name, bool& takesValue)
{
    const size_t equals = name.find('=');
    // Without an = the position is npos, and substr then gives the whole name. A short name is
    // compared whole and matches nothing, as the list holds long names.
    const std::string_view bare = name.starts_with("--") ? name.substr(0, equals) : name;
    for (std::string_view picture : kPictureOptions) {
        if (bare == picture) {
            // True when the next argument belongs to the option: for "--colors", but not for
            // "--colors=ehb", which brings its value along, nor for the flag "--ocs".
            takesValue = FindOption(bare)->value != nullptr && equals == name.npos;
            return true;
        }
    }
    // `takesValue` is left as it was, so the caller may read it only after true.
    return false;
}

int ParsePictureOptions(const std::vector<std::string>& arguments, std::string_view command,
    std::string_view help, ConversionOptions& options)
{
    // A scratch command takes whatever the options store, and only the picture fields are copied
    // out at the end. On a mistake the caller's options are therefore unchanged.
    ConvertCommand parsedCommand;
    ParsedOptions parsed;
    const UsageText usage { command, help };
    for (size_t index = 0; index < arguments.size(); ++index) {
        // Every argument must be an option or the value of one: a file name would be reported as
        // an unknown option. Other options of convert would be accepted here and their values
        // dropped, so the caller should pass on just those that IsPictureOption recognises.
        if (int status = ParseOption(arguments, index, parsedCommand, parsed, usage);
            status != kExitSuccess)
            return status;
    }
    if (int status = CheckAmigaOptions(parsedCommand.options, parsed, usage);
        status != kExitSuccess)
        return status;
    // Copied after the checks, which have by then settled the planes, the mode bits and the aspect
    // in amiga.
    options.colors = parsedCommand.options.colors;
    options.dithering = parsedCommand.options.dithering;
    options.background = parsedCommand.options.background;
    options.amiga = parsedCommand.options.amiga;
    // Appended, so that restrictions which the caller had noted before are kept.
    options.restricted.insert(options.restricted.end(),
        parsedCommand.options.restricted.begin(), parsedCommand.options.restricted.end());
    return kExitSuccess;
}

int RunConvertCommand(const AddonRoster& addons, const ConvertCommand& command)
{
    // Each add-on that writes has a setting of its own.
    for (const std::unique_ptr<LoadedAddon>& addon : addons.addons) {
        std::string error;
        // Switched before the first conversion, as this changes the add-on itself and so holds for
        // each later file. The first add-on that refuses ends the command with nothing converted.
        if (command.noCompression && !TurnCompressionOff(*addon, error)) {
            // In a batch no single input is to blame, so the message names the add-on.
            ReportFailure(command.isBatch ? addon->path : command.single.inputPath, error);
            return kExitFailure;
        }
    }
    if (command.isBatch) {
        // The batch already keeps every core busy with a file each.
        ConversionOptions options = command.options;
        // Changed in a copy, because the command is const; a single conversion keeps the thread
        // counts that its options hold.
        options.png.threads = 1;
        options.encodeThreads = 1;
        options.soleConversion = false;
        return RunBatch(addons, command.batch, options);
    }
    ConversionFailure failure;
    std::string note;
    const bool converted = ConvertImage({ addons, command.single, command.options }, failure, &note);
    // Comes before the failure line, and --quiet silences it but not the failure.
    if (!note.empty() && !command.options.quiet)
        ReportNote(command.single.inputPath, note);
    if (!converted) {
        // An interruption ends the process by its signal here, so that abandoned work is not
        // reported as a fault of the file.
        EndIfInterrupted();
        // An option that turned out not to fit once the conversion was under way still counts as a
        // mistake in the arguments: the usage lines are printed and the status is 2, not 1.
        if (failure.kind == FailureKind::kUsage)
            return ConvertUsageError(command.single.inputPath + ": " + failure.reason);
        // A salvaged file was written; the line says how much of it there is.
        ReportFailure(command.single.inputPath, failure.reason);
        return kExitFailure;
    }
    return kExitSuccess;
}
