// tarnwick: a command-line translation host. It loads the translator
// add-ons of its folder by their exported names, as the platform's host
// does, gives each file to the add-on whose answer ranks highest, and
// converts files between Amiga IFF ILBM, IFF PBM and ACBM, Be bitmap streams
// and PNG with them.

#include "host/conversion/addon_loader.h"
#include "cli.h"
#include "convert_command.h"
#include "export_command.h"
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

constexpr const char* kHelp = R"TEXT(usage: tarnwick [--addon PATH]... COMMAND [ARGS]
       tarnwick --version

Converts images between Amiga IFF ILBM, IFF PBM and ACBM, Be bitmap streams
and PNG through the translator add-ons in tarnwick's add-on folder (Tarnwick
and TarnwickPbm), each file through the add-on whose answer ranks highest.

Commands:
  info                   show each add-on's name, version and formats
  identify [-v] FILE...  say what each file is; -v adds size and kind
  convert IN OUT         convert IN into OUT (format from OUT's extension);
                         convert IN -o OUT is the same
  convert -t DIR --to FORMAT FILE...
                         convert many files into DIR, in parallel
  export IN --bitplanes FILE --palette FILE.s ...
                         write an image's raw bitplanes, mask, palette and
                         facts for Amiga programs
  settings               show the add-on's settings view
  help [COMMAND]         show this help, or a command's whole usage

Options:
  --addon PATH           load this add-on instead of the folder's; given more
                         than once, each of them (also: the environment
                         variable TARNWICK_ADDON names one add-on, and
                         TARNWICK_ADDONS a folder)
  --version              show the host's version and the add-on's
  -h, --help             show this help

Each command's options, convert's output format, colours, Amiga pictures
and limits among them, are in `tarnwick help COMMAND`, which
`tarnwick COMMAND --help` shows too.

Every option that takes a value also takes it as --option=VALUE, and --
ends the options, so that the names after it may begin with -.

Exit status: 0 on success, 1 when a file failed, 2 on a usage error.
)TEXT";

constexpr const char* kInfoHelp = "usage: tarnwick info\n\nShows each loaded add-on's name, "
                                  "version and formats.\n";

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

// Each add-on in the order loaded, an empty line between two.
int RunInfo(const AddonRoster& roster)
{
    for (const std::unique_ptr<LoadedAddon>& addon : roster.addons) {
        if (addon != roster.addons.front())
            std::printf("\n");
        std::printf("%s, version %d\n%s\n", addon->name, int(addon->version), addon->info);
        PrintFormats("Reads", addon->inputFormats);
        PrintFormats("Writes", addon->outputFormats);
    }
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
    ExportCommand exportCommand;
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
    int (*run)(const AddonRoster& roster, const CommandArguments& parsed);
};

const Command kCommands[] = {
    { "info", kInfoHelp,
        [](const std::vector<std::string>& arguments, CommandArguments&) {
            return ParseNothing("info", kInfoHelp, arguments);
        },
        [](const AddonRoster& roster, const CommandArguments&) { return RunInfo(roster); } },
    { "identify", kIdentifyHelp,
        [](const std::vector<std::string>& arguments, CommandArguments& parsed) {
            return ParseIdentifyCommand(arguments, parsed.identify);
        },
        [](const AddonRoster& roster, const CommandArguments& parsed) {
            return RunIdentifyCommand(roster, parsed.identify);
        } },
    { "convert", kConvertHelp,
        [](const std::vector<std::string>& arguments, CommandArguments& parsed) {
            return ParseConvertCommand(arguments, parsed.convert);
        },
        [](const AddonRoster& roster, const CommandArguments& parsed) {
            return RunConvertCommand(roster, parsed.convert);
        } },
    { "export", kExportHelp,
        [](const std::vector<std::string>& arguments, CommandArguments& parsed) {
            return ParseExportCommand(arguments, parsed.exportCommand);
        },
        [](const AddonRoster& roster, const CommandArguments& parsed) {
            return RunExportCommand(roster, parsed.exportCommand);
        } },
    { "settings", kSettingsHelp,
        [](const std::vector<std::string>& arguments, CommandArguments&) {
            return ParseNothing("settings", kSettingsHelp, arguments);
        },
        // The first add-on's view: the ILBM add-on's, in the folder.
        [](const AddonRoster& roster, const CommandArguments&) {
            return RunSettings(*roster.addons.front());
        } },
};

const Command* FindCommand(std::string_view name)
{
    for (const Command& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Which add-ons to load: those named by --addon, else the one that
// TARNWICK_ADDON names, else the folder that TARNWICK_ADDONS names, else
// the add-on folder.
struct AddonChoice {
    std::vector<std::string> paths;
    std::string folder;
};

// Loads the add-ons chosen. A library of the folder that is passed over
// gets a note; an add-on named that cannot be loaded is a failure.
bool Load(const AddonChoice& choice, AddonRoster& roster)
{
    std::string error;
    if (!choice.paths.empty()) {
        if (LoadAddons(choice.paths, roster, error))
            return true;
        ReportProblem(error);
        return false;
    }
    std::vector<std::string> notes;
    const bool loaded
        = LoadAddonFolder(choice.folder.empty() ? AddonFolder() : choice.folder, roster, notes,
            error);
    for (const std::string& note : notes)
        ReportProblem(PrintableText(note));
    if (!loaded)
        ReportProblem(PrintableText(error));
    return loaded;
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

// The host's version and the first add-on's; info lists them all.
int RunVersion(const AddonChoice& choice)
{
    std::printf("tarnwick %s\n", TARNWICK_HOST_VERSION);
    AddonRoster roster;
    if (!Load(choice, roster))
        return kExitFailure;
    const LoadedAddon& addon = *roster.addons.front();
    std::printf("add-on %s, version %d (%s)\n", addon.name, int(addon.version),
        PrintableText(addon.path).c_str());
    return kExitSuccess;
}

int Run(const std::vector<std::string>& arguments)
{
    AddonChoice choice;
    std::vector<std::string> named;
    if (const char* fromEnvironment = std::getenv("TARNWICK_ADDON");
        fromEnvironment != nullptr && *fromEnvironment != '\0')
        choice.paths.push_back(fromEnvironment);
    else if (const char* folder = std::getenv("TARNWICK_ADDONS"); folder != nullptr)
        choice.folder = folder;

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
            named.push_back(arguments[next++]);
        } else if (argument.starts_with("--addon=")) {
            named.push_back(argument.substr(std::string_view("--addon=").size()));
            if (named.back().empty())
                return UsageError("--addon needs a path");
        } else {
            return UsageError("unknown option '" + argument + "'");
        }
    }
    if (!named.empty())
        choice.paths = std::move(named);
    if (version)
        return RunVersion(choice);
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
    AddonRoster roster;
    if (!Load(choice, roster))
        return kExitFailure;
    return command->run(roster, parsed);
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
