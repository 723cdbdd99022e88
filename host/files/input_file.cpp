#include "input_file.h"

#include "async_file_io.h"

#include "descriptor_writes.h"
#include "temporary_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kCopyBlockBytes = 64 * 1024;

enum class ReadResult { kData, kEnd, kNoWriter, kFailed };

// Reads once, waiting for data on a descriptor that does not block. At the
// very start of a FIFO, an end with nobody writing means no writer was
// ever there.
ReadResult ReadSome(int fileDescriptor, uint8* bytes, size_t size, size_t& count)
{
    for (;;) {
        if (InterruptRequested()) {
            errno = EINTR;
            return ReadResult::kFailed;
        }
        const ssize_t result = read(fileDescriptor, bytes, size);
        if (result > 0) {
            count = size_t(result);
            return ReadResult::kData;
        }
        if (result == 0)
            return ReadResult::kEnd;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Poll in short steps, so that an interruption is seen even
            // when the signal went to another thread.
            struct pollfd wait = { fileDescriptor, POLLIN, 0 };
            poll(&wait, 1, 100);
            continue;
        }
        return ReadResult::kFailed;
    }
}

// Keeps the bytes of the stream that `keeping` asks for in a scratch file.
// Returns its descriptor, or -1 with `error` set.
int KeepStream(int source, bool isFifo, const StreamKeeping& keeping, std::string& error)
{
    uint8 head[kMaxStreamHeadBytes];
    size_t headBytes = 0;
    while (headBytes < std::min(keeping.headBytes, sizeof(head))) {
        size_t count = 0;
        const ReadResult result = ReadSome(source, head + headBytes,
            std::min(keeping.headBytes, sizeof(head)) - headBytes, count);
        if (result == ReadResult::kEnd) {
            if (isFifo && headBytes == 0) {
                error = "is a FIFO that no program writes to; start the writer first";
                return -1;
            }
            break;
        }
        if (result == ReadResult::kFailed) {
            error = InterruptRequested() ? std::string("interrupted")
                                         : std::string("cannot read: ") + std::strerror(errno);
            return -1;
        }
        headBytes += count;
    }
    const std::span<const uint8> seen(head, headBytes);
    const uint64 keep = keeping.bytesToKeep ? keeping.bytesToKeep(seen) : UINT64_MAX;

    const int scratch = OpenScratchFile(error);
    if (scratch < 0)
        return -1;
    auto fail = [&](const std::string& reason) {
        error = reason;
        close(scratch);
        return -1;
    };
    if (!WriteAllInOrder(scratch, head, headBytes))
        return fail(std::string("cannot keep the input in a temporary file: ")
            + std::strerror(errno) + "; free some space or set TMPDIR to another folder");
    std::unique_ptr<uint8[]> block(new uint8[kCopyBlockBytes]);
    for (uint64 kept = headBytes; kept < keep;) {
        size_t count = 0;
        const ReadResult result = ReadSome(source, block.get(),
            size_t(std::min<uint64>(kCopyBlockBytes, keep - kept)), count);
        if (result == ReadResult::kEnd)
            break;
        if (result == ReadResult::kFailed)
            return fail(InterruptRequested() ? std::string("interrupted")
                                             : std::string("cannot read: ") + std::strerror(errno));
        if (!WriteAllInOrder(scratch, block.get(), count))
            return fail(std::string("cannot keep the input in a temporary file: ")
                + std::strerror(errno) + "; free some space or set TMPDIR to another folder");
        kept += count;
    }
    return scratch;
}

} // namespace

bool InputFile::Open(const std::string& path, std::string& error, const StreamKeeping& keeping)
{
    int fileDescriptor;
    bool owned = true;
    if (path == "-") {
        fileDescriptor = STDIN_FILENO;
        owned = false;
    } else {
        // Without O_NONBLOCK, opening a FIFO waits for a writer.
        fileDescriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fileDescriptor < 0) {
            if (errno == ENOENT)
                error = "no such file; check the name";
            else
                error = std::string("cannot open: ") + std::strerror(errno);
            return false;
        }
    }
    struct stat status;
    if (fstat(fileDescriptor, &status) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        if (owned)
            close(fileDescriptor);
        return false;
    }
    // Standard input redirected from a file is that file, which an output
    // must not replace while it is read.
    if (owned || S_ISREG(status.st_mode))
        fIdentity = FileIdentity { status.st_dev, status.st_ino };
    if (S_ISREG(status.st_mode)) {
        if (!owned)
            fileDescriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        fStream = std::make_unique<AsyncFileIO>(fileDescriptor);
        fInterruptible = std::make_unique<InterruptibleStream>(fStream.get());
        return fileDescriptor >= 0;
    }
    const bool isFifo = S_ISFIFO(status.st_mode);
    if (!isFifo && !S_ISCHR(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? "is a directory; name an image file"
            : S_ISBLK(status.st_mode)   ? "is a block device; name an image file"
                                        : "is not a regular file; name an image file";
        if (owned)
            close(fileDescriptor);
        return false;
    }
    // A FIFO stays non-blocking, so that a missing writer shows; a device
    // blocks as it would for any reader.
    if (!isFifo && owned)
        fcntl(fileDescriptor, F_SETFL, fcntl(fileDescriptor, F_GETFL) & ~O_NONBLOCK);
    if (isatty(fileDescriptor) == 1)
        std::fputs("tarnwick: reading an image from the terminal; pipe a file in or name one\n",
            stderr);
    const int scratch = KeepStream(fileDescriptor, isFifo && owned, keeping, error);
    if (owned)
        close(fileDescriptor);
    if (scratch < 0)
        return false;
    fStream = std::make_unique<AsyncFileIO>(scratch);
    fInterruptible = std::make_unique<InterruptibleStream>(fStream.get());
    return true;
}
