/*
 * Defines the process-wide compression byte, which starts at 1, packed.
 */
#include "setting.h"

std::atomic<uint8> compression_setting { 1 };
