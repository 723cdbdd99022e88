// Arbitrary bytes through the readers of JPEG, GIF, WebP and netpbm: the
// reader that the bytes' signature names, or, without one, each reader in
// turn. A reader that opens must give a header within the bounds that it
// promises and then each row or a reason; a reader that refuses must say
// why. Flag bits 0 to 2 cap the source's reads; bit 3 reads the file
// through a source that fails at its middle instead of ending there.

#include "fuzz_support.h"

#include "formats/raster.h"
#include "images/raster_reader.h"
#include "support/faulty_stream.h"

#include <string>
#include <vector>

namespace {

// Rows are read only of images this small, to keep a run fast; larger ones
// are opened and weighed.
constexpr uint64 kMostPixelsRead = uint64(1) << 20;
// What a JPEG's or a GIF's data may expand to, a byte, as their readers
// weigh it (a WebP's and a netpbm's are bounded by their formats).
constexpr uint64 kMostJpegPixelsPerByte = 512 * 64;
constexpr uint64 kMostGifPixelsPerByte = 2731;

void ReadWith(RasterKind kind, std::span<const uint8> data, uint8 flags)
{
    FaultPlan plan { .maxBytesPerRead = ReadCapFromFlags(flags) };
    if (flags & 0x08) {
        plan.readLimit = data.size() / 2;
        plan.readFault = ReadFault::kError;
    }
    FaultyStream source(plan, data);
    std::unique_ptr<RasterReader> reader = MakeRasterReader(kind);
    std::string error;
    if (!reader->Open(&source, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    const RasterHeader& header = reader->Header();
    FUZZ_CHECK(header.kind == kind);
    FUZZ_CHECK(header.width > 0 && header.height > 0);
    const uint64 pixels = uint64(header.width) * header.height;
    if (kind == RasterKind::kJpeg)
        FUZZ_CHECK(pixels <= (data.size() + 1) * kMostJpegPixelsPerByte + (1 << 16));
    if (kind == RasterKind::kGif)
        FUZZ_CHECK(pixels <= data.size() * kMostGifPixelsPerByte);
    if (pixels > kMostPixelsRead)
        return;
    std::vector<uint8> row(size_t(header.width) * 4);
    for (uint32 y = 0; y < header.height; ++y) {
        if (!reader->ReadRow(row, error)) {
            FUZZ_CHECK(!error.empty());
            return;
        }
    }
    // Every row was delivered: there are no more.
    FUZZ_CHECK(!reader->ReadRow(row, error));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const FuzzInput input = SplitFuzzInput(bytes, size);
    if (const std::optional<RasterKind> kind = RasterKindOfSignature(input.data)) {
        ReadWith(*kind, input.data, input.flags);
        return 0;
    }
    for (RasterKind kind : { RasterKind::kJpeg, RasterKind::kGif, RasterKind::kWebp,
             RasterKind::kNetpbm })
        ReadWith(kind, input.data, input.flags);
    return 0;
}
