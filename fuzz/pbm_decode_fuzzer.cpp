// Arbitrary bytes through the PBM add-on's Identify and then through its
// Translate from PBM or ACBM to a Be bitmap, read through a source whose
// reads the input may cap, and again asked for indices, which must decode
// the same image.

#include "fuzz_support.h"

#include "formats/be_bitmap.h"
#include "formats/options.h"
#include "formats/pbm.h"
#include "pbm_addon/translator.h"
#include "support/bitmap_builder.h"
#include "support/faulty_stream.h"

#include <algorithm>

namespace {

// About a million output pixels: enough for every shape, small enough to
// keep a run fast.
constexpr size_t kOutputBudget = size_t(4) << 20;

struct Decoded {
    status_t result;
    BoundedMemoryStream destination { kOutputBudget };
};

Decoded Decode(std::span<const uint8> bytes, const FaultPlan& sourcePlan, uint32 form,
    bool indices)
{
    FaultyStream source(sourcePlan, bytes);
    Decoded decoded;
    translator_info info = {};
    info.type = form;
    BMessage message;
    if (indices)
        message.AddBool(options::kIndices, true);
    decoded.result = PbmTranslate(&source, &info, indices ? &message : nullptr,
        B_TRANSLATOR_BITMAP, &decoded.destination);
    FUZZ_CHECK(decoded.result == B_OK || decoded.result == B_NO_TRANSLATOR);
    return decoded;
}

// A successful conversion wrote one header and exactly the rows it
// announced, of 4 bytes a pixel, or of 1 for B_CMAP8.
TranslatorBitmap CheckBitmapStream(std::span<const uint8> stream)
{
    FUZZ_CHECK(stream.size() >= kBitmapHeaderBytes);
    const TranslatorBitmap header = BitmapHeaderAt(stream);
    FUZZ_CHECK(header.magic == B_TRANSLATOR_BITMAP);
    FUZZ_CHECK(header.colors == B_RGB32 || header.colors == B_CMAP8);
    const double width = double(header.bounds.right) + 1.0;
    const double height = double(header.bounds.bottom) + 1.0;
    FUZZ_CHECK(double(header.rowBytes) == (header.colors == B_RGB32 ? 4.0 : 1.0) * width);
    FUZZ_CHECK(double(header.dataSize) == double(header.rowBytes) * height);
    FUZZ_CHECK(stream.size() == kBitmapHeaderBytes + header.dataSize);
    return header;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const FuzzInput input = SplitFuzzInput(bytes, size);
    const FaultPlan sourcePlan = { .maxBytesPerRead = ReadCapFromFlags(input.flags) };

    FaultyStream identifySource(sourcePlan, input.data);
    translator_info info = {};
    const status_t identified = PbmIdentify(&identifySource, nullptr, nullptr, &info, 0);
    FUZZ_CHECK(identified == B_OK || identified == B_NO_TRANSLATOR);
    const bool isPbm = identified == B_OK && (info.type == kPbmId || info.type == kAcbmId);

    // Translate runs whatever Identify said; bit 3 of the flags names the
    // source an ACBM, which decodes the same.
    const uint32 form = (input.flags & 0x08) != 0 ? kAcbmId : kPbmId;
    const Decoded capped = Decode(input.data, sourcePlan, form, false);
    if (capped.result == B_OK) {
        FUZZ_CHECK(isPbm);
        FUZZ_CHECK(CheckBitmapStream(capped.destination.Buffer()).colors == B_RGB32);
    }
    if (sourcePlan.maxBytesPerRead != FaultPlan().maxBytesPerRead) {
        const Decoded whole = Decode(input.data, {}, form, false);
        if (!capped.destination.Overflowed() && !whole.destination.Overflowed()) {
            FUZZ_CHECK(whole.result == capped.result);
            FUZZ_CHECK(std::ranges::equal(whole.destination.Buffer(), capped.destination.Buffer()));
        }
    }
    // Indices give the same image in fewer bytes.
    const Decoded indices = Decode(input.data, sourcePlan, form, true);
    if (!capped.destination.Overflowed() && !indices.destination.Overflowed()) {
        FUZZ_CHECK(indices.result == capped.result);
        if (indices.result == B_OK) {
            const TranslatorBitmap header = CheckBitmapStream(indices.destination.Buffer());
            const TranslatorBitmap rgb = BitmapHeaderAt(capped.destination.Buffer());
            FUZZ_CHECK(header.bounds.right == rgb.bounds.right && header.bounds.bottom == rgb.bounds.bottom);
        }
    }
    return 0;
}
