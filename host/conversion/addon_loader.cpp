#include "addon_loader.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

LoadedAddon::~LoadedAddon()
{
    if (handle != nullptr)
        dlclose(handle);
}

std::string ExecutableFolder()
{
    char executable[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0)
        return ".";
    std::string path(executable, size_t(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string AddonFolder()
{
    static const std::string folder = [] {
        const std::string beside = ExecutableFolder();
        struct stat status;
        if (stat((beside + "/" + kDefaultAddonName).c_str(), &status) == 0)
            return beside;
        const std::string installed = beside + "/" + kInstalledAddonFolder;
        char resolved[PATH_MAX];
        return realpath(installed.c_str(), resolved) != nullptr ? std::string(resolved) : installed;
    }();
    return folder;
}

std::string PathInAddonFolder(const char* name)
{
    return AddonFolder() + "/" + name;
}

std::string DefaultAddonPath()
{
    return PathInAddonFolder(kDefaultAddonName);
}

namespace {

template<typename T>
bool LookUp(void* handle, const char* symbol, T& target, std::string& missing)
{
    void* address = dlsym(handle, symbol);
    if (address == nullptr) {
        if (!missing.empty())
            missing += ", ";
        missing += symbol;
        return false;
    }
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        target = reinterpret_cast<T>(address);
    else
        target = static_cast<T>(address);
    return true;
}

} // namespace

std::unique_ptr<LoadedAddon> LoadAddon(const std::string& path, std::string& error)
{
    // A name without a slash would make dlopen search the library path
    // instead of opening the file meant.
    std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load the add-on " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }
    auto addon = std::make_unique<LoadedAddon>();
    addon->handle = handle;
    addon->path = path;

    std::string missing;
    const int32* version = nullptr;
    LookUp(handle, kTranslatorNameSymbol, addon->name, missing);
    LookUp(handle, kTranslatorInfoSymbol, addon->info, missing);
    LookUp(handle, kTranslatorVersionSymbol, version, missing);
    LookUp(handle, kInputFormatsSymbol, addon->inputFormats, missing);
    LookUp(handle, kOutputFormatsSymbol, addon->outputFormats, missing);
    LookUp(handle, kIdentifySymbol, addon->identify, missing);
    LookUp(handle, kTranslateSymbol, addon->translate, missing);
    LookUp(handle, kMakeConfigSymbol, addon->makeConfig, missing);
    if (!missing.empty()) {
        error = "the add-on " + path + " is not a translator: it lacks " + missing;
        return nullptr;
    }
    addon->version = *version;
    return addon;
}
