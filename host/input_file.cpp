#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool ReadStandardInput(std::vector<uint8>& bytes, std::string& error)
{
    uint8 block[65536];
    for (;;) {
        ssize_t count = read(STDIN_FILENO, block, sizeof(block));
        if (count == 0)
            return true;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        bytes.insert(bytes.end(), block, block + count);
    }
}

} // namespace

bool InputFile::Open(const std::string& path, std::string& error)
{
    if (path == "-") {
        std::vector<uint8> bytes;
        if (!ReadStandardInput(bytes, error))
            return false;
        fStream = std::make_unique<MemoryIO>(bytes);
        return true;
    }
    int fileDescriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fileDescriptor < 0) {
        if (errno == ENOENT)
            error = "no such file; check the name";
        else
            error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat status;
    if (fstat(fileDescriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? "is a directory; name an image file"
                                        : "is not a regular file";
        close(fileDescriptor);
        return false;
    }
    fStream = std::make_unique<FileIO>(fileDescriptor);
    return true;
}
