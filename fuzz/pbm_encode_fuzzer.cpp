// Arbitrary bytes through the PBM add-on's Translate from a Be bitmap to
// PBM, once packed and once unpacked, read through a source whose reads the
// input may cap; what either writes must decode to the same pixel values.

#include "fuzz_support.h"

#include "formats/ilbm.h"
#include "formats/options.h"
#include "formats/pbm.h"
#include "pbm_addon/setting.h"
#include "pbm_addon/translator.h"
#include "support/faulty_stream.h"

#include <algorithm>

namespace {

constexpr size_t kOutputBudget = size_t(4) << 20;

struct Conversion {
    status_t result;
    std::span<const uint8> pbm;
    bool overflowed;
};

Conversion Encode(std::span<const uint8> bitmap, size_t readCap, uint8 setting,
    BoundedMemoryStream& destination)
{
    pbm_compression_setting.store(setting, std::memory_order_relaxed);
    FaultyStream source({ .maxBytesPerRead = readCap }, bitmap);
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    const status_t result = PbmTranslate(&source, &info, nullptr, kPbmId, &destination);
    FUZZ_CHECK(result == B_OK || result == B_NO_TRANSLATOR);
    return { result, destination.Buffer(), destination.Overflowed() };
}

// A written PBM carries its own sizes and setting, and decodes to indices
// unless they outgrow the destination.
void CheckPbmStream(std::span<const uint8> pbm, uint8 setting, BoundedMemoryStream& decoded)
{
    constexpr size_t kBmhd = kFormHeaderBytes + kChunkHeaderBytes;
    FUZZ_CHECK(pbm.size() > kBmhd + kBmhdBytes);
    FUZZ_CHECK(ReadBigEndian32(pbm.data()) == kFormId);
    FUZZ_CHECK(ReadBigEndian32(pbm.data() + 4) == pbm.size() - 8);
    FUZZ_CHECK(ReadBigEndian32(pbm.data() + 8) == kPbmId);
    FUZZ_CHECK(pbm[kBmhd + 8] == 8);
    FUZZ_CHECK(pbm[kBmhd + 10] == setting);

    FaultyStream source({}, pbm);
    translator_info info = {};
    info.type = kPbmId;
    BMessage message;
    message.AddBool(options::kIndices, true);
    const status_t result = PbmTranslate(&source, &info, &message, B_TRANSLATOR_BITMAP, &decoded);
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
    pbm_compression_setting.store(1, std::memory_order_relaxed);
    if (packed.overflowed || unpacked.overflowed)
        return 0;
    // The setting changes how the BODY is stored, never whether a bitmap
    // converts.
    FUZZ_CHECK(packed.result == unpacked.result);
    if (packed.result != B_OK)
        return 0;
    BoundedMemoryStream packedPixels(kOutputBudget);
    BoundedMemoryStream unpackedPixels(kOutputBudget);
    CheckPbmStream(packed.pbm, 1, packedPixels);
    CheckPbmStream(unpacked.pbm, 0, unpackedPixels);
    if (!packedPixels.Overflowed() && !unpackedPixels.Overflowed())
        FUZZ_CHECK(std::ranges::equal(packedPixels.Buffer(), unpackedPixels.Buffer()));
    return 0;
}
