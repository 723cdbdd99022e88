// tarnwick: a command-line translation host. It loads the Tarnwick add-on by
// its exported names, as the platform's host does, and converts files
// between Amiga IFF ILBM, Be bitmap streams and PNG with it.

#include "addon_loader.h"
#include "cli.h"
#include "convert_command.h"
#include "identify_command.h"
#include "output_file.h"
#include "settings_view.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Raw text that goes out through fputs, so a percent sign or backslash added here prints as it
// stands.
constexpr const char* kHelp = R"TEXT(usage: tarnwick [--addon PATH] COMMAND [ARGS]

Converts images between Amiga IFF ILBM, Be bitmap streams and PNG through
the Tarnwick translator add-on.

Commands:
  info                   show the add-on's name, version and formats
  identify [-v] FILE...  say what each file is; -v adds size and kind
  convert IN OUT         convert IN into OUT (format from OUT's extension)
  convert -o DIR --to FORMAT FILE...
                         convert many files into DIR, in parallel
  settings               show the add-on's settings view

Options:
  --addon PATH           load this add-on instead of the Tarnwick beside tarnwick
                         (also: the environment variable TARNWICK_ADDON)
  -h, --help             show this help; `tarnwick COMMAND --help` for a command

Convert options (see `tarnwick convert --help`): --to png|ilbm|bits, -o DIR,
--jobs N, --no-compression, --max-pixels N (default 2^28), --colors
rgb|cmap8|gray1, --dither, --background COLOR.

Exit status: 0 on success, 1 when a file failed, 2 on a usage error.
)TEXT";

constexpr const char* kInfoHelp
    = "usage: tarnwick info\n\nShows the add-on's name, version and formats.\n";

constexpr const char* kSettingsHelp = R"TEXT(usage: tarnwick settings

Shows the add-on's settings view as the add-on makes it: the check box's
label, whether it is ticked, and the view's extent. The setting is not
saved: every run starts ticked, and convert --no-compression unticks it.
)TEXT";

bool IsHelp(std::string_view argument)
{
    return argument == "-h" || argument == "--help";
}

// Takes the four bytes from the highest down, so 0x62697473 gives "bits". A byte outside printable
// ASCII, zero included, becomes '?', which keeps the result at four characters and free of control
// codes.
std::string TypeCodeText(uint32 type)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Where char is signed, a byte from 0x80 up turns negative and fails the lower bound;
        // where it is unsigned, it fails the upper one. Both give '?'.
        char character = char((type >> shift) & 0xFF);
        text += (character >= 0x20 && character < 0x7F) ? character : '?';
    }
    return text;
}

// The array carries no count: an entry whose type is 0 ends it and is not printed. A list holding
// just that entry prints its title alone.
void PrintFormats(const char* title, const translation_format* formats)
{
    std::printf("%s:\n", title);
    for (const translation_format* format = formats; format->type != 0; ++format) {
        // The strings that TypeCodeText returns live until the whole printf call ends, so their
        // c_str() pointers stay valid while it prints.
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

} // namespace

// Arguments are checked in full before the add-on is loaded, so help and usage errors work even
// when no add-on can be found. The command name is therefore compared twice: first to check its
// arguments, then to run it.
int main(int argc, char** argv)
{
    RemoveTemporaryFilesOnSignal();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string addonPath;
    // Read before the options, so that a later --addon replaces it.
    if (const char* fromEnvironment = std::getenv("TARNWICK_ADDON"); fromEnvironment != nullptr)
        addonPath = fromEnvironment;

    // Global options come before the command.
    size_t next = 0;
    // Stops at the first argument without a leading dash, which is the command; options after it
    // stay in `rest` for the command to judge.
    while (next < arguments.size() && arguments[next].starts_with("-")) {
        if (IsHelp(arguments[next])) {
            std::fputs(kHelp, stdout);
            return kExitSuccess;
        }
        if (arguments[next] == "--addon") {
            if (next + 1 == arguments.size())
                return UsageError("--addon needs a path");
            // A repeated --addon overwrites the earlier path, so the last one counts.
            addonPath = arguments[next + 1];
            next += 2;
            continue;
        }
        return UsageError("unknown option '" + arguments[next] + "'");
    }
    if (next == arguments.size())
        return UsageError("no command given; try tarnwick --help");
    const std::string command = arguments[next];
    // For "--addon X convert a b", `next` is 2 here and `rest` holds a and b. A command without
    // arguments leaves it empty.
    std::vector<std::string> rest(arguments.begin() + ptrdiff_t(next) + 1, arguments.end());
    // Looks at the first argument alone; a help option further on is left to the command's own
    // argument check.
    const bool wantsHelp = !rest.empty() && IsHelp(rest[0]);

    // Declared outside the branches because it is filled while checking arguments and used only
    // after the add-on has loaded.
    ConvertCommand convertCommand;
    if (command == "info") {
        if (wantsHelp) {
            std::fputs(kInfoHelp, stdout);
            return kExitSuccess;
        }
        if (!rest.empty())
            return UsageError("info takes no arguments");
    } else if (command == "identify") {
        if (wantsHelp) {
            std::fputs(kIdentifyHelp, stdout);
            return kExitSuccess;
        }
        if (int status = CheckIdentifyArguments(rest); status != kExitSuccess)
            return status;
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
        if (int status = ParseConvertCommand(rest, convertCommand); status != kExitSuccess)
            return status;
    } else {
        // Turning away other names here is what lets the last return of main run convert without
        // testing for it.
        return UsageError("unknown command '" + command + "'");
    }

    // An empty path from the environment or from --addon counts as none given.
    if (addonPath.empty())
        addonPath = DefaultAddonPath();
    std::string error;
    // Owned here until main returns, since the commands borrow it by reference.
    std::unique_ptr<LoadedAddon> addon = LoadAddon(addonPath, error);
    if (addon == nullptr) {
        std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
        return kExitFailure;
    }

    if (command == "info")
        return RunInfo(*addon);
    if (command == "identify")
        return RunIdentifyCommand(*addon, rest);
    if (command == "settings")
        return RunSettings(*addon);
    return RunConvertCommand(*addon, convertCommand);
}
