/*
 * Applies the fault plan before passing each call down; both write methods share one byte budget.
 */
#include "faulty_stream.h"

#include <algorithm>

ssize_t FaultyStream::Read(void* buffer, size_t size)
{
    ++fReadCalls;
    // The limit is a stream offset, so that bytes passed over by a seek
    // count as they would in a truncated file.
    const size_t position = size_t(Position());
    if (position >= fPlan.readLimit && size > 0)
        return fPlan.readFault == ReadFault::kEnd ? 0 : B_IO_ERROR;
    // The subtraction can wrap only when `size` is 0 and the position is past the limit, and then
    // the minimum is 0 anyway.
    size_t allowed = std::min({ size, fPlan.maxBytesPerRead, fPlan.readLimit - position });
    return ForwardingStream::Read(buffer, allowed);
}

ssize_t FaultyStream::AdmitWrite(size_t size)
{
    ++fWriteCalls;
    const size_t room = fPlan.writeLimit > fBytesAccepted ? fPlan.writeLimit - fBytesAccepted : 0;
    const size_t allowed = std::min(size, room);
    // A write of 0 bytes passes even with no room left, because nothing is cut from it.
    if (allowed < size && (fPlan.writeFault == WriteFault::kError || allowed == 0))
        return B_IO_ERROR;
    return ssize_t(allowed);
}

ssize_t FaultyStream::CountAccepted(ssize_t count)
{
    // Counts what was stored, not what was admitted, so a failed inner write uses up none of the
    // budget.
    if (count > 0)
        fBytesAccepted += size_t(count);
    return count;
}

ssize_t FaultyStream::Write(const void* buffer, size_t size)
{
    const ssize_t allowed = AdmitWrite(size);
    if (allowed < 0)
        return allowed;
    return CountAccepted(ForwardingStream::Write(buffer, size_t(allowed)));
}

ssize_t FaultyStream::WriteAt(off_t position, const void* buffer, size_t size)
{
    const ssize_t allowed = AdmitWrite(size);
    if (allowed < 0)
        return allowed;
    return CountAccepted(ForwardingStream::WriteAt(position, buffer, size_t(allowed)));
}
