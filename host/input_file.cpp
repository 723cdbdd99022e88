#include "input_file.h"

#include "async_file_io.h"

#include "output_file.h"
#include "temporary_file.h"

#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/stream.h"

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
constexpr uint8 kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
// Chunks of a PNG other than its image data: text, profiles, previews.
constexpr uint64 kPngOtherChunkBytes = uint64(64) << 20;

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

// Keeps up to StreamBytesToKeep bytes of the stream in a scratch file.
// Returns its descriptor, or -1 with `error` set.
int KeepStream(int source, bool isFifo, uint64 maxPixels, std::string& error)
{
    uint8 head[kStreamHeadBytes];
    size_t headBytes = 0;
    while (headBytes < sizeof(head)) {
        size_t count = 0;
        const ReadResult result = ReadSome(source, head + headBytes, sizeof(head) - headBytes,
            count);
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
    const uint64 keep = StreamBytesToKeep(std::span<const uint8>(head, headBytes), maxPixels);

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

uint64 StreamBytesToKeep(std::span<const uint8> head, uint64 maxPixels)
{
    const uint64 headBytes = head.size();
    // An IFF file is one FORM chunk: its header and the size it gives.
    if (headBytes >= kFormHeaderBytes && ReadBigEndian32(head.data()) == kFormId)
        return 8 + uint64(ReadBigEndian32(head.data() + 4)) + 1;
    if (headBytes >= kBitmapHeaderBytes && ReadBigEndian32(head.data()) == B_TRANSLATOR_BITMAP) {
        unsigned char bytes[kBitmapHeaderBytes];
        std::memcpy(bytes, head.data(), sizeof(bytes));
        const TranslatorBitmap header = DecodeBitmapHeader(bytes);
        const double pixels = (double(header.bounds.right) - double(header.bounds.left) + 1.0)
            * (double(header.bounds.bottom) - double(header.bounds.top) + 1.0);
        // A dataSize that its bounds and rowBytes do not give is refused by
        // the add-on: it must not make the host keep 4 GiB first.
        if (!(pixels <= double(maxPixels))
            || !(IsValidBitmapHeader(header, SizeEquation::kRowsTimesRowBytes)
                || IsValidBitmapHeader(header, SizeEquation::kRowBytesTimesSpanPlusRow)))
            return headBytes;
        return kBitmapHeaderBytes + uint64(header.dataSize);
    }
    if (headBytes == kStreamHeadBytes && std::memcmp(head.data(), kPngSignature, 8) == 0) {
        const uint64 width = ReadBigEndian32(head.data() + 16);
        const uint64 height = ReadBigEndian32(head.data() + 20);
        const uint64 bitDepth = std::min<uint64>(head[24], 16);
        if (width * height > maxPixels)
            return headBytes;
        // Four samples a pixel is the widest colour type, and every row
        // starts with its filter byte.
        const uint64 rawBytes = height * (1 + (width * 4 * bitDepth + 7) / 8);
        return 2 * rawBytes + kPngOtherChunkBytes;
    }
    return headBytes;
}

bool InputFile::Open(const std::string& path, std::string& error, uint64 maxPixels)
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
    if (owned)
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
    const int scratch = KeepStream(fileDescriptor, isFifo && owned, maxPixels, error);
    if (owned)
        close(fileDescriptor);
    if (scratch < 0)
        return false;
    fStream = std::make_unique<AsyncFileIO>(scratch);
    fInterruptible = std::make_unique<InterruptibleStream>(fStream.get());
    return true;
}
