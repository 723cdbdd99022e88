// tarnwick: a command-line translation host. It loads the Tarnwick add-on by
// its exported names, as the platform's host does, and converts files
// between Amiga IFF ILBM, Be bitmap streams and PNG with it.

#include "host/conversion/addon_loader.h"
#include "cli.h"
#include "convert_command.h"
#include "identify_command.h"
#include "host/files/descriptor_writes.h"
#include "host/files/output_file.h"
#include "settings_view.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kHelp = R"TEXT(usage: tarnwick [--addon PATH] COMMAND [ARGS]
       tarnwick --version

Converts images between Amiga IFF ILBM, Be bitmap streams and PNG through
the Tarnwick translator add-on.

Commands:
  info                   show the add-on's name, version and formats
  identify [-v] FILE...  say what each file is; -v adds size and kind
  convert IN OUT         convert IN into OUT (format from OUT's extension);
                         convert IN -o OUT is the same
  convert -t DIR --to FORMAT FILE...
                         convert many files into DIR, in parallel
  settings               show the add-on's settings view
  help [COMMAND]         show this help, or a command's whole usage

Options:
  --addon PATH           load this add-on instead of the Tarnwick beside tarnwick
                         (also: the environment variable TARNWICK_ADDON)
  --version              show the host's version and the add-on's
  -h, --help             show this help

Each command's options, convert's output format, colours, Amiga pictures
and limits among them, are in `tarnwick help COMMAND`, which
`tarnwick COMMAND --help` shows too.

Every option that takes a value also takes it as --option=VALUE, and --
ends the options, so that the names after it may begin with -.

Exit status: 0 on success, 1 when a file failed, 2 on a usage error.
)TEXT";

constexpr const char* kInfoHelp
    = "usage: tarnwick info\n\nShows the add-on's name, version and formats.\n";

constexpr const char* kHelpHelp = R"TEXT(usage: tarnwick help [COMMAND]

Shows the host's usage, or with COMMAND that command's whole usage, as
tarnwick COMMAND --help does.
)TEXT";

constexpr const char* kSettingsHelp = R"TEXT(usage: tarnwick settings

Shows the add-on's settings view as the add-on makes it: the check box's
label, whether it is ticked, and the view's extent. The setting is not
saved: every run starts ticked, and convert --no-compression unticks it.
)TEXT";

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

bool IsHelp(std::string_view argument)
{
    return argument == "-h" || argument == "--help";
}

// Whether a command's arguments ask for its help: -h or --help before any
// "--", wherever it stands among the others.
bool AsksForHelp(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "--")
            return false;
        if (IsHelp(argument))
            return true;
    }
    return false;
}

// What a command's parser leaves for its runner.
struct CommandArguments {
    IdentifyCommand identify;
    ConvertCommand convert;
};

int ParseNothing(const char* command, const char* help,
    const std::vector<std::string>& arguments)
{
    if (!arguments.empty())
        return CommandUsageError(command, help, std::string(command) + " takes no arguments");
    return kExitSuccess;
}

struct Command {
    std::string_view name;
    const char* help;
    // Parses the arguments after the command's name: kExitSuccess, or a
    // usage error's status after printing it. Runs before the add-on loads.
    int (*parse)(const std::vector<std::string>& arguments, CommandArguments& parsed);
    int (*run)(const LoadedAddon& addon, const CommandArguments& parsed);
};

const Command kCommands[] = {
    { "info", kInfoHelp,
        [](const std::vector<std::string>& arguments, CommandArguments&) {
            return ParseNothing("info", kInfoHelp, arguments);
        },
        [](const LoadedAddon& addon, const CommandArguments&) { return RunInfo(addon); } },
    { "identify", kIdentifyHelp,
        [](const std::vector<std::string>& arguments, CommandArguments& parsed) {
            return ParseIdentifyCommand(arguments, parsed.identify);
        },
        [](const LoadedAddon& addon, const CommandArguments& parsed) {
            return RunIdentifyCommand(addon, parsed.identify);
        } },
    { "convert", kConvertHelp,
        [](const std::vector<std::string>& arguments, CommandArguments& parsed) {
            return ParseConvertCommand(arguments, parsed.convert);
        },
        [](const LoadedAddon& addon, const CommandArguments& parsed) {
            return RunConvertCommand(addon, parsed.convert);
        } },
    { "settings", kSettingsHelp,
        [](const std::vector<std::string>& arguments, CommandArguments&) {
            return ParseNothing("settings", kSettingsHelp, arguments);
        },
        [](const LoadedAddon& addon, const CommandArguments&) { return RunSettings(addon); } },
};

