/*
 * Hands the host's memory callbacks to the held-memory budget and keeps its interrupt callback for
 * HostInterruptRequested to ask.
 */
#include "host_services.h"

#include "png/held_memory.h"

namespace {

bool (*gInterruptRequested)() = nullptr;

} // namespace

void UseHostServices(const HostServices& services)
{
    gInterruptRequested = services.interruptRequested;
    SetHeldMemoryBudget({ services.reserveMemory, services.releaseMemory });
}

bool HostInterruptRequested()
{
    return gInterruptRequested != nullptr && gInterruptRequested();
}
