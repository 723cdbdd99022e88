#include "png_writer.h"

#include "png_deflate.h"
#include "png_filters.h"

#include "formats/png.h"
#include "parallel/thread_limits.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

constexpr size_t kWindowBytes = 32 * 1024;     // deflate's reach back, and so the dictionary's size
constexpr size_t kBandTargetBytes = 128 * 1024; // filtered bytes a band aims at
// What the bands and the workers' deflate states may take together: with
// rows of 4096 RGB pixels, room for 28 workers at the default level and 46
// at the fast one.
constexpr uint64 kMemoryBudgetBytes = 32 * 1024 * 1024;

constexpr uint8 kImageDataType[4] = { 'I', 'D', 'A', 'T' };

void StoreBigEndian(uint8* bytes, uint32 value)
{
    bytes[0] = uint8(value >> 24);
    bytes[1] = uint8(value >> 16);
    bytes[2] = uint8(value >> 8);
    bytes[3] = uint8(value);
}

int ChannelsOf(PngColorType colorType)
{
    switch (colorType) {
    case PngColorType::kGray:
    case PngColorType::kPalette:
        return 1;
    case PngColorType::kGrayAlpha:
        return 2;
    case PngColorType::kRgb:
        return 3;
    case PngColorType::kRgba:
        return 4;
    }
    return 0;
}

bool BitDepthAllowed(PngColorType colorType, int bitDepth)
{
    switch (colorType) {
    case PngColorType::kGray:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case PngColorType::kPalette:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case PngColorType::kRgb:
    case PngColorType::kGrayAlpha:
    case PngColorType::kRgba:
        return bitDepth == 8 || bitDepth == 16;
    }
    return false;
}

// The refusals of a format, before any byte is written.
const char* CheckFormat(const PngFormat& format)
{
    constexpr uint32 kLargestSide = 0x7FFFFFFF;
    if (format.width == 0 || format.height == 0 || format.width > kLargestSide
        || format.height > kLargestSide)
        return "the image has no pixels or is too large for PNG";
    if (!BitDepthAllowed(format.colorType, format.bitDepth))
        return "PNG has no such bit depth for the colour type";
    if (format.colorType == PngColorType::kPalette) {
        const size_t entries = format.palette.size() / 3;
        if (format.palette.size() % 3 != 0 || entries == 0 || entries > 256
            || entries > (size_t(1) << format.bitDepth))
            return "the palette has no colours, or more than the bit depth can index";
        if (format.transparency.size() > entries)
            return "the palette has more transparency entries than colours";
    } else if (!format.palette.empty()) {
        return "only palette images have a palette here";
    }
    if (!format.transparency.empty()) {
        const size_t wanted = format.colorType == PngColorType::kGray ? 2
            : format.colorType == PngColorType::kRgb                  ? 6
                                                                      : 0;
        if (format.colorType != PngColorType::kPalette && format.transparency.size() != wanted)
            return "the transparency chunk does not fit the colour type";
    }
    return nullptr;
}

// The deflaters of each level. The default's bar is where ISA-L's bytes
// begin to exceed zlib's by more than a few per cent: on photographs
// ISA-L makes about half of a band and zlib 4 % less; on line art,
// screenshots and noisy gradients, under 45 % and zlib 7 to 60 % less.
// Unfiltered indices always get zlib's try: a small palette picture whose
// one band ISA-L made 50 % of took 18 % less from zlib. The best level
// lets zlib's slowest try every band, and keeps ISA-L's bytes where they
// are fewer, as on noise.
DeflateSettings DeflateSettingsFor(PngCompression compression, bool filteredRows)
{
    switch (compression) {
    case PngCompression::kFast:
        return { .isalLevel = 1, .filteredStrategy = filteredRows };
    case PngCompression::kDefault:
        return { .isalLevel = 1, .zlibLevel = 6, .zlibBelow = filteredRows ? 0.45 : 2,
            .filteredStrategy = filteredRows };
    case PngCompression::kBest:
        break;
    }
    return { .isalLevel = 1, .zlibLevel = 9, .zlibBelow = 2, .filteredStrategy = filteredRows };
}

