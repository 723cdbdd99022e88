// The PBM add-on's one setting: 1 packs PBM BODY rows with ByteRun1, 0
// stores them unpacked. Like the ILBM add-on's, it is 1 when the add-on is
// loaded, is changed only by the settings view, is saved nowhere, and is
// loaded once by each conversion before it writes anything.
#pragma once

#include "SupportDefs.h"

#include <atomic>

extern std::atomic<uint8> pbm_compression_setting;
