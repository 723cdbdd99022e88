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
// An empty file is often one whose maker failed, not a wrong name.
constexpr const char* kEmptyReason = "is empty: it holds no image; make it again or name another";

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

std::string ReadFailure()
{
    return InterruptRequested() ? std::string("interrupted")
                                : std::string("cannot read: ") + std::strerror(errno);
}

std::string KeepFailure()
{
    return std::string("cannot keep the input in a temporary file in ") + ScratchFolder() + ": "
        + WriteFailureReason(errno, WriteTarget::kScratchFolder);
}

// A stream being copied into a scratch file, no further than asked.
class StreamKeeper final : public StreamPeek {
public:
    StreamKeeper(int source, bool isFifo, int scratch)
        : fSource(source), fIsFifo(isFifo), fScratch(scratch), fBlock(new uint8[kCopyBlockBytes])
    {
    }

    // Reads on until `count` bytes are kept or the stream ends. False, with
    // the reason kept, when reading or keeping failed.
    bool KeepUntil(uint64 count)
    {
        while (fError.empty() && !fEnded && fKept < count) {
            size_t read = 0;
            const ReadResult result = ReadSome(fSource, fBlock.get(),
                size_t(std::min<uint64>(kCopyBlockBytes, count - fKept)), read);
            if (result == ReadResult::kEnd) {
                // At the very start of a FIFO, an end means that nobody
                // writes to it.
                if (fIsFifo && fKept == 0)
                    fError = "is a FIFO that no program writes to; start the writer first";
                fEnded = true;
            } else if (result == ReadResult::kFailed) {
                fError = ReadFailure();
            } else if (!WriteAllInOrder(fScratch, fBlock.get(), read)) {
                fError = KeepFailure();
            } else {
                fKept += read;
            }
        }
        return fError.empty();
    }

    size_t ReadAt(uint64 offset, uint8* bytes, size_t size) override
    {
        if (!KeepUntil(offset + size) || offset >= fKept)
            return 0;
        const size_t count = size_t(std::min<uint64>(size, fKept - offset));
        for (size_t done = 0; done < count;) {
            const ssize_t result
                = pread(fScratch, bytes + done, count - done, off_t(offset + done));
            if (result < 0 && errno == EINTR && !InterruptRequested())
                continue;
            if (result <= 0) {
                fError = "cannot read back the input kept in " + ScratchFolder() + ": "
                    + std::strerror(result < 0 ? errno : EIO);
                return 0;
            }
            done += size_t(result);
        }
        return count;
    }

    uint64 Kept() const { return fKept; }
    const std::string& Error() const { return fError; }

private:
    const int fSource;
    const bool fIsFifo;
    const int fScratch;
    std::unique_ptr<uint8[]> fBlock;
    uint64 fKept = 0;
    bool fEnded = false;
    std::string fError;
};

// Keeps the bytes of the stream that `keeping` asks for in a scratch file.
// Returns its descriptor, or -1 with `error` set.
int KeepStream(int source, bool isFifo, const StreamKeeping& keeping, bool& empty,
    std::string& error)
{
    const int scratch = OpenScratchFile(error);
    if (scratch < 0)
        return -1;
    StreamKeeper keeper(source, isFifo, scratch);
    const uint64 keep = keeping.bytesToKeep ? keeping.bytesToKeep(keeper) : UINT64_MAX;
    if (!keeper.KeepUntil(keep)) {
        error = keeper.Error();
        close(scratch);
        return -1;
    }
    empty = keeper.Kept() == 0;
    return scratch;
}

} // namespace

bool InputFile::Open(const std::string& path, std::string& error, const StreamKeeping& keeping,
    TerminalHint hint)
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
        // Some files (in /proc, say) tell no size: one that says 0 is
        // empty only when it has no first byte.
        uint8 first;
        if (status.st_size == 0 && pread(fileDescriptor, &first, 1, 0) == 0) {
            error = kEmptyReason;
            if (owned)
                close(fileDescriptor);
            return false;
        }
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
    if (hint == TerminalHint::kShown && isatty(fileDescriptor) == 1)
        std::fputs("tarnwick: reading an image from the terminal; pipe a file in or name one\n",
            stderr);
    bool empty = false;
    const int scratch = KeepStream(fileDescriptor, isFifo && owned, keeping, empty, error);
    if (owned)
        close(fileDescriptor);
    if (scratch < 0)
        return false;
    if (empty) {
        close(scratch);
        error = kEmptyReason;
        return false;
    }
    fStream = std::make_unique<AsyncFileIO>(scratch);
    fInterruptible = std::make_unique<InterruptibleStream>(fStream.get());
    return true;
}
