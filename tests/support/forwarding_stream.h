// The base of the test streams that hold their bytes in memory and change
// only some operations: every operation goes to the MemoryIO inside, and a
// subclass overrides what it changes and calls down for the rest.
#pragma once

#include "DataIO.h"

#include <span>

class ForwardingStream : public BPositionIO {
public:
    explicit ForwardingStream(std::span<const uint8> initialBytes = {}) : fInner(initialBytes) {}

    ssize_t Read(void* buffer, size_t size) override { return fInner.Read(buffer, size); }
    ssize_t Write(const void* buffer, size_t size) override { return fInner.Write(buffer, size); }
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
    {
        return fInner.WriteAt(position, buffer, size);
    }
    off_t Seek(off_t position, uint32 seekMode) override { return fInner.Seek(position, seekMode); }
    off_t Position() const override { return fInner.Position(); }

    // Every byte the stream holds.
    std::span<const uint8> Buffer() const { return fInner.Buffer(); }

private:
    MemoryIO fInner;
};
