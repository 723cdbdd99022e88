// tarnwick identify: what each file is, and with -v how large and of what
// kind.
#pragma once

#include "host/conversion/addon_loader.h"

#include <string>
#include <vector>

extern const char* const kIdentifyHelp;

struct IdentifyCommand {
    bool verbose = false;
    bool quiet = false; // no hint before reading a terminal
    std::vector<std::string> files;
};

// Parses the arguments after "identify". Returns kExitSuccess, or a usage
// error's status after printing it.
int ParseIdentifyCommand(const std::vector<std::string>& arguments, IdentifyCommand& command);

// Runs a parsed command; returns the exit status.
int RunIdentifyCommand(const AddonRoster& addons, const IdentifyCommand& command);
