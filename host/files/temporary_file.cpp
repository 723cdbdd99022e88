#include "temporary_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int OpenUnnamedFile(const std::string& folder, mode_t mode)
{
#ifdef O_TMPFILE
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool CanNameUnnamedFiles()
{
    static const bool canName = access("/proc/self/fd", X_OK) == 0;
    return canName;
}

std::string ScratchFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int OpenScratchFile(std::string& error)
{
    const std::string folder = ScratchFolder();
    int fileDescriptor = OpenUnnamedFile(folder, 0600);
    if (fileDescriptor >= 0)
        return fileDescriptor;
    std::string pattern = folder + "/tarnwick-scratch-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fileDescriptor = mkostemp(name.data(), O_CLOEXEC);
    if (fileDescriptor < 0) {
        error = std::string("cannot make a temporary file in ") + folder + ": "
            + std::strerror(errno) + "; set TMPDIR to a folder that can be written";
        return -1;
    }
    unlink(name.data());
    return fileDescriptor;
}
