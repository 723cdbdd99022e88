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
    size_t allowed = std::min({ size, fPlan.maxBytesPerRead, fPlan.readLimit - position });
    return ForwardingStream::Read(buffer, allowed);
}

size_t FaultyStream::AllowedWriteBytes(size_t size) const
{
    size_t room = fPlan.writeLimit > fBytesAccepted ? fPlan.writeLimit - fBytesAccepted : 0;
    return std::min(size, room);
}

ssize_t FaultyStream::Write(const void* buffer, size_t size)
{
    ++fWriteCalls;
    size_t allowed = AllowedWriteBytes(size);
    if (allowed < size && (fPlan.writeFault == WriteFault::kError || allowed == 0))
        return B_IO_ERROR;
    ssize_t count = ForwardingStream::Write(buffer, allowed);
    if (count > 0)
        fBytesAccepted += size_t(count);
    return count;
}

ssize_t FaultyStream::WriteAt(off_t position, const void* buffer, size_t size)
{
    ++fWriteCalls;
    size_t allowed = AllowedWriteBytes(size);
    if (allowed < size && (fPlan.writeFault == WriteFault::kError || allowed == 0))
        return B_IO_ERROR;
    ssize_t count = ForwardingStream::WriteAt(position, buffer, allowed);
    if (count > 0)
        fBytesAccepted += size_t(count);
    return count;
}