const Command* FindCommand(std::string_view name)
{
    for (const Command& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

std::unique_ptr<LoadedAddon> Load(std::string path)
{
    if (path.empty())
        path = DefaultAddonPath();
    std::string error;
    std::unique_ptr<LoadedAddon> addon = LoadAddon(path, error);
    if (addon == nullptr)
        ReportProblem(error);
    return addon;
}

// tarnwick help [COMMAND]: the usage of the host, or a command's whole
// usage, without loading the add-on.
int RunHelp(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    if (AsksForHelp(arguments) || (arguments.size() == 1 && arguments[0] == "help")) {
        std::fputs(kHelpHelp, stdout);
        return kExitSuccess;
    }
    if (arguments.size() > 1)
        return CommandUsageError("help", kHelpHelp, "help takes one command at most");
    const Command* command = FindCommand(arguments[0]);
    if (command == nullptr)
        return CommandUsageError("help", kHelpHelp, "unknown command '" + arguments[0] + "'");
    std::fputs(command->help, stdout);
    return kExitSuccess;
}

int RunVersion(const std::string& addonPath)
{
    std::printf("tarnwick %s\n", TARNWICK_HOST_VERSION);
    const std::unique_ptr<LoadedAddon> addon = Load(addonPath);
    if (addon == nullptr)
        return kExitFailure;
    std::printf("add-on %s, version %d (%s)\n", addon->name, int(addon->version),
        PrintableText(addon->path).c_str());
    return kExitSuccess;
}

int Run(const std::vector<std::string>& arguments)
{
    std::string addonPath;
    if (const char* fromEnvironment = std::getenv("TARNWICK_ADDON"); fromEnvironment != nullptr)
        addonPath = fromEnvironment;

    // Global options come before the command; "--" ends them.
    size_t next = 0;
    bool version = false;
    while (next < arguments.size() && arguments[next].starts_with("-")) {
        const std::string& argument = arguments[next++];
        if (argument == "--")
            break;
        if (IsHelp(argument)) {
            std::fputs(kHelp, stdout);
            return kExitSuccess;
        }
        if (argument == "--version") {
            version = true;
        } else if (argument == "--addon") {
            if (next == arguments.size())
                return UsageError("--addon needs a path");
            addonPath = arguments[next++];
        } else if (argument.starts_with("--addon=")) {
            addonPath = argument.substr(std::string_view("--addon=").size());
            if (addonPath.empty())
                return UsageError("--addon needs a path");
        } else {
            return UsageError("unknown option '" + argument + "'");
        }
    }
    if (version)
        return RunVersion(addonPath);
    if (next == arguments.size())
        return UsageError("no command given; try tarnwick --help");
    const std::vector<std::string> rest(arguments.begin() + ptrdiff_t(next) + 1, arguments.end());
    if (arguments[next] == "help")
        return RunHelp(rest);
    const Command* command = FindCommand(arguments[next]);
    if (command == nullptr)
        return UsageError("unknown command '" + arguments[next] + "'");
    if (AsksForHelp(rest)) {
        std::fputs(command->help, stdout);
        return kExitSuccess;
    }
    CommandArguments parsed;
    if (int status = command->parse(rest, parsed); status != kExitSuccess)
        return status;
    const std::unique_ptr<LoadedAddon> addon = Load(addonPath);
    if (addon == nullptr)
        return kExitFailure;
    return command->run(*addon, parsed);
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardDescriptors();
    // libimagequant's OpenMP threads would otherwise spin between its
    // parallel steps, which a one-shot command on a shared machine pays for
    // in time; set before any thread starts, and only when the user has not.
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    RemoveTemporaryFilesOnSignal();
    int status;
    try {
        status = Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        // Outside a conversion, which reports its own; unwinding has removed
        // every unfinished output.
        std::fputs("tarnwick: out of memory\n", stderr);
        status = EXIT_FAILURE;
    }
    // Everything a command printed must have reached standard output.
    return FinishStandardOutput(status);
}