// The zlib header's second byte: the level's class (fast, default,
// slowest) in its top bits, and the check bits that make the two bytes a
// multiple of 31.
uint8 ZlibLevelByte(PngCompression compression)
{
    switch (compression) {
    case PngCompression::kFast:
        return 0x5E;
    case PngCompression::kDefault:
        return 0x9C;
    case PngCompression::kBest:
        break;
    }
    return 0xDA;
}

} // namespace

uint64 PngRowBytes(const PngFormat& format)
{
    if (CheckFormat(format) != nullptr)
        return 0;
    const uint64 bits = uint64(format.width) * ChannelsOf(format.colorType) * format.bitDepth;
    return (bits + 7) / 8;
}

// Rows of a band, each a filter-type byte and the row, `fRowStride` apart:
// slot 0 is the raw row above the first context row (zeros above the image),
// then the context rows, which the band before ended with, then the band's
// own rows. Filtering goes bottom up in place, each row against the raw row
// above it, so that the context rows come out as the band before filtered
// them: the dictionary. The deflated bytes go to `compressed`.
struct ParallelPngWriter::Band {
    enum class State { kFilling, kQueued, kDone };

    std::unique_ptr<uint8[]> rows;
    size_t contextRows = 0;
    size_t ownRows = 0;
    bool last = false;
    uint64 number = 0; // the band's place in the image
    std::unique_ptr<uint8[]> compressed;
    size_t compressedCapacity = 0;
    size_t compressedBytes = 0;
    size_t filteredBytes = 0;
    uint32 adler = 1; // of the band's own filtered bytes
    uint32 crc = 0;   // of its IDAT chunk's type and data, the stream's Adler-32 left out
    bool failed = false;
    State state = State::kFilling; // shared with the workers
};

struct ParallelPngWriter::DeflateState {
    BandDeflater deflater;
    std::unique_ptr<uint8[]> filtered; // a row, filtered before it replaces the raw one
};

// The later frames of an animation: one zlib stream each, on the caller's
// thread, at zlib's level of the compression asked for.
struct ParallelPngWriter::FrameDeflate {
    z_stream stream = {};
    bool ready = false;

    ~FrameDeflate()
    {
        if (ready)
            deflateEnd(&stream);
    }
};

ParallelPngWriter::ParallelPngWriter(const PngWriteOptions& options)
    : fOptions(options)
{
}

ParallelPngWriter::~ParallelPngWriter()
{
    StopWorkers();
}

void ParallelPngWriter::StopWorkers()
{
    if (fWorkers.empty())
        return;
    {
        // Bands still queued after a failure are dropped, not deflated.
        std::lock_guard lock(fLock);
        fStopping = true;
        fQueue.Clear();
    }
    fWorkArrived.notify_all();
    for (std::thread& worker : fWorkers)
        worker.join();
    fWorkers.clear();
}

bool ParallelPngWriter::WriteChunk(const char (&type)[5], std::span<const uint8> head,
    std::span<const uint8> body, std::span<const uint8> tail)
{
    if (fWriteFailed)
        return false;
    const uint64 length = uint64(head.size()) + body.size() + tail.size();
    assert(length <= 0x7FFFFFFF);
    uint8 header[8];
    StoreBigEndian(header, uint32(length));
    std::memcpy(header + 4, type, 4);
    uLong crc = crc32(0, header + 4, 4);
    // crc32 with no bytes starts over, so empty parts are left out.
    for (std::span<const uint8> part : { head, body, tail }) {
        if (!part.empty())
            crc = crc32(crc, part.data(), uInt(part.size()));
    }
    uint8 trailer[4];
    StoreBigEndian(trailer, uint32(crc));
    const auto put = [&](const uint8* bytes, size_t count) {
        return count == 0 || fDestination->Write(bytes, count) == ssize_t(count);
    };
    if (!put(header, sizeof(header)) || !put(head.data(), head.size())
        || !put(body.data(), body.size()) || !put(tail.data(), tail.size())
        || !put(trailer, sizeof(trailer)))
        fWriteFailed = true;
    return !fWriteFailed;
}

PngAncillaryChunk PngTextChunk(std::string_view keyword, std::string_view latin1)
{
    PngAncillaryChunk chunk { "tEXt", {} };
    chunk.data.reserve(keyword.size() + 1 + latin1.size());
    chunk.data.insert(chunk.data.end(), keyword.begin(), keyword.end());
    chunk.data.push_back(0);
    chunk.data.insert(chunk.data.end(), latin1.begin(), latin1.end());
    return chunk;
}

