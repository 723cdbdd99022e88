#include "pbm_decoder.h"

#include "chunk_rules.h"
#include "pixel_conversion.h"
#include "plane_transpose.h"
#include "row_unpacker.h"

#include "formats/chunk.h"
#include "formats/pbm.h"
#include "formats/stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace {

// Everything the chunk loop learns on its way to the pixel data.
struct FormState {
    uint32 form = 0;
    BitmapHeader header {};
    bool haveHeader = false;
    bool haveColorMap = false;
    size_t colorMapEntries = 0;
    uint32 displayMode = 0;
    // Registers that no CMAP sets stay black.
    Palette palette {};
    // Described: the chunks beyond the pixels; null when they are passed over.
    IlbmExtras* extras = nullptr;
};

bool SkipBytes(BPositionIO* source, int64 count)
{
    return count == 0 || source->Seek(off_t(count), SEEK_CUR) >= 0;
}

// 1 to 8 planes; PBM rows plain or ByteRun1, ACBM planes always plain; no
// mask plane, whose place in either layout no file defines; and pixel data
// that fits the Be bitmap's 32-bit dataSize.
bool IsAcceptedHeader(uint32 form, const BitmapHeader& header)
{
    if (header.nPlanes < 1 || header.nPlanes > kMaxPalettePlanes)
        return false;
    const bool packable = form == kPbmId;
    if (header.compression != kCompressionNone
        && !(packable && header.compression == kCompressionByteRun1))
        return false;
    if (header.masking == kMaskingHasMask)
        return false;
    return uint64(header.w) * header.h * kPixelBytes <= UINT32_MAX;
}

// BMHD: 20 bytes, any more passed over; only one is taken.
bool HandleBitmapHeader(BPositionIO* source, int32 size, FormState& state)
{
    if (state.haveHeader || size < int32(kBmhdBytes))
        return false;
    state.haveHeader = true;
    unsigned char bytes[kBmhdBytes];
    if (!ReadExactly(source, bytes, sizeof(bytes)))
        return false;
    state.header = DecodeIlbmHeader(bytes);
    return IsAcceptedHeader(state.form, state.header)
        && SkipBytes(source, int64(size) - int64(kBmhdBytes));
}

// CMAP: up to 256 registers from entry 0, as ILBM reads it.
bool HandleColorMap(BPositionIO* source, int32 size, FormState& state)
{
    if (size < 0 || size_t(size) > kMaxCmapBytes)
        return false;
    if (!ReadExactly(source, state.palette.data(), size_t(size)))
        return false;
    state.haveColorMap = true;
    state.colorMapEntries = size_t(size) / kColorRegisterBytes;
    ScaleFourBitPalette(state.palette, state.colorMapEntries);
    return true;
}

// CAMG: a display mode word; a chunk of another size is passed over.
bool HandleDisplayMode(BPositionIO* source, int32 size, FormState& state)
{
    if (size != int32(kCamgBytes))
        return size >= 0 && SkipBytes(source, size);
    unsigned char bytes[kCamgBytes];
    if (!ReadExactly(source, bytes, sizeof(bytes)))
        return false;
    state.displayMode = ReadBigEndian32(bytes);
    if (state.extras != nullptr)
        state.extras->displayMode = state.displayMode;
    return true;
}

uint32 PixelDataId(uint32 form)
{
    return form == kPbmId ? kBodyId : kAbitId;
}

// Reads the FORM up to its pixel data, leaving the source at the data's
// first byte.
bool ReadChunks(BPositionIO* source, FormState& state)
{
    unsigned char formHeader[kFormHeaderBytes];
    if (!ReadExactly(source, formHeader, sizeof(formHeader)))
        return false;
    // The FORM size is not used, as the ILBM reader does not use it.
    state.form = ReadBigEndian32(formHeader + 8);
    if (ReadBigEndian32(formHeader) != kFormId || (state.form != kPbmId && state.form != kAcbmId))
        return false;
    const uint32 pixelDataId = PixelDataId(state.form);
    for (;;) {
        ChunkHeader chunk;
        if (!ReadChunkHeader(source, chunk))
            return false;
        if (chunk.id == pixelDataId)
            return state.haveHeader;
        bool succeeded;
        switch (chunk.id) {
        case kBmhdId:
            succeeded = HandleBitmapHeader(source, chunk.size, state);
            break;
        case kCmapId:
            succeeded = HandleColorMap(source, chunk.size, state);
            break;
        case kCamgId:
            succeeded = HandleDisplayMode(source, chunk.size, state);
            break;
        default:
            if (state.extras != nullptr && IsExtraChunkId(chunk.id))
                succeeded = ReadExtraChunk(source, chunk.id, chunk.size, *state.extras);
            else
                succeeded = chunk.size >= 0 && SkipBytes(source, chunk.size);
            break;
        }
        if (!succeeded || !SkipBytes(source, ChunkPadBytes(chunk.size)))
            return false;
    }
}

