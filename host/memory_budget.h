// Memory that conversions hold whole, shared out among the conversions of
// one process: an interlaced PNG must be held whole before its first row,
// and a batch of them at once could together take more memory than there
// is. A reservation larger than what is free waits until the others are
// released; one that is alone always proceeds, since the pixel limit
// bounds it.
#pragma once

#include "SupportDefs.h"

// The bytes that all reservations together may hold: a quarter of the
// physical memory.
uint64 MemoryBudgetBytes();

// Exported from the executable, so that the PNG module shares its budget.
class __attribute__((visibility("default"))) MemoryReservation {
public:
    MemoryReservation() = default;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;
    ~MemoryReservation() { Release(); }

    // Waits until `bytes` fit the budget beside every other reservation.
    // False, reserving nothing, when an interruption ends the wait.
    [[nodiscard]] bool Reserve(uint64 bytes);
    void Release();

private:
    uint64 fBytes = 0;
};
