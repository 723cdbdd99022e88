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

// Waits until `bytes` fit the budget beside every other reservation, and
// takes them; false, taking nothing, when an interruption ends the wait.
// Only images held whole reserve memory, and they are the PNG module's:
// it reaches these two through the services that the host gives it.
[[nodiscard]] bool ReserveMemory(uint64 bytes);
void ReleaseMemory(uint64 bytes);
