/*
 * Gives files and memory the same reads, writes and seeks at a position. FileIO puts one buffer in
 * front of pread and pwrite that holds either read-ahead bytes or pending writes, told apart by
 * fBufferDirty, so reads, seeks and positioned writes flush pending bytes first. MemoryIO copies
 * to and from a byte store that grows as needed. Both keep their own position and leave the
 * arithmetic of seeking to ResolveSeek.
 */
#include "DataIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// Turns a seek into an absolute position, or a negative error that callers tell apart by its sign.
// With `current` at 10, SEEK_CUR by -4 gives 6 and by -11 gives B_BAD_VALUE. Positions past the
// end are allowed.
off_t ResolveSeek(off_t current, off_t end, off_t offset, uint32 seekMode)
{
    off_t base;
    switch (seekMode) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = current;
        break;
    case SEEK_END:
        base = end;
        break;
    default:
        return B_BAD_VALUE;
    }
    off_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return B_BAD_VALUE;
    return target;
}

off_t SeekInPlace(off_t current, off_t position, uint32 seekMode)
{
    if ((seekMode == SEEK_SET && position == current) || (seekMode == SEEK_CUR && position == 0))
        return current;
    return B_ERROR;
}

// FileIO

FileIO::~FileIO()
{
    // A failure here can only be kept in LastError; a caller that needs to
    // know has called Flush.
    Flush();
    if (fFileDescriptor >= 0)
        close(fFileDescriptor);
}

namespace {

// Calls `transfer(moved)`, a pread or pwrite of the rest from `moved` bytes
// in, until `size` bytes moved, one moves nothing or one fails. An
// interrupted call is repeated; a failure after some bytes moved leaves the
// count of those, which the caller sees as a short transfer.
template <typename Transfer>
ssize_t TransferAll(size_t size, int& lastError, Transfer transfer)
{
    size_t moved = 0;
    while (moved < size) {
        const ssize_t count = transfer(moved);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Recorded even when a short count is returned, so the reason for the short transfer
            // is kept.
            lastError = errno;
            if (moved > 0)
                break;
            return B_IO_ERROR;
        }
        // pread returns 0 at the end of the file; without this stop the loop would never finish.
        if (count == 0)
            break;
        moved += size_t(count);
    }
    return ssize_t(moved);
}

} // namespace

ssize_t ReadFileAt(int fileDescriptor, off_t position, uint8* bytes, size_t size,
    int& lastError)
{
    // File position and buffer advance together: with 100 of 300 bytes moved, the next call asks
    // for 200 bytes at position + 100.
    return TransferAll(size, lastError, [&](size_t moved) {
        return pread(fileDescriptor, bytes + moved, size - moved, position + off_t(moved));
    });
}

ssize_t WriteFileAt(int fileDescriptor, off_t position, const uint8* bytes, size_t size,
    int& lastError)
{
    return TransferAll(size, lastError, [&](size_t moved) {
        return pwrite(fileDescriptor, bytes + moved, size - moved, position + off_t(moved));
    });
}

ssize_t FileIO::ReadFromFile(off_t position, uint8* bytes, size_t size)
{
    return ReadFileAt(fFileDescriptor, position, bytes, size, fLastError);
}

ssize_t FileIO::WriteToFile(off_t position, const uint8* bytes, size_t size)
{
    return WriteFileAt(fFileDescriptor, position, bytes, size, fLastError);
}

status_t FileIO::Flush()
{
    if (fBufferDirty) {
        const size_t length = fBufferLength;
        // Cleared before the write, so a failed flush is not repeated by the next call or the
        // destructor; fWriteFailed remembers the loss instead.
        fBufferDirty = false;
        fBufferLength = 0;
        if (WriteToFile(fBufferOffset, fBuffer.get(), length) != ssize_t(length)) {
            // Some of the bytes that earlier writes accepted are lost, so
            // every later write and flush fails too.
            fWriteFailed = true;
            // A short write can end without an error number, so EIO gives LastError something to
            // report.
            if (fLastError == 0)
                fLastError = EIO;
        }
    }
    return fWriteFailed ? B_IO_ERROR : B_OK;
}

ssize_t FileIO::Read(void* buffer, size_t size)
{
    // The buffer is about to serve reads, and the file must hold the pending bytes before it is
    // read.
    if (fBufferDirty && Flush() != B_OK)
        return B_IO_ERROR;
    auto* bytes = static_cast<uint8*>(buffer);
    size_t delivered = 0;
    while (delivered < size) {
        const off_t bufferEnd = fBufferOffset + off_t(fBufferLength);
        if (fPosition >= fBufferOffset && fPosition < bufferEnd) {
            const size_t offset = size_t(fPosition - fBufferOffset);
            const size_t count = std::min(fBufferLength - offset, size - delivered);
            std::memcpy(bytes + delivered, fBuffer.get() + offset, count);
            delivered += count;
            fPosition += off_t(count);
            continue;
        }
        // A request of a buffer or more goes straight into the caller's
        // buffer; a smaller one refills ours from the position.
        const size_t wanted = size - delivered;
        if (wanted >= kFileBufferBytes) {
            // One call is enough, as it already repeats until the request is filled, the file ends
            // or an error comes.
            ssize_t count = ReadFromFile(fPosition, bytes + delivered, wanted);
            if (count < 0)
                return delivered > 0 ? ssize_t(delivered) : count;
            delivered += size_t(count);
            fPosition += off_t(count);
            break;
        }
        ssize_t count = ReadFromFile(fPosition, fBuffer.get(), kFileBufferBytes);
        if (count <= 0) {
            // The failed refill may have touched the buffer, so its old range must not be served
            // again.
            fBufferLength = 0;
            if (count < 0 && delivered == 0)
                return count;
            // An error after some bytes were delivered gives a short count.
            break;
        }
        fBufferOffset = fPosition;
        fBufferLength = size_t(count);
    }
    return ssize_t(delivered);
}

