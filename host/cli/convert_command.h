// tarnwick convert: one file, or many into a folder.
#pragma once

#include "host/conversion/addon_loader.h"
#include "batch.h"
#include "host/conversion/conversion.h"

#include <charconv>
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

// The options of convert that shape the ILBM that a PNG becomes, which
// export takes too: --colors, --planes, --ocs, --transparent, --dither and
// --background.
extern const std::string_view kPictureOptions[6];

// Whether `argument` is one of them, as --name or --name=VALUE; then
// `takesValue` says whether the next argument is its value.
bool IsPictureOption(std::string_view argument, bool& takesValue);

// Parses such options, each with its value, as convert does, into
// `options`; a mistake shows the usage of `command` from `help`. Returns
// kExitSuccess, or a usage error's status after printing it.
int ParsePictureOptions(const std::vector<std::string>& arguments, std::string_view command,
    std::string_view help, ConversionOptions& options);

// A whole number above 0, all of `text`, into `number`; false, leaving it
// alone, for anything else or a number too large for it.
template<typename Number>
bool ParsePositive(std::string_view text, Number& number)
{
    Number value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || value == 0)
        return false;
    number = value;
    return true;
}

// Runs a parsed command; returns the exit status.
int RunConvertCommand(const AddonRoster& addons, const ConvertCommand& command);