PngAncillaryChunk PngInternationalTextChunk(std::string_view keyword, std::string_view utf8)
{
    PngAncillaryChunk chunk { "iTXt", {} };
    // The keyword's NUL, the compression flag and method, and the NULs
    // that end the empty language tag and translated keyword.
    constexpr uint8 kFields[] = { 0, 0, 0, 0, 0 };
    chunk.data.reserve(keyword.size() + sizeof(kFields) + utf8.size());
    chunk.data.insert(chunk.data.end(), keyword.begin(), keyword.end());
    chunk.data.insert(chunk.data.end(), std::begin(kFields), std::end(kFields));
    chunk.data.insert(chunk.data.end(), utf8.begin(), utf8.end());
    return chunk;
}

bool ParallelPngWriter::WriteHeaderChunks(const PngFormat& format, std::string& error)
{
    bool written = fDestination->Write(kPngSignature, kPngSignatureBytes) == ssize_t(kPngSignatureBytes);
    uint8 header[13];
    StoreBigEndian(header, format.width);
    StoreBigEndian(header + 4, format.height);
    header[8] = format.bitDepth;
    header[9] = uint8(format.colorType);
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering
    header[12] = 0; // not interlaced
    written = written && WriteChunk("IHDR", header);
    if (written && format.colorType == PngColorType::kPalette)
        written = WriteChunk("PLTE", format.palette);
    if (written && !format.transparency.empty())
        written = WriteChunk("tRNS", format.transparency);
    if (written && format.physicalSize.has_value()) {
        uint8 physical[9];
        StoreBigEndian(physical, format.physicalSize->pixelsPerUnitX);
        StoreBigEndian(physical + 4, format.physicalSize->pixelsPerUnitY);
        physical[8] = format.physicalSize->perMetre ? 1 : 0;
        written = WriteChunk("pHYs", physical);
    }
    for (const PngAncillaryChunk& chunk : format.ancillary) {
        if (written)
            written = WriteChunk(chunk.type, chunk.data);
    }
    if (written && format.animation.has_value()) {
        uint8 control[8];
        StoreBigEndian(control, format.animation->frames);
        StoreBigEndian(control + 4, format.animation->plays);
        written = WriteChunk("acTL", control)
            && WriteFrameControl(format.width, format.height, 0, 0, format.animation->firstDelay);
    }
    if (!written) {
        fWriteFailed = true;
        error = "write error";
    }
    return written;
}

bool ParallelPngWriter::PlanBands(const PngFormat& format, std::string& error)
{
    if (const char* refusal = CheckFormat(format); refusal != nullptr) {
        error = refusal;
        return false;
    }
    const uint64 rowBytes = PngRowBytes(format);
    // A band holds at least its context and one row; bounded here so that
    // even the widest rows keep memory flat.
    if (rowBytes > 64 * 1024 * 1024) {
        error = "the image's rows are too long";
        return false;
    }
    fHeight = format.height;
    fRowBytes = size_t(rowBytes);
    fRowStride = fRowBytes + 1;
    const int bitsPerPixel = ChannelsOf(format.colorType) * format.bitDepth;
    fPixelBytes = size_t(std::max(1, bitsPerPixel / 8));
    // Filters seldom help indexed colours or packed pixels.
    fFilterRows = format.colorType != PngColorType::kPalette && format.bitDepth >= 8;
    fHamLikeRows = format.bitDepth == 8
        && (format.colorType == PngColorType::kRgb || format.colorType == PngColorType::kRgba);
    fContextRows = (kWindowBytes + fRowStride - 1) / fRowStride;
    fBandRows = std::max(fContextRows + 1, (kBandTargetBytes + fRowStride - 1) / fRowStride);
    fBandRows = std::min<size_t>(fBandRows, fHeight);
    fBandCount = (uint64(fHeight) + fBandRows - 1) / fBandRows;
    fDeflate = DeflateSettingsFor(fOptions.compression, fFilterRows);
    fZlibHeader[0] = 0x78; // deflate with a 32 KiB window
    fZlibHeader[1] = ZlibLevelByte(fOptions.compression);
    return true;
}

