/*
 * Reads clamp to the window's end and advance fPosition, which Seek resolves against the window's
 * length alone, without touching the base stream.
 */
#include "sub_stream.h"

#include <algorithm>

ssize_t SubStream::Read(void* buffer, size_t size)
{
    if (fPosition >= fLength || size == 0)
        return 0;
    // With fLength 100 and fPosition 90, a request for 20 bytes becomes 10.
    const size_t count = size_t(std::min<off_t>(off_t(size), fLength - fPosition));
    const off_t at = fOffset + fPosition;
    if (const off_t placed = fBase->Seek(at, SEEK_SET); placed != at)
        return placed < 0 ? ssize_t(placed) : ssize_t(B_ERROR);
    const ssize_t read = fBase->Read(buffer, count);
    if (read > 0)
        fPosition += read;
    return read;
}

off_t SubStream::Seek(off_t position, uint32 seekMode)
{
    const off_t resolved = ResolveSeek(fPosition, fLength, position, seekMode);
    if (resolved >= 0)
        fPosition = resolved;
    return resolved;
}
