// Loads a translator add-on and looks up its exported symbols by name, the
// way the platform's translation host does.
#pragma once

#include "TranslatorAddOn.h"

#include <memory>
#include <string>
#include <vector>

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

// The add-on whose presence beside the executable marks a build tree.
inline constexpr char kDefaultAddonName[] = "Tarnwick";
// The host's own libraries in the add-on folder that are not add-ons.
inline constexpr const char* kNotAddonNames[] = { "TarnwickPng", "libtarnwick-kit.so" };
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

// The add-ons that the host asks, in the order loaded: a folder's by file
// name, or those named one by one. Never empty once loaded.
struct AddonRoster {
    std::vector<std::unique_ptr<LoadedAddon>> addons;
};

// Loads every translator add-on in `folder`, by file name. A file is tried
// when it is an ELF shared object that is not a program; the host's own
// libraries that are not add-ons (the PNG module and the kit) are passed
// over unopened, and so is anything else that is not a library. A library
// that cannot be loaded or lacks an add-on's exports is passed over too,
// with a one-line note in `notes`. False, with `error` set, when the folder
// cannot be read or holds no add-on.
[[nodiscard]] bool LoadAddonFolder(const std::string& folder, AddonRoster& roster,
    std::vector<std::string>& notes, std::string& error);

// Loads the add-ons at `paths`, each of which must load. False, with `error`
// set to the first failure's reason, when one does not.
[[nodiscard]] bool LoadAddons(const std::vector<std::string>& paths, AddonRoster& roster,
    std::string& error);
