// Byte-order conversion of typed values, as the platform's Support Kit
// offers it. Only the 4-byte types that the Be bitmap header holds are
// known here.
#pragma once

#include "SupportDefs.h"

constexpr type_code B_UINT32_TYPE = FourCharCode("ULNG");
constexpr type_code B_RECT_TYPE = FourCharCode("RECT"); // four 4-byte floats

enum swap_action : uint32 {
    B_SWAP_HOST_TO_LENDIAN,
    B_SWAP_HOST_TO_BENDIAN,
    B_SWAP_LENDIAN_TO_HOST,
    B_SWAP_BENDIAN_TO_HOST,
    B_SWAP_ALWAYS,
};

// Converts `length` bytes at `data` in place. `length` must be a multiple of
// the type's unit (4 bytes for both known types). Converting between host
// order and an order the host already has changes nothing; every other
// action reverses the bytes of each unit, so each action is its own inverse.
// Returns B_OK, or B_BAD_VALUE for an unknown type or a ragged length.
status_t swap_data(type_code type, void* data, size_t length, swap_action action);
