#include "decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

namespace {

constexpr size_t kPixelBytes = 4;
constexpr size_t kPixelsPerPlaneByte = 8;
constexpr size_t kChunkyBytesPerPlaneByte = kPixelBytes * kPixelsPerPlaneByte; // 32

// The 8 pixels of one plane byte as four 64-bit lanes of two pixels each:
// byte 0 of pixel j holds bit 7 - j of the plane byte (0 or 1), every other
// byte is 0.
struct SpreadPixels {
    uint64 lanes[4];
};

static_assert(sizeof(SpreadPixels) == kChunkyBytesPerPlaneByte);

constexpr std::array<SpreadPixels, 256> MakeSpreadTable()
{
    std::array<SpreadPixels, 256> table {};
    for (unsigned value = 0; value < 256; ++value) {
        std::array<uint8, kChunkyBytesPerPlaneByte> bytes {};
        for (unsigned pixel = 0; pixel < kPixelsPerPlaneByte; ++pixel)
            bytes[kPixelBytes * pixel] = uint8((value >> (7 - pixel)) & 1);
        table[value] = std::bit_cast<SpreadPixels>(bytes);
    }
    return table;
}

constexpr std::array<SpreadPixels, 256> kSpreadTable = MakeSpreadTable();

// Moves the 0-or-1 bytes of a spread lane to the target byte and bit. Every
// set bit starts at bit 0 of byte 0 or 4 of the lane and moves by at most 2
// bytes and 7 bits, so it never leaves its own pixel. On a little-endian host
// byte t of a pixel is t * 8 bits up; on a big-endian one t * 8 bits down.
struct LaneShift {
    uint32 left;
    uint32 right;
};

constexpr LaneShift LaneShiftFor(PlaneTarget target)
{
    if constexpr (std::endian::native == std::endian::little)
        return { 8 * target.byteInPixel + target.bit, 0 };
    else
        return { target.bit, 8 * target.byteInPixel };
}

inline void OrSpreadPixels(uint8* pixels, const SpreadPixels& spread, LaneShift shift)
{
    for (size_t lane = 0; lane < 4; ++lane) {
        uint64 value;
        std::memcpy(&value, pixels + 8 * lane, sizeof(value));
        value |= (spread.lanes[lane] << shift.left) >> shift.right;
        std::memcpy(pixels + 8 * lane, &value, sizeof(value));
    }
}

// The input buffer between refills. The bytes from `cursor` to `validEnd`
// are undecoded stream data.
struct InputWindow {
    uint8* bufferStart;
    uint8* bufferEnd;
    uint8*& cursor;
    uint8*& validEnd;

    size_t ValidBytes() const { return size_t(validEnd - cursor); }

    // Makes at least `count` undecoded bytes available at the cursor: the
    // undecoded tail moves to the buffer's start and the rest of the buffer
    // is read behind it, as often as the stream delivers short counts. A
    // read that delivers nothing, fails, or claims more than it was asked
    // for ends the row.
    [[nodiscard]] bool Refill(BPositionIO* source, size_t count)
    {
        assert(count <= size_t(bufferEnd - bufferStart));
        while (ValidBytes() < count) {
            const size_t tail = ValidBytes();
            std::memmove(bufferStart, cursor, tail);
            cursor = bufferStart;
            validEnd = bufferStart + tail;
            const size_t room = size_t(bufferEnd - validEnd);
            const ssize_t delivered = source->Read(validEnd, room);
            if (delivered <= 0 || size_t(delivered) > room)
                return false;
            validEnd += delivered;
        }
        return true;
    }
};

// One plane row stored as it is.
bool UnpackPlainPlaneRow(BPositionIO* source, InputWindow& input, size_t planeRowBytes,
    bool colorPlane, std::span<uint8> chunky, PlaneTarget target)
{
    if (input.ValidBytes() < planeRowBytes && !input.Refill(source, planeRowBytes))
        return false;
    if (colorPlane)
        ExpandPlaneBytes({ input.cursor, planeRowBytes }, 0, chunky, target);
    input.cursor += planeRowBytes;
    return true;
}

// One ByteRun1 plane row. A run never spills into the next plane row: the
// surplus of a literal run stays in the input, where its first byte is the
// next control byte, and the surplus count of a replicate run is dropped.
bool UnpackByteRun1PlaneRow(BPositionIO* source, InputWindow& input, size_t planeRowBytes,
    bool colorPlane, std::span<uint8> chunky, PlaneTarget target)
{
    size_t position = 0;
    while (position < planeRowBytes) {
        if (input.ValidBytes() == 0 && !input.Refill(source, 1))
            return false;
        const int8 control = int8(*input.cursor++);
        const size_t remaining = planeRowBytes - position;
        if (control >= 0) {
            const size_t count = std::min(size_t(control) + 1, remaining);
            if (input.ValidBytes() < count && !input.Refill(source, count))
                return false;
            if (colorPlane)
                ExpandPlaneBytes({ input.cursor, count }, position, chunky, target);
            input.cursor += count;
            position += count;
        } else if (control != kByteRun1NoOp) {
            const size_t count = std::min(size_t(1 - int(control)), remaining);
            if (input.ValidBytes() == 0 && !input.Refill(source, 1))
                return false;
            if (colorPlane)
                ExpandRepeatedPlaneByte(*input.cursor, count, position, chunky, target);
            ++input.cursor;
            position += count;
        }
    }
    return true;
}

} // namespace

