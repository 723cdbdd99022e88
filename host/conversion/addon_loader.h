// Loads a translator add-on and looks up its exported symbols by name, the
// way the platform's translation host does.
#pragma once

#include "TranslatorAddOn.h"

#include <memory>
#include <string>

struct LoadedAddon {
    std::string path;
    const char* name = nullptr;
    const char* info = nullptr;
    int32 version = 0;
    const translation_format* inputFormats = nullptr;
    const translation_format* outputFormats = nullptr;
    IdentifyFunction identify = nullptr;
    TranslateFunction translate = nullptr;
    MakeConfigFunction makeConfig = nullptr;

    LoadedAddon() = default;
    LoadedAddon(const LoadedAddon&) = delete;
    LoadedAddon& operator=(const LoadedAddon&) = delete;
    ~LoadedAddon();

    void* handle = nullptr;
};

// The add-on that the host uses when none is named.
inline constexpr char kDefaultAddonName[] = "Tarnwick";
// Where an installed host finds its add-ons, its PNG module and the
// stand-in library, from the folder of its executable.
inline constexpr char kInstalledAddonFolder[] = "../lib/tarnwick";

// The folder of the add-ons and the PNG module: the executable's own in a
// build tree, where they are built beside it, otherwise (installed)
// kInstalledAddonFolder from it. Decided once.
std::string AddonFolder();
std::string PathInAddonFolder(const char* name);
std::string DefaultAddonPath();

// Loads the add-on at `path`. On failure returns null and sets `error` to a
// one-line reason.
std::unique_ptr<LoadedAddon> LoadAddon(const std::string& path, std::string& error);
