/*
 * Turns the arguments of export into an ExportCommand, and that into output files or lines on
 * standard output. ParseExportCommand sorts the arguments, sets aside the picture options for
 * ParsePictureOptions and ends with CheckOutputs, whose rules the running half relies on.
 * RunExportCommand then calls ExportImage once, or with -t once for each distinct base name.
 * ExportImage reads the image, encodes its outputs in memory and hands them to WriteOutputs, which
 * commits none before all are written.
 */
#include "export_command.h"

#include "cli.h"
#include "convert_command.h"
#include "host/conversion/plane_image.h"
#include "host/files/output_file.h"
#include "host/process/interruption.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <sys/stat.h>

const char* const kExportHelp = R"TEXT(usage: tarnwick export [OPTIONS] IN
       tarnwick export -t DIR [OPTIONS] FILE...

Writes an image as Amiga programs load it: its raw bitplanes, a mask
plane, its palette in the form that a file's extension names, and its facts.
An ILBM gives its own planes and palette, exactly; a PNG gives those of
the ILBM that convert writes from it with the same --colors, --planes,
--ocs, --transparent, --dither and --background, and a Be bitmap those of
the ILBM that convert writes from it (B_CMAP8 8 planes, B_GRAY1 1). HAM and
Extra-Half-Brite images give their planes as they are and their 16, 64 or
32 base registers. Only images of 1 to 8 planes export. Each output
appears only when it is complete.

  --bitplanes FILE       the planes, each row of each plane ceil(width/16)*2
                         bytes, bit 7 of its first byte the leftmost pixel;
                         - for standard output
  --layout interleaved|planar
                         interleaved (the default): row 0 of plane 0, row 0
                         of plane 1, ..., then row 1; planar: all of plane
                         0, then all of plane 1, ...
  --mask FILE            the mask plane, rows as above: a pixel's bit is set
                         where it is there, by the mask plane or the
                         transparent colour (a PNG's alpha with
                         --transparent); every bit for an image that hides
                         nothing; - for standard output
  --mask-invert          clear the bits of the pixels that are there instead
  --palette FILE         the image's own registers, the form from FILE's
                         extension: .gpl (GIMP), .pal (JASC-PAL), .act (Adobe,
                         768 bytes), .rgb4 (LoadRGB4's UWORDs 0x0RGB), .rgb32
                         (LoadRGB32's table), .s (a copper list: OCS/ECS
                         colour moves when every register fits 12 bits and
                         there are at most 32, else AGA's BPLCON3 banks with
                         high and low nibbles), .h (a C array of 0x0RGB); the
                         12-bit forms round each component to the nearest
                         multiple of 17
  --info                 print WIDTH=, HEIGHT=, PLANES=, ROW_BYTES=, MODE=
                         (palette, ehb, ham6, ham8), PALETTE_SIZE=, MASKING=
                         (none, plane, color, lasso) and TRANSPARENT_COLOR=
                         lines
  -t, --target-directory DIR
                         export every FILE into DIR (made if missing); each
                         of --bitplanes, --mask and --palette then names what
                         follows the input's name without its extension
                         (--bitplanes .raw writes DIR/NAME.raw), and --info
                         writes DIR/NAME.info
  --max-pixels N         refuse images of more than N pixels (default: 2^28)
  -q, --quiet            print no notes, only failures

From a PNG: --colors, --planes, --ocs, --transparent, --dither and
--background as for convert (see tarnwick convert --help), with a --colors
other than rgb.

Every option with a value also takes it as --option=VALUE; -- ends the
options.
)TEXT";

