/*
 * Charges held bytes to one shared budget and returns them once.
 */
#include "held_memory.h"

namespace {

HeldMemoryBudget gBudget;

} // namespace

void SetHeldMemoryBudget(const HeldMemoryBudget& budget)
{
    gBudget = budget;
}

bool HeldMemory::Reserve(uint64 bytes)
{
    Release();
    if (gBudget.reserve != nullptr && !gBudget.reserve(bytes))
        return false;
    // Recorded only after success, so a refused reservation is never released.
    fBytes = bytes;
    return true;
}

void HeldMemory::Release()
{
    if (fBytes != 0 && gBudget.release != nullptr)
        gBudget.release(fBytes);
    fBytes = 0;
}
