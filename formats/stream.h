// The stream interface as the converters use it: every byte they read or
// write passes through a BPositionIO handed in by the caller.
#pragma once

#include "DataIO.h"

#include <cstddef>

// Reads exactly `size` bytes, taking as many reads as the stream needs: a
// short count is not an error while the stream still delivers. Returns false
// at the end of the stream or on an error before `size` bytes arrived.
[[nodiscard]] inline bool ReadExactly(BPositionIO* stream, void* buffer, size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t delivered = 0;
    while (delivered < size) {
        ssize_t count = stream->Read(bytes + delivered, size - delivered);
        if (count <= 0)
            return false;
        delivered += size_t(count);
    }
    return true;
}

// One write that must take all `size` bytes; a short count fails.
[[nodiscard]] inline bool WriteExactly(BPositionIO* stream, const void* buffer, size_t size)
{
    return stream->Write(buffer, size) == ssize_t(size);
}
