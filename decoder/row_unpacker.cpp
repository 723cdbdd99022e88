#include "row_unpacker.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

size_t ValidBytes(const InputBuffer& input)
{
    return size_t(input.validEnd - input.cursor);
}

// Makes at least `count` undecoded bytes available at the cursor: the
// undecoded tail moves to the buffer's start and the rest of the buffer is
// read behind it, as often as the stream delivers short counts. A read that
// delivers nothing, fails, or claims more than it was asked for ends the
// row.
[[nodiscard]] bool Refill(BPositionIO* source, InputBuffer& input, size_t count)
{
    assert(count <= size_t(input.end - input.start));
    while (ValidBytes(input) < count) {
        if (source == nullptr)
            return false;
        const size_t tail = ValidBytes(input);
        std::memmove(input.start, input.cursor, tail);
        input.cursor = input.start;
        input.validEnd = input.start + tail;
        const size_t room = size_t(input.end - input.validEnd);
        const ssize_t delivered = source->Read(input.validEnd, room);
        if (delivered <= 0 || size_t(delivered) > room)
            return false;
        input.validEnd += delivered;
    }
    return true;
}

// Runs of up to 128 bytes copied in whole 16-byte pieces: a piece may write
// up to 15 bytes past the run, into the rest of the plane row (which later
// runs overwrite) or the scratch bytes after it, and read up to 15 bytes
// past a literal run, which the caller makes sure are inside the buffer.
constexpr size_t kPieceBytes = kPlaneRowScratchBytes + 1;
static_assert(kMaxLiteralRun % kPieceBytes == 0);

inline void CopyInPieces(uint8* target, const uint8* bytes, size_t count)
{
    for (size_t offset = 0; offset < count; offset += kPieceBytes)
        std::memcpy(target + offset, bytes + offset, kPieceBytes);
}

inline void FillInPieces(uint8* target, uint8 value, size_t count)
{
    for (size_t offset = 0; offset < count; offset += kPieceBytes)
        std::memset(target + offset, value, kPieceBytes);
}

// One plane row stored as it is. Without a plane row (a mask plane that is
// not kept) the bytes are consumed and dropped.
bool UnpackPlainPlaneRow(BPositionIO* source, InputBuffer& input, size_t planeRowBytes,
    uint8* planeRow)
{
    if (ValidBytes(input) < planeRowBytes && !Refill(source, input, planeRowBytes))
        return false;
    if (planeRow != nullptr)
        std::memcpy(planeRow, input.cursor, planeRowBytes);
    input.cursor += planeRowBytes;
    return true;
}

// While the input holds a whole run of the longest kind after the cursor (a
// control byte and 128 literal bytes, which covers every piece of a literal
// run), no run needs a refill or a check for one.
constexpr size_t kLongestRunBytes = 1 + kMaxLiteralRun;

const uint8* LastRunStart(const InputBuffer& input)
{
    return input.validEnd - std::min(ValidBytes(input), kLongestRunBytes);
}

// The runs of a ByteRun1 plane row that start before `lastRunStart`;
// returns the position reached in the plane row. A run never spills into the
// next plane row: the surplus of a literal run stays in the input, where its
// first byte is the next control byte, and the surplus count of a replicate
// run is dropped.
inline size_t UnpackWholeRuns(const uint8*& cursor, const uint8* lastRunStart,
    size_t planeRowBytes, uint8* planeRow)
{
    size_t position = 0;
    while (position < planeRowBytes && cursor < lastRunStart) {
        const int8 control = int8(*cursor++);
        const size_t remaining = planeRowBytes - position;
        if (control >= 0) {
            const size_t count = std::min(size_t(control) + 1, remaining);
            CopyInPieces(planeRow + position, cursor, count);
            cursor += count;
            position += count;
        } else if (control != kByteRun1NoOp) {
            const size_t count = std::min(size_t(1 - int(control)), remaining);
            FillInPieces(planeRow + position, *cursor++, count);
            position += count;
        }
    }
    return position;
}

// The rest of a ByteRun1 plane row from `position`, near the end of the
// valid bytes or for a dropped mask plane (a null `planeRow`): run by run,
// refilling where a run needs more.
bool UnpackRunsWithRefills(BPositionIO* source, InputBuffer& input, size_t planeRowBytes,
    uint8* planeRow, size_t position)
{
    while (position < planeRowBytes) {
        if (ValidBytes(input) == 0 && !Refill(source, input, 1))
            return false;
        const int8 control = int8(*input.cursor++);
        const size_t remaining = planeRowBytes - position;
        if (control >= 0) {
            const size_t count = std::min(size_t(control) + 1, remaining);
            if (ValidBytes(input) < count && !Refill(source, input, count))
                return false;
            if (planeRow != nullptr)
                std::memcpy(planeRow + position, input.cursor, count);
            input.cursor += count;
            position += count;
        } else if (control != kByteRun1NoOp) {
            const size_t count = std::min(size_t(1 - int(control)), remaining);
            if (ValidBytes(input) == 0 && !Refill(source, input, 1))
                return false;
            if (planeRow != nullptr)
                std::memset(planeRow + position, *input.cursor, count);
            ++input.cursor;
            position += count;
        }
    }
    return true;
}

