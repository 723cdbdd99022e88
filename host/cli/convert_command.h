// tarnwick convert: one file, or many into a folder.
#pragma once

#include "host/conversion/addon_loader.h"
#include "batch.h"
#include "host/conversion/conversion.h"

#include <string>
#include <string_view>
#include <vector>

extern const char* const kConvertHelp;

// Every option that convert takes, long names and short ones, as typed.
std::vector<std::string_view> ConvertOptionNames();

struct ConvertCommand {
    ConversionJob single;         // without -t
    BatchRequest batch;           // with -t
    bool isBatch = false;
    bool noCompression = false;
    ConversionOptions options;
};

// Parses the arguments after "convert". Returns kExitSuccess, or a usage
// error's status after printing it.
int ParseConvertCommand(const std::vector<std::string>& arguments, ConvertCommand& command);

// Runs a parsed command; returns the exit status.
int RunConvertCommand(const AddonRoster& addons, const ConvertCommand& command);
