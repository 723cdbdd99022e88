// Memory that an image held whole takes from the budget that a program
// shares among its conversions, so that a batch of large images does not
// together take more than there is. The program gives the budget's two
// calls once, before any conversion; without them nothing is refused.
#pragma once

#include "SupportDefs.h"

struct HeldMemoryBudget {
    // Waits until `bytes` fit beside every other reservation and takes
    // them; false, taking nothing, when the program is being interrupted.
    bool (*reserve)(uint64 bytes) = nullptr;
    void (*release)(uint64 bytes) = nullptr;
};

void SetHeldMemoryBudget(const HeldMemoryBudget& budget);

// Bytes taken from the budget for as long as the object lives.
class HeldMemory {
public:
    HeldMemory() = default;
    HeldMemory(const HeldMemory&) = delete;
    HeldMemory& operator=(const HeldMemory&) = delete;
    ~HeldMemory() { Release(); }

    // Releases what was held before, then takes `bytes`.
    [[nodiscard]] bool Reserve(uint64 bytes);
    void Release();

private:
    uint64 fBytes = 0;
};
