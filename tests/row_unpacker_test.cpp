// The BODY row unpacker: ByteRun1 and plain plane rows into chunky rows,
// through the streaming input buffer and its refills.

#include "decoder/decoder.h"

#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"
#include "support/recording_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The buffers of one image, as the row writer keeps them.
struct Unpacker {
    explicit Unpacker(const BitmapHeader& imageHeader)
        : header(imageHeader), chunky(ChunkyRowBytes(imageHeader.w), 0xEE),
          input(InputBufferBytes(imageHeader), 0)
    {
        cursor = BufferEnd();
        validEnd = BufferEnd();
    }

    uint8* BufferStart() { return input.data(); }
    uint8* BufferEnd() { return input.data() + input.size(); }

    bool Row(BPositionIO* source)
    {
        return ConvertPlanarToChunky(source, header, chunky, BufferStart(), BufferEnd(), cursor,
            validEnd);
    }

    // Byte `byte` of pixel `pixel` of the chunky row.
    uint8 At(size_t pixel, size_t byte = 0) const { return chunky[4 * pixel + byte]; }

    BitmapHeader header;
    std::vector<uint8> chunky;
    std::vector<uint8> input;
    uint8* cursor;
    uint8* validEnd;
};

std::vector<uint8> PixelBytes(const Unpacker& unpacker, size_t count, size_t byte = 0)
{
    std::vector<uint8> values;
    for (size_t pixel = 0; pixel < count; ++pixel)
        values.push_back(unpacker.At(pixel, byte));
    return values;
}

TEST(ConvertPlanarToChunky, LiteralRunsCutAtThePlaneRowEnd)
{
    // w 16, 2 planes, ByteRun1.
    const uint8 body[] = {
        0x02, 0xAA, 0x55, // literal run of 3, cut to the plane row's 2 bytes
        0x0F, 0x00, 0xF0, // the surplus byte 0F starts plane 1: a literal of 16 cut to 2
    };
    MemoryIO source(body);
    Unpacker unpacker(MakeIlbmHeader(16, 1, 2));
    ASSERT_TRUE(unpacker.Row(&source));
    const std::vector<uint8> want = { 1, 0, 1, 0, 1, 0, 1, 0, 2, 3, 2, 3, 0, 1, 0, 1 };
    EXPECT_EQ(PixelBytes(unpacker, 16), want);
    EXPECT_EQ(unpacker.cursor, unpacker.BufferStart() + 6);
    EXPECT_EQ(unpacker.validEnd, unpacker.BufferStart() + sizeof(body));
    for (size_t byte = 1; byte < 4; ++byte)
        EXPECT_EQ(PixelBytes(unpacker, 16, byte), std::vector<uint8>(16, 0)) << "byte " << byte;
}

