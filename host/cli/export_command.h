// tarnwick export: an image's bitplanes, mask, palette and facts in the
// forms that Amiga programs load.
#pragma once

#include "export_forms.h"
#include "host/conversion/addon_loader.h"
#include "host/conversion/conversion_options.h"

#include <optional>
#include <string>
#include <vector>

extern const char* const kExportHelp;

// Every option that export takes, as typed.
std::vector<std::string_view> ExportOptionNames();

struct ExportCommand {
    std::vector<std::string> inputs;
    // Without -t: the files named; with -t: what each input's name, less
    // its extension, is followed by in the folder. Empty when not asked.
    std::string bitplanes;
    std::string mask;
    std::string palette;
    bool info = false;
    BitplaneLayout layout = BitplaneLayout::kInterleaved;
    bool invertMask = false;
    std::optional<std::string> directory; // -t
    ConversionOptions options;
};

// Parses the arguments after "export". Returns kExitSuccess, or a usage
// error's status after printing it.
int ParseExportCommand(const std::vector<std::string>& arguments, ExportCommand& command);

// Runs a parsed command; returns the exit status.
int RunExportCommand(const AddonRoster& addons, const ExportCommand& command);