// The ByteRun1 plane rows of one image row. Short plane rows are only a
// few runs each, so what is set up per plane row counts: the cursor and
// where whole runs end stay in locals from one plane row to the next, and
// go back to `input` only for a refill. (Stores through the plane rows'
// byte pointers could alias `input`, which would then be reloaded per run.)
bool UnpackByteRun1Rows(BPositionIO* source, const BitmapHeader& header, uint8* planes,
    size_t planeStride, InputBuffer& input, uint8* maskRow)
{
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    const uint32 planesPerRow = PlanesPerRow(header);
    const uint8* cursor = input.cursor;
    const uint8* lastRunStart = LastRunStart(input);
    for (uint32 plane = 0; plane < planesPerRow; ++plane) {
        uint8* planeRow = plane < header.nPlanes ? planes + plane * planeStride : maskRow;
        const size_t position
            = planeRow != nullptr ? UnpackWholeRuns(cursor, lastRunStart, planeRowBytes, planeRow) : 0;
        if (position < planeRowBytes) {
            input.cursor = const_cast<uint8*>(cursor);
            if (!UnpackRunsWithRefills(source, input, planeRowBytes, planeRow, position))
                return false;
            cursor = input.cursor;
            lastRunStart = LastRunStart(input);
        }
    }
    input.cursor = const_cast<uint8*>(cursor);
    return true;
}

} // namespace

bool UnpackPlaneRows(BPositionIO* source, const BitmapHeader& header, uint8* planes,
    size_t planeStride, InputBuffer& input, uint8* maskRow)
{
    assert(planeStride >= PlaneRowBytes(header.w) + kPlaneRowScratchBytes);
    assert(size_t(input.end - input.start) >= InputBufferBytes(header));
    assert(input.start <= input.cursor && input.cursor <= input.validEnd
        && input.validEnd <= input.end);

    if (header.compression != kCompressionNone)
        return UnpackByteRun1Rows(source, header, planes, planeStride, input, maskRow);
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    const uint32 planesPerRow = PlanesPerRow(header);
    for (uint32 plane = 0; plane < planesPerRow; ++plane) {
        uint8* planeRow = plane < header.nPlanes ? planes + plane * planeStride : maskRow;
        if (!UnpackPlainPlaneRow(source, input, planeRowBytes, planeRow))
            return false;
    }
    return true;
}

bool UnpackRow(BPositionIO* source, uint8 compression, size_t rowBytes, uint8* row,
    InputBuffer& input)
{
    assert(size_t(input.end - input.start) >= InputBufferBytesForRow(rowBytes));
    assert(input.start <= input.cursor && input.cursor <= input.validEnd
        && input.validEnd <= input.end);
    if (compression == kCompressionNone)
        return UnpackPlainPlaneRow(source, input, rowBytes, row);
    const uint8* cursor = input.cursor;
    const size_t position = UnpackWholeRuns(cursor, LastRunStart(input), rowBytes, row);
    input.cursor = const_cast<uint8*>(cursor);
    return position == rowBytes || UnpackRunsWithRefills(source, input, rowBytes, row, position);
}

const uint8* FindRowEnd(const BitmapHeader& header, const uint8* row, const uint8* validEnd)
{
    assert(row <= validEnd);
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    const uint32 planesPerRow = PlanesPerRow(header);
    if (header.compression == kCompressionNone) {
        const size_t rowBytes = planesPerRow * planeRowBytes;
        return size_t(validEnd - row) >= rowBytes ? row + rowBytes : nullptr;
    }
    // The same runs as UnpackByteRun1PlaneRow takes, surplus rules included.
    const uint8* cursor = row;
    for (uint32 plane = 0; plane < planesPerRow; ++plane) {
        size_t position = 0;
        while (position < planeRowBytes) {
            if (cursor == validEnd)
                return nullptr;
            const int8 control = int8(*cursor++);
            const size_t remaining = planeRowBytes - position;
            if (control >= 0) {
                const size_t count = std::min(size_t(control) + 1, remaining);
                if (size_t(validEnd - cursor) < count)
                    return nullptr;
                cursor += count;
                position += count;
            } else if (control != kByteRun1NoOp) {
                if (cursor == validEnd)
                    return nullptr;
                ++cursor;
                position += std::min(size_t(1 - int(control)), remaining);
            }
        }
    }
    return cursor;
}
