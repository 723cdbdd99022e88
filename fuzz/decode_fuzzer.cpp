// Arbitrary bytes through Identify and then through Translate from ILBM to a
// Be bitmap, read through a source whose reads the input may cap, and again
// with the rows decoded on several threads, which must write the same;
// Identify asked to describe answers the same, with facts that read back
// as well-formed. Flag
// bit 5 asks every call for the display's rules (line palettes, 32 planes
// and the rest), and bit 6 for colour maps (palette files as images of one
// row); both must hold to the same checks. Bit 7 asks for the original
// chipset's colours, which change pixels only: the call answers as one
// without them, with the same Be bitmap header.

#include "fuzz_support.h"

#include "addon/exports.h"
#include "formats/options.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "support/bitmap_builder.h"
#include "support/faulty_stream.h"

#include <algorithm>

namespace {

// About a million output pixels: enough for every shape, small enough to
// keep a run fast.
constexpr size_t kOutputBudget = size_t(4) << 20;

// A successful conversion wrote one B_RGB32 header and exactly the pixel
// rows it announced.
void CheckBitmapStream(std::span<const uint8> stream)
{
    FUZZ_CHECK(stream.size() >= kBitmapHeaderBytes);
    const TranslatorBitmap header = BitmapHeaderAt(stream);
    FUZZ_CHECK(header.magic == B_TRANSLATOR_BITMAP);
    FUZZ_CHECK(header.colors == B_RGB32);
    FUZZ_CHECK(header.bounds.left == 0.0f && header.bounds.top == 0.0f);
    const double width = double(header.bounds.right) + 1.0;
    const double height = double(header.bounds.bottom) + 1.0;
    FUZZ_CHECK(double(header.rowBytes) == 4.0 * width);
    FUZZ_CHECK(double(header.dataSize) == double(header.rowBytes) * height);
    FUZZ_CHECK(stream.size() == kBitmapHeaderBytes + header.dataSize);
}

struct Decoded {
    status_t result;
    BoundedMemoryStream destination { kOutputBudget };
};

constexpr uint8 kDisplayFlag = 0x20;
constexpr uint8 kColorMapsFlag = 0x40;
constexpr uint8 kOcsColorsFlag = 0x80;

// The options that flags ask every call for.
struct Asked {
    bool display = false;
    bool colorMaps = false;
    bool ocsColors = false;
};

void AddAsked(BMessage& message, const Asked& asked)
{
    if (asked.display)
        message.AddBool(options::kDisplay, true);
    if (asked.colorMaps)
        message.AddBool(options::kColorMaps, true);
    if (asked.ocsColors)
        message.AddBool(options::kOcsColors, true);
}

// `threads` 0 and nothing asked: no options.
Decoded Decode(std::span<const uint8> bytes, const FaultPlan& sourcePlan, const Asked& asked,
    int32 threads = 0)
{
    FaultyStream source(sourcePlan, bytes);
    Decoded decoded;
    translator_info ilbm = {};
    ilbm.type = kIlbmId;
    BMessage message;
    if (threads != 0)
        message.AddInt32(options::kThreads, threads);
    AddAsked(message, asked);
    decoded.result = Translate(&source, &ilbm, message.IsEmpty() ? nullptr : &message,
        B_TRANSLATOR_BITMAP, &decoded.destination);
    FUZZ_CHECK(decoded.result == B_OK || decoded.result == B_NO_TRANSLATOR);
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const FuzzInput input = SplitFuzzInput(bytes, size);
    const FaultPlan sourcePlan = { .maxBytesPerRead = ReadCapFromFlags(input.flags) };
    const Asked asked = { .display = (input.flags & kDisplayFlag) != 0,
        .colorMaps = (input.flags & kColorMapsFlag) != 0,
        .ocsColors = (input.flags & kOcsColorsFlag) != 0 };

    FaultyStream identifySource(sourcePlan, input.data);
    translator_info info = {};
    BMessage identifyOptions;
    AddAsked(identifyOptions, asked);
    const status_t identified = Identify(&identifySource, nullptr,
        identifyOptions.IsEmpty() ? nullptr : &identifyOptions, &info, 0);
    FUZZ_CHECK(identified == B_OK || identified == B_NO_TRANSLATOR);
    const bool isIlbm = identified == B_OK && info.type == kIlbmId;

    // Asked to describe, Identify answers the same, and what it describes
    // of the chunks beyond the pixels reads back as well-formed facts.
    FaultyStream describeSource(sourcePlan, input.data);
    BMessage describeOptions = identifyOptions;
    describeOptions.AddBool(options::kDescribe, true);
    translator_info describedInfo = {};
    FUZZ_CHECK(Identify(&describeSource, nullptr, &describeOptions, &describedInfo, 0)
        == identified);
    if (isIlbm) {
        IlbmExtras extras;
        FUZZ_CHECK(ReadIlbmExtras(describeOptions, options::described::kExtras, extras));
    }

    // Translate runs whatever Identify said, so that the conversion sees
    // every input that identification refuses as well.
    const Decoded capped = Decode(input.data, sourcePlan, asked);
    if (capped.result == B_OK) {
        // Both modes walk the same chunks up to BODY.
        FUZZ_CHECK(isIlbm);
        CheckBitmapStream(capped.destination.Buffer());
    }

    // The original chipset's colours change no answer and no header.
    if (asked.ocsColors) {
        Asked eightBit = asked;
        eightBit.ocsColors = false;
        const Decoded plain = Decode(input.data, sourcePlan, eightBit);
        FUZZ_CHECK(plain.result == capped.result);
        const std::span<const uint8> plainBytes = plain.destination.Buffer();
        const std::span<const uint8> ocsBytes = capped.destination.Buffer();
        FUZZ_CHECK(plainBytes.size() == ocsBytes.size()
            || plain.destination.Overflowed() || capped.destination.Overflowed());
        const size_t headerBytes = std::min({ plainBytes.size(), ocsBytes.size(), kBitmapHeaderBytes });
        FUZZ_CHECK(std::ranges::equal(plainBytes.first(headerBytes), ocsBytes.first(headerBytes)));
    }

    // How the stream splits its data into reads changes nothing.
    if (sourcePlan.maxBytesPerRead != FaultPlan().maxBytesPerRead) {
        const Decoded whole = Decode(input.data, {}, asked);
        if (!capped.destination.Overflowed() && !whole.destination.Overflowed()) {
            FUZZ_CHECK(whole.result == capped.result);
            FUZZ_CHECK(std::ranges::equal(whole.destination.Buffer(), capped.destination.Buffer()));
        }
    }
    // Rows decoded on several threads (2 to 4, by flag bits 3 and 4) are
    // the same rows, up to the same failure; a destination that refuses
    // refuses the same write.
    const Decoded parallel = Decode(input.data, sourcePlan, asked, 2 + (input.flags >> 3) % 3);
    FUZZ_CHECK(parallel.result == capped.result);
    FUZZ_CHECK(std::ranges::equal(parallel.destination.Buffer(), capped.destination.Buffer()));
    return 0;
}
