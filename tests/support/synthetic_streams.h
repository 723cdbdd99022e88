// Streams for images too large to hold in memory: a source that makes its
// bytes as they are read, and a destination that only counts what it gets.
#pragma once

#include "DataIO.h"

#include <cstddef>
#include <span>
#include <vector>

// Reads as `prefix` followed by `period` repeated `repeats` times, so that a
// header and one row make an image of any height. Seeks work as on a file;
// writes are refused.
class RepeatingStream final : public BPositionIO {
public:
    RepeatingStream(std::span<const uint8> prefix, std::span<const uint8> period, uint64 repeats);

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void*, size_t) override { return B_IO_ERROR; }
    ssize_t WriteAt(off_t, const void*, size_t) override { return B_IO_ERROR; }
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }

    uint64 Length() const { return fLength; }
    size_t ReadCalls() const { return fReadCalls; }

private:
    std::vector<uint8> fPrefix;
    std::vector<uint8> fPeriod;
    uint64 fLength;
    off_t fPosition = 0;
    size_t fReadCalls = 0;
};

// Accepts every write and keeps none of it: only the length written and the
// position move. WriteAt is accepted inside what was written so far.
class SinkStream final : public BPositionIO {
public:
    ssize_t Read(void*, size_t) override { return 0; }
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }

    uint64 Length() const { return fLength; }
    size_t WriteCalls() const { return fWriteCalls; }

private:
    uint64 fLength = 0;
    off_t fPosition = 0;
    size_t fWriteCalls = 0;
};
