#include "descriptor_writes.h"

#include "host/process/interruption.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

bool WriteAllInOrder(int fileDescriptor, const uint8* bytes, size_t size)
{
    size_t written = 0;
    while (written < size) {
        if (InterruptRequested()) {
            errno = EINTR;
            return false;
        }
        const ssize_t count = write(fileDescriptor, bytes + written, size - written);
        if (count > 0) {
            written += size_t(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd wait = { fileDescriptor, POLLOUT, 0 };
            poll(&wait, 1, 100);
            continue;
        }
        if (count == 0)
            errno = EIO;
        return false;
    }
    return true;
}
