// What the fuzz targets share: how an input picks its options, a bounded
// destination, and a check that aborts with a message.
#pragma once

#include "support/forwarding_stream.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>

// Every target takes the last byte of its input as option flags and
// converts the bytes before it.
struct FuzzInput {
    std::span<const uint8> data;
    uint8 flags = 0;
};

FuzzInput SplitFuzzInput(const uint8* bytes, size_t size);

// The most bytes one read of the source delivers, picked by the low three
// bits of the flags: no cap, or caps of 1, 2, 3, 7, 64, 509 and 4096 bytes.
size_t ReadCapFromFlags(uint8 flags);

// A memory destination that refuses every write reaching beyond `budget`
// bytes, so that an input announcing a huge image costs bounded time and
// memory. It remembers whether it ever had to refuse.
class BoundedMemoryStream final : public ForwardingStream {
public:
    explicit BoundedMemoryStream(size_t budget) : fBudget(budget) {}

    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;

    bool Overflowed() const { return fOverflowed; }

private:
    bool Fits(off_t position, size_t size);

    size_t fBudget;
    bool fOverflowed = false;
};

[[noreturn]] inline void FuzzFailure(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

// Unlike assert, stays in release builds, where the corpus is replayed.
#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : FuzzFailure(__FILE__, __LINE__, #condition))