// Only an ACBM, an Amiga's own picture, is shown in HAM or Extra-Half-Brite.
bool IsHamImage(const FormState& state)
{
    return state.form == kAcbmId && IsHam(state.displayMode, state.header.nPlanes, false);
}

// How every row of one image becomes output, fixed before the first row.
struct RowPlan {
    BitmapHeader header;
    bool indices;
    bool ham;
    size_t rowBytes; // the bytes written a row
    PixelTable table;
    HamSteps hamSteps;
};

RowPlan MakeRowPlan(const FormState& state, bool indices, bool alpha)
{
    RowPlan plan;
    plan.header = state.header;
    plan.indices = indices;
    plan.ham = IsHamImage(state);
    plan.rowBytes = indices ? state.header.w : kPixelBytes * state.header.w;
    plan.table = MakePixelTable(state.palette);
    plan.hamSteps = {};
    if (plan.ham)
        plan.hamSteps = MakeHamSteps(state.palette, state.header.nPlanes == kHam8Planes);
    if (alpha && state.header.masking == kMaskingHasTransparentColor) {
        if (plan.ham)
            MakeColorTransparent(plan.hamSteps, state.header.transparentColor,
                state.header.nPlanes == kHam8Planes);
        else
            MakeColorTransparent(plan.table, state.header.transparentColor);
    }
    return plan;
}

// One row of pixel values, w of them, to the destination.
[[nodiscard]] bool WriteRow(BPositionIO* destination, const RowPlan& plan,
    std::span<const uint8> values, uint8* pixels)
{
    if (plan.indices)
        return WriteExactly(destination, values.data(), plan.rowBytes);
    if (plan.ham)
        ConvertHamValues(values, plan.hamSteps, plan.table[0], pixels);
    else
        LookUpIndexedValues(values, plan.table, pixels);
    return WriteExactly(destination, pixels, plan.rowBytes);
}

// PBM: each row's bytes, unpacked where packed; the bits above the plane
// count do not count.
[[nodiscard]] bool WriteChunkyRows(BPositionIO* source, BPositionIO* destination,
    const RowPlan& plan)
{
    const BitmapHeader& header = plan.header;
    const size_t rowBytes = ChunkyRowBytes(header.w);
    const size_t inputBytes = InputBufferBytesForRow(rowBytes);
    // Every buffer lives for the whole image; the row loop allocates nothing.
    std::unique_ptr<uint8[]> row(new (std::nothrow) uint8[rowBytes + kPlaneRowScratchBytes]);
    std::unique_ptr<uint8[]> pixels(new (std::nothrow) uint8[kPixelBytes * header.w]);
    std::unique_ptr<uint8[]> input(new (std::nothrow) uint8[inputBytes]);
    if (row == nullptr || pixels == nullptr || input == nullptr)
        return false;
    InputBuffer buffer { input.get(), input.get() + inputBytes, input.get() + inputBytes,
        input.get() + inputBytes };
    const uint8 valueMask = uint8((1u << header.nPlanes) - 1);
    const std::span<uint8> values(row.get(), header.w);
    for (uint32 rowIndex = 0; rowIndex < header.h; ++rowIndex) {
        if (!UnpackRow(source, header.compression, rowBytes, row.get(), buffer))
            return false;
        if (valueMask != 0xFF) {
            for (uint8& value : values)
                value &= valueMask;
        }
        if (!WriteRow(destination, plan, values, pixels.get()))
            return false;
    }
    return true;
}

// The plane rows an ACBM band holds of each plane: about this many bytes,
// and never less than one row.
constexpr size_t kBandBytes = size_t(64) << 10;