unsigned ParallelPngWriter::WorkersWithinBudget() const
{
    // Each worker has a deflate state, and two bands more than workers
    // keep the caller filling one while another waits to be written.
    const uint64 bandBytes = uint64(1 + fContextRows + fBandRows) * fRowStride
        + BandDeflateBound(fBandRows * fRowStride);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    uint64 workers = std::min<uint64>(fOptions.threads != 0 ? fOptions.threads : cores, fBandCount);
    // The caller fills the bands beside the workers.
    if (workers > 1)
        workers = ThreadsWithinLimits(unsigned(workers) + 1) - 1;
    const uint64 workerBytes = BandDeflaterBytes(fDeflate, fBandRows * fRowStride) + 2 * fRowBytes;
    while (workers > 1 && (workers + 2) * bandBytes + workers * workerBytes > kMemoryBudgetBytes)
        --workers;
    // One worker would only wait beside the caller: the caller then
    // deflates each band itself.
    return workers <= 1 ? 0 : unsigned(workers);
}

void ParallelPngWriter::AllocateBands(size_t slots)
{
    for (size_t index = 0; index < slots; ++index) {
        auto band = std::make_unique<Band>();
        band->rows.reset(new uint8[(1 + fContextRows + fBandRows) * fRowStride]);
        band->compressedCapacity = BandDeflateBound(fBandRows * fRowStride);
        band->compressed.reset(new uint8[band->compressedCapacity]);
        fBands.push_back(std::move(band));
    }
    // Above the first row lie zeros, as the filters define it.
    std::memset(fBands[0]->rows.get(), 0, fRowStride);
    fCarriedRows.reset(new uint8[(fContextRows + 1) * fRowStride]);
}

std::unique_ptr<ParallelPngWriter::DeflateState> ParallelPngWriter::MakeDeflateState() const
{
    auto state = std::make_unique<DeflateState>();
    if (!state->deflater.Init(fDeflate, fBandRows * fRowStride))
        return nullptr;
    state->filtered.reset(new uint8[fRowBytes]);
    return state;
}

// The workers are the writer's own threads, not a parallel/WorkerPool's.
// The pool runs one job at a time, and its Wait returns only once every
// item of the job is done; here rows arrive one WriteRow at a time from a
// caller that gets control back between them (the add-on's decoder, as it
// decodes), each band is queued the moment it fills, and each is written
// the moment it and every band before it are deflated. On the pool the
// bands would go in batches, one job each: every batch would end with the
// threads idle until its slowest band is done, and one batch filling
// beside one deflating would hold about twice the bands that this ring of
// workers + 2 holds, so that the 8 MiB budget would allow fewer workers.
bool ParallelPngWriter::StartWorkers(unsigned workers)
{
    fQueue.Resize(fBands.size());
    for (unsigned index = 0; index < workers; ++index) {
        fStates.push_back(MakeDeflateState());
        if (fStates.back() == nullptr)
            return false;
    }
    fWorkers.reserve(fStates.size());
    // As many workers as the system gives; with none, the bands are
    // deflated on this thread.
    try {
        for (size_t index = 0; index < fStates.size(); ++index)
            fWorkers.emplace_back(&ParallelPngWriter::RunWorker, this, index);
    } catch (const std::system_error&) {
        if (fWorkers.empty())
            fOwnState = std::move(fStates.front());
    }
    fWorkerCount = unsigned(fWorkers.size());
    return true;
}

bool ParallelPngWriter::Start(BPositionIO* destination, const PngFormat& format,
    std::string& error)
{
    fDestination = destination;
    fFailed = true; // until everything below succeeded
    if (!PlanBands(format, error))
        return false;
    const unsigned workers = WorkersWithinBudget();
    AllocateBands(workers == 0 ? 1 : size_t(workers) + 2);
    if (workers == 0)
        fOwnState = MakeDeflateState();
    if (workers == 0 ? fOwnState == nullptr : !StartWorkers(workers)) {
        error = "out of memory";
        return false;
    }
    fWidth = format.width;
    fColorType = uint8(format.colorType);
    fBitDepth = format.bitDepth;
    fFramesAnnounced = format.animation.has_value() ? format.animation->frames : 0;
    if (!WriteHeaderChunks(format, error))
        return false;
    fFailed = false;
    return true;
}