void ExpandPlaneBytes(std::span<const uint8> planeBytes, size_t firstPosition,
    std::span<uint8> chunky, PlaneTarget target)
{
    assert((firstPosition + planeBytes.size()) * kChunkyBytesPerPlaneByte <= chunky.size());
    const LaneShift shift = LaneShiftFor(target);
    uint8* pixels = chunky.data() + firstPosition * kChunkyBytesPerPlaneByte;
    for (uint8 value : planeBytes) {
        OrSpreadPixels(pixels, kSpreadTable[value], shift);
        pixels += kChunkyBytesPerPlaneByte;
    }
}

void ExpandRepeatedPlaneByte(uint8 value, size_t count, size_t firstPosition,
    std::span<uint8> chunky, PlaneTarget target)
{
    assert((firstPosition + count) * kChunkyBytesPerPlaneByte <= chunky.size());
    const LaneShift shift = LaneShiftFor(target);
    const SpreadPixels& spread = kSpreadTable[value];
    uint8* pixels = chunky.data() + firstPosition * kChunkyBytesPerPlaneByte;
    for (size_t copy = 0; copy < count; ++copy) {
        OrSpreadPixels(pixels, spread, shift);
        pixels += kChunkyBytesPerPlaneByte;
    }
}

void ExpandPlaneBytesReference(std::span<const uint8> planeBytes, size_t firstPosition,
    std::span<uint8> chunky, PlaneTarget target)
{
    const uint8 mask = uint8(1u << target.bit);
    for (size_t index = 0; index < planeBytes.size(); ++index) {
        const size_t firstPixel = (firstPosition + index) * kPixelsPerPlaneByte;
        for (size_t pixel = 0; pixel < kPixelsPerPlaneByte; ++pixel) {
            if (planeBytes[index] & (0x80 >> pixel))
                chunky[(firstPixel + pixel) * kPixelBytes + target.byteInPixel] |= mask;
        }
    }
}

bool ConvertPlanarToChunky(BPositionIO* source, const BitmapHeader& header,
    std::span<uint8> chunky, uint8* bufferStart, uint8* bufferEnd, uint8*& cursor,
    uint8*& validEnd)
{
    assert(chunky.size() == ChunkyRowBytes(header.w));
    assert(size_t(bufferEnd - bufferStart) >= InputBufferBytes(header));
    assert(bufferStart <= cursor && cursor <= validEnd && validEnd <= bufferEnd);

    std::fill(chunky.begin(), chunky.end(), uint8(0));
    const size_t planeRowBytes = PlaneRowBytes(header.w);
    const uint32 planesPerRow = PlanesPerRow(header);
    InputWindow input { bufferStart, bufferEnd, cursor, validEnd };
    for (uint32 plane = 0; plane < planesPerRow; ++plane) {
        // The mask plane, after the colour planes, is consumed and dropped.
        const bool colorPlane = plane < header.nPlanes;
        const PlaneTarget target
            = colorPlane ? TargetOfPlane(plane, header.nPlanes) : PlaneTarget { 0, 0 };
        const bool unpacked = header.compression == kCompressionNone
            ? UnpackPlainPlaneRow(source, input, planeRowBytes, colorPlane, chunky, target)
            : UnpackByteRun1PlaneRow(source, input, planeRowBytes, colorPlane, chunky, target);
        if (!unpacked)
            return false;
    }
    return true;
}
