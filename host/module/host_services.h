// What the module asks of the process that loaded it, as that process's
// host gave it when the module was first reached.
#pragma once

#include "host/conversion/png_module.h"

// Keeps the services for the module's lifetime; called once, before any
// conversion.
void UseHostServices(const HostServices& services);

// True once the host was asked to end; false while no host gave services.
bool HostInterruptRequested();
