// A small image described by the input is written as ILBM, packed and
// unpacked, and read back; the pixels that come back must be exactly the
// ones that went in. Any difference aborts.

#include "fuzz_support.h"
#include "round_trip_image.h"

#include "addon/exports.h"
#include "addon/setting.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "support/bitmap_builder.h"
#include "support/faulty_stream.h"


namespace {

std::vector<uint8> Convert(std::span<const uint8> input, uint32 sourceType, uint32 requestedType,
    size_t readCap)
{
    FaultyStream source({ .maxBytesPerRead = readCap }, input);
    MemoryIO destination;
    translator_info info = {};
    info.type = sourceType;
    FUZZ_CHECK(Translate(&source, &info, nullptr, requestedType, &destination) == B_OK);
    return std::vector<uint8>(destination.Buffer().begin(), destination.Buffer().end());
}

// One-bit images come back black and white, palette images in the colours
// of the system colour map, both opaque; true colour keeps its channels and
// comes back with alpha 0.
void CheckDecodedPixels(const TestBitmap& image, std::span<const uint8> decoded)
{
    FUZZ_CHECK(decoded.size() == kBitmapHeaderBytes + size_t(4) * image.width * image.height);
    const TranslatorBitmap header = BitmapHeaderAt(decoded);
    FUZZ_CHECK(header.colors == B_RGB32);
    FUZZ_CHECK(header.rowBytes == 4u * image.width);
    FUZZ_CHECK(header.bounds.right == float(image.width) - 1.0f);
    FUZZ_CHECK(header.bounds.bottom == float(image.height) - 1.0f);

    const uint8 alpha = image.header.colors == B_RGB32 ? 0 : 255;
    const uint8* pixel = decoded.data() + kBitmapHeaderBytes;
    for (uint32 y = 0; y < image.height; ++y) {
        for (uint32 x = 0; x < image.width; ++x, pixel += 4) {
            const RgbColor want = PixelColor(image, x, y);
            if (pixel[0] != want.blue || pixel[1] != want.green || pixel[2] != want.red
                || pixel[3] != alpha) {
                std::fprintf(stderr,
                    "pixel (%u, %u): have %02x %02x %02x %02x, want %02x %02x %02x %02x\n", x,
                    y, pixel[0], pixel[1], pixel[2], pixel[3], want.blue, want.green, want.red,
                    alpha);
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const FuzzInput input = SplitFuzzInput(bytes, size);
    const std::optional<TestBitmap> image = DescribeRoundTripImage(input.data);
    if (!image)
        return 0;
    const size_t readCap = ReadCapFromFlags(input.flags);
    const std::vector<uint8> bitmap = BitmapStream(*image);

    for (uint8 setting : { uint8(1), uint8(0) }) {
        compression_setting.store(setting, std::memory_order_relaxed);
        const std::vector<uint8> ilbm = Convert(bitmap, B_TRANSLATOR_BITMAP, kIlbmId, readCap);
        constexpr size_t kBmhdCompressionOffset = kFormHeaderBytes + kChunkHeaderBytes + 10;
        FUZZ_CHECK(ilbm.size() > kBmhdCompressionOffset && ilbm[kBmhdCompressionOffset] == setting);
        CheckDecodedPixels(*image, Convert(ilbm, kIlbmId, B_TRANSLATOR_BITMAP, readCap));
    }
    compression_setting.store(1, std::memory_order_relaxed);
    return 0;
}
