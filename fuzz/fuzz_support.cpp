/*
 * Splits fuzz inputs into data and flags, and runs a translation whose reads are capped and whose
 * output is bounded.
 */
#include "fuzz_support.h"

#include "support/faulty_stream.h"

#include <limits>

FuzzInput SplitFuzzInput(const uint8* bytes, size_t size)
{
    // Without this, size - 1 would wrap and the flag byte would be read from before the input.
    if (size == 0)
        return {};
    return { std::span<const uint8>(bytes, size - 1), bytes[size - 1] };
}

size_t ReadCapFromFlags(uint8 flags)
{
    // 509 is odd and prime, so that reads end at every alignment; 4096 is
    // larger than the decoder's smallest input buffer.
    constexpr size_t kReadCaps[8] = { std::numeric_limits<size_t>::max(), 1, 2, 3, 7, 64, 509,
        4096 };
    return kReadCaps[flags & 7];
}

bool BoundedMemoryStream::Fits(off_t position, size_t size)
{
    // Testing size against the budget first keeps fBudget - size from wrapping. With a budget of
    // 100, 30 bytes at position 70 fit and at 71 are refused.
    if (position < 0 || size > fBudget || uint64(position) > fBudget - size) {
        fOverflowed = true;
        return false;
    }
    return true;
}

ssize_t BoundedMemoryStream::Write(const void* buffer, size_t size)
{
    if (!Fits(Position(), size))
        return B_IO_ERROR;
    return ForwardingStream::Write(buffer, size);
}

ssize_t BoundedMemoryStream::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (!Fits(position, size))
        return B_IO_ERROR;
    return ForwardingStream::WriteAt(position, buffer, size);
}

Conversion WriteFromBitmap(TranslateFunction translate, uint32 type,
    std::span<const uint8> bitmap, size_t readCap, BMessage* options,
    BoundedMemoryStream& destination)
{
    FaultyStream source({ .maxBytesPerRead = readCap }, bitmap);
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    const status_t result = translate(&source, &info, options, type, &destination);
    FUZZ_CHECK(result == B_OK || result == B_NO_TRANSLATOR);
    // The result holds a span of the written bytes, so the destination must outlive it.
    return { result, destination.Buffer(), destination.Overflowed() };
}
