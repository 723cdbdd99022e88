// The ILBM writer: FORM, BMHD, CMAP, CAMG and BODY for a Be bitmap. WriteIff
// plans the file, refusing what ILBM cannot hold and options that do not
// fit the bitmap, then writes the headers, the rows and, for a packed BODY,
// the final sizes.

#include "encoder.h"

#include "bitplane.h"
#include "byterun1.h"
#include "iff_writing.h"
#include "parallel/worker_pool.h"

#include "InterfaceDefs.h"
#include "cpu/cache_sets.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "formats/line_palette.h"
#include "formats/stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

static_assert(uint8(Compression::kNone) == kCompressionNone);
static_assert(uint8(Compression::kByteRun1) == kCompressionByteRun1);

namespace {

// Rows packed by several threads go in batches of about this many bytes, in
// and out; two batches are in flight, one packed while the other is read or
// written, so that memory stays the same whatever the image. Batches of
// 2 MiB were no faster, and took twice the memory.
constexpr size_t kBatchBytes = size_t(1) << 20;
constexpr uint32 kMaxBatchRows = 256;
// More threads than this gain nothing on the writes they wait for.
constexpr int32 kMaxThreads = 16;

// What the file will be, known before a byte is written. Every size in it
// is exact in 32 bits: the largest FORM it can lead to was checked.
struct IffPlan {
    color_space colors;
    uint16 width;
    uint16 height;
    uint8 planes;
    uint32 colorRegisters;    // 0: no CMAP chunk
    // The registers of a palette of the caller's, borrowed from the options;
    // empty for the system colours or black and white.
    std::span<const ColorRegister> ownPalette;
    std::optional<uint32> displayMode; // a CAMG chunk
    // The DPI, GRAB, range and text chunks, headers and pads included,
    // written after the CAMG.
    std::vector<uint8> extraChunks;
    uint8 masking;
    uint16 transparentColor;
    uint8 xAspect;
    uint8 yAspect;
    // Bits that no B_CMAP8 index may have: those above the plane count.
    uint8 excessIndexBits;
    uint32 sourceRowBytes;    // a source row, pixels and padding
    uint32 pixelBytes;        // the bytes of a source row that hold pixels
    uint32 planeRowBytes;
    uint32 planeStride;       // from one sliced plane row to the next
    uint32 fixedFormBytes;    // the FORM size without the BODY data and pad
    uint32 unpackedBodyBytes;
    Compression compression;
    uint32 threads;           // 1: the rows are packed on the caller's thread
};

static_assert(FixedFormBytes(0, false) == 40);
static_assert(FixedFormBytes(kGrayRegisters, false) == 54);
static_assert(FixedFormBytes(kSystemRegisters, false) == 816);
static_assert(FixedFormBytes(3, true) == 70); // 9 CMAP bytes, a pad byte, CAMG

// Applies the options to a plan whose colour space, planes and colour
// registers are those of the bitmap alone. Every refusal of an option is
// here; nothing is read or written before.
[[nodiscard]] bool ApplyOptions(const EncodeOptions& options, IffPlan& plan)
{
    if (options.malformed)
        return false;
    const bool indexed = plan.colors == B_CMAP8;
    if (!ApplyPaletteOption(options, indexed, plan.colorRegisters, plan.ownPalette))
        return false;
    if (options.planes) {
        if (!indexed || *options.planes < 1 || *options.planes > kMaxPalettePlanes)
            return false;
        plan.planes = uint8(*options.planes);
    }
    // An index must fit the planes, and so must every register of the map.
    plan.excessIndexBits = indexed ? uint8(0xFF << plan.planes) : 0;
    if (indexed && plan.colorRegisters > (1u << plan.planes))
        return false;

    if (options.displayMode) {
        const uint32 mode = uint32(*options.displayMode);
        if ((mode & kCamgHamFlag) != 0) {
            // HAM pixel values: a code and data bits, which index at most
            // 16 or 64 base registers.
            if (!indexed || (plan.planes != kHam6Planes && plan.planes != kHam8Planes)
                || plan.colorRegisters > (1u << (plan.planes - kHamCodePlanes)))
                return false;
        }
        plan.displayMode = mode;
    }
    if (options.transparentColor) {
        const int32 color = *options.transparentColor;
        const int32 limit = plan.planes <= kMaxPalettePlanes ? 1 << plan.planes : UINT16_MAX + 1;
        if (color < 0 || color >= limit)
            return false;
        plan.masking = kMaskingHasTransparentColor;
        plan.transparentColor = uint16(color);
    }
    if (options.threads && *options.threads < 1)
        return false;
    plan.threads = uint32(std::min(options.threads.value_or(1), kMaxThreads));
    return ApplyAspectOptions(options, plan.xAspect, plan.yAspect);
}

// The registers that the pixels of a plan can show, which a line palette
// may change.
size_t ShownRegisters(const IffPlan& plan)
{
    const uint32 mode = plan.displayMode.value_or(0);
    if ((mode & kCamgHamFlag) != 0)
        return size_t(1) << (plan.planes - kHamCodePlanes);
    if ((mode & kCamgHalfBriteFlag) != 0 && plan.planes == kHalfBritePlanes)
        return kHalfBriteRegisters;
    return size_t(1) << plan.planes;
}

// Appends the line palette's chunk to the extra chunks when the data read
// as the decoder reads them and change only registers that the pixels show.
[[nodiscard]] bool AddLinePalette(const EncodeOptions& options, IffPlan& plan)
{
    if (options.linePaletteId == 0)
        return true;
    if (plan.colors != B_CMAP8 || options.linePalette.size() > MaxLinePaletteBytes(plan.height))
        return false;
    // A SHAM holds a set for every line or for every pair of lines, whole.
    const size_t setBytes = 2 * kShamRegisters;
    const size_t size = options.linePalette.size();
    if (options.linePaletteId == kShamId
        && size != kShamVersionBytes + setBytes * plan.height
        && size != kShamVersionBytes + setBytes * ((plan.height + 1) / 2))
        return false;
    Palette registers {};
    LinePalette lines;
    if (ReadLinePalette(options.linePaletteId, options.linePalette, plan.height, registers, lines)
        != LinePaletteRead::kRead)
        return false;
    if (lines.changesOutside != 0)
        return false;
    // A SHAM sets its 16 registers every line, whatever the pixels show.
    const size_t shown = options.linePaletteId == kShamId ? kShamRegisters : ShownRegisters(plan);
    for (const RegisterChange& change : lines.changes) {
        if (change.index >= shown)
            return false;
    }
    const size_t at = plan.extraChunks.size();
    plan.extraChunks.resize(at + kChunkHeaderBytes + size + size % 2, 0);
    WriteBigEndian32(&plan.extraChunks[at], options.linePaletteId);
    WriteBigEndian32(&plan.extraChunks[at + 4], uint32(size));
    std::memcpy(&plan.extraChunks[at + kChunkHeaderBytes], options.linePalette.data(), size);
    return true;
}

// Every refusal, before anything is allocated or written.
std::optional<IffPlan> PlanIff(const SourceImage& image, Compression compression,
    const EncodeOptions& options)
{
    IffPlan plan {};
    plan.colors = image.colors;
    plan.width = image.width;
    plan.height = image.height;
    plan.sourceRowBytes = image.rowBytes;
    plan.pixelBytes = image.pixelBytes;
    plan.compression = compression;
    switch (image.colors) {
    case B_GRAY1:
        plan.planes = 1;
        plan.colorRegisters = kGrayRegisters;
        break;
    case B_CMAP8:
        plan.planes = 8;
        plan.colorRegisters = kSystemRegisters;
        break;
    case B_RGB32:
        plan.planes = kTrueColorPlanes;
        plan.colorRegisters = 0;
        break;
    default:
        return std::nullopt;
    }
    if (!ApplyOptions(options, plan))
        return std::nullopt;

    plan.planeRowBytes = PlaneRowBytes(plan.width);
    // The slicers write all plane rows of a row side by side.
    plan.planeStride = uint32(StaggeredRowStride(plan.planeRowBytes));
    // Bounded by the options' limits: four texts of 4 KiB and 48 ranges.
    plan.extraChunks = EncodeExtraChunks(options.extras);
    if (!AddLinePalette(options, plan))
        return std::nullopt;
    plan.fixedFormBytes = FixedFormBytes(plan.colorRegisters, plan.displayMode.has_value(),
        uint32(plan.extraChunks.size()));
    // The largest FORM size that could be written: every plane row packed
    // at its worst, and the pad byte. Checked in 64 bits, so that every
    // 32-bit size after it is exact.
    const uint64 largestForm = plan.fixedFormBytes
        + uint64(plan.height) * plan.planes * MaxPackedBytes(plan.planeRowBytes) + 1;
    if (largestForm > UINT32_MAX)
        return std::nullopt;
    plan.unpackedBodyBytes = uint32(plan.planes) * plan.planeRowBytes * plan.height;
    return plan;
}

// The conversion's work buffers, carved from one zeroed block.
struct WriterBuffers {
    std::unique_ptr<uint8[]> block;
    // A source row, or the first piece of a long one. B_GRAY1 rows are
    // their own plane rows; one shorter than its plane row (by the byte that
    // rounds it up to whole words) ends in the block's zeros.
    std::span<uint8> row;
    // The sliced plane rows, all eight for B_CMAP8 however many are
    // written; empty for B_GRAY1.
    std::span<uint8> planes;
    // One row's packed plane rows; unpacked, its plane rows side by side
    // when the sliced ones lie apart, else empty.
    std::span<uint8> packed;
};

// Plane rows that are sliced apart from each other are joined before an
// unpacked row is written, so that a row is one write.
bool JoinsPlaneRows(const IffPlan& plan)
{
    return plan.colors != B_GRAY1 && plan.compression == Compression::kNone
        && plan.planeStride != plan.planeRowBytes;
}

std::optional<WriterBuffers> AllocateBuffers(const IffPlan& plan)
{
    const bool gray = plan.colors == B_GRAY1;
    const size_t rowBytes = std::max<size_t>(std::min(plan.sourceRowBytes, kMaxRowBufferBytes),
        gray ? plan.planeRowBytes : 0);
    const size_t slicedPlanes = plan.colors == B_CMAP8 ? kMaxPalettePlanes : plan.planes;
    const size_t planeBytes = gray ? 0 : slicedPlanes * plan.planeStride;
    const size_t packedBytes = plan.compression == Compression::kByteRun1
        ? size_t(plan.planes) * MaxPackedBytes(plan.planeRowBytes)
        : JoinsPlaneRows(plan) ? size_t(plan.planes) * plan.planeRowBytes
                               : 0;
    WriterBuffers buffers;
    buffers.block.reset(new (std::nothrow) uint8[rowBytes + planeBytes + packedBytes]());
    if (buffers.block == nullptr)
        return std::nullopt;
    uint8* const start = buffers.block.get();
    buffers.row = { start, rowBytes };
    buffers.planes = { start + rowBytes, planeBytes };
    buffers.packed = { start + rowBytes + planeBytes, packedBytes };
    return buffers;
}

// The CMAP chunk of the plan: the caller's palette, white and black for
// B_GRAY1, or the system colour map for B_CMAP8. Returns its length.
size_t EncodeCmap(const IffPlan& plan, unsigned char* bytes)
{
    return EncodeColorMap(plan.ownPalette, plan.colorRegisters, bytes);
}

// The FORM, BMHD, CMAP, CAMG, the further chunks and the BODY header, with the sizes of an unpacked BODY;
// a packed BODY's sizes are rewritten once its length is known. Leaves
// `bodySizePosition` where the BODY size stands.
[[nodiscard]] bool WriteHeaders(BPositionIO* destination, const IffPlan& plan,
    off_t& bodySizePosition)
{
    const BitmapHeader bmhd = { plan.width, plan.height, 0, 0, plan.planes, plan.masking,
        uint8(plan.compression), 0, plan.transparentColor, plan.xAspect, plan.yAspect,
        int16(plan.width), int16(plan.height) };
    unsigned char form[4];
    unsigned char formSize[4];
    unsigned char ilbmBmhd[8];
    unsigned char bmhdSize[4];
    unsigned char bmhdBytes[kBmhdBytes];
    unsigned char cmap[kChunkHeaderBytes + kMaxCmapBytes + 1];
    unsigned char camg[kChunkHeaderBytes + kCamgBytes];
    unsigned char body[4];
    unsigned char bodySize[4];
    WriteBigEndian32(form, kFormId);
    WriteBigEndian32(formSize, plan.fixedFormBytes + plan.unpackedBodyBytes);
    WriteBigEndian32(ilbmBmhd, kIlbmId);
    WriteBigEndian32(ilbmBmhd + 4, kBmhdId);
    WriteBigEndian32(bmhdSize, uint32(kBmhdBytes));
    EncodeBmhd(bmhd, bmhdBytes);
    const size_t cmapBytes = plan.colorRegisters == 0 ? 0 : EncodeCmap(plan, cmap);
    WriteBigEndian32(camg, kCamgId);
    WriteBigEndian32(camg + 4, uint32(kCamgBytes));
    WriteBigEndian32(camg + kChunkHeaderBytes, plan.displayMode.value_or(0));
    WriteBigEndian32(body, kBodyId);
    WriteBigEndian32(bodySize, plan.unpackedBodyBytes);

    if (!WriteExactly(destination, form, sizeof(form))
        || !WriteExactly(destination, formSize, sizeof(formSize))
        || !WriteExactly(destination, ilbmBmhd, sizeof(ilbmBmhd))
        || !WriteExactly(destination, bmhdSize, sizeof(bmhdSize))
        || !WriteExactly(destination, bmhdBytes, sizeof(bmhdBytes))
        || (cmapBytes > 0 && !WriteExactly(destination, cmap, cmapBytes))
        || (plan.displayMode && !WriteExactly(destination, camg, sizeof(camg)))
        || (!plan.extraChunks.empty()
            && !WriteExactly(destination, plan.extraChunks.data(), plan.extraChunks.size()))
        || !WriteExactly(destination, body, sizeof(body)))
        return false;
    // A negative position is the stream's error status, not a place to
    // rewrite the BODY size at.
    bodySizePosition = destination->Position();
    if (bodySizePosition < 0)
        return false;
    return WriteExactly(destination, bodySize, sizeof(bodySize));
}

// True when no index of a B_CMAP8 row has bits in `excessBits`. One OR over
// the row, which the compiler vectorises, and one test.
bool IndicesFit(std::span<const uint8> indices, uint8 excessBits)
{
    uint8 all = 0;
    for (const uint8 index : indices)
        all |= index;
    return (all & excessBits) == 0;
}

// Slices a B_CMAP8 or B_RGB32 row into `planes`, plane 0 first. B_RGB32
// takes red for planes 0 to 7, green for 8 to 15 and blue for 16 to 23 from
// pixel bytes 2, 1 and 0; alpha plays no part. False when an index does not
// fit the planes.
[[nodiscard]] bool SliceRow(const IffPlan& plan, std::span<const uint8> row,
    std::span<uint8> planes)
{
    if (plan.colors == B_CMAP8) {
        if (plan.excessIndexBits != 0 && !IndicesFit(row.first(plan.width), plan.excessIndexBits))
            return false;
        SliceEightBitplanes(row, plan.width, planes, plan.planeStride);
    } else if (plan.colors == B_RGB32) {
        SliceTrueColorBitplanes(row, plan.width, planes, plan.planeStride);
    }
    return true;
}

// Reads, slices and writes every row; `packedBodyBytes` is the BODY data
// written when packing. A row whose indices do not fit the planes fails the
// conversion before it is written.
[[nodiscard]] bool WriteRows(BPositionIO* source, BPositionIO* destination, const IffPlan& plan,
    const WriterBuffers& buffers, uint32& packedBodyBytes)
{
    // A B_GRAY1 row is its own plane row, bits past the width included;
    const bool gray = plan.colors == B_GRAY1;
    // the other colour spaces are sliced into the plane buffer, of which the
    // first `planes` plane rows are written.
    const std::span<const uint8> unpacked = gray ? buffers.row.first(plan.planeRowBytes) : buffers.planes;
    const size_t planeStride = gray ? plan.planeRowBytes : plan.planeStride;
    const bool joins = JoinsPlaneRows(plan);
    // The bytes of a row that must survive reading the rest of a long row.
    const uint32 keptBytes = gray ? plan.planeRowBytes : plan.pixelBytes;
    packedBodyBytes = 0;
    for (uint32 rowIndex = 0; rowIndex < plan.height; ++rowIndex) {
        if (!ReadRow(source, buffers.row, plan.sourceRowBytes, keptBytes))
            return false;

        if (!gray && !SliceRow(plan, buffers.row, buffers.planes))
            return false;

        if (plan.compression == Compression::kNone) {
            std::span<const uint8> rowBytes = unpacked.first(size_t(plan.planes) * plan.planeRowBytes);
            if (joins) {
                for (size_t plane = 0; plane < plan.planes; ++plane)
                    std::memcpy(buffers.packed.data() + plane * plan.planeRowBytes,
                        unpacked.data() + plane * planeStride, plan.planeRowBytes);
                rowBytes = buffers.packed;
            }
            if (!WriteExactly(destination, rowBytes.data(), rowBytes.size()))
                return false;
            continue;
        }
        // Each plane row is packed on its own, so no run crosses into the
        // next plane.
        uint32 packedBytes = 0;
        for (size_t plane = 0; plane < plan.planes; ++plane)
            packedBytes += PackByteRun1(unpacked.subspan(plane * planeStride, plan.planeRowBytes),
                buffers.packed.subspan(packedBytes));
        if (!WriteExactly(destination, buffers.packed.data(), packedBytes))
            return false;
        packedBodyBytes += packedBytes;
    }
    return true;
}

// Whether the rows go to several threads: colour spaces that are sliced,
// rows short enough to be read whole, and more than one row.
bool PacksInParallel(const IffPlan& plan)
{
    return plan.threads > 1 && plan.colors != B_GRAY1 && plan.sourceRowBytes <= kMaxRowBufferBytes
        && plan.height > 1;
}

// A row's output size that marks an index too large for the planes.
constexpr uint32 kUnfitRow = UINT32_MAX;

// Rows read by the caller's thread, to be sliced and packed by the pool's.
struct RowBatch {
    std::span<uint8> rows;    // rowCapacity source rows, end to end
    std::span<uint8> output;  // a slot of outputRowBytes for each row
    std::span<uint32> sizes;  // each row's output bytes, or kUnfitRow
    uint32 rowCount = 0;      // the rows read whole
    bool sourceFailed = false; // the read of the row after them failed
};

// The buffers of a parallel conversion, carved from one zeroed block: two
// batches, and a plane scratch for each share of a batch.
struct ParallelBuffers {
    std::unique_ptr<uint8[]> block;
    std::unique_ptr<uint32[]> sizes;
    RowBatch batches[2];
    std::span<uint8> scratch; // shares * scratchBytes
    size_t scratchBytes = 0;
    size_t outputRowBytes = 0;
    uint32 rowCapacity = 0;
    uint32 shares = 0;
};

std::optional<ParallelBuffers> AllocateParallelBuffers(const IffPlan& plan)
{
    ParallelBuffers buffers;
    const size_t slicedPlanes = plan.colors == B_CMAP8 ? kMaxPalettePlanes : plan.planes;
    buffers.scratchBytes = slicedPlanes * plan.planeStride;
    buffers.outputRowBytes = plan.compression == Compression::kByteRun1
        ? size_t(plan.planes) * MaxPackedBytes(plan.planeRowBytes)
        : size_t(plan.planes) * plan.planeRowBytes;
    const size_t rowBytes = plan.sourceRowBytes + buffers.outputRowBytes;
    buffers.rowCapacity = uint32(std::clamp<size_t>(kBatchBytes / rowBytes, 1,
        std::min<size_t>(kMaxBatchRows, plan.height)));
    // No more shares, and threads, than rows in a batch.
    buffers.shares = std::min(plan.threads, buffers.rowCapacity);
    const size_t batchBytes = buffers.rowCapacity * rowBytes;
    const size_t scratchTotal = buffers.shares * buffers.scratchBytes;
    buffers.block.reset(new (std::nothrow) uint8[2 * batchBytes + scratchTotal]());
    buffers.sizes.reset(new (std::nothrow) uint32[2 * buffers.rowCapacity]());
    if (buffers.block == nullptr || buffers.sizes == nullptr)
        return std::nullopt;
    uint8* at = buffers.block.get();
    for (size_t index = 0; index < 2; ++index) {
        RowBatch& batch = buffers.batches[index];
        batch.rows = { at, size_t(buffers.rowCapacity) * plan.sourceRowBytes };
        at += batch.rows.size();
        batch.output = { at, buffers.rowCapacity * buffers.outputRowBytes };
        at += batch.output.size();
        batch.sizes = { buffers.sizes.get() + index * buffers.rowCapacity, buffers.rowCapacity };
    }
    buffers.scratch = { at, scratchTotal };
    return buffers;
}

// Reads up to a batch of rows from `firstRow`; stops at the first read that
// fails, keeping the rows before it.
void ReadBatch(BPositionIO* source, const IffPlan& plan, uint32 firstRow, uint32 capacity,
    RowBatch& batch)
{
    const uint32 wanted = std::min(capacity, plan.height - firstRow);
    batch.rowCount = 0;
    batch.sourceFailed = false;
    for (; batch.rowCount < wanted; ++batch.rowCount) {
        uint8* const row = batch.rows.data() + size_t(batch.rowCount) * plan.sourceRowBytes;
        if (!ReadExactly(source, row, plan.sourceRowBytes)) {
            batch.sourceFailed = true;
            return;
        }
    }
}

// One share of a batch, for the pool: rows share, share + shares, ... are
// sliced in the share's own scratch and packed, or joined, into their slots.
struct BatchJob {
    const IffPlan* plan;
    const ParallelBuffers* buffers;
    RowBatch* batch;
};

void PackShare(void* context, size_t share)
{
    const BatchJob& job = *static_cast<const BatchJob*>(context);
    const IffPlan& plan = *job.plan;
    const ParallelBuffers& buffers = *job.buffers;
    RowBatch& batch = *job.batch;
    const std::span<uint8> planes = buffers.scratch.subspan(share * buffers.scratchBytes,
        buffers.scratchBytes);
    for (size_t row = share; row < batch.rowCount; row += buffers.shares) {
        const std::span<const uint8> source = batch.rows.subspan(row * plan.sourceRowBytes,
            plan.sourceRowBytes);
        const std::span<uint8> output = batch.output.subspan(row * buffers.outputRowBytes,
            buffers.outputRowBytes);
        if (!SliceRow(plan, source, planes)) {
            batch.sizes[row] = kUnfitRow;
            continue;
        }
        uint32 outputBytes = 0;
        for (size_t plane = 0; plane < plan.planes; ++plane) {
            const std::span<const uint8> planeRow = planes.subspan(plane * plan.planeStride,
                plan.planeRowBytes);
            if (plan.compression == Compression::kByteRun1) {
                outputBytes += PackByteRun1(planeRow, output.subspan(outputBytes));
            } else {
                std::memcpy(output.data() + outputBytes, planeRow.data(), plan.planeRowBytes);
                outputBytes += plan.planeRowBytes;
            }
        }
        batch.sizes[row] = outputBytes;
    }
}

// Writes a packed batch's rows in order, one write a row as the caller's
// thread would have made them; false at the first unfit row or failed
// write.
[[nodiscard]] bool WriteBatch(BPositionIO* destination, const ParallelBuffers& buffers,
    const RowBatch& batch, uint32& packedBodyBytes)
{
    for (size_t row = 0; row < batch.rowCount; ++row) {
        const uint32 size = batch.sizes[row];
        if (size == kUnfitRow
            || !WriteExactly(destination, batch.output.data() + row * buffers.outputRowBytes, size))
            return false;
        packedBodyBytes += size;
    }
    return true;
}

// WriteRows on several threads. The caller's thread makes every stream
// call: it reads the next batch and writes the last while the pool packs
// the current one. Each stream gets the calls that WriteRows makes of it,
// in the same order, up to where the conversion ends; only the two
// streams' calls interleave otherwise, the source being read up to two
// batches ahead of the row written. So a conversion that ends at a failed
// read leaves both streams as WriteRows does (a batch that ends there is
// still written up to that row), and one that ends at a failed write, or
// at a row whose indices do not fit, leaves the same bytes written but the
// source further on. Keeping WriteRows' order would leave nothing to
// overlap: the next row could not be read before the last was written.
[[nodiscard]] bool WriteRowsInParallel(BPositionIO* source, BPositionIO* destination,
    const IffPlan& plan, ParallelBuffers& buffers, uint32& packedBodyBytes)
{
    // Its threads are joined when it goes, before the caller releases the
    // buffers they pack.
    WorkerPool pool(buffers.shares);
    packedBodyBytes = 0;
    BatchJob jobs[2] = { { &plan, &buffers, &buffers.batches[0] },
        { &plan, &buffers, &buffers.batches[1] } };

    void* const contexts[2] = { &jobs[0], &jobs[1] };
    uint32 nextRow = 0;
    return RunTwoBatches(
        pool, PackShare, contexts, buffers.shares,
        [&](size_t slot) {
            RowBatch& batch = buffers.batches[slot];
            ReadBatch(source, plan, nextRow, buffers.rowCapacity, batch);
            nextRow += batch.rowCount;
            return !batch.sourceFailed && nextRow < plan.height;
        },
        [&](size_t slot) {
            const RowBatch& batch = buffers.batches[slot];
            return WriteBatch(destination, buffers, batch, packedBodyBytes) && !batch.sourceFailed;
        });
}

} // namespace