ssize_t FileIO::Write(const void* buffer, size_t size)
{
    // The count is returned as ssize_t, so a larger size could not be reported.
    if (size > size_t(std::numeric_limits<ssize_t>::max()))
        return B_BAD_VALUE;
    if (fWriteFailed)
        return B_IO_ERROR;
    if (size == 0)
        return 0;
    // Pending bytes are kept only while each write continues the last one
    // and they fit.
    if (fBufferDirty
        && (fPosition != fBufferOffset + off_t(fBufferLength)
            || size > kFileBufferBytes - fBufferLength)
        && Flush() != B_OK)
        return B_IO_ERROR;
    const auto* bytes = static_cast<const uint8*>(buffer);
    if (!fBufferDirty) {
        // Read-ahead bytes could be overwritten; they are dropped.
        fBufferOffset = fPosition;
        fBufferLength = 0;
        // Reached only with nothing pending, so writing directly cannot overtake earlier bytes.
        if (size >= kFileBufferBytes) {
            ssize_t accepted = WriteToFile(fPosition, bytes, size);
            if (accepted > 0)
                fPosition += accepted;
            return accepted;
        }
    }
    // The bytes fit here: a dirty buffer that lacked room was flushed above, and an empty one
    // takes only sizes below its capacity.
    std::memcpy(fBuffer.get() + fBufferLength, bytes, size);
    fBufferLength += size;
    fBufferDirty = true;
    fPosition += off_t(size);
    return ssize_t(size);
}

ssize_t FileIO::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (position < 0 || size > size_t(std::numeric_limits<ssize_t>::max()))
        return B_BAD_VALUE;
    if (fWriteFailed)
        return B_IO_ERROR;
    // Pending bytes go out first, so that where the ranges overlap this later write wins.
    if (fBufferDirty && Flush() != B_OK)
        return B_IO_ERROR;
    // Read-ahead bytes may cover the range being written and would be stale. fPosition does not
    // move.
    fBufferLength = 0;
    return WriteToFile(position, static_cast<const uint8*>(buffer), size);
}

off_t FileIO::Seek(off_t position, uint32 seekMode)
{
    // Flushing first lets fstat count the pending bytes in the file's size. Clean read-ahead is
    // kept, since Read checks whether the new position falls inside it.
    if (fBufferDirty && Flush() != B_OK)
        return B_IO_ERROR;
    off_t end = 0;
    if (seekMode == SEEK_END) {
        struct stat status;
        if (fstat(fFileDescriptor, &status) != 0) {
            fLastError = errno;
            return B_IO_ERROR;
        }
        end = status.st_size;
    }
    off_t target = ResolveSeek(fPosition, end, position, seekMode);
    // A failed seek leaves the position where it was.
    if (target >= 0)
        fPosition = target;
    return target;
}

off_t FileIO::Position() const
{
    return fPosition;
}

// MemoryIO

ssize_t MemoryIO::Read(void* buffer, size_t size)
{
    // A seek may have gone past the end; returning here also keeps the subtraction below from
    // wrapping. With 10 bytes and position 7, a request for 5 delivers 3.
    if (fPosition >= off_t(fBytes.size()))
        return 0;
    size_t available = fBytes.size() - size_t(fPosition);
    size_t count = size < available ? size : available;
    std::memcpy(buffer, fBytes.data() + fPosition, count);
    fPosition += off_t(count);
    return ssize_t(count);
}

ssize_t MemoryIO::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (position < 0 || size > size_t(std::numeric_limits<ssize_t>::max()))
        return B_BAD_VALUE;
    if (size == 0)
        return 0;
    // Both terms fit in 63 bits, so the unsigned sum cannot overflow.
    uint64 end = uint64(position) + size;
    // Checked beforehand because resize reports a size over the maximum with length_error, which
    // the handler below does not catch.
    if (end > fBytes.max_size())
        return B_NO_MEMORY;
    if (end > fBytes.size()) {
        try {
            // Only ever grows: 2 bytes written at position 6 of a 4-byte store make it 8 long,
            // while a write inside it leaves the size alone.
            fBytes.resize(size_t(end));
        } catch (const std::bad_alloc&) {
            return B_NO_MEMORY;
        }
    }
    std::memcpy(fBytes.data() + position, buffer, size);
    return ssize_t(size);
}

ssize_t MemoryIO::Write(const void* buffer, size_t size)
{
    // Shares WriteAt's checks and growth, then advances only by what was accepted; an error leaves
    // the position unchanged.
    ssize_t accepted = WriteAt(fPosition, buffer, size);
    if (accepted > 0)
        fPosition += accepted;
    return accepted;
}

off_t MemoryIO::Seek(off_t position, uint32 seekMode)
{
    off_t target = ResolveSeek(fPosition, off_t(fBytes.size()), position, seekMode);
    if (target >= 0)
        fPosition = target;
    return target;
}

off_t MemoryIO::Position() const
{
    return fPosition;
}
