// A memory stream for tests that remembers what a converter asked of it:
// the byte count of each read, so that a test can see how reads are sized,
// and each write with the position it went to, so that a test can replay
// the writes against a destination that fails part way.
#pragma once

#include "forwarding_stream.h"

#include <span>
#include <vector>

struct WriteOperation {
    off_t position;
    std::vector<uint8> bytes;
};

class RecordingStream final : public ForwardingStream {
public:
    using ForwardingStream::ForwardingStream;

    ssize_t Read(void* buffer, size_t size) override
    {
        fRequests.push_back(size);
        return ForwardingStream::Read(buffer, size);
    }
    ssize_t Write(const void* buffer, size_t size) override
    {
        Log(Position(), buffer, size);
        return ForwardingStream::Write(buffer, size);
    }
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
    {
        Log(position, buffer, size);
        return ForwardingStream::WriteAt(position, buffer, size);
    }

    // The byte count that each Read asked for, in order.
    const std::vector<size_t>& Requests() const { return fRequests; }
    // Every Write and WriteAt, in order.
    const std::vector<WriteOperation>& Operations() const { return fOperations; }

private:
    void Log(off_t position, const void* buffer, size_t size)
    {
        const auto* bytes = static_cast<const uint8*>(buffer);
        fOperations.push_back({ position, std::vector<uint8>(bytes, bytes + size) });
    }

    std::vector<size_t> fRequests;
    std::vector<WriteOperation> fOperations;
};
