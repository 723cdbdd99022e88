/*
 * Keeps descriptor output complete and its failures explainable. The write loop leaves its cause
 * in errno, and a caller passes that number on to be turned into a message. The start-up step
 * fills closed descriptors 0 to 2, so a later write to one ends in EBADF, which has its own advice
 * for standard output.
 */
#include "descriptor_writes.h"

#include "host/process/interruption.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

bool WriteAllInOrder(int fileDescriptor, const uint8* bytes, size_t size)
{
    size_t written = 0;
    while (written < size) {
        // Checked before every attempt, so a signal that cuts a write or poll short ends the loop
        // only if an interruption was requested.
        if (InterruptRequested()) {
            errno = EINTR;
            return false;
        }
        const ssize_t count = write(fileDescriptor, bytes + written, size - written);
        // A pipe may take only part: if 4096 of 10000 bytes go, the next write starts at offset
        // 4096 with 5904 left.
        if (count > 0) {
            written += size_t(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd wait = { fileDescriptor, POLLOUT, 0 };
            // The result is not needed: ready, timed out or interrupted, the loop tries again, at
            // most about 100 ms later.
            poll(&wait, 1, 100);
            continue;
        }
        // A write that returns 0 sets no errno, so the caller would otherwise report a stale one.
        if (count == 0)
            errno = EIO;
        return false;
    }
    return true;
}

std::string WriteFailureReason(int number, WriteTarget target)
{
    std::string reason = std::strerror(number);
    const bool scratch = target == WriteTarget::kScratchFolder;
    switch (number) {
    case ENOSPC:
    case EDQUOT:
        reason += scratch ? "; free some space there or set TMPDIR to another folder"
                          : "; free some space or write elsewhere";
        break;
    case EFBIG:
        // A file size limit (ulimit -f), or the largest file of the file
        // system.
        reason += scratch ? "; raise the file size limit (ulimit -f) or set TMPDIR to another "
                            "folder"
                          : "; raise the file size limit (ulimit -f) or write elsewhere";
        break;
    case EPIPE:
        reason += "; the program reading the output ended before it was complete";
        break;
    case EBADF:
        if (target == WriteTarget::kStandardOutput)
            reason += "; standard output is closed: redirect it to a file or a pipe";
        break;
    default:
        break;
    }
    return reason;
}

void HoldClosedStandardDescriptors()
{
    // /dev/null opened for the other direction: a write to an input-only
    // descriptor, or a read from an output-only one, fails with EBADF, as
    // on the closed descriptor.
    constexpr int kRefusingModes[] = { O_WRONLY, O_RDONLY, O_RDONLY };
    // Goes upwards because open returns the lowest free number: with lower ones filled, it
    // normally lands on `number` itself, and dup2 is needed only if an earlier open failed.
    for (int number = STDIN_FILENO; number <= STDERR_FILENO; ++number) {
        if (fcntl(number, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int held = open("/dev/null", kRefusingModes[number] | O_NOCTTY);
        if (held >= 0 && held != number) {
            dup2(held, number);
            close(held);
        }
    }
}
