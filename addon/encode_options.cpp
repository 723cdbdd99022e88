/*
 * Collects the encoder's settings from the extension message into one EncodeOptions. Absent fields
 * keep their defaults, and a field that cannot be read sets the malformed flag, which nothing here
 * clears again, so one bad field is enough and reading simply goes on. The palette is copied into
 * the result, but the line palette is only a view of the message's own bytes.
 */
#include "encode_options.h"

#include "formats/options.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// An int32 field: left unset when absent, marks the options malformed when
// it holds another type.
void ReadInt32(const BMessage& message, const char* name, std::optional<int32>& value,
    EncodeOptions& options)
{
    int32 found = 0;
    const status_t status = message.FindInt32(name, &found);
    // The value is assigned only on success, so an unset optional tells an absent field from one
    // that holds 0.
    if (status == B_OK)
        value = found;
    else if (status != B_NAME_NOT_FOUND)
        options.malformed = true;
}

} // namespace

EncodeOptions ReadEncodeOptions(const BMessage* message)
{
    EncodeOptions options;
    if (message == nullptr)
        return options;
    ReadInt32(*message, options::kPlanes, options.planes, options);
    ReadInt32(*message, options::kDisplayMode, options.displayMode, options);
    ReadInt32(*message, options::kTransparentColor, options.transparentColor, options);
    ReadInt32(*message, options::kXAspect, options.xAspect, options);
    ReadInt32(*message, options::kYAspect, options.yAspect, options);
    ReadInt32(*message, options::kThreads, options.threads, options);
    if (!ReadIlbmExtras(*message, options::extras::kFields, options.extras))
        options.malformed = true;

    const void* data = nullptr;
    ssize_t bytes = 0;
    const status_t status = message->FindData(options::kPalette, B_RAW_TYPE, &data, &bytes);
    if (status == B_OK) {
        // The size as given, for the writer to judge; a size beyond every
        // palette's stays beyond it.
        options.paletteBytes = uint32(std::min<ssize_t>(bytes, ssize_t(UINT32_MAX)));
        // Copies no more than the array holds, while paletteBytes keeps the larger size, so an
        // oversized palette stays recognisable.
        const size_t kept = std::min(size_t(bytes), sizeof(options.palette));
        if (kept > 0)
            std::memcpy(options.palette.data(), data, kept);
    } else if (status != B_NAME_NOT_FOUND) {
        options.malformed = true;
    }
    for (const auto& [name, id] : { std::pair { options::kSham, kShamId },
             std::pair { options::kPchg, kPchgId } }) {
        const status_t found = message->FindData(name, B_RAW_TYPE, &data, &bytes);
        if (found == B_NAME_NOT_FOUND)
            continue;
        // Only one line palette may be given. With both fields present, the first pass stores
        // kShamId, and the second finds linePaletteId already set and marks the options malformed.
        if (found != B_OK || options.linePaletteId != 0) {
            options.malformed = true;
            continue;
        }
        options.linePaletteId = id;
        // FindData hands out a pointer into the message, so the message must stay alive and
        // unchanged for as long as these options are used.
        options.linePalette = std::span(static_cast<const uint8*>(data), size_t(bytes));
    }
    return options;
}
