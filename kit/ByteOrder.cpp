/*
 * Reverses the bytes of 4-byte units in place when the action calls for it on this host. Arguments
 * are checked first, so bad ones fail even where nothing would be swapped.
 */
#include "ByteOrder.h"

#include <bit>
#include <cstring>

namespace {

bool ActionSwapsOnThisHost(swap_action action)
{
    constexpr bool hostIsLittle = std::endian::native == std::endian::little;
    switch (action) {
    case B_SWAP_HOST_TO_LENDIAN:
    case B_SWAP_LENDIAN_TO_HOST:
        return !hostIsLittle;
    case B_SWAP_HOST_TO_BENDIAN:
    case B_SWAP_BENDIAN_TO_HOST:
        return hostIsLittle;
    case B_SWAP_ALWAYS:
        return true;
    }
    return true;
}

} // namespace

status_t swap_data(type_code type, void* data, size_t length, swap_action action)
{
    if (type != B_UINT32_TYPE && type != B_RECT_TYPE)
        return B_BAD_VALUE;
    if (length % 4 != 0 || (length > 0 && data == nullptr))
        return B_BAD_VALUE;
    if (action > B_SWAP_ALWAYS)
        return B_BAD_VALUE;
    if (!ActionSwapsOnThisHost(action))
        return B_OK;
    auto* bytes = static_cast<unsigned char*>(data);
    // Copying each unit out and back allows unaligned data; 0x12345678 becomes 0x78563412. A
    // length of 0 skips the loop, so null data is accepted then.
    for (size_t offset = 0; offset < length; offset += 4) {
        uint32 unit;
        std::memcpy(&unit, bytes + offset, 4);
        unit = __builtin_bswap32(unit);
        std::memcpy(bytes + offset, &unit, 4);
    }
    return B_OK;
}
