// Arbitrary bytes through Translate from a Be bitmap to ILBM, once packed and
// once unpacked, read through a source whose reads the input may cap.

#include "fuzz_support.h"

#include "addon/exports.h"
#include "addon/setting.h"
#include "formats/ilbm.h"
#include "support/faulty_stream.h"

#include <algorithm>

namespace {

// Far more than any input of libFuzzer's usual lengths can turn into; an
// ILBM is never much longer than the bitmap it comes from.
constexpr size_t kOutputBudget = size_t(4) << 20;

struct Conversion {
    status_t result;
    std::span<const uint8> ilbm;
    bool overflowed;
};

Conversion Encode(std::span<const uint8> bitmap, size_t readCap, uint8 setting,
    BoundedMemoryStream& destination)
{
    compression_setting.store(setting, std::memory_order_relaxed);
    FaultyStream source({ .maxBytesPerRead = readCap }, bitmap);
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    const status_t result = Translate(&source, &info, nullptr, kIlbmId, &destination);
    FUZZ_CHECK(result == B_OK || result == B_NO_TRANSLATOR);
    return { result, destination.Buffer(), destination.Overflowed() };
}

// A written ILBM carries its own sizes and setting, and decodes unless its
// pixels outgrow the destination.
void CheckIlbmStream(std::span<const uint8> ilbm, uint8 setting, BoundedMemoryStream& decoded)
{
    constexpr size_t kBmhdCompressionOffset = kFormHeaderBytes + kChunkHeaderBytes + 10;
    FUZZ_CHECK(ilbm.size() > kBmhdCompressionOffset);
    FUZZ_CHECK(ReadBigEndian32(ilbm.data()) == kFormId);
    FUZZ_CHECK(ReadBigEndian32(ilbm.data() + 4) == ilbm.size() - 8);
    FUZZ_CHECK(ilbm[kBmhdCompressionOffset] == setting);

    FaultyStream source({}, ilbm);
    translator_info info = {};
    info.type = kIlbmId;
    const status_t result = Translate(&source, &info, nullptr, B_TRANSLATOR_BITMAP, &decoded);
    FUZZ_CHECK(result == B_OK || decoded.Overflowed());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const FuzzInput input = SplitFuzzInput(bytes, size);
    const size_t readCap = ReadCapFromFlags(input.flags);

    BoundedMemoryStream packedStream(kOutputBudget);
    BoundedMemoryStream unpackedStream(kOutputBudget);
    const Conversion packed = Encode(input.data, readCap, 1, packedStream);
    const Conversion unpacked = Encode(input.data, readCap, 0, unpackedStream);
    if (packed.overflowed || unpacked.overflowed)
        return 0;

    // The setting changes how the BODY is stored, never whether a bitmap
    // converts.
    FUZZ_CHECK(packed.result == unpacked.result);
    if (packed.result != B_OK)
        return 0;

    BoundedMemoryStream packedPixels(kOutputBudget);
    BoundedMemoryStream unpackedPixels(kOutputBudget);
    CheckIlbmStream(packed.ilbm, 1, packedPixels);
    CheckIlbmStream(unpacked.ilbm, 0, unpackedPixels);
    // Both ILBM streams hold the same image.
    if (!packedPixels.Overflowed() && !unpackedPixels.Overflowed())
        FUZZ_CHECK(std::ranges::equal(packedPixels.Buffer(), unpackedPixels.Buffer()));
    return 0;
}
