/*
 * Defines the flag that settings view and conversions share atomically.
 */
#include "setting.h"

std::atomic<uint8> pbm_compression_setting { 1 };