bool WriteIff(BPositionIO* source, BPositionIO* destination, Compression compression,
    const EncodeOptions& options)
{
    const std::optional<SourceImage> image = ReadSourceImage(source);
    const std::optional<IffPlan> plan
        = image ? PlanIff(*image, compression, options) : std::nullopt;
    if (!plan)
        return false;
    // Every buffer is there before the first byte is written.
    const bool parallel = PacksInParallel(*plan);
    std::optional<WriterBuffers> buffers;
    std::optional<ParallelBuffers> parallelBuffers;
    if (parallel)
        parallelBuffers = AllocateParallelBuffers(*plan);
    else
        buffers = AllocateBuffers(*plan);
    if (!buffers && !parallelBuffers)
        return false;

    // The FORM size is rewritten relative to where the stream began, so
    // that nothing before it in the destination is touched.
    // A destination that cannot tell its position cannot have its sizes
    // rewritten: refused before anything is written.
    const off_t formStart = destination->Position();
    if (formStart < 0)
        return false;
    off_t bodySizePosition = 0;
    uint32 packedBodyBytes = 0;
    if (!WriteHeaders(destination, *plan, bodySizePosition)
        || !(parallel
                ? WriteRowsInParallel(source, destination, *plan, *parallelBuffers, packedBodyBytes)
                : WriteRows(source, destination, *plan, *buffers, packedBodyBytes)))
        return false;
    return compression == Compression::kNone
        || RewriteSizes(destination, plan->fixedFormBytes, formStart, bodySizePosition,
            packedBodyBytes);
}
