// The PBM writer: FORM, BMHD, CMAP and BODY for a B_CMAP8 or B_GRAY1
// bitmap. WritePbm plans the file, refusing what it cannot write, then
// writes the headers, the rows and, for a packed BODY, the final sizes.

#include "pbm_encoder.h"

#include "byterun1.h"
#include "iff_writing.h"

#include "formats/be_bitmap.h"
#include "formats/pbm.h"
#include "formats/stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace {

constexpr uint8 kPbmPlanes = 8;

// What the file will be, known before a byte is written. Every size in it
// is exact in 32 bits: the largest FORM it can lead to was checked.
struct PbmPlan {
    color_space colors;
    uint16 width;
    uint16 height;
    uint32 colorRegisters;
    std::span<const ColorRegister> ownPalette; // empty: system colours or black and white
    uint8 masking;
    uint16 transparentColor;
    uint8 xAspect;
    uint8 yAspect;
    uint32 sourceRowBytes; // a source row, pixels and padding
    uint32 pixelBytes;     // the bytes of a source row that hold pixels
    uint32 rowBytes;       // a PBM row, its pad byte included
    uint32 fixedFormBytes;
    uint32 unpackedBodyBytes;
    Compression compression;
};

// Every refusal of an option; nothing is read or written before.
[[nodiscard]] bool ApplyOptions(const EncodeOptions& options, PbmPlan& plan)
{
    // The PBM writer writes no CAMG, nor the chunks of the facts beyond
    // the pixels; asked for them, it refuses rather than drop them.
    if (options.malformed || options.displayMode || !options.extras.Empty()
        || options.linePaletteId != 0)
        return false;
    if (!ApplyPaletteOption(options, plan.colors == B_CMAP8, plan.colorRegisters,
            plan.ownPalette))
        return false;
    if (options.planes && *options.planes != kPbmPlanes)
        return false;
    if (options.transparentColor) {
        const int32 color = *options.transparentColor;
        if (color < 0 || color >= int32(kMaxColorRegisters))
            return false;
        plan.masking = kMaskingHasTransparentColor;
        plan.transparentColor = uint16(color);
    }
    if (options.threads && *options.threads < 1)
        return false;
    return ApplyAspectOptions(options, plan.xAspect, plan.yAspect);
}

std::optional<PbmPlan> PlanPbm(const SourceImage& image, Compression compression,
    const EncodeOptions& options)
{
    if (image.colors != B_CMAP8 && image.colors != B_GRAY1)
        return std::nullopt;
    PbmPlan plan {};
    plan.colors = image.colors;
    plan.width = image.width;
    plan.height = image.height;
    plan.sourceRowBytes = image.rowBytes;
    plan.pixelBytes = image.pixelBytes;
    plan.compression = compression;
    plan.colorRegisters = image.colors == B_GRAY1 ? kGrayRegisters : kSystemRegisters;
    if (!ApplyOptions(options, plan))
        return std::nullopt;
    plan.rowBytes = ChunkyRowBytes(plan.width);
    plan.fixedFormBytes = FixedFormBytes(plan.colorRegisters, false);
    // The largest FORM size that could be written, checked in 64 bits so
    // that every 32-bit size after it is exact.
    const uint64 largestForm = plan.fixedFormBytes
        + uint64(plan.height) * MaxPackedChunkyRowBytes(plan.width) + 1;
    if (largestForm > UINT32_MAX)
        return std::nullopt;
    plan.unpackedBodyBytes = plan.rowBytes * plan.height;
    return plan;
}

// The FORM, BMHD, CMAP and BODY headers in one write, with the sizes of an
// unpacked BODY; returns the offset of the BODY size from the FORM's start,
// or nothing when the write failed.
std::optional<size_t> WriteHeaders(BPositionIO* destination, const PbmPlan& plan)
{
    const BitmapHeader bmhd = { plan.width, plan.height, 0, 0, kPbmPlanes, plan.masking,
        uint8(plan.compression), 0, plan.transparentColor, plan.xAspect, plan.yAspect,
        int16(plan.width), int16(plan.height) };
    unsigned char bytes[kFormHeaderBytes + kChunkHeaderBytes + kBmhdBytes + kChunkHeaderBytes
        + kMaxCmapBytes + 1 + kChunkHeaderBytes];
    size_t at = 0;
    auto put32 = [&](uint32 value) {
        WriteBigEndian32(bytes + at, value);
        at += 4;
    };
    put32(kFormId);
    put32(plan.fixedFormBytes + plan.unpackedBodyBytes);
    put32(kPbmId);
    put32(kBmhdId);
    put32(uint32(kBmhdBytes));
    unsigned char bmhdBytes[kBmhdBytes];
    EncodeBmhd(bmhd, bmhdBytes);
    std::memcpy(bytes + at, bmhdBytes, sizeof(bmhdBytes));
    at += sizeof(bmhdBytes);
    at += EncodeColorMap(plan.ownPalette, plan.colorRegisters, bytes + at);
    put32(kBodyId);
    const size_t bodySizeOffset = at;
    put32(plan.unpackedBodyBytes);
    if (!WriteExactly(destination, bytes, at))
        return std::nullopt;
    return bodySizeOffset;
}

