#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

OutputFile::~OutputFile()
{
    Discard();
}

bool OutputFile::Open(const std::string& targetPath, std::string& error)
{
    fTargetPath = targetPath;
    std::string pattern = targetPath + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fileDescriptor = mkstemp(name.data());
    if (fileDescriptor < 0) {
        error = std::string("cannot create ") + targetPath + ": " + std::strerror(errno)
            + "; check that its folder exists and may be written";
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fileDescriptor, 0666 & ~mask);
    fTemporaryPath = name.data();
    fFileDescriptor = fileDescriptor;
    fStream = std::make_unique<FileIO>(fileDescriptor);
    return true;
}

bool OutputFile::Commit(std::string& error)
{
    fStream.reset();
    if (std::rename(fTemporaryPath.c_str(), fTargetPath.c_str()) != 0) {
        error = std::string("cannot write ") + fTargetPath + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    fTemporaryPath.clear();
    return true;
}

void OutputFile::Discard()
{
    fStream.reset();
    if (!fTemporaryPath.empty()) {
        unlink(fTemporaryPath.c_str());
        fTemporaryPath.clear();
    }
}