void ParallelPngWriter::Deflate(Band& band, DeflateState& state) const
{
    uint8* const slots = band.rows.get();
    const size_t filteredSlots = band.contextRows + band.ownRows;
    for (size_t slot = filteredSlots; slot >= 1; --slot) {
        uint8* row = slots + slot * fRowStride;
        const uint8* above = row - fRowStride + 1;
        const bool hamLike = fHamLikeRows && RowLooksLikeHam(row + 1, fRowBytes, fPixelBytes);
        const PngFilter chosen = fFilterRows && !hamLike
            ? LeastCostPngFilter(row + 1, above, fRowBytes, fPixelBytes)
            : PngFilter::kNone;
        if (chosen != PngFilter::kNone) {
            FilterPngRow(chosen, row + 1, above, state.filtered.get(), fRowBytes, fPixelBytes);
            std::memcpy(row + 1, state.filtered.get(), fRowBytes);
        }
        row[0] = uint8(chosen);
    }

    const uint8* own = slots + (1 + band.contextRows) * fRowStride;
    band.filteredBytes = band.ownRows * fRowStride;
    const std::span<const uint8> filtered(own, band.filteredBytes);
    band.adler = UpdateAdler32(1, filtered);
    const size_t contextBytes = band.contextRows * fRowStride;
    const size_t dictionaryBytes = std::min(contextBytes, kWindowBytes);
    band.compressedBytes = state.deflater.Deflate(
        std::span<const uint8>(own - dictionaryBytes, dictionaryBytes), filtered, band.last,
        std::span<uint8>(band.compressed.get(), band.compressedCapacity));
    band.failed = band.compressedBytes == 0;
    // The chunk's CRC, but for the Adler-32 that the last band's chunk
    // ends with: the zlib header is the first band's.
    const std::span<const uint8> zlibHeader = ZlibHeader(band.number);
    band.crc = UpdateCrc32(UpdateCrc32(UpdateCrc32(0, std::span<const uint8>(kImageDataType, 4)),
                               zlibHeader),
        std::span<const uint8>(band.compressed.get(), band.compressedBytes));
}

void ParallelPngWriter::RunWorker(size_t workerIndex)
{
    DeflateState& state = *fStates[workerIndex];
    std::unique_lock lock(fLock);
    for (;;) {
        fWorkArrived.wait(lock, [&] { return !fQueue.Empty() || fStopping; });
        if (fQueue.Empty())
            return;
        Band& band = *fBands[fQueue.Front()];
        fQueue.Pop();
        lock.unlock();
        Deflate(band, state);
        lock.lock();
        band.state = Band::State::kDone;
        fWorkDone.notify_all();
    }
}

std::span<const uint8> ParallelPngWriter::ZlibHeader(uint64 bandNumber) const
{
    if (bandNumber != 0)
        return {};
    return fZlibHeader;
}

bool ParallelPngWriter::WriteBand(Band& band, std::string& error)
{
    if (band.failed) {
        error = "deflate failed";
        return false;
    }
    fAdler = CombineAdler32(fAdler, band.adler, band.filteredBytes);
    uint8 adler[4];
    StoreBigEndian(adler, fAdler);
    const std::span<const uint8> zlibHeader = ZlibHeader(band.number);
    const std::span<const uint8> tail
        = band.last ? std::span<const uint8>(adler) : std::span<const uint8>();
    const uint64 length = uint64(zlibHeader.size()) + band.compressedBytes + tail.size();
    assert(length <= 0x7FFFFFFF);
    uint8 header[8];
    StoreBigEndian(header, uint32(length));
    std::memcpy(header + 4, kImageDataType, 4);
    uint8 trailer[4];
    StoreBigEndian(trailer, UpdateCrc32(band.crc, tail));
    const auto put = [&](const uint8* bytes, size_t count) {
        return count == 0 || fDestination->Write(bytes, count) == ssize_t(count);
    };
    if (fWriteFailed || !put(header, sizeof(header)) || !put(zlibHeader.data(), zlibHeader.size())
        || !put(band.compressed.get(), band.compressedBytes) || !put(tail.data(), tail.size())
        || !put(trailer, sizeof(trailer))) {
        fWriteFailed = true;
        error = "write error";
        return false;
    }
    return true;
}

