/*
 * Finds the folder that holds the add-ons, opens them with dlopen and gathers their exported
 * symbols into LoadedAddon objects. LoadAddon does the work for one path, and the two roster
 * functions call it in turn: LoadAddonFolder filters and sorts a folder's entries first and passes
 * over what does not load, while LoadAddons stops at the first failure. Each LoadedAddon owns its
 * library handle, so its pointers hold only as long as it lives.
 */
#include "addon_loader.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include <cerrno>

LoadedAddon::~LoadedAddon()
{
    // The name, the format lists and the functions all point into the library, which may be
    // unmapped here.
    if (handle != nullptr)
        dlclose(handle);
}

std::string ExecutableFolder()
{
    char executable[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0)
        return ".";
    // readlink writes no terminating null, so the returned length bounds the string.
    std::string path(executable, size_t(length));
    size_t slash = path.rfind('/');
    // "/opt/t/bin/host" gives "/opt/t/bin". An executable in the root gives an empty string, to
    // which callers add "/" and a name, so the path still comes out right.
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
        // Turns "/opt/t/bin/../lib/tarnwick" into "/opt/t/lib/tarnwick". When the folder does not
        // exist, the unresolved path is kept, so that a later error can still name it.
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

// Stores the symbol's address in `target`. An absent symbol leaves `target` as it was and adds its
// name to `missing`, so one message can list them all.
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
    // dlsym returns a void pointer, which static_cast turns into an object pointer but not into a
    // function pointer.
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
    // RTLD_NOW makes a library with unresolved functions fail here instead of at its first call;
    // RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when called, so it is read just once.
        const char* reason = dlerror();
        error = "cannot load the add-on " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }
    auto addon = std::make_unique<LoadedAddon>();
    // From here the destructor closes the library, also on the early return below.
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
    // The symbol is the address of the number, read only once it is known to exist.
    addon->version = *version;
    return addon;
}

namespace {

// Whether the file at `path` is a shared library that the dynamic loader
// can open: an ELF object of type ET_DYN without a PT_INTERP program
// header, which every program (position-independent or not) carries and no
// library does. Read with pread, without loading anything.
bool IsSharedLibrary(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    // Libraries and programs have a dozen program headers or so; more than
    // this many makes no library that the host wants.
    constexpr unsigned kMaxProgramHeaders = 64;
    bool library = false;
    Elf64_Ehdr header;
    // The tests run in order: the header must be complete before its fields count, and the number
    // of program headers is bounded before they are read into the fixed array.
    if (pread(descriptor, &header, sizeof(header), 0) == ssize_t(sizeof(header))
        && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0
        && header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_type == ET_DYN
        && header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum <= kMaxProgramHeaders) {
        Elf64_Phdr programs[kMaxProgramHeaders];
        const size_t bytes = size_t(header.e_phnum) * sizeof(Elf64_Phdr);
        library = pread(descriptor, programs, bytes, off_t(header.e_phoff)) == ssize_t(bytes)
            && std::none_of(programs, programs + header.e_phnum,
                [](const Elf64_Phdr& program) { return program.p_type == PT_INTERP; });
    }
    close(descriptor);
    return library;
}

bool IsOwnLibrary(const std::string& name)
{
    return std::ranges::find(kNotAddonNames, name) != std::end(kNotAddonNames);
}

} // namespace

bool LoadAddonFolder(const std::string& folder, AddonRoster& roster,
    std::vector<std::string>& notes, std::string& error)
{
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        error = "cannot read the add-on folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // A build tree's folder holds dozens of entries: the entry's own type
    // passes over its folders without a stat, and a regular file is known
    // as one without it too.
    struct Entry {
        std::string name;
        bool regular;
    };
    std::vector<Entry> entries;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        // Links and entries of unknown type stay in, marked as not regular; the stat below follows
        // a link to its target.
        if (entry->d_type != DT_DIR && name != "." && name != ".." && !IsOwnLibrary(name))
            entries.push_back({ name, entry->d_type == DT_REG });
    }
    closedir(directory);
    // readdir promises no order; sorting makes the roster's order the same on each run.
    std::ranges::sort(entries, {}, &Entry::name);
    for (const Entry& entry : entries) {
        const std::string path = folder + "/" + entry.name;
        struct stat status;
        if (!entry.regular && (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)))
            continue;
        if (!IsSharedLibrary(path))
            continue;
        std::string reason;
        std::unique_ptr<LoadedAddon> addon = LoadAddon(path, reason);
        if (addon == nullptr) {
            // One broken library does not stop the rest; its reason becomes a note.
            notes.push_back(reason + "; passed over");
            continue;
        }
        roster.addons.push_back(std::move(addon));
    }
    if (roster.addons.empty()) {
        error = "no translator add-on in " + folder + "; reinstall tarnwick or name one with --addon";
        return false;
    }
    return true;
}

bool LoadAddons(const std::vector<std::string>& paths, AddonRoster& roster, std::string& error)
{
    for (const std::string& path : paths) {
        // Add-ons loaded before a failure stay in the roster, and `error` holds LoadAddon's
        // reason.
        std::unique_ptr<LoadedAddon> addon = LoadAddon(path, error);
        if (addon == nullptr)
            return false;
        roster.addons.push_back(std::move(addon));
    }
    return true;
}
