// What the host's write-only streams (pipes and devices, the PNG sink) have
// in common: they take bytes front to back, so reading and writing at a
// position fail, and a seek succeeds only to where they stand, which is all
// that callers that note their position ask of them.
#pragma once

#include "DataIO.h"

class SequentialOutput : public BPositionIO {
public:
    ssize_t Read(void*, size_t) final { return B_ERROR; }
    ssize_t WriteAt(off_t, const void*, size_t) final { return B_ERROR; }
    off_t Seek(off_t position, uint32 seekMode) final
    {
        return SeekInPlace(Position(), position, seekMode);
    }
};
