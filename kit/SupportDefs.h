// Basic types and status codes of the platform kits, as the add-on and the
// host see them. This is a stand-in written for machines without the
// platform; it holds only what Tarnwick touches.
//
// No exception leaves the library: each binary that uses it carries its own
// C++ runtime and unwinder, and an exception cannot be unwound from one
// binary's frames into another's. What can fail for want of memory returns
// B_NO_MEMORY, and the constructors that allocate are defined in the
// headers, so that they run, and throw, in the caller's own code. The few
// calls that have no way to report a failure (starting a looper's thread,
// adding a handler or a view, setting a control's label) are noexcept:
// what they cannot do ends the process there, as it would have uncaught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;

using status_t = int32;
using type_code = uint32;

// Four-character code, first character in the most significant byte.
constexpr uint32 FourCharCode(const char (&code)[5])
{
    return (uint32(uint8(code[0])) << 24) | (uint32(uint8(code[1])) << 16)
        | (uint32(uint8(code[2])) << 8) | uint32(uint8(code[3]));
}

constexpr status_t B_OK = 0;
constexpr status_t B_ERROR = -1;
constexpr status_t B_GENERAL_ERROR_BASE = INT32_MIN;
constexpr status_t B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0;
constexpr status_t B_IO_ERROR = B_GENERAL_ERROR_BASE + 1;
constexpr status_t B_BAD_VALUE = B_GENERAL_ERROR_BASE + 5;
constexpr status_t B_BAD_TYPE = B_GENERAL_ERROR_BASE + 6;
constexpr status_t B_BAD_INDEX = B_GENERAL_ERROR_BASE + 7;
constexpr status_t B_NAME_NOT_FOUND = B_GENERAL_ERROR_BASE + 8;
constexpr status_t B_NO_TRANSLATOR = B_GENERAL_ERROR_BASE + 0x4800; // 0x80004800

static_assert(uint32(B_NO_TRANSLATOR) == 0x80004800u);
