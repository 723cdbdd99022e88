// A memory stream for tests that misbehaves on purpose: reads that deliver
// at most a few bytes at a time, a source that ends or fails at a chosen
// offset, and a destination that refuses writes after a chosen number of
// bytes, with a short count or an error.
#pragma once

#include "forwarding_stream.h"

#include <cstddef>
#include <limits>
#include <span>

enum class ReadFault { kEnd, kError };
enum class WriteFault { kShortCount, kError };

struct FaultPlan {
    size_t maxBytesPerRead = std::numeric_limits<size_t>::max();
    size_t readLimit = std::numeric_limits<size_t>::max(); // the offset at which reads fault
    ReadFault readFault = ReadFault::kEnd;
    size_t writeLimit = std::numeric_limits<size_t>::max(); // bytes accepted before the fault
    WriteFault writeFault = WriteFault::kError;
};

class FaultyStream final : public ForwardingStream {
public:
    explicit FaultyStream(FaultPlan plan, std::span<const uint8> initialBytes = {})
        : ForwardingStream(initialBytes), fPlan(plan)
    {
    }

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;

    size_t ReadCalls() const { return fReadCalls; }
    size_t WriteCalls() const { return fWriteCalls; }

private:
    // Counts a Write or WriteAt of `size` bytes and returns how many of them
    // the write limit lets through, or B_IO_ERROR when the plan refuses it.
    ssize_t AdmitWrite(size_t size);
    // Adds what the inner stream stored to the bytes accepted; returns it.
    ssize_t CountAccepted(ssize_t count);

    FaultPlan fPlan;
    size_t fBytesAccepted = 0;
    size_t fReadCalls = 0;
    size_t fWriteCalls = 0;
};
