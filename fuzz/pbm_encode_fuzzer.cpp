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

namespace {

Conversion Encode(std::span<const uint8> bitmap, size_t readCap, uint8 setting,
    BoundedMemoryStream& destination)
{
    pbm_compression_setting.store(setting, std::memory_order_relaxed);
    return WriteFromBitmap(PbmTranslate, kPbmId, bitmap, readCap, nullptr, destination);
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
    CheckPackedMatchesUnpacked(
        [&](uint8 setting, BoundedMemoryStream& destination) {
            return Encode(input.data, readCap, setting, destination);
        },
        CheckPbmStream);
    pbm_compression_setting.store(1, std::memory_order_relaxed);
    return 0;
}
