// A memory stream for tests that remembers how many bytes each read asked
// for, so that a test can see how a converter sizes its reads.
#pragma once

#include "DataIO.h"

#include <span>
#include <vector>

class RecordingStream final : public BPositionIO {
public:
    explicit RecordingStream(std::span<const uint8> bytes = {}) : fInner(bytes) {}

    ssize_t Read(void* buffer, size_t size) override
    {
        fRequests.push_back(size);
        return fInner.Read(buffer, size);
    }
    ssize_t Write(const void* buffer, size_t size) override { return fInner.Write(buffer, size); }
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
    {
        return fInner.WriteAt(position, buffer, size);
    }
    off_t Seek(off_t position, uint32 seekMode) override { return fInner.Seek(position, seekMode); }
    off_t Position() const override { return fInner.Position(); }

    // The byte count that each Read asked for, in order.
    const std::vector<size_t>& Requests() const { return fRequests; }

private:
    MemoryIO fInner;
    std::vector<size_t> fRequests;
};