namespace {

int ExportUsageError(const std::string& message)
{
    return CommandUsageError("export", kExportHelp, message);
}

// One row of the option table. `apply` returns false to refuse a value, and ParseOption then
// builds its message from `value`; a row whose `value` is null must therefore have an `apply` that
// returns true.
struct ExportOption {
    std::string_view name;
    std::string_view shortName;
    const char* value; // what the option takes, or null for a flag
    bool (*apply)(std::string_view value, ExportCommand& command);
};

// FindOption and ExportOptionNames both walk this table, so a new row is parsed and listed at
// once, while kExportHelp is separate text. The lambdas capture nothing, which is what lets them
// convert to plain function pointers. An option given twice keeps its last value.
const ExportOption kExportOptions[] = {
    { "--bitplanes", "", "a file name",
        [](std::string_view value, ExportCommand& command) {
            // An empty string means "not asked" to CheckOutputs and ExportImage, so an empty name
            // is refused here instead of dropping the output without a word.
            command.bitplanes = std::string(value);
            return !value.empty();
        } },
    { "--layout", "", "interleaved or planar",
        [](std::string_view value, ExportCommand& command) {
            if (value == "interleaved")
                command.layout = BitplaneLayout::kInterleaved;
            else if (value == "planar")
                command.layout = BitplaneLayout::kPlanar;
            else
                return false;
            return true;
        } },
    { "--mask", "", "a file name",
        [](std::string_view value, ExportCommand& command) {
            command.mask = std::string(value);
            return !value.empty();
        } },
    { "--mask-invert", "", nullptr,
        [](std::string_view, ExportCommand& command) {
            command.invertMask = true;
            return true;
        } },
    { "--palette", "", "a file name ending .gpl, .pal, .act, .rgb4, .rgb32, .s or .h",
        [](std::string_view value, ExportCommand& command) {
            command.palette = std::string(value);
            // Refusing an unknown extension at this point is what lets ExportImage dereference
            // PaletteFormOf(command.palette) without a test.
            return PaletteFormOf(value).has_value();
        } },
    { "--info", "", nullptr,
        [](std::string_view, ExportCommand& command) {
            command.info = true;
            return true;
        } },
    { "--target-directory", "-t", "a folder",
        [](std::string_view value, ExportCommand& command) {
            command.directory = std::string(value);
            return !value.empty();
        } },
    { "--max-pixels", "", "a whole number of pixels above 0",
        [](std::string_view value, ExportCommand& command) {
            // The whole text must be a number: "0" and "12x" are refused, and maxPixels then keeps
            // its earlier value.
            return ParsePositive(value, command.options.maxPixels);
        } },
    { "--quiet", "-q", nullptr,
        [](std::string_view, ExportCommand& command) {
            command.options.quiet = true;
            return true;
        } },
};

const ExportOption* FindOption(std::string_view name)
{
    for (const ExportOption& option : kExportOptions) {
        // Rows without a short name hold an empty one, which must not match an empty `name`.
        if (name == option.name || (!option.shortName.empty() && name == option.shortName))
            return &option;
    }
    return nullptr;
}

// Parses the option at arguments[index]. When its value is the next argument, `index` moves on to
// it, so the caller's loop does not take the value for an input.
int ParseOption(const std::vector<std::string>& arguments, size_t& index, ExportCommand& command)
{
    std::string_view name = arguments[index];
    std::optional<std::string_view> value;
    // Only long names split, and at the first '=': "--mask=a=b" gives the value "a=b", while
    // "-t=x" stays whole and is unknown. "--mask=" gives a value that is present but empty, which
    // is not the same as none.
    if (const size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
    }
    const ExportOption* option = FindOption(name);
    if (option == nullptr)
        return ExportUsageError("unknown option '" + std::string(name) + "' for export");
    const std::string longName(option->name);
    if (option->value == nullptr && value.has_value())
        return ExportUsageError(longName + " takes no value");
    if (option->value != nullptr && !value.has_value()) {
        // Whatever argument follows is taken as the value, even one that begins with '-'; that is
        // how "--mask -" names standard output.
        if (index + 1 == arguments.size())
            return ExportUsageError(longName + " needs " + option->value);
        value = arguments[++index];
    }
    // A flag gets an empty view, which it ignores. Only rows that take a value can refuse one, so
    // `option->value` and `*value` are both set when the message is built.
    if (!option->apply(value.value_or(std::string_view()), command))
        return ExportUsageError(
            longName + " needs " + option->value + ", not '" + std::string(*value) + "'");
    return kExitSuccess;
}

// Checks the rules that span several options. It needs the finished command, since options and
// inputs may come in any order.
int CheckOutputs(const ExportCommand& command)
{
    if (command.bitplanes.empty() && command.mask.empty() && command.palette.empty()
        && !command.info)
        return ExportUsageError("export needs --bitplanes, --mask, --palette or --info");
    if (command.inputs.empty())
        return ExportUsageError("export needs an input file");
    if (command.directory.has_value()) {
        for (const std::string& input : command.inputs) {
            // With -t an output is named after its input, and standard input has no file name to
            // give.
            if (input == "-")
                return ExportUsageError("export -t reads files, not standard input");
        }
        for (const std::string* suffix : { &command.bitplanes, &command.mask, &command.palette }) {
            // Here the three strings are endings, not paths: ".raw" for pic.iff gives DIR/pic.raw.
            // A '/' would lead to another folder. Empty strings pass, being outputs not asked for.
            if (suffix->find('/') != std::string::npos || *suffix == "-")
                return ExportUsageError("with -t, --bitplanes, --mask and --palette name what "
                                        "follows each input's name, not '"
                    + *suffix + "'");
        }
        return kExitSuccess;
    }
    if (command.inputs.size() > 1)
        return ExportUsageError(
            "export takes one input; to export many files into a folder, use -t DIR");
    // Each comparison counts as 0 or 1. "--bitplanes - --info" adds up to 2 and is refused, since
    // the raw bytes and the text would run together in one stream.
    const int toStandardOutput = int(command.bitplanes == "-") + int(command.mask == "-")
        + int(command.info);
    if (toStandardOutput > 1)
        return ExportUsageError("only one of --bitplanes -, --mask - and --info may write to "
                                "standard output");
    if (command.palette == "-")
        return ExportUsageError("--palette needs a file name, whose extension names its form");
    // Compares the pairs (0,1), (0,2) and (1,2). Two empty names are equal too, but only mean that
    // neither output was asked for, hence the test for empty.
    const std::string* names[] = { &command.bitplanes, &command.mask, &command.palette };
    for (size_t first = 0; first < 3; ++first) {
        for (size_t second = first + 1; second < 3; ++second) {
            if (!names[first]->empty() && *names[first] == *names[second] && *names[first] != "-")
                return ExportUsageError("two outputs are named " + *names[first]);
        }
    }
    return kExitSuccess;
}

// One output of an export, written whole and named only when every output
// of the image was written.
struct PendingOutput {
    std::string path;
    std::string bytes;
    // Opened and written in the first pass of WriteOutputs and committed in the second, so it has
    // to live through both.
    OutputFile file;
};

// Writes in two passes, first every file's bytes and then every commit, so a full disk met while
// writing leaves no output of the image committed. A commit that fails in the second pass does not
// undo those before it. On false, `failedPath` holds the output at fault and `error` the reason.
// An empty list succeeds.
bool WriteOutputs(std::vector<std::unique_ptr<PendingOutput>>& outputs, std::string& failedPath,
    std::string& error)
{
    for (std::unique_ptr<PendingOutput>& output : outputs) {
        failedPath = output->path;
        if (!output->file.Open(output->path, OutputAccess::kSequential, error))
            return false;
        const ssize_t written
            = output->file.Stream()->Write(output->bytes.data(), output->bytes.size());
        // A short count and a negative result both differ from the size. The size is cast to the
        // signed type so that a negative result is not turned into a huge unsigned one.
        if (written != ssize_t(output->bytes.size())) {
            // When WriteFailed returns false, a general message is set, so the caller has a reason
            // to report.
            if (!output->file.WriteFailed(error))
                error = "cannot write " + output->path;
            return false;
        }
    }
    for (std::unique_ptr<PendingOutput>& output : outputs) {
        failedPath = output->path;
        if (!output->file.Commit(error))
            return false;
    }
    return true;
}

// The last part of a path without its extension: "a.b/pic.old.iff" gives "pic.old". The folders go
// first, so that a dot in a folder's name is not taken for an extension's. A name whose only dot
// is its first character, such as ".hidden", stays whole.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == path.npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != name.npos && dot > 0)
        name.resize(dot);
    return name;
}

