// tarnwick: a command-line translation host. It loads the Tarnwick add-on by
// its exported names, as the platform's host does, and converts files
// between Amiga IFF ILBM and Be bitmap streams with it.

#include "addon_loader.h"
#include "input_file.h"
#include "output_file.h"
#include "settings_view.h"

#include "formats/ilbm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr uint32 kIlbmType = kIlbmId;
constexpr uint32 kBitmapType = B_TRANSLATOR_BITMAP;

constexpr const char* kUsage = "usage: tarnwick [--addon PATH] COMMAND [ARGS]\n";

constexpr const char* kHelp = R"TEXT(usage: tarnwick [--addon PATH] COMMAND [ARGS]

Converts images between Amiga IFF ILBM and Be bitmap streams through the
Tarnwick translator add-on.

Commands:
  info                   show the add-on's name, version and formats
  identify FILE...       say what each file is
  convert IN OUT         convert IN into OUT
  settings               show the add-on's settings view

Options:
  --addon PATH           load this add-on instead of the Tarnwick beside tarnwick
                         (also: the environment variable TARNWICK_ADDON)
  -h, --help             show this help; `tarnwick COMMAND --help` for a command

Exit status: 0 on success, 1 when a file failed, 2 on a usage error.
)TEXT";

constexpr const char* kIdentifyHelp = R"TEXT(usage: tarnwick identify FILE...

Prints one line per file, "FILE: NAME (MIME)". A file that is neither an
ILBM image nor a Be bitmap stream gets a line on standard error, and the exit
status is then 1. FILE may be - for standard input.
)TEXT";

constexpr const char* kConvertHelp = R"TEXT(usage: tarnwick convert IN OUT [--to bits|ilbm] [--no-compression]

Converts IN, an ILBM image or a Be bitmap stream, into OUT. Without --to, an
ILBM becomes a Be bitmap and a Be bitmap becomes an ILBM. OUT appears only
when the conversion succeeded. IN or OUT may be - for standard input or
output.

  --to bits|ilbm         the output format
  --no-compression       write the ILBM BODY unpacked (default: ByteRun1); the
                         host unticks the add-on's "Compression" check box
)TEXT";

constexpr const char* kSettingsHelp = R"TEXT(usage: tarnwick settings

Shows the add-on's settings view as the add-on makes it: the check box's
label, whether it is ticked, and the view's extent. The setting is not
saved: every run starts ticked, and convert --no-compression unticks it.
)TEXT";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "tarnwick: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

void ReportFailure(const std::string& file, const std::string& reason)
{
    std::fprintf(stderr, "tarnwick: %s: %s\n", file.c_str(), reason.c_str());
}

bool IsHelp(std::string_view argument)
{
    return argument == "-h" || argument == "--help";
}

std::string TypeCodeText(uint32 type)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char character = char((type >> shift) & 0xFF);
        text += (character >= 0x20 && character < 0x7F) ? character : '?';
    }
    return text;
}

void PrintFormats(const char* title, const translation_format* formats)
{
    std::printf("%s:\n", title);
    for (const translation_format* format = formats; format->type != 0; ++format) {
        std::printf("  %s  group %s  quality %.1f  capability %.1f  %s (%s)\n",
            TypeCodeText(format->type).c_str(), TypeCodeText(format->group).c_str(),
            double(format->quality), double(format->capability), format->name, format->MIME);
    }
}

int RunInfo(const LoadedAddon& addon)
{
    std::printf("%s, version %d\n%s\n", addon.name, int(addon.version), addon.info);
    PrintFormats("Reads", addon.inputFormats);
    PrintFormats("Writes", addon.outputFormats);
    return kExitSuccess;
}

// Identifies the stream from its start. On failure `error` holds the reason.
bool IdentifyInput(const LoadedAddon& addon, InputFile& input, translator_info& info,
    std::string& error)
{
    info = {};
    if (addon.identify(input.Stream(), nullptr, nullptr, &info, 0) != B_OK) {
        error = "not an Amiga IFF ILBM image or a Be bitmap stream";
        return false;
    }
    return true;
}

int RunIdentify(const LoadedAddon& addon, const std::vector<std::string>& files)
{
    int status = kExitSuccess;
    for (const std::string& file : files) {
        InputFile input;
        std::string error;
        translator_info info;
        if (!input.Open(file, error) || !IdentifyInput(addon, input, info, error)) {
            ReportFailure(file, error);
            status = kExitFailure;
            continue;
        }
        std::printf("%s: %s (%s)\n", file.c_str(), info.name, info.MIME);
    }
    return status;
}

struct ConvertOptions {
    std::string inputPath;
    std::string outputPath;
    std::optional<uint32> outputType;
    bool noCompression = false;
};

std::string TranslateFailureReason(uint32 sourceType, uint32 outputType)
{
    if (sourceType == outputType)
        return std::string("is already ") + (sourceType == kIlbmType ? "an ILBM" : "a Be bitmap")
            + "; choose the other format with --to";
    if (sourceType == kIlbmType)
        return "cannot decode: the ILBM data is damaged, truncated or of a kind that Tarnwick "
               "does not read";
    return "cannot encode: the Be bitmap is damaged, truncated, of a colour space other than "
           "B_GRAY1, B_CMAP8 and B_RGB32, or too large for ILBM";
}

