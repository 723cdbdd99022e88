/*
 * Loads the PNG module, hands it the host's services and accepts it only if its version matches
 * the host's.
 */
#include "png_module.h"

#include "host/process/interruption.h"
#include "host/process/memory_budget.h"

#include <dlfcn.h>

namespace {

struct LoadedPngModule {
    const PngModule* module = nullptr;
    std::string error;
};

LoadedPngModule Load()
{
    LoadedPngModule loaded;
    const std::string path = PathInAddonFolder("TarnwickPng");
    // Kept open for the rest of the process: batch workers share it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror names the file itself, before its reason.
        const char* message = dlerror();
        std::string reason = message != nullptr ? message : "unknown error";
        // The message built below names the path already, so the prefix with its colon and space,
        // path.size() + 2 characters, is cut.
        if (reason.starts_with(path + ": "))
            reason.erase(0, path.size() + 2);
        loaded.error = "cannot load the PNG module " + path + ": " + reason;
        return loaded;
    }
    using Entry = const PngModule* (*)(const HostServices*);
    // Static because the module keeps this pointer after the call returns.
    static constexpr HostServices kServices { InterruptRequested, ReserveMemory, ReleaseMemory };
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, TARNWICK_PNG_MODULE_SYMBOL));
    const PngModule* module = entry != nullptr ? entry(&kServices) : nullptr;
    // A missing symbol, a null table and a different version all end in the same message.
    if (module == nullptr || module->version != kPngModuleVersion) {
        loaded.error = "the PNG module " + path + " belongs to another build of tarnwick";
        dlclose(handle);
        return loaded;
    }
    loaded.module = module;
    return loaded;
}

} // namespace

const PngModule* LoadPngModule(std::string& error)
{
    // Load runs once even with concurrent callers; a failure is kept too, and later calls report
    // it without another try.
    static const LoadedPngModule loaded = Load();
    if (loaded.module == nullptr)
        error = loaded.error;
    return loaded.module;
}