// Copies the bytes unchanged, zeros included, so that planes and text forms can share
// PendingOutput::bytes.
std::string AsText(const std::vector<uint8>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The outputs of one image: `prefix` before each name with -t, else empty.
// Returns the exit status.
int ExportImage(const AddonRoster& addons, const ExportCommand& command, const std::string& input,
    const std::string& prefix)
{
    const ConversionJob job { input, std::string(), std::nullopt };
    const ConversionTask task { addons, job, command.options };
    PlaneImage image;
    ConversionFailure failure;
    if (!ReadPlaneImage(task, image, failure)) {
        // Comes before the report, so that an interruption is dealt with ahead of any message
        // about the failed read.
        EndIfInterrupted();
        // In a batch, an option that does not apply fails only that file.
        if (failure.kind == FailureKind::kUsage && !command.directory.has_value())
            return ExportUsageError(input + ": " + failure.reason);
        ReportFailure(input, failure.reason);
        return kExitFailure;
    }
    const bool batch = command.directory.has_value();
    std::vector<std::unique_ptr<PendingOutput>> outputs;
    // Only gathers an output; no file is opened until all are encoded. With -t, `prefix` is
    // "DIR/pic" and `name` ".raw", which join as "DIR/pic.raw"; without it the path is the name as
    // typed.
    const auto add = [&](const std::string& name, std::string bytes) {
        auto output = std::make_unique<PendingOutput>();
        output->path = prefix + name;
        output->bytes = std::move(bytes);
        outputs.push_back(std::move(output));
    };
    if (!command.bitplanes.empty())
        add(command.bitplanes, AsText(SliceBitplanes(image, command.layout)));
    if (!command.mask.empty())
        add(command.mask, AsText(SliceMask(image, command.invertMask)));
    if (!command.palette.empty()) {
        // A view of the first OwnRegisters(image) entries of the palette, not a copy, so `image`
        // must outlive it. For an Extra-Half-Brite image it leaves just the base registers.
        const std::span<const ColorRegister> own(image.palette.data(), OwnRegisters(image));
        add(command.palette, EncodePalette(*PaletteFormOf(command.palette), own, BaseName(input)));
    }
    if (command.info && batch)
        add(".info", InfoLines(image));
    // The input is read whole by now, but an output over it would still
    // lose it.
    const std::optional<FileIdentity> inputIdentity = IdentityOfFile(input);
    // All paths are compared before WriteOutputs opens the first. The has_value test matters
    // because two empty optionals are equal: an input without an identity would otherwise match an
    // output that does not exist yet.
    for (const std::unique_ptr<PendingOutput>& output : outputs) {
        if (inputIdentity.has_value() && IdentityOfFile(output->path) == inputIdentity) {
            ReportFailure(input, "the output " + output->path + " is the input file; name another");
            return kExitFailure;
        }
    }
    std::string failedPath;
    std::string error;
    if (!WriteOutputs(outputs, failedPath, error)) {
        EndIfInterrupted();
        ReportFailure(input, error);
        return kExitFailure;
    }
    // Printed after the commits, so an export whose files failed prints no facts. With -t they
    // have gone to NAME.info instead.
    if (command.info && !batch)
        std::fputs(InfoLines(image).c_str(), stdout);
    return kExitSuccess;
}

// Makes the last folder of the path only; a missing parent is an error. An existing folder is
// accepted, also through a symbolic link, which stat follows.
bool MakeFolder(const std::string& path, std::string& error)
{
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return true;
        error = path + " is not a folder";
        return false;
    }
    // EEXIST can mean that another process made the path after the stat above, so it counts as
    // success. The process's umask narrows the mode 0777.
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
    error = "cannot make the folder " + path + ": " + std::strerror(errno);
    return false;
}

} // namespace