bool ParallelPngWriter::WriteDoneBands(bool waitForOldest, std::string& error)
{
    while (fInFlight > 0) {
        Band& band = *fBands[fOldest];
        if (!fWorkers.empty()) {
            std::unique_lock lock(fLock);
            if (waitForOldest)
                fWorkDone.wait(lock, [&] { return band.state == Band::State::kDone; });
            else if (band.state != Band::State::kDone)
                break;
        }
        waitForOldest = false;
        if (!WriteBand(band, error))
            return false;
        fOldest = (fOldest + 1) % fBands.size();
        --fInFlight;
    }
    return true;
}

bool ParallelPngWriter::SubmitBand(std::string& error)
{
    Band& band = *fBands[fFilling];
    band.last = fRowsWritten == fHeight;
    band.number = fBandsSubmitted++;
    if (!band.last) {
        // The next band starts with this one's last rows, raw: the row
        // above its context, and the context.
        const size_t firstCarried = 1 + band.contextRows + band.ownRows - (fContextRows + 1);
        std::memcpy(fCarriedRows.get(), band.rows.get() + firstCarried * fRowStride,
            (fContextRows + 1) * fRowStride);
    }
    ++fInFlight;
    if (fWorkers.empty()) {
        Deflate(band, *fOwnState);
        band.state = Band::State::kDone;
    } else {
        {
            std::lock_guard lock(fLock);
            band.state = Band::State::kQueued;
            fQueue.Push(fFilling);
        }
        fWorkArrived.notify_one();
    }
    if (band.last)
        return true;

    // The next slot of the ring is free once the band in it is written.
    fFilling = (fFilling + 1) % fBands.size();
    if (!WriteDoneBands(fInFlight == fBands.size(), error))
        return false;
    Band& next = *fBands[fFilling];
    next.state = Band::State::kFilling;
    std::memcpy(next.rows.get(), fCarriedRows.get(), (fContextRows + 1) * fRowStride);
    next.contextRows = fContextRows;
    next.ownRows = 0;
    return true;
}

bool ParallelPngWriter::WriteRow(std::span<const uint8> row, std::string& error)
{
    if (fFailed) {
        error = fWriteFailed ? "write error" : "the PNG could not be written";
        return false;
    }
    if (row.size() < fRowBytes || fRowsWritten >= fHeight) {
        error = "no such row";
        fFailed = true;
        return false;
    }
    Band& band = *fBands[fFilling];
    std::memcpy(band.rows.get() + (1 + band.contextRows + band.ownRows) * fRowStride + 1,
        row.data(), fRowBytes);
    ++band.ownRows;
    ++fRowsWritten;
    if ((band.ownRows == fBandRows || fRowsWritten == fHeight) && !SubmitBand(error)) {
        fFailed = true;
        return false;
    }
    return true;
}

bool ParallelPngWriter::WriteImageData(std::string& error)
{
    if (fFailed) {
        error = fWriteFailed ? "write error" : "the PNG could not be written";
        return false;
    }
    if (fImageDataEnded)
        return true;
    if (fRowsWritten != fHeight) {
        error = "the image lacks rows";
        fFailed = true;
        return false;
    }
    while (fInFlight > 0) {
        if (!WriteDoneBands(true, error)) {
            fFailed = true;
            return false;
        }
    }
    StopWorkers();
    fImageDataEnded = true;
    return true;
}

bool ParallelPngWriter::Finish(std::string& error)
{
    if (!WriteImageData(error))
        return false;
    if (fFramesWritten < fFramesAnnounced) {
        error = "the animation lacks frames";
        fFailed = true;
        return false;
    }
    if (!WriteChunk("IEND", {})) {
        error = "write error";
        fFailed = true;
        return false;
    }
    return true;
}

bool ParallelPngWriter::EndFirstFrame(std::string& error)
{
    return WriteImageData(error);
}

