#include "input_file.h"

#include "async_file_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Standard input may be a pipe, while the add-on seeks its source: the
// bytes are copied into an unlinked temporary file, so that what a pipe
// can deliver is bounded by the disk rather than by memory.
int CopyStandardInputToTemporaryFile(std::string& error)
{
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp")
        + "/tarnwick-input-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fileDescriptor = mkstemp(name.data());
    if (fileDescriptor < 0) {
        error = std::string("cannot keep standard input in a temporary file: ")
            + std::strerror(errno) + "; set TMPDIR to a folder that can be written";
        return -1;
    }
    unlink(name.data());
    uint8 block[65536];
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, block, sizeof(block));
        if (count == 0)
            return fileDescriptor;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            close(fileDescriptor);
            return -1;
        }
        for (ssize_t written = 0; written < count;) {
            const ssize_t stored = write(fileDescriptor, block + written, size_t(count - written));
            if (stored < 0 && errno == EINTR)
                continue;
            if (stored <= 0) {
                error = std::string("cannot keep standard input in a temporary file: ")
                    + std::strerror(stored < 0 ? errno : ENOSPC)
                    + "; free some space or set TMPDIR to another folder";
                close(fileDescriptor);
                return -1;
            }
            written += stored;
        }
    }
}

} // namespace

bool InputFile::Open(const std::string& path, std::string& error)
{
    if (path == "-") {
        const int fileDescriptor = CopyStandardInputToTemporaryFile(error);
        if (fileDescriptor < 0)
            return false;
        fStream = std::make_unique<AsyncFileIO>(fileDescriptor);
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
    if (fstat(fileDescriptor, &status) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        close(fileDescriptor);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? "is a directory; name an image file"
                                        : "is not a regular file";
        close(fileDescriptor);
        return false;
    }
    fStream = std::make_unique<AsyncFileIO>(fileDescriptor);
    return true;
}