std::vector<std::string_view> ExportOptionNames()
{
    std::vector<std::string_view> names;
    for (const ExportOption& option : kExportOptions) {
        names.push_back(option.name);
        if (!option.shortName.empty())
            names.push_back(option.shortName);
    }
    for (std::string_view picture : kPictureOptions)
        names.push_back(picture);
    return names;
}

// Sends each argument to one of three places: the picture options, ParseOption, or the inputs.
// Fields set before a mistake stay set, so after any other status than kExitSuccess the command is
// not fit to run.
int ParseExportCommand(const std::vector<std::string>& arguments, ExportCommand& command)
{
    std::vector<std::string> pictureArguments;
    bool optionsEnded = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        bool takesValue = false;
        // Only the first "--" ends the options; a second one is an input of that name.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            // Asked before ParseOption, whose table lacks these names and would call them unknown.
            // A lone "-" does not get this far: its size of 1 makes it an input.
            if (IsPictureOption(argument, takesValue)) {
                pictureArguments.push_back(argument);
                // A picture option at the very end goes on without its value, and
                // ParsePictureOptions is left to judge it.
                if (takesValue && index + 1 < arguments.size())
                    pictureArguments.push_back(arguments[++index]);
            } else if (int status = ParseOption(arguments, index, command);
                       status != kExitSuccess) {
                return status;
            }
        } else {
            command.inputs.push_back(argument);
        }
    }
    if (int status = ParsePictureOptions(pictureArguments, "export", kExportHelp, command.options);
        status != kExitSuccess)
        return status;
    return CheckOutputs(command);
}

// Expects a command that ParseExportCommand accepted: inputs[0] needs at least one input, and the
// single export needs the checks on "-" and on equal names.
int RunExportCommand(const AddonRoster& addons, const ExportCommand& command)
{
    if (!command.directory.has_value())
        return ExportImage(addons, command, command.inputs[0], "");
    std::string error;
    if (!MakeFolder(*command.directory, error)) {
        ReportProblem(error);
        return kExitFailure;
    }
    const std::string folder = command.directory->ends_with('/') ? *command.directory
                                                                 : *command.directory + "/";
    // The base names taken so far. a/pic.iff and b/pic.png both become "pic", and the second would
    // replace the first one's outputs, so it is counted as failed. A name stays taken even when
    // its own export failed.
    std::set<std::string> names;
    size_t failed = 0;
    for (const std::string& input : command.inputs) {
        const std::string name = BaseName(input);
        if (!names.insert(name).second) {
            ReportFailure(input, "another input of the same name, " + name
                    + ", exports into " + *command.directory + " already");
            ++failed;
            continue;
        }
        if (ExportImage(addons, command, input, folder + name) != kExitSuccess)
            ++failed;
    }
    // --quiet drops only this summary; each failure has had its own message, and the exit status
    // still tells of them.
    if (failed != 0 && !command.options.quiet)
        std::fprintf(stderr, "tarnwick: %zu of %zu files failed\n", failed, command.inputs.size());
    return failed == 0 ? kExitSuccess : kExitFailure;
}