// ACBM: a band of rows of every plane, each read from its own place in the
// ABIT data, then row by row through the plane transpose. The stream is
// moved only by relative seeks, from where the ABIT data starts.
[[nodiscard]] bool WriteContiguousPlanes(BPositionIO* source, BPositionIO* destination,
    const RowPlan& plan)
{
    const BitmapHeader& header = plan.header;
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    const size_t planes = header.nPlanes;
    const uint64 planeBytes = AbitPlaneBytes(header.w, header.h);
    const size_t bandRows = planeRowBytes == 0
        ? std::max<size_t>(header.h, 1)
        : std::clamp<size_t>(kBandBytes / planeRowBytes, 1, std::max<size_t>(header.h, 1));
    const size_t bandBytes = bandRows * planeRowBytes;
    // The transpose takes eight plane rows, the planes an image lacks as
    // zero rows, and gives a value for every pixel of its blocks.
    const size_t planeStride = PlaneStrideBytes(planeRowBytes);
    std::unique_ptr<uint8[]> band(new (std::nothrow) uint8[planes * bandBytes]);
    std::unique_ptr<uint8[]> planar(new (std::nothrow) uint8[kMaxPalettePlanes * planeStride]());
    std::unique_ptr<uint8[]> values(new (std::nothrow) uint8[8 * planeStride]);
    std::unique_ptr<uint8[]> pixels(new (std::nothrow) uint8[kPixelBytes * header.w]);
    if (band == nullptr || planar == nullptr || values == nullptr || pixels == nullptr)
        return false;

    uint64 offset = 0; // where the source stands, from the first ABIT byte
    for (uint32 firstRow = 0; firstRow < header.h; firstRow += uint32(bandRows)) {
        const size_t rows = std::min<size_t>(bandRows, header.h - firstRow);
        for (size_t plane = 0; plane < planes; ++plane) {
            const uint64 target = plane * planeBytes + uint64(firstRow) * planeRowBytes;
            if (!SkipBytes(source, int64(target) - int64(offset))
                || !ReadExactly(source, band.get() + plane * bandBytes, rows * planeRowBytes))
                return false;
            offset = target + rows * planeRowBytes;
        }
        for (size_t row = 0; row < rows; ++row) {
            for (size_t plane = 0; plane < planes; ++plane)
                std::memcpy(planar.get() + plane * planeStride,
                    band.get() + plane * bandBytes + row * planeRowBytes, planeRowBytes);
            GatherPixelValues(planar.get(), planeStride, values.get());
            if (!WriteRow(destination, plan, std::span<const uint8>(values.get(), header.w),
                    pixels.get()))
                return false;
        }
    }
    return true;
}

} // namespace

bool ReadPbmInfo(BPositionIO* source, PbmInfo& info, bool describe)
{
    FormState state;
    IlbmExtras extras;
    if (describe)
        state.extras = &extras;
    if (!ReadChunks(source, state))
        return false;
    info.extras = std::move(extras);
    info.form = state.form;
    info.header = state.header;
    info.ham = IsHamImage(state);
    // The decode's rule: an ACBM of 6 planes and exactly 32 registers.
    info.extraHalfBrite = state.form == kAcbmId && !info.ham && state.haveColorMap
        && state.colorMapEntries == kHalfBriteRegisters
        && state.header.nPlanes == kHalfBritePlanes;
    info.colorMapEntries = int32(state.colorMapEntries);
    return true;
}

bool DecodePbm(BPositionIO* source, BPositionIO* destination, const DecodeOptions& options,
    DecodedImage* image, HeaderNotice notice)
{
    FormState state;
    if (!ReadChunks(source, state))
        return false;
    const bool ham = IsHamImage(state);
    if (state.form == kAcbmId && !ham && state.haveColorMap)
        ExpandHalfBrite(state.palette, state.colorMapEntries, state.header.nPlanes);
    if (!state.haveColorMap)
        FillGreyRamp(state.palette, state.header.nPlanes, ham);
    const bool indices = options.indices && !ham;
    const color_space colors = indices ? B_CMAP8 : B_RGB32;
    if (!WriteBeBitmapHeader(destination, state.header, colors, state.palette,
            indices ? size_t(1) << state.header.nPlanes : 0, image, notice))
        return false;
    const RowPlan plan = MakeRowPlan(state, indices, options.alpha);
    return state.form == kPbmId ? WriteChunkyRows(source, destination, plan)
                                : WriteContiguousPlanes(source, destination, plan);
}
