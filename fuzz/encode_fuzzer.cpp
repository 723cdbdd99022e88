// Arbitrary bytes through Translate from a Be bitmap to ILBM, once packed and
// once unpacked, read through a source whose reads the input may cap. With
// bit 3 of the flags, the first bytes pick encoder options.

#include "fuzz_support.h"

#include "addon/exports.h"
#include "formats/options.h"
#include "addon/setting.h"
#include "formats/ilbm.h"
#include "support/faulty_stream.h"

#include <algorithm>

namespace {

// The option bytes: the plane count (0: none), the palette's entries less 1
// (its colours follow from the index), the display mode (0: none, 1: Extra-
// Half-Brite, 2: HAM, 3: another word), the transparent colour (255: none),
// xAspect and yAspect, then a line palette's kind (1 SHAM, 2 PCHG, other
// values none) and its size: that many bytes after the option bytes are
// the chunk's data, and the bitmap follows them.
constexpr uint8 kOptionsFlag = 0x08;
constexpr size_t kOptionBytes = 8;
constexpr uint8 kNoTransparentColor = 255;

// What the options ask that the file must then show.
struct Asked {
    uint8 planes = 0;
    bool transparent = false;
    bool linePalette = false;
};

BMessage MakeOptions(std::span<const uint8, kOptionBytes> bytes,
    std::span<const uint8> linePalette, Asked& asked)
{
    BMessage message;
    if (bytes[0] != 0) {
        message.AddInt32(options::kPlanes, bytes[0]);
        asked.planes = bytes[0];
    }
    uint8 palette[3 * 256];
    const size_t entries = size_t(bytes[1]) + 1;
    for (size_t at = 0; at < 3 * entries; ++at)
        palette[at] = uint8(at * 29 + bytes[1]);
    message.AddData(options::kPalette, B_RAW_TYPE, palette, ssize_t(3 * entries));
    constexpr int32 kModes[] = { 0x80, 0x800, 0x8004 };
    if (bytes[2] % 4 != 0)
        message.AddInt32(options::kDisplayMode, kModes[bytes[2] % 4 - 1]);
    if (bytes[3] != kNoTransparentColor) {
        message.AddInt32(options::kTransparentColor, bytes[3]);
        asked.transparent = true;
    }
    message.AddInt32(options::kXAspect, bytes[4]);
    message.AddInt32(options::kYAspect, bytes[5]);
    if (bytes[6] == 1 || bytes[6] == 2) {
        message.AddData(bytes[6] == 1 ? options::kSham : options::kPchg, B_RAW_TYPE,
            linePalette.data(), ssize_t(linePalette.size()));
        asked.linePalette = true;
    }
    return message;
}

Conversion Encode(std::span<const uint8> bitmap, size_t readCap, uint8 setting,
    BMessage* options, BoundedMemoryStream& destination)
{
    compression_setting.store(setting, std::memory_order_relaxed);
    return WriteFromBitmap(Translate, kIlbmId, bitmap, readCap, options, destination);
}

// A written ILBM carries its own sizes and setting, and decodes unless its
// pixels outgrow the destination.
void CheckIlbmStream(std::span<const uint8> ilbm, uint8 setting, const Asked& asked,
    BoundedMemoryStream& decoded)
{
    constexpr size_t kBmhd = kFormHeaderBytes + kChunkHeaderBytes;
    FUZZ_CHECK(ilbm.size() > kBmhd + kBmhdBytes);
    FUZZ_CHECK(ReadBigEndian32(ilbm.data()) == kFormId);
    FUZZ_CHECK(ReadBigEndian32(ilbm.data() + 4) == ilbm.size() - 8);
    FUZZ_CHECK(ilbm[kBmhd + 10] == setting);
    FUZZ_CHECK(asked.planes == 0 || ilbm[kBmhd + 8] == asked.planes);
    FUZZ_CHECK(ilbm[kBmhd + 9] == (asked.transparent ? 2 : 0));

    FaultyStream source({}, ilbm);
    translator_info info = {};
    info.type = kIlbmId;
    // A line palette that the writer took is one that the display's rules
    // read.
    BMessage display;
    display.AddBool(options::kDisplay, true);
    const status_t result = Translate(&source, &info, asked.linePalette ? &display : nullptr,
        B_TRANSLATOR_BITMAP, &decoded);
    FUZZ_CHECK(result == B_OK || decoded.Overflowed());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const FuzzInput input = SplitFuzzInput(bytes, size);
    const size_t readCap = ReadCapFromFlags(input.flags);
    std::span<const uint8> bitmap = input.data;
    Asked asked;
    BMessage options;
    BMessage* extension = nullptr;
    if ((input.flags & kOptionsFlag) != 0 && bitmap.size() >= kOptionBytes) {
        const std::span<const uint8, kOptionBytes> optionBytes = bitmap.first<kOptionBytes>();
        bitmap = bitmap.subspan(kOptionBytes);
        const size_t linePaletteBytes = std::min<size_t>(optionBytes[7], bitmap.size());
        options = MakeOptions(optionBytes, bitmap.first(linePaletteBytes), asked);
        extension = &options;
        bitmap = bitmap.subspan(linePaletteBytes);
    }

    CheckPackedMatchesUnpacked(
        [&](uint8 setting, BoundedMemoryStream& destination) {
            return Encode(bitmap, readCap, setting, extension, destination);
        },
        [&](std::span<const uint8> ilbm, uint8 setting, BoundedMemoryStream& decoded) {
            CheckIlbmStream(ilbm, setting, asked, decoded);
        });
    return 0;
}
