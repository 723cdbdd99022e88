/*
 * Makes files that have no name, or lose it at once, and clears away complete outputs that a
 * killed process left under a temporary name. The pattern builder and the name test share the mark
 * and the letter count, so both follow a change to either. Cleaning a folder first picks entries
 * by name, then opens each candidate and decides by its owner, links and lock. A set kept for the
 * life of the process remembers the folders already handled.
 */
#include "temporary_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kTemporaryMark = ".tarnwick-";
constexpr size_t kRandomLetters = 6;

bool IsNameLetter(char letter)
{
    // Plain ranges, since isalnum would depend on the locale.
    return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')
        || (letter >= '0' && letter <= '9');
}

// Takes `name` away when it is a leftover: see RemoveLeftoverOutputs.
void RemoveIfLeftover(int folder, const char* name)
{
    // O_NONBLOCK keeps a FIFO of that name from blocking the open, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int file
        = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return;
    struct stat status;
    // A live writer holds its lock from before the name exists until the
    // name is gone; the name must still be this file when it is removed.
    struct stat named;
    // The name is compared only after the lock is held, because it may have passed to another file
    // between the open and the lock. LOCK_NB makes a file in use a reason to skip it, not to wait.
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid()
        && status.st_nlink == 1 && flock(file, LOCK_EX | LOCK_NB) == 0
        && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == status.st_dev && named.st_ino == status.st_ino)
        unlinkat(folder, name, 0);
    // Closing also lets go of the lock, so it comes after the removal.
    close(file);
}

// The unnamed file of the folder at `path`, taken from `folder` as openat
// takes it; -1 with errno EOPNOTSUPP where the system has no unnamed files.
int OpenUnnamedAt(int folder, const char* path, mode_t mode)
{
#ifdef O_TMPFILE
    // The path names the folder, not a file. O_EXCL is left out because it would forbid linking
    // the file to a name later.
    return openat(folder, path, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)path;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

} // namespace

int OpenUnnamedFile(const std::string& folder, mode_t mode)
{
    return OpenUnnamedAt(AT_FDCWD, folder.c_str(), mode);
}

int OpenUnnamedFileIn(int folder, mode_t mode)
{
    return OpenUnnamedAt(folder, ".", mode);
}

bool CanNameUnnamedFiles()
{
    // Asked once; later calls reuse the answer.
    static const bool canName = access("/proc/self/fd", X_OK) == 0;
    return canName;
}

std::string ScratchFolder()
{
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int OpenScratchFile(std::string& error)
{
    const std::string folder = ScratchFolder();
    int fileDescriptor = OpenUnnamedFile(folder, 0600);
    // Any failure leads to the named fallback, not just a missing O_TMPFILE.
    if (fileDescriptor >= 0)
        return fileDescriptor;
    std::string pattern = folder + "/tarnwick-scratch-XXXXXX";
    // mkostemp writes the chosen letters into its argument, so it needs a writable, terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fileDescriptor = mkostemp(name.data(), O_CLOEXEC);
    if (fileDescriptor < 0) {
        error = std::string("cannot make a temporary file in ") + folder + ": "
            + std::strerror(errno) + "; set TMPDIR to a folder that can be written";
        return -1;
    }
    // The open descriptor keeps the file alive without its name; the space is freed when the last
    // descriptor closes.
    unlink(name.data());
    return fileDescriptor;
}

std::string TemporaryOutputPattern(const std::string& targetName)
{
    const std::string suffix = std::string(kTemporaryMark) + std::string(kRandomLetters, 'X');
    // The suffix takes 16 bytes, so with a NAME_MAX of 255 a target name of up to 239 bytes is
    // kept, and one of 240 gets the suffix alone.
    if (targetName.size() + suffix.size() <= NAME_MAX)
        return targetName + suffix;
    return suffix;
}

bool IsTemporaryOutputName(std::string_view name)
{
    // Keeps the subtractions below from wrapping around on short names.
    if (name.size() < kTemporaryMark.size() + kRandomLetters)
        return false;
    const std::string_view letters = name.substr(name.size() - kRandomLetters);
    for (const char letter : letters) {
        if (!IsNameLetter(letter))
            return false;
    }
    return name.substr(name.size() - kRandomLetters - kTemporaryMark.size(), kTemporaryMark.size())
        == kTemporaryMark;
}

void RemoveLeftoverOutputs(int folder)
{
    struct stat status;
    if (fstat(folder, &status) != 0)
        return;
    static std::mutex lock;
    static std::set<std::pair<dev_t, ino_t>> seen;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // The folder is entered before it is searched, so a second thread returns at once, even
        // while the first is still searching. Device and inode identify it whatever path led
        // there.
        if (!seen.insert({ status.st_dev, status.st_ino }).second)
            return;
    }
    // An O_PATH descriptor lists nothing: the folder is opened for reading.
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* entries = fdopendir(listed);
    // On success the DIR owns the descriptor and closedir closes it; only on failure must it be
    // closed here.
    if (entries == nullptr) {
        close(listed);
        return;
    }
    while (const struct dirent* entry = readdir(entries)) {
        // Some file systems report no type, so DT_UNKNOWN passes and RemoveIfLeftover settles it
        // with fstat.
        if (IsTemporaryOutputName(entry->d_name)
            && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN))
            RemoveIfLeftover(listed, entry->d_name);
    }
    closedir(entries);
}
