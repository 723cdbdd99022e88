// A window onto another stream: `length` bytes from `offset`, seen as a
// stream of their own that starts at 0 and ends after them, so that one
// image of a file that holds several (an IFF CAT or LIST) reaches the
// add-on as a stream of its own FORM. It only reads; the stream below it
// is borrowed, and is positioned anew before each read.
#pragma once

#include "DataIO.h"

class SubStream final : public BPositionIO {
public:
    SubStream(BPositionIO* base, off_t offset, off_t length)
        : fBase(base), fOffset(offset), fLength(length)
    {
    }

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void*, size_t) override { return B_ERROR; }
    ssize_t WriteAt(off_t, const void*, size_t) override { return B_ERROR; }
    // Within the window or beyond its end, as on a file; never before 0.
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }

private:
    BPositionIO* fBase;
    off_t fOffset;
    off_t fLength;
    off_t fPosition = 0;
};
