// The add-on's one setting: 1 packs ILBM BODY rows with ByteRun1, 0 stores
// them unpacked. It is 1 when the add-on is loaded, is changed only by the
// settings view, and is saved nowhere. The view's thread stores it while
// conversions on other threads load it, each once before writing anything;
// a lock-free byte with relaxed order is all that needs.
#pragma once

#include "SupportDefs.h"

#include <atomic>

extern std::atomic<uint8> compression_setting;

static_assert(std::atomic<uint8>::is_always_lock_free);