int RunConvert(const LoadedAddon& addon, const ConvertOptions& options)
{
    InputFile input;
    std::string error;
    if (options.noCompression && !TurnCompressionOff(addon, error)) {
        ReportFailure(options.inputPath, error);
        return kExitFailure;
    }
    translator_info info;
    if (!input.Open(options.inputPath, error) || !IdentifyInput(addon, input, info, error)) {
        ReportFailure(options.inputPath, error);
        return kExitFailure;
    }
    // Identify leaves the stream where its tests stopped; the image starts
    // at the beginning of the input.
    input.Stream()->Seek(0, SEEK_SET);
    const uint32 outputType
        = options.outputType.value_or(info.type == kIlbmType ? kBitmapType : kIlbmType);

    const bool toStandardOutput = options.outputPath == "-";
    MemoryIO memoryOutput;
    OutputFile fileOutput;
    if (!toStandardOutput && !fileOutput.Open(options.outputPath, error)) {
        ReportFailure(options.inputPath, error);
        return kExitFailure;
    }
    BPositionIO* destination = toStandardOutput ? static_cast<BPositionIO*>(&memoryOutput)
                                                : fileOutput.Stream();

    if (addon.translate(input.Stream(), &info, nullptr, outputType, destination) != B_OK) {
        const auto* file = dynamic_cast<const FileIO*>(destination);
        if (file != nullptr && file->LastError() != 0)
            error = "cannot write " + options.outputPath + ": " + std::strerror(file->LastError());
        else
            error = TranslateFailureReason(info.type, outputType);
        ReportFailure(options.inputPath, error);
        return kExitFailure;
    }

    if (toStandardOutput) {
        std::span<const uint8> bytes = memoryOutput.Buffer();
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()
            || std::fflush(stdout) != 0) {
            ReportFailure(options.inputPath,
                std::string("cannot write standard output: ") + std::strerror(errno));
            return kExitFailure;
        }
        return kExitSuccess;
    }
    if (!fileOutput.Commit(error)) {
        ReportFailure(options.inputPath, error);
        return kExitFailure;
    }
    return kExitSuccess;
}

int ParseConvert(const std::vector<std::string>& arguments, ConvertOptions& options)
{
    std::vector<std::string> paths;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--to") {
            if (index + 1 == arguments.size())
                return UsageError("--to needs a format: bits or ilbm");
            const std::string& format = arguments[++index];
            if (format == "bits")
                options.outputType = kBitmapType;
            else if (format == "ilbm")
                options.outputType = kIlbmType;
            else
                return UsageError("unknown format '" + format + "' for --to: use bits or ilbm");
        } else if (argument == "--no-compression") {
            options.noCompression = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return UsageError("unknown option '" + argument + "' for convert");
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.size() != 2)
        return UsageError("convert needs an input and an output file");
    options.inputPath = paths[0];
    options.outputPath = paths[1];
    return kExitSuccess;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string addonPath;
    if (const char* fromEnvironment = std::getenv("TARNWICK_ADDON"); fromEnvironment != nullptr)
        addonPath = fromEnvironment;

    // Global options come before the command.
    size_t next = 0;
    while (next < arguments.size() && arguments[next].starts_with("-")) {
        if (IsHelp(arguments[next])) {
            std::fputs(kHelp, stdout);
            return kExitSuccess;
        }
        if (arguments[next] == "--addon") {
            if (next + 1 == arguments.size())
                return UsageError("--addon needs a path");
            addonPath = arguments[next + 1];
            next += 2;
            continue;
        }
        return UsageError("unknown option '" + arguments[next] + "'");
    }
    if (next == arguments.size())
        return UsageError("no command given; try tarnwick --help");
    const std::string command = arguments[next];
    std::vector<std::string> rest(arguments.begin() + ptrdiff_t(next) + 1, arguments.end());
    const bool wantsHelp = !rest.empty() && IsHelp(rest[0]);

    ConvertOptions convertOptions;
    if (command == "info") {
        if (wantsHelp) {
            std::fputs("usage: tarnwick info\n\nShows the add-on's name, version and formats.\n",
                stdout);
            return kExitSuccess;
        }
        if (!rest.empty())
            return UsageError("info takes no arguments");
    } else if (command == "identify") {
        if (wantsHelp) {
            std::fputs(kIdentifyHelp, stdout);
            return kExitSuccess;
        }
        if (rest.empty())
            return UsageError("identify needs at least one file");
    } else if (command == "settings") {
        if (wantsHelp) {
            std::fputs(kSettingsHelp, stdout);
            return kExitSuccess;
        }
        if (!rest.empty())
            return UsageError("settings takes no arguments");
    } else if (command == "convert") {
        if (wantsHelp) {
            std::fputs(kConvertHelp, stdout);
            return kExitSuccess;
        }
        if (int status = ParseConvert(rest, convertOptions); status != kExitSuccess)
            return status;
    } else {
        return UsageError("unknown command '" + command + "'");
    }

    if (addonPath.empty())
        addonPath = DefaultAddonPath();
    std::string error;
    std::unique_ptr<LoadedAddon> addon = LoadAddon(addonPath, error);
    if (addon == nullptr) {
        std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
        return kExitFailure;
    }

    if (command == "info")
        return RunInfo(*addon);
    if (command == "identify")
        return RunIdentify(*addon, rest);
    if (command == "settings")
        return RunSettings(*addon);
    return RunConvert(*addon, convertOptions);
}