// A B_GRAY1 row's bits as bytes of 0 and 1, leftmost pixel first.
void ExpandGrayRow(const uint8* bits, size_t width, uint8* pixels)
{
    for (size_t x = 0; x < width; ++x)
        pixels[x] = uint8((bits[x >> 3] >> (7 - (x & 7))) & 1);
}

// The conversion's work buffers, carved from one zeroed block.
struct WriterBuffers {
    std::unique_ptr<uint8[]> block;
    std::span<uint8> row;    // a source row, or the first piece of a long one
    std::span<uint8> pixels; // a PBM row; its pad byte stays 0
    std::span<uint8> packed; // a packed PBM row; empty when not packing
};

std::optional<WriterBuffers> AllocateBuffers(const PbmPlan& plan)
{
    const size_t rowBytes = std::min(plan.sourceRowBytes, kMaxRowBufferBytes);
    const size_t packedBytes
        = plan.compression == Compression::kByteRun1 ? MaxPackedChunkyRowBytes(plan.width) : 0;
    WriterBuffers buffers;
    buffers.block.reset(new (std::nothrow) uint8[rowBytes + plan.rowBytes + packedBytes]());
    if (buffers.block == nullptr)
        return std::nullopt;
    uint8* const start = buffers.block.get();
    buffers.row = { start, rowBytes };
    buffers.pixels = { start + rowBytes, plan.rowBytes };
    buffers.packed = { start + rowBytes + plan.rowBytes, packedBytes };
    return buffers;
}

// Reads and writes every row, one read and one write a row;
// `packedBodyBytes` is the BODY data written when packing.
[[nodiscard]] bool WriteRows(BPositionIO* source, BPositionIO* destination, const PbmPlan& plan,
    const WriterBuffers& buffers, uint32& packedBodyBytes)
{
    packedBodyBytes = 0;
    const std::span<const uint8> pixels = buffers.pixels.first(plan.width);
    for (uint32 rowIndex = 0; rowIndex < plan.height; ++rowIndex) {
        if (!ReadRow(source, buffers.row, plan.sourceRowBytes, plan.pixelBytes))
            return false;
        if (plan.colors == B_GRAY1)
            ExpandGrayRow(buffers.row.data(), plan.width, buffers.pixels.data());
        else if (plan.width > 0)
            std::memcpy(buffers.pixels.data(), buffers.row.data(), plan.width);
        if (plan.compression == Compression::kNone) {
            if (!WriteExactly(destination, buffers.pixels.data(), plan.rowBytes))
                return false;
            continue;
        }
        const uint32 packedBytes = PackChunkyRow(pixels, buffers.packed);
        if (!WriteExactly(destination, buffers.packed.data(), packedBytes))
            return false;
        packedBodyBytes += packedBytes;
    }
    return true;
}

} // namespace

uint32 PackChunkyRow(std::span<const uint8> pixels, std::span<uint8> out)
{
    uint32 length = PackByteRun1(pixels, out);
    if (pixels.size() % 2 == 0)
        return length;
    // The last run: its control byte, found by walking the runs.
    uint32 last = 0;
    for (uint32 at = 0; at < length;) {
        last = at;
        const int8 control = int8(out[at]);
        at += control >= 0 ? uint32(control) + 2 : 2;
    }
    const int8 control = int8(out[last]);
    if (control >= 0 && control < int8(kMaxLiteralRun - 1)) {
        // A literal run of fewer than 128 bytes takes the pad byte.
        out[last] = uint8(control + 1);
        out[length++] = 0;
    } else if (control >= 0) {
        // 128 literal bytes: the last of them and the pad byte go on in a
        // literal run of two.
        out[last] = uint8(control - 1);
        const uint8 lastPixel = out[length - 1];
        out[length - 1] = 1;
        out[length++] = lastPixel;
        out[length++] = 0;
    } else if (control > int8(1 - int(kMaxReplicateRun))) {
        // A replicate run of fewer than 128 copies takes one more.
        out[last] = uint8(control - 1);
    } else {
        // 128 copies: 127 of them, then two more, the second the pad byte.
        out[last] = uint8(control + 1);
        const uint8 value = out[last + 1];
        out[length++] = uint8(int8(-1));
        out[length++] = value;
    }
    return length;
}

bool WritePbm(BPositionIO* source, BPositionIO* destination, Compression compression,
    const EncodeOptions& options)
{
    const std::optional<SourceImage> image = ReadSourceImage(source);
    const std::optional<PbmPlan> plan
        = image ? PlanPbm(*image, compression, options) : std::nullopt;
    if (!plan)
        return false;
    // Every buffer is there before the first byte is written.
    const std::optional<WriterBuffers> buffers = AllocateBuffers(*plan);
    if (!buffers)
        return false;
    // The sizes are rewritten relative to where the stream began, so that
    // nothing before it in the destination is touched. A destination that
    // cannot tell its position cannot have them rewritten: refused before
    // anything is written.
    const off_t formStart = destination->Position();
    if (formStart < 0)
        return false;
    const std::optional<size_t> bodySizeOffset = WriteHeaders(destination, *plan);
    uint32 packedBodyBytes = 0;
    if (!bodySizeOffset || !WriteRows(source, destination, *plan, *buffers, packedBodyBytes))
        return false;
    return compression == Compression::kNone
        || RewriteSizes(destination, plan->fixedFormBytes, formStart,
            formStart + off_t(*bodySizeOffset), packedBodyBytes);
}
