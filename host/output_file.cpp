#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The temporary paths of the open output files, where a signal handler may
// read them: fixed buffers, since a handler may neither allocate nor follow
// a string that another thread is freeing. A batch holds one open file per
// running job; should more be open than there are slots, the rest are
// still removed on every ordinary path.
struct InterruptSlot {
    std::atomic<bool> claimed { false }; // taken by an OutputFile
    std::atomic<bool> armed { false };   // `path` is complete and to be removed
    char path[PATH_MAX] {};
};

// A handler may only use atomics that need no lock.
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kInterruptSlots = 256;
// Zeros, constant-initialised: the megabyte stays untouched pages until a
// slot is used, instead of being written at every start-up.
constinit InterruptSlot gInterruptSlots[kInterruptSlots];

int ClaimInterruptSlot(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int index = 0; index < kInterruptSlots; ++index) {
        bool expected = false;
        InterruptSlot& slot = gInterruptSlots[index];
        if (!slot.claimed.compare_exchange_strong(expected, true, std::memory_order_acquire))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.armed.store(true, std::memory_order_release);
        return index;
    }
    return -1;
}

void RemoveTemporaryFiles(int signalNumber)
{
    for (InterruptSlot& slot : gInterruptSlots) {
        if (slot.armed.load(std::memory_order_acquire))
            unlink(slot.path);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// The process's file mode creation mask, read once: umask can only be read
// by setting it, and setting it while batch jobs create files would race.
mode_t CreationMask()
{
    static const mode_t mask = [] {
        const mode_t current = umask(0);
        umask(current);
        return current;
    }();
    return mask;
}

// The temporary file is named after the target, unless that name would be
// too long for the folder's file system: then a short name in the same
// folder serves, since the rename must not leave it.
std::string TemporaryPattern(const std::string& targetPath)
{
    constexpr const char* kSuffix = ".tmp-XXXXXX";
    const size_t slash = targetPath.rfind('/');
    const size_t nameBytes = slash == std::string::npos ? targetPath.size()
                                                        : targetPath.size() - slash - 1;
    if (nameBytes + std::strlen(kSuffix) <= NAME_MAX)
        return targetPath + kSuffix;
    const std::string folder
        = slash == std::string::npos ? std::string(".") : targetPath.substr(0, slash + 1);
    return (folder.ends_with('/') ? folder : folder + "/") + ".tarnwick-XXXXXX";
}

} // namespace

void RemoveTemporaryFilesOnSignal()
{
    CreationMask();
    struct sigaction action = {};
    action.sa_handler = RemoveTemporaryFiles;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        sigaction(signalNumber, &action, nullptr);
}

OutputFile::~OutputFile()
{
    Discard();
}

bool OutputFile::Open(const std::string& targetPath, std::string& error)
{
    fTargetPath = targetPath;
    std::string pattern = TemporaryPattern(targetPath);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fileDescriptor = mkstemp(name.data());
    if (fileDescriptor < 0) {
        error = std::string("cannot create ") + targetPath + ": " + std::strerror(errno)
            + "; check that its folder exists and may be written";
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file would get.
    fchmod(fileDescriptor, 0666 & ~CreationMask());
    fTemporaryPath = name.data();
    fInterruptSlot = ClaimInterruptSlot(fTemporaryPath);
    fFileDescriptor = fileDescriptor;
    fStream = std::make_unique<AsyncFileIO>(fileDescriptor);
    return true;
}

bool OutputFile::Commit(std::string& error)
{
    // The stream holds back the last bytes written; a failure to store them
    // means the file is incomplete.
    if (fStream->Flush() != B_OK) {
        error = std::string("cannot write ") + fTargetPath + ": "
            + std::strerror(fStream->LastError()) + "; free some space or write elsewhere";
        Discard();
        return false;
    }
    fStream.reset();
    if (std::rename(fTemporaryPath.c_str(), fTargetPath.c_str()) != 0) {
        error = std::string("cannot write ") + fTargetPath + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    ForgetTemporaryFile();
    return true;
}

void OutputFile::ForgetTemporaryFile()
{
    if (fInterruptSlot >= 0) {
        InterruptSlot& slot = gInterruptSlots[fInterruptSlot];
        slot.armed.store(false, std::memory_order_release);
        slot.claimed.store(false, std::memory_order_release);
        fInterruptSlot = -1;
    }
    fTemporaryPath.clear();
}

void OutputFile::Discard()
{
    fStream.reset();
    if (!fTemporaryPath.empty()) {
        unlink(fTemporaryPath.c_str());
        ForgetTemporaryFile();
    }
}
