// The add-on's settings view as a user of the platform meets it: made by
// MakeConfig, shown in a window, and toggled there.
#pragma once

#include "host/conversion/addon_loader.h"

#include <string>

// Unticks the add-on's "Compression" check box the way a click would: the
// view goes into a window, its value is cleared, and the window's thread
// delivers the box's message to the view, which stores the setting. Every
// later ILBM conversion in this process writes its BODY unpacked. On failure
// sets `error` to a one-line reason.
[[nodiscard]] bool TurnCompressionOff(const LoadedAddon& addon, std::string& error);

// Prints the settings view as MakeConfig returned it: its label, its state
// and its extent. Returns the exit status.
int RunSettings(const LoadedAddon& addon);
