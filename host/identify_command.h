// tarnwick identify: what each file is, and with -v how large and of what
// kind.
#pragma once

#include "addon_loader.h"

#include <string>
#include <vector>

extern const char* const kIdentifyHelp;

// Parses the arguments after "identify" and runs it; returns the exit
// status.
int RunIdentifyCommand(const LoadedAddon& addon, const std::vector<std::string>& arguments);

// Checks the arguments without running; returns kExitSuccess or a usage
// error's status.
int CheckIdentifyArguments(const std::vector<std::string>& arguments);
