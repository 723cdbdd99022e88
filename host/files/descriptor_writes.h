// Writing to a file descriptor that may be a pipe or a device.
#pragma once

#include "SupportDefs.h"

#include <cstddef>

// Writes all of `bytes` to a descriptor in order, waiting while a
// non-blocking one is full and stopping at an interruption. Sets errno and
// returns false on failure.
bool WriteAllInOrder(int fileDescriptor, const uint8* bytes, size_t size);
