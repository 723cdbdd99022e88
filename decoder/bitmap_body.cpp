#include "bitmap_body.h"

#include "pixel_conversion.h"
#include "plane_transpose.h"
#include "row_unpacker.h"

#include "cpu/cache_sets.h"
#include "formats/stream.h"
#include "parallel/worker_pool.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

namespace {

// How every row of one image becomes output, fixed before the first row.
struct BodyPlan {
    BitmapHeader header;
    size_t width;
    bool trueColor;
    bool alphaPlanes; // 32 planes: planes 24-31 hold alpha
    bool indices;
    bool alpha;
    bool maskAlpha;
    bool ham;
    size_t planeStride;
    size_t planeCount; // plane rows the kernels take: 8, 24 or 32
    size_t pixelCount; // pixels the kernels produce a row, past the width too
    size_t rowBytes;   // the bytes written a row
    // The bytes a converted row takes before it is written: the kernels'
    // whole output, of which the first rowBytes are written.
    size_t convertedBytes;
    PixelTable table;
    HamSteps hamSteps;
};

// HAM8's 6-bit data with 7 or 8 planes (a missing eighth reads as 0).
bool IsHam8(const BitmapHeader& header)
{
    return header.nPlanes >= 7;
}

// The tables that a row's pixel values are looked up in, from `palette`.
void MakeRowColors(BodyPlan& plan, std::span<const ColorRegister, kMaxColorRegisters> palette)
{
    const BitmapHeader& header = plan.header;
    plan.table = MakePixelTable(palette);
    // Only a HAM image reads the steps: 256 of them, not worth building for
    // every small file that does not.
    plan.hamSteps = {};
    if (plan.ham)
        plan.hamSteps = MakeHamSteps(palette, IsHam8(header));
    // A transparent colour costs nothing per pixel: its table entry carries
    // alpha 0.
    if (plan.alpha && header.masking == kMaskingHasTransparentColor && !plan.trueColor) {
        if (plan.ham)
            MakeColorTransparent(plan.hamSteps, header.transparentColor, IsHam8(header));
        else
            MakeColorTransparent(plan.table, header.transparentColor);
    }
}

BodyPlan MakeBodyPlan(const BitmapHeader& header,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham, BodyOutput output)
{
    assert(header.nPlanes <= kMaxPalettePlanes || header.nPlanes == kTrueColorPlanes
        || header.nPlanes == kTrueColorAlphaPlanes);
    BodyPlan plan;
    plan.header = header;
    plan.width = header.w;
    plan.alphaPlanes = header.nPlanes == kTrueColorAlphaPlanes;
    plan.trueColor = header.nPlanes == kTrueColorPlanes || plan.alphaPlanes;
    plan.indices = output == BodyOutput::kColorIndices;
    plan.alpha = output == BodyOutput::kRgb32WithAlpha;
    plan.ham = ham;
    assert(!plan.indices || (header.nPlanes >= 1 && !plan.trueColor));
    plan.maskAlpha = plan.alpha && header.masking == kMaskingHasMask;
    // The kernels take 8 or 24 plane rows in whole blocks, each with the
    // unpacker's scratch bytes after it; the planes that the image lacks
    // stay zero. The scratch bytes only reach pixels past the plane row,
    // which are never written. The transposes read the plane rows side by
    // side, so they are kept from crowding into few cache sets.
    plan.planeStride
        = StaggeredRowStride(PlaneStrideBytes(PlaneRowBytes(header.w) + kPlaneRowScratchBytes));
    plan.planeCount = plan.alphaPlanes ? kTrueColorAlphaPlanes
        : plan.trueColor               ? kTrueColorPlanes
                                       : kMaxPalettePlanes;
    plan.pixelCount = 8 * plan.planeStride;
    plan.rowBytes = plan.indices ? plan.width : kPixelBytes * plan.width;
    plan.convertedBytes = plan.indices ? plan.pixelCount : kPixelBytes * plan.pixelCount;
    MakeRowColors(plan, palette);
    return plan;
}

// What one thread unpacks a row into: the plane rows (zeroed, so that the
// planes an image lacks read as zero), the pixel values of a palette or HAM
// row, and the mask plane row when it gives the alpha.
struct RowScratch {
    std::unique_ptr<uint8[]> planes;
    std::unique_ptr<uint8[]> values;
    std::unique_ptr<uint8[]> mask;
};

[[nodiscard]] bool AllocateRowScratch(const BodyPlan& plan, RowScratch& scratch)
{
    const bool needsValues = (!plan.trueColor && !plan.indices) || plan.alphaPlanes;
    scratch.planes.reset(new (std::nothrow) uint8[plan.planeCount * plan.planeStride]());
    scratch.values.reset(needsValues ? new (std::nothrow) uint8[plan.pixelCount] : nullptr);
    scratch.mask.reset(plan.maskAlpha ? new (std::nothrow) uint8[plan.planeStride]() : nullptr);
    return scratch.planes != nullptr && (scratch.values != nullptr || !needsValues)
        && (scratch.mask != nullptr || !plan.maskAlpha);
}

// The unpacked plane rows in `scratch` become a row of output in
// `converted`, which holds plan.convertedBytes.
void ConvertRow(const BodyPlan& plan, const RowScratch& scratch, uint8* converted)
{
    const uint8* const planes = scratch.planes.get();
    if (plan.indices) {
        GatherPixelValues(planes, plan.planeStride, converted);
        return;
    }
    if (plan.alphaPlanes) {
        GatherTrueColorPixels(planes, plan.planeStride, converted);
        if (plan.alpha) {
            GatherPixelValues(planes + kTrueColorPlanes * plan.planeStride, plan.planeStride,
                scratch.values.get());
            ApplyAlphaValues(scratch.values.get(), plan.maskAlpha ? scratch.mask.get() : nullptr,
                plan.width, converted);
        }
        return;
    }
    if (plan.trueColor) {
        GatherTrueColorPixels(planes, plan.planeStride, converted);
    } else {
        GatherPixelValues(planes, plan.planeStride, scratch.values.get());
        const std::span<const uint8> rowValues(scratch.values.get(), plan.width);
        if (plan.ham)
            ConvertHamValues(rowValues, plan.hamSteps, plan.table[0], converted);
        else
            LookUpIndexedValues(rowValues, plan.table, converted);
    }
    if (plan.maskAlpha)
        ApplyMaskAlpha(scratch.mask.get(), plan.width, converted);
    else if (plan.alpha && plan.trueColor)
        SetOpaqueAlpha(plan.width, converted);
}

// The palette of a line palette's image as it stands at the row converted.
struct LineColors {
    const LinePalette* linePalette = nullptr;
    bool halfBrite = false;
    HalfBriteTwins twins = HalfBriteTwins::kEightBit;
    Palette palette {};
};

// Applies row `rowIndex`'s changes and, when there are any, makes the
// row's tables again: 256 entries, only on rows that change registers.
void ChangeRowColors(LineColors& lines, uint32 rowIndex, BodyPlan& plan)
{
    const LinePalette& linePalette = *lines.linePalette;
    const uint32 first = linePalette.rowStarts[rowIndex];
    const uint32 end = linePalette.rowStarts[rowIndex + 1];
    if (first == end)
        return;
    for (uint32 at = first; at < end; ++at)
        lines.palette[linePalette.changes[at].index] = linePalette.changes[at].color;
    if (lines.halfBrite)
        SetHalfBriteTwins(lines.palette, lines.twins);
    MakeRowColors(plan, lines.palette);
}

[[nodiscard]] bool WriteRows(BPositionIO* source, BPositionIO* destination, BodyPlan& plan,
    LineColors& lines)
{
    const size_t inputBytes = InputBufferBytes(plan.header);
    // Every buffer lives for the whole image; the row loop allocates nothing.
    RowScratch scratch;
    const bool scratchMade = AllocateRowScratch(plan, scratch);
    std::unique_ptr<uint8[]> converted(new (std::nothrow) uint8[plan.convertedBytes]);
    std::unique_ptr<uint8[]> input(new (std::nothrow) uint8[inputBytes]());
    if (!scratchMade || converted == nullptr || input == nullptr)
        return false;

    InputBuffer inputBuffer { input.get(), input.get() + inputBytes, input.get() + inputBytes,
        input.get() + inputBytes };
    for (uint32 rowIndex = 0; rowIndex < plan.header.h; ++rowIndex) {
        if (!UnpackPlaneRows(source, plan.header, scratch.planes.get(), plan.planeStride,
                inputBuffer, scratch.mask.get()))
            return false;
        if (lines.linePalette != nullptr)
            ChangeRowColors(lines, rowIndex, plan);
        ConvertRow(plan, scratch, converted.get());
        if (!WriteExactly(destination, converted.get(), plan.rowBytes))
            return false;
    }
    return true;
}

// Rows on several threads go in batches of about this many bytes, in and
// out; two batches are in flight, one converted while the other is written
// and the next read, so that memory stays the same whatever the image.
// Batches of 2 MiB were no faster, and took twice the memory.
constexpr size_t kBatchBytes = size_t(1) << 20;
constexpr size_t kMaxBatchRows = 256;
// More threads than this gain nothing on the writes they wait for.
constexpr unsigned kMaxThreads = 16;

// A batch of rows: their BODY data, read by the calling thread, and their
// output, converted by the pool's.
struct RowBatch {
    // The input, of which [0, validBytes) holds stream data; row r's data is
    // [rowStarts[r], rowStarts[r + 1]), and what follows rowStarts[rowCount]
    // belongs to the rows after the batch.
    std::span<uint8> input;
    size_t validBytes = 0;
    std::span<size_t> rowStarts; // rowCapacity + 1 entries
    std::span<uint8> output;     // a slot of convertedBytes for each row
    uint32 rowCount = 0;         // the rows whose data is whole
    bool sourceFailed = false;   // a read for the row after them failed
    // The batch's one row was too long for its input and was unpacked and
    // converted while it was read.
    bool convertedWhileRead = false;
};

struct ParallelBuffers {
    std::unique_ptr<uint8[]> block;
    std::unique_ptr<size_t[]> starts;
    RowBatch batches[2];
    // One scratch a share of a batch, and one for the calling thread.
    std::unique_ptr<RowScratch[]> scratches;
    size_t rowCapacity = 0;
    unsigned shares = 0;
};

size_t UnpackedRowBytes(const BitmapHeader& header)
{
    return size_t(PlanesPerRow(header)) * PlaneRowBytes(header.w);
}

// The input a batch holds: a full batch of unpacked rows, and never less
// than the input buffer of the plain path, which holds any row that is
// packed no larger than it is unpacked.
size_t BatchInputBytes(const BodyPlan& plan, size_t rowCapacity)
{
    return std::max(InputBufferBytes(plan.header),
        rowCapacity * UnpackedRowBytes(plan.header) + kInputBufferGranule);
}

[[nodiscard]] bool AllocateParallelBuffers(const BodyPlan& plan, unsigned threads,
    ParallelBuffers& buffers)
{
    const size_t rowBytes = UnpackedRowBytes(plan.header) + plan.convertedBytes;
    buffers.rowCapacity = std::clamp<size_t>(kBatchBytes / rowBytes, 1,
        std::min<size_t>(kMaxBatchRows, plan.header.h));
    // No more shares, and threads, than rows in a batch.
    buffers.shares = unsigned(std::min<size_t>(threads, buffers.rowCapacity));
    const size_t inputBytes = BatchInputBytes(plan, buffers.rowCapacity);
    const size_t outputBytes = buffers.rowCapacity * plan.convertedBytes;
    buffers.block.reset(new (std::nothrow) uint8[2 * (inputBytes + outputBytes)]);
    buffers.starts.reset(new (std::nothrow) size_t[2 * (buffers.rowCapacity + 1)]);
    buffers.scratches.reset(new (std::nothrow) RowScratch[buffers.shares + 1]);
    if (buffers.block == nullptr || buffers.starts == nullptr || buffers.scratches == nullptr)
        return false;
    for (unsigned share = 0; share <= buffers.shares; ++share) {
        if (!AllocateRowScratch(plan, buffers.scratches[share]))
            return false;
    }
    uint8* at = buffers.block.get();
    for (size_t index = 0; index < 2; ++index) {
        RowBatch& batch = buffers.batches[index];
        batch.input = { at, inputBytes };
        at += inputBytes;
        batch.output = { at, outputBytes };
        at += outputBytes;
        batch.rowStarts = { buffers.starts.get() + index * (buffers.rowCapacity + 1),
            buffers.rowCapacity + 1 };
    }
    return true;
}

// Reads the data of up to `wanted` rows into `batch`, after the bytes that
// `carried` holds of the rows before, and finds where each row ends. A read
// is made only when the next row is not yet whole, as the plain path makes
// one, and the batch stops at the first read that fails, keeping the rows
// before it. A row longer than the whole input is unpacked the plain way,
// refilling as it goes, and converted here with the calling thread's
// scratch; it is then the batch's only row.
void ReadBatch(BPositionIO* source, const BodyPlan& plan, std::span<const uint8> carried,
    size_t wanted, RowScratch& scratch, RowBatch& batch)
{
    uint8* const input = batch.input.data();
    const size_t capacity = batch.input.size();
    assert(carried.size() < capacity);
    if (!carried.empty())
        std::memcpy(input, carried.data(), carried.size());
    batch.validBytes = carried.size();
    batch.rowCount = 0;
    batch.sourceFailed = false;
    batch.convertedWhileRead = false;
    size_t rowStart = 0;
    while (batch.rowCount < wanted) {
        const uint8* const rowEnd = FindRowEnd(plan.header, input + rowStart, input + batch.validBytes);
        if (rowEnd != nullptr) {
            batch.rowStarts[batch.rowCount++] = rowStart;
            rowStart = size_t(rowEnd - input);
            continue;
        }
        const size_t room = capacity - batch.validBytes;
        if (room == 0 && batch.rowCount > 0)
            break;
        if (room == 0) {
            // The row starts the input and does not fit it.
            InputBuffer buffer { input, input + capacity, input, input + batch.validBytes };
            if (!UnpackPlaneRows(source, plan.header, scratch.planes.get(), plan.planeStride,
                    buffer, scratch.mask.get())) {
                batch.sourceFailed = true;
                break;
            }
            ConvertRow(plan, scratch, batch.output.data());
            batch.rowStarts[0] = 0;
            batch.rowCount = 1;
            batch.convertedWhileRead = true;
            rowStart = size_t(buffer.cursor - input);
            batch.validBytes = size_t(buffer.validEnd - input);
            break;
        }
        const ssize_t delivered = source->Read(input + batch.validBytes, room);
        if (delivered <= 0 || size_t(delivered) > room) {
            batch.sourceFailed = true;
            break;
        }
        batch.validBytes += size_t(delivered);
    }
    batch.rowStarts[batch.rowCount] = rowStart;
}

// The data of the rows after a batch, which the next batch starts with.
std::span<const uint8> CarriedBytes(const RowBatch& batch)
{
    const size_t start = batch.rowStarts[batch.rowCount];
    return std::span<const uint8>(batch.input).subspan(start, batch.validBytes - start);
}

// One share of a batch, for the pool: rows share, share + shares, ... are
// unpacked in the share's own scratch and converted into their slots.
struct BatchJob {
    const BodyPlan* plan;
    const ParallelBuffers* buffers;
    const RowBatch* batch;
};

void ConvertShare(void* context, size_t share)
{
    const BatchJob& job = *static_cast<const BatchJob*>(context);
    const BodyPlan& plan = *job.plan;
    const RowBatch& batch = *job.batch;
    if (batch.convertedWhileRead)
        return;
    const RowScratch& scratch = job.buffers->scratches[share];
    uint8* const input = batch.input.data();
    for (size_t row = share; row < batch.rowCount; row += job.buffers->shares) {
        // The row's data is all there, so the unpacker reads no stream and
        // moves nothing in the buffer, which the other shares read too.
        InputBuffer buffer { input, input + batch.input.size(), input + batch.rowStarts[row],
            input + batch.validBytes };
        const bool unpacked = UnpackPlaneRows(nullptr, plan.header, scratch.planes.get(),
            plan.planeStride, buffer, scratch.mask.get());
        assert(unpacked && buffer.cursor == input + batch.rowStarts[row + 1]);
        (void)unpacked;
        ConvertRow(plan, scratch, batch.output.data() + row * plan.convertedBytes);
    }
}

// Writes a converted batch's rows in order, one write a row as the plain
// path makes them; false at the first failed write.
[[nodiscard]] bool WriteBatch(BPositionIO* destination, const BodyPlan& plan,
    const RowBatch& batch)
{
    for (size_t row = 0; row < batch.rowCount; ++row) {
        if (!WriteExactly(destination, batch.output.data() + row * plan.convertedBytes,
                plan.rowBytes))
            return false;
    }
    return true;
}

// WriteRows on several threads. The calling thread makes every stream call:
// it reads the next batch and writes the last while the pool converts the
// current one. A batch that ends in a failed read is still written up to
// that row.
[[nodiscard]] bool WriteRowsInParallel(BPositionIO* source, BPositionIO* destination,
    const BodyPlan& plan, ParallelBuffers& buffers)
{
    // Its threads are joined when it goes, before the buffers they use.
    WorkerPool pool(buffers.shares);
    RowScratch& callerScratch = buffers.scratches[buffers.shares];
    BatchJob jobs[2] = { { &plan, &buffers, &buffers.batches[0] },
        { &plan, &buffers, &buffers.batches[1] } };

    void* const contexts[2] = { &jobs[0], &jobs[1] };
    size_t rowsRead = 0;
    return RunTwoBatches(
        pool, ConvertShare, contexts, buffers.shares,
        [&](size_t slot) {
            RowBatch& batch = buffers.batches[slot];
            // A batch carries on from the bytes that the one before it read
            // past its last row (the first has none before it: no row read
            // yet); the pool only reads that batch's input, as this does.
            const std::span<const uint8> carried
                = rowsRead == 0 ? std::span<const uint8>() : CarriedBytes(buffers.batches[1 - slot]);
            ReadBatch(source, plan, carried,
                std::min<size_t>(buffers.rowCapacity, plan.header.h - rowsRead), callerScratch,
                batch);
            rowsRead += batch.rowCount;
            return !batch.sourceFailed && rowsRead < plan.header.h;
        },
        [&](size_t slot) {
            const RowBatch& batch = buffers.batches[slot];
            return WriteBatch(destination, plan, batch) && !batch.sourceFailed;
        });
}

} // namespace

bool WriteBitmapBody(BPositionIO* source, BPositionIO* destination, const BitmapHeader& header,
    std::span<const ColorRegister, kMaxColorRegisters> palette, bool ham, BodyOutput output,
    unsigned threads, const LinePalette* linePalette, bool halfBrite, HalfBriteTwins twins)
{
    BodyPlan plan = MakeBodyPlan(header, palette, ham, output);
    LineColors lines;
    if (linePalette != nullptr) {
        assert(output != BodyOutput::kColorIndices);
        assert(linePalette->rowStarts.size() == size_t(header.h) + 1);
        lines.linePalette = linePalette;
        lines.halfBrite = halfBrite;
        lines.twins = twins;
        std::copy(palette.begin(), palette.end(), lines.palette.begin());
        threads = 1;
    }
    threads = std::min(threads, kMaxThreads);
    if (threads < 2 || header.h < 2)
        return WriteRows(source, destination, plan, lines);
    // Every buffer is there before the first row is read.
    ParallelBuffers buffers;
    if (!AllocateParallelBuffers(plan, threads, buffers))
        return false;
    return WriteRowsInParallel(source, destination, plan, buffers);
}