TEST(ConvertPlanarToChunky, ReplicateRunsAndNoOps)
{
    struct Case {
        const char* name;
        std::vector<uint8> body;
        std::vector<uint8> plane0; // the 8 plane-row bytes, w 64
        std::vector<uint8> plane1;
    };
    const Case cases[] = {
        { "replicate of 128 with 6 bytes left keeps its value byte and drops the surplus",
            { 0x01, 0x11, 0x22, 0x81, 0x33, /* plane 1 */ 0xFA, 0x44, 0x00, 0x55 },
            { 0x11, 0x22, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33 },
            { 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x55 } },
        { "0x80 is skipped wherever it stands",
            { 0x80, 0x03, 0x01, 0x02, 0x03, 0x04, 0x80, 0x80, 0xFD, 0x09, 0x80,
                /* plane 1 */ 0x80, 0xF9, 0x0F },
            { 0x01, 0x02, 0x03, 0x04, 0x09, 0x09, 0x09, 0x09 },
            { 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F } },
        { "literal run overshooting the last plane row of the image row",
            { 0xF9, 0x00, /* plane 1 */ 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 },
            { 0, 0, 0, 0, 0, 0, 0, 0 },
            { 1, 2, 3, 4, 5, 6, 7, 8 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryIO source(test.body);
        Unpacker unpacker(MakeIlbmHeader(64, 1, 2));
        ASSERT_TRUE(unpacker.Row(&source));
        for (size_t position = 0; position < 8; ++position) {
            for (size_t bit = 0; bit < 8; ++bit) {
                const size_t pixel = 8 * position + bit;
                const uint8 want = uint8(((test.plane0[position] >> (7 - bit)) & 1)
                    | (((test.plane1[position] >> (7 - bit)) & 1) << 1));
                ASSERT_EQ(unpacker.At(pixel), want) << "pixel " << pixel;
            }
        }
    }
}

TEST(ConvertPlanarToChunky, OvershootingLiteralLeavesItsSurplusForTheNextRow)
{
    // w 16, 1 plane: a literal run of 4 in a 2-byte plane row; its last two
    // bytes are the next image row's control byte and data.
    const uint8 body[] = { 0x03, 0xC0, 0x03, 0x01, 0x81, 0x00 };
    MemoryIO source(body);
    Unpacker unpacker(MakeIlbmHeader(16, 2, 1));
    ASSERT_TRUE(unpacker.Row(&source));
    EXPECT_EQ(PixelBytes(unpacker, 16),
        (std::vector<uint8> { 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1 }));
    ASSERT_TRUE(unpacker.Row(&source));
    EXPECT_EQ(PixelBytes(unpacker, 16),
        (std::vector<uint8> { 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

TEST(ConvertPlanarToChunky, RunsAtTheEndOfTheBuffer)
{
    // A 1-plane row of w 64 (8 plane bytes). The buffer holds undecoded
    // bytes at its end; the stream holds what follows them.
    struct Case {
        const char* name;
        std::vector<uint8> bufferTail; // the last bytes of the buffer
        std::vector<uint8> stream;
        std::vector<uint8> plane;
        ptrdiff_t cursorAfter; // from the buffer's start
    };
    const Case cases[] = {
        { "literal run crossing the buffer's end",
            { 0x07, 0x10, 0x20 }, { 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0xAB },
            { 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80 }, 8 },
        { "literal control byte as the buffer's last byte",
            { 0x07 }, { 1, 2, 3, 4, 5, 6, 7, 8, 0xAB },
            { 1, 2, 3, 4, 5, 6, 7, 8 }, 8 },
        { "replicate control byte as the buffer's last byte",
            { 0xF9 }, { 0x5A, 0xAB },
            { 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A }, 1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Unpacker unpacker(MakeIlbmHeader(64, 1, 1));
        std::memcpy(unpacker.BufferEnd() - test.bufferTail.size(), test.bufferTail.data(),
            test.bufferTail.size());
        unpacker.cursor = unpacker.BufferEnd() - test.bufferTail.size();
        RecordingStream source(test.stream);
        ASSERT_TRUE(unpacker.Row(&source));
        for (size_t pixel = 0; pixel < 64; ++pixel)
            ASSERT_EQ(unpacker.At(pixel), (test.plane[pixel / 8] >> (7 - pixel % 8)) & 1)
                << "pixel " << pixel;
        EXPECT_EQ(unpacker.cursor - unpacker.BufferStart(), test.cursorAfter);
        // One read, for the rest of the buffer behind the bytes kept: all of
        // the tail but its control byte.
        ASSERT_EQ(source.Requests().size(), 1u);
        EXPECT_EQ(source.Requests()[0], unpacker.input.size() - (test.bufferTail.size() - 1));
    }
}

TEST(ConvertPlanarToChunky, FirstRowAsksForTheWholeBuffer)
{
    for (uint8 compression : { kCompressionNone, kCompressionByteRun1 }) {
        SCOPED_TRACE(int(compression));
        const BitmapHeader header = MakeIlbmHeader(320, 2, 5, compression);
        const std::vector<uint8> body
            = MakeBody(header, MakePlaneRows(header, std::vector<uint32>(640, 7)));
        RecordingStream source(body);
        Unpacker unpacker(header);
        ASSERT_TRUE(unpacker.Row(&source));
        ASSERT_FALSE(source.Requests().empty());
        EXPECT_EQ(source.Requests()[0], 2048u);
    }
}

TEST(ConvertPlanarToChunky, EmptyRowsReadNothing)
{
    struct Case {
        const char* name;
        BitmapHeader header;
        size_t bytesPerRow; // consumed from the stream
    };
    const Case cases[] = {
        { "w 0", MakeIlbmHeader(0, 1, 8, kCompressionByteRun1), 0 },
        { "w 0 unpacked", MakeIlbmHeader(0, 1, 24, kCompressionNone, kMaskingHasMask), 0 },
        { "0 planes", MakeIlbmHeader(40, 1, 0, kCompressionNone), 0 },
        { "0 planes and a mask", MakeIlbmHeader(40, 1, 0, kCompressionNone, kMaskingHasMask), 6 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> body(64, 0xFF);
        FaultyStream source(FaultPlan {}, body);
        Unpacker unpacker(test.header);
        for (int row = 0; row < 2; ++row)
            ASSERT_TRUE(unpacker.Row(&source));
        EXPECT_EQ(unpacker.chunky, std::vector<uint8>(unpacker.chunky.size(), 0));
        if (test.bytesPerRow == 0)
            EXPECT_EQ(source.ReadCalls(), 0u);
        else
            EXPECT_EQ(unpacker.cursor - unpacker.BufferStart(), ptrdiff_t(2 * test.bytesPerRow));
    }
}

TEST(ConvertPlanarToChunky, TrueColorWithMask)
{
    // w 20: 4-byte plane rows, 32 chunky pixels; 25 plane rows per image row.
    const BitmapHeader header = MakeIlbmHeader(20, 1, 24, kCompressionNone, kMaskingHasMask);
    std::vector<uint32> pixels(20);
    for (uint32 x = 0; x < 20; ++x)
        pixels[x] = (x * 13) | ((x * 7 + 1) << 8) | ((255 - x) << 16); // red, green, blue
    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, pixels));
    ASSERT_EQ(body.size(), 25u * 4);
    MemoryIO source(body);
    Unpacker unpacker(header);
    ASSERT_EQ(unpacker.chunky.size(), 128u);
    ASSERT_TRUE(unpacker.Row(&source));
    for (uint32 x = 0; x < 20; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(unpacker.At(x, 0), 255 - x);
        EXPECT_EQ(unpacker.At(x, 1), x * 7 + 1);
        EXPECT_EQ(unpacker.At(x, 2), x * 13);
        EXPECT_EQ(unpacker.At(x, 3), 0);
    }
    EXPECT_EQ(unpacker.cursor - unpacker.BufferStart(), 100);
}

TEST(ConvertPlanarToChunky, EndOfStreamWhereARefillIsNeeded)
{
    struct Case {
        const char* name;
        BitmapHeader header;
        std::vector<uint8> body;
        int rowsDecoded;
    };
    const Case cases[] = {
        { "empty stream", MakeIlbmHeader(16, 2, 1, kCompressionByteRun1), {}, 0 },
        { "ends after a control byte", MakeIlbmHeader(16, 2, 1, kCompressionByteRun1),
            { 0x01, 0xAA, 0xBB, 0xFF }, 1 },
        { "ends inside a literal run", MakeIlbmHeader(16, 2, 1, kCompressionByteRun1),
            { 0x01, 0xAA, 0xBB, 0x01, 0xCC }, 1 },
        { "ends inside a plain plane row", MakeIlbmHeader(16, 2, 1, kCompressionNone),
            { 0xAA, 0xBB, 0xCC }, 1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryIO source(test.body);
        Unpacker unpacker(test.header);
        int rows = 0;
        while (rows < 2 && unpacker.Row(&source))
            ++rows;
        EXPECT_EQ(rows, test.rowsDecoded);
    }
}

TEST(ConvertPlanarToChunky, TruncatedBodyIsNeverFilledFromStaleBytes)
{
    // Two rows of w 16, 1 plane, unpacked, with one byte of the second row
    // missing. The first refill delivers the three bytes there are; the
    // second row needs one more, and the stream has none, so the row fails
    // rather than being made of the buffer's older content.
    const uint8 body[] = { 0xAA, 0xBB, 0xCC };
    MemoryIO source(body);
    Unpacker unpacker(MakeIlbmHeader(16, 2, 1, kCompressionNone));
    std::fill(unpacker.input.begin(), unpacker.input.end(), 0xFF);
    ASSERT_TRUE(unpacker.Row(&source));
    EXPECT_FALSE(unpacker.Row(&source));
}

TEST(ConvertPlanarToChunky, NoOpsToTheEndOfTheStreamFail)
{
    // Every byte is a no-op; the row fails at the first read that delivers
    // nothing and never starts over on bytes already decoded.
    const std::vector<uint8> body(5000, 0x80);
    FaultyStream source(FaultPlan {}, body);
    Unpacker unpacker(MakeIlbmHeader(16, 1, 1));
    EXPECT_FALSE(unpacker.Row(&source));
    EXPECT_EQ(source.ReadCalls(), 4u); // 2048, 2048, 904, then nothing
}

TEST(ConvertPlanarToChunky, ShortReadsDecodeTheSameRows)
{
    const BitmapHeader header = MakeIlbmHeader(200, 12, 7, kCompressionByteRun1, kMaskingHasMask);
    std::vector<uint32> pixels(200 * 12);
    std::mt19937 random(7);
    for (size_t index = 0; index < pixels.size(); ++index)
        pixels[index] = (index / 9 % 5 == 0) ? random() % 128 : uint32(index / 40 % 128);
    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, pixels));

    const auto decode = [&](size_t bytesPerRead) {
        FaultPlan plan;
        plan.maxBytesPerRead = bytesPerRead;
        FaultyStream source(plan, body);
        Unpacker unpacker(header);
        std::vector<uint8> rows;
        for (int row = 0; row < header.h; ++row) {
            EXPECT_TRUE(unpacker.Row(&source)) << "row " << row;
            rows.insert(rows.end(), unpacker.chunky.begin(), unpacker.chunky.end());
        }
        return rows;
    };
    const std::vector<uint8> whole = decode(SIZE_MAX);
    for (uint32 x = 0; x < 200; ++x)
        ASSERT_EQ(whole[4 * x], pixels[x]) << "pixel " << x;
    for (size_t bytesPerRead : { 1, 7, 4096 }) {
        SCOPED_TRACE(bytesPerRead);
        EXPECT_EQ(decode(bytesPerRead), whole);
    }
}

TEST(PlaneExpansion, FastKernelsMatchTheReference)
{
    // Every byte value, at every position of a plane row, for every plane of
    // an 8-plane and a 24-plane image, ORed over arbitrary row content.
    constexpr size_t kPlaneRowBytes = 6;
    std::mt19937 random(3);
    std::vector<uint8> background(32 * kPlaneRowBytes);
    for (uint8& byte : background)
        byte = uint8(random());
    std::vector<uint8> planeBytes(256 + kPlaneRowBytes);
    for (size_t index = 0; index < planeBytes.size(); ++index)
        planeBytes[index] = uint8(index * 37 + 11);

    for (uint32 planes : { 8u, 24u }) {
        for (uint32 plane = 0; plane < planes; ++plane) {
            const PlaneTarget target = TargetOfPlane(plane, planes);
            for (size_t start = 0; start < 256; ++start) {
                for (size_t first = 0; first < kPlaneRowBytes; ++first) {
                    const size_t count = kPlaneRowBytes - first;
                    const std::span<const uint8> bytes(planeBytes.data() + start, count);
                    std::vector<uint8> fast = background;
                    std::vector<uint8> reference = background;
                    ExpandPlaneBytes(bytes, first, fast, target);
                    ExpandPlaneBytesReference(bytes, first, reference, target);
                    ASSERT_EQ(fast, reference) << "plane " << plane << " of " << planes
                                               << ", bytes from " << start << ", position " << first;

                    const std::vector<uint8> repeated(count, bytes[0]);
                    std::vector<uint8> fastRepeat = background;
                    std::vector<uint8> referenceRepeat = background;
                    ExpandRepeatedPlaneByte(bytes[0], count, first, fastRepeat, target);
                    ExpandPlaneBytesReference(repeated, first, referenceRepeat, target);
                    ASSERT_EQ(fastRepeat, referenceRepeat)
                        << "plane " << plane << " of " << planes << ", value " << int(bytes[0]);
                }
            }
        }
    }
}

TEST(PlaneExpansion, ReferenceSetsTheTargetBitOfEachSetPixel)
{
    // The oracle itself, on one byte: 0x81 sets pixels 0 and 7 only.
    std::vector<uint8> chunky(64, 0);
    const uint8 value[] = { 0x81 };
    ExpandPlaneBytesReference(value, 1, chunky, TargetOfPlane(13, 24)); // green bit 5
    for (size_t index = 0; index < chunky.size(); ++index) {
        const bool set = index == 32 + 1 || index == 32 + 7 * 4 + 1;
        ASSERT_EQ(chunky[index], set ? 0x20 : 0) << "byte " << index;
    }
}

} // namespace