bool ParallelPngWriter::WriteFrameControl(uint32 width, uint32 height, uint32 x, uint32 y,
    PngFrameDelay delay)
{
    uint8 control[26];
    StoreBigEndian(control, fSequence++);
    StoreBigEndian(control + 4, width);
    StoreBigEndian(control + 8, height);
    StoreBigEndian(control + 12, x);
    StoreBigEndian(control + 16, y);
    control[20] = uint8(delay.numerator >> 8);
    control[21] = uint8(delay.numerator);
    control[22] = uint8(delay.denominator >> 8);
    control[23] = uint8(delay.denominator);
    control[24] = 0; // dispose: none, the frame stays for the next one to draw over
    control[25] = 0; // blend: source, its pixels replace those under it
    ++fFramesWritten;
    return WriteChunk("fcTL", control);
}

bool ParallelPngWriter::WriteFrameData(std::span<const uint8> rows, size_t rowBytes,
    std::string& error)
{
    constexpr size_t kFrameBlockBytes = 64 * 1024;
    if (fFrameState == nullptr) {
        const int level = fOptions.compression == PngCompression::kFast ? 1
            : fOptions.compression == PngCompression::kBest                ? 9
                                                                           : 6;
        fFrameState = std::make_unique<FrameDeflate>();
        if (deflateInit2(&fFrameState->stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY)
            != Z_OK) {
            fFrameState.reset();
            error = "out of memory";
            return false;
        }
        fFrameState->ready = true;
        fFrameBlock.reset(new uint8[kFrameBlockBytes]);
    }
    z_stream& stream = fFrameState->stream;
    if (deflateReset(&stream) != Z_OK) {
        error = "the PNG could not be written";
        return false;
    }
    uint8 sequence[4];
    const auto flushBlock = [&](size_t bytes) {
        StoreBigEndian(sequence, fSequence++);
        return WriteChunk("fdAT", sequence, std::span<const uint8>(fFrameBlock.get(), bytes));
    };
    stream.next_out = fFrameBlock.get();
    stream.avail_out = uInt(kFrameBlockBytes);
    // Each row is its filter byte (none: palette rows stay unfiltered, as
    // the image data's are) and its bytes.
    static const uint8 kNoFilter = uint8(PngFilter::kNone);
    const size_t rowCount = rowBytes == 0 ? 0 : rows.size() / rowBytes;
    for (size_t part = 0; part <= 2 * rowCount; ++part) {
        const bool last = part == 2 * rowCount;
        if (!last && part % 2 == 0) {
            stream.next_in = const_cast<Bytef*>(&kNoFilter);
            stream.avail_in = 1;
        } else if (!last) {
            stream.next_in = const_cast<Bytef*>(rows.data() + (part / 2) * rowBytes);
            stream.avail_in = uInt(rowBytes);
        } else {
            stream.next_in = nullptr;
            stream.avail_in = 0;
        }
        for (;;) {
            const int status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                error = "the PNG could not be written";
                return false;
            }
            if (stream.avail_out == 0) {
                if (!flushBlock(kFrameBlockBytes)) {
                    error = "write error";
                    return false;
                }
                stream.next_out = fFrameBlock.get();
                stream.avail_out = uInt(kFrameBlockBytes);
                continue;
            }
            if (last ? status == Z_STREAM_END : stream.avail_in == 0)
                break;
        }
    }
    const size_t pending = kFrameBlockBytes - stream.avail_out;
    if (pending > 0 && !flushBlock(pending)) {
        error = "write error";
        return false;
    }
    return true;
}

bool ParallelPngWriter::WriteFrame(const PngFrameControl& frame, std::span<const uint8> rows,
    std::string& error)
{
    if (!WriteImageData(error))
        return false;
    const uint64 rowBytes
        = (uint64(frame.width) * ChannelsOf(PngColorType(fColorType)) * fBitDepth + 7) / 8;
    if (fFramesWritten >= fFramesAnnounced || frame.width == 0 || frame.height == 0
        || frame.x >= fWidth || frame.y >= fHeight || frame.width > fWidth - frame.x
        || frame.height > fHeight - frame.y || rows.size() != rowBytes * frame.height) {
        error = "the frame does not fit the animation";
        fFailed = true;
        return false;
    }
    if (!WriteFrameControl(frame.width, frame.height, frame.x, frame.y, frame.delay)) {
        error = "write error";
        fFailed = true;
        return false;
    }
    if (!WriteFrameData(rows, size_t(rowBytes), error)) {
        fFailed = true;
        return false;
    }
    return true;
}
