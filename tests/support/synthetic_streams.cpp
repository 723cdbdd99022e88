/*
 * Stands in for huge files without storing them: one stream computes its bytes from a prefix and a
 * repeated period, the other tracks only position and length. Both seek through SeekWithin, which
 * moves the position only when ResolveSeek gives a target that is not negative.
 */
#include "synthetic_streams.h"

#include <algorithm>
#include <cstring>

namespace {

// Both streams seek as a file of `length` bytes does.
off_t SeekWithin(off_t& position, uint64 length, off_t offset, uint32 seekMode)
{
    const off_t target = ResolveSeek(position, off_t(length), offset, seekMode);
    if (target >= 0)
        position = target;
    return target;
}

} // namespace

RepeatingStream::RepeatingStream(std::span<const uint8> prefix, std::span<const uint8> period,
    uint64 repeats)
    : fPrefix(prefix.begin(), prefix.end())
    , fPeriod(period.begin(), period.end())
    , fLength(prefix.size() + uint64(period.size()) * repeats)
{
}

ssize_t RepeatingStream::Read(void* buffer, size_t size)
{
    ++fReadCalls;
    auto* bytes = static_cast<uint8*>(buffer);
    size_t delivered = 0;
    // Each pass copies one unbroken piece. With a prefix of 10 and a period of 4, reading 8 bytes
    // at position 8 takes 2, 4 and 2. An empty period never reaches the modulo, as the length then
    // ends with the prefix.
    while (delivered < size && uint64(fPosition) < fLength) {
        const uint64 position = uint64(fPosition);
        const uint8* from;
        uint64 available;
        if (position < fPrefix.size()) {
            from = fPrefix.data() + position;
            available = fPrefix.size() - position;
        } else {
            const uint64 inPeriod = (position - fPrefix.size()) % fPeriod.size();
            from = fPeriod.data() + inPeriod;
            available = std::min<uint64>(fPeriod.size() - inPeriod, fLength - position);
        }
        const size_t count = size_t(std::min<uint64>(available, size - delivered));
        std::memcpy(bytes + delivered, from, count);
        delivered += count;
        fPosition += off_t(count);
    }
    return ssize_t(delivered);
}

off_t RepeatingStream::Seek(off_t position, uint32 seekMode)
{
    return SeekWithin(fPosition, fLength, position, seekMode);
}

ssize_t SinkStream::Write(const void*, size_t size)
{
    ++fWriteCalls;
    fPosition += off_t(size);
    // Writing after a seek back must not shorten the stream: at length 100, 20 bytes written at 40
    // leave it 100.
    fLength = std::max(fLength, uint64(fPosition));
    return ssize_t(size);
}

ssize_t SinkStream::WriteAt(off_t position, const void*, size_t size)
{
    ++fWriteCalls;
    // The sign is tested before the cast, which would make a negative position huge. At length
    // 100, 4 bytes fit at 96 but not at 97.
    if (position < 0 || uint64(position) + size > fLength)
        return B_BAD_VALUE;
    return ssize_t(size);
}

off_t SinkStream::Seek(off_t position, uint32 seekMode)
{
    return SeekWithin(fPosition, fLength, position, seekMode);
}
