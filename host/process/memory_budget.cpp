/*
 * Counts the bytes reserved across the process in gReservedBytes, under gLock, and makes a
 * reservation that does not fit sleep until a release makes room or an interruption ends the wait.
 */
#include "memory_budget.h"

#include "interruption.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex gLock;
std::condition_variable gReleased;
uint64 gReservedBytes = 0;

} // namespace

uint64 MemoryBudgetBytes()
{
    static const uint64 budget = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageBytes = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageBytes <= 0)
            return uint64(1) << 30;
        return uint64(pages) * uint64(pageBytes) / 4;
    }();
    return budget;
}

bool ReserveMemory(uint64 bytes)
{
    std::unique_lock lock(gLock);
    const uint64 budget = MemoryBudgetBytes();
    // The min keeps the subtraction from wrapping when a lone reservation exceeds the budget. With
    // a budget of 100 and 70 reserved, 30 fits and 31 waits.
    while (gReservedBytes != 0 && bytes > budget - std::min(budget, gReservedBytes)) {
        // Woken by each release; an interruption is seen within the step.
        gReleased.wait_for(lock, std::chrono::milliseconds(100));
        if (InterruptRequested())
            return false;
    }
    gReservedBytes += bytes;
    return true;
}

void ReleaseMemory(uint64 bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard lock(gLock);
        gReservedBytes -= bytes;
    }
    // Waiters may want different amounts, so all of them look again.
    gReleased.notify_all();
}
