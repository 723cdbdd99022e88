#include "png_image_rows.h"

#include "png_deflate.h"
#include "png_filters.h"

#include "formats/ilbm.h" // ReadBigEndian32
#include "formats/stream.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kInputBlockBytes = 64 * 1024;
constexpr size_t kHistoryBytes = 32 * 1024; // deflate's reach back
constexpr size_t kOutputAreaBytes = 256 * 1024;
constexpr size_t kLeastRoomBytes = 16 * 1024; // below it, the output slides back first
constexpr size_t kZlibHeaderBytes = 2;        // checked before the rows by WeighImageData
constexpr char kEndsEarly[] = "the file ends before the image does";

const char* InflateFailure(int result)
{
    switch (result) {
    case ISAL_INVALID_BLOCK:
        return "IDAT: invalid block type";
    case ISAL_INVALID_SYMBOL:
        return "IDAT: invalid code";
    case ISAL_INVALID_LOOKBACK:
        return "IDAT: invalid distance too far back";
    default:
        return "IDAT: damaged LZ stream";
    }
}

} // namespace

// The inflated bytes lie in `output` from `readAt` (the next row's filter
// byte) to `writeAt`; the 32 KiB before `writeAt` stay there as deflate's
// history, since ISA-L copies matches out of its output.
struct PngImageRows::State {
    BPositionIO* source = nullptr;
    size_t rowBytes = 0;
    size_t rowStride = 0; // a filter-type byte and the row
    size_t pixelBytes = 1;
    std::unique_ptr<inflate_state> inflater = std::make_unique<inflate_state>();
    bool streamEnded = false;
    size_t headerLeft = kZlibHeaderBytes;
    uint64 chunkLeft = 0; // of the current IDAT's data, the bytes not yet read
    uint32 chunkCrc = 0;
    std::unique_ptr<uint8[]> input = std::make_unique<uint8[]>(kInputBlockBytes);
    std::unique_ptr<uint8[]> output;
    size_t outputCapacity = 0;
    size_t readAt = 0;
    size_t writeAt = 0;
    std::unique_ptr<uint8[]> above;   // the row before, unfiltered; zeros above the first
    std::unique_ptr<uint8[]> current; // the row handed out
    std::string failure;

    bool Fail(const char* reason)
    {
        failure = reason;
        return false;
    }
    bool ReadChunkHeader();
    bool Refill();
    bool InflateMore();
};

PngImageRows::PngImageRows() = default;

PngImageRows::~PngImageRows() = default;

// Reads the header of the chunk at the source's position: an IDAT goes
// on with the image data, any other chunk ends it.
bool PngImageRows::State::ReadChunkHeader()
{
    uint8 header[8];
    if (!ReadExactly(source, header, sizeof(header)))
        return Fail(kEndsEarly);
    if (std::memcmp(header + 4, "IDAT", 4) != 0)
        return Fail("Not enough image data");
    chunkLeft = ReadBigEndian32(header);
    chunkCrc = UpdateCrc32(0, std::span<const uint8>(header + 4, 4));
    return true;
}

// Hands the inflater the next bytes of the image data, past the chunks'
// borders and the zlib header.
bool PngImageRows::State::Refill()
{
    for (;;) {
        while (chunkLeft == 0) {
            uint8 crc[4];
            if (!ReadExactly(source, crc, sizeof(crc)))
                return Fail(kEndsEarly);
            if (ReadBigEndian32(crc) != chunkCrc)
                return Fail("IDAT: CRC error");
            if (!ReadChunkHeader())
                return false;
        }
        const size_t wanted = size_t(std::min<uint64>(kInputBlockBytes, chunkLeft));
        const ssize_t count = source->Read(input.get(), wanted);
        if (count < 0)
            return Fail("read error");
        if (count == 0)
            return Fail(kEndsEarly);
        chunkLeft -= uint64(count);
        chunkCrc = UpdateCrc32(chunkCrc, std::span<const uint8>(input.get(), size_t(count)));
        const size_t skipped = std::min(headerLeft, size_t(count));
        headerLeft -= skipped;
        if (size_t(count) > skipped) {
            inflater->next_in = input.get() + skipped;
            inflater->avail_in = uint32(size_t(count) - skipped);
            return true;
        }
    }
}

// Inflates at least one more byte.
bool PngImageRows::State::InflateMore()
{
    if (streamEnded)
        return Fail("Not enough image data");
    if (outputCapacity - writeAt < kLeastRoomBytes) {
        // What the next row and deflate's history need moves to the front.
        const size_t keepFrom = std::min(readAt, writeAt - std::min(writeAt, kHistoryBytes));
        std::memmove(output.get(), output.get() + keepFrom, writeAt - keepFrom);
        readAt -= keepFrom;
        writeAt -= keepFrom;
    }
    if (inflater->avail_in == 0 && !Refill())
        return false;
    inflater->next_out = output.get() + writeAt;
    inflater->avail_out = uint32(outputCapacity - writeAt);
    const uint32 inputBefore = inflater->avail_in;
    const int result = isal_inflate(inflater.get());
    if (result < 0)
        return Fail(InflateFailure(result));
    const size_t produced = size_t(inflater->next_out - (output.get() + writeAt));
    writeAt += produced;
    streamEnded = inflater->block_state == ISAL_BLOCK_FINISH;
    if (produced == 0 && inflater->avail_in == inputBefore && !streamEnded)
        return Fail("IDAT: damaged LZ stream");
    return true;
}

bool PngImageRows::Start(BPositionIO* source, off_t firstChunk, size_t rowBytes,
    size_t pixelBytes, std::string& error)
{
    fState = std::make_unique<State>();
    State& state = *fState;
    state.source = source;
    state.rowBytes = rowBytes;
    state.rowStride = rowBytes + 1;
    state.pixelBytes = pixelBytes;
    isal_inflate_init(state.inflater.get());
    state.inflater->crc_flag = ISAL_DEFLATE;
    state.outputCapacity = kHistoryBytes + std::max(kOutputAreaBytes, 2 * state.rowStride)
        + kLeastRoomBytes;
    state.output = std::make_unique<uint8[]>(state.outputCapacity);
    state.above = std::make_unique<uint8[]>(rowBytes); // zeros
    state.current = std::make_unique<uint8[]>(rowBytes);
    if (source->Seek(firstChunk, SEEK_SET) != firstChunk) {
        error = "cannot read the input";
        fState.reset();
        return false;
    }
    if (!state.ReadChunkHeader()) {
        error = state.failure;
        fState.reset();
        return false;
    }
    return true;
}

const uint8* PngImageRows::NextRow(std::string& error)
{
    if (fState == nullptr || !fState->failure.empty()) {
        error = fState != nullptr ? fState->failure : "the image data is not being read";
        return nullptr;
    }
    State& state = *fState;
    while (state.writeAt - state.readAt < state.rowStride) {
        if (!state.InflateMore()) {
            error = state.failure;
            return nullptr;
        }
    }
    const uint8* filtered = state.output.get() + state.readAt;
    state.readAt += state.rowStride;
    if (!UnfilterPngRow(filtered[0], filtered + 1, state.above.get(), state.current.get(),
            state.rowBytes, state.pixelBytes)) {
        state.failure = "bad adaptive filter value";
        error = state.failure;
        return nullptr;
    }
    std::swap(state.above, state.current);
    return state.above.get();
}
