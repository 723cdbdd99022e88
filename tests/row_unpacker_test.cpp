// The BODY row unpacker: ByteRun1 and plain plane rows into plane rows,
// through the streaming input buffer and its refills.

#include "decoder/row_unpacker.h"

#include "reference/decoder_reference.h"

#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"
#include "support/recording_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The buffers of one image, as the body writer keeps them. The plane rows
// start as 0xEE, so that bytes the unpacker should not touch stand out.
struct Unpacker {
    explicit Unpacker(const BitmapHeader& imageHeader)
        : header(imageHeader),
          planeStride(PlaneRowBytes(imageHeader.w) + kPlaneRowScratchBytes),
          planes(size_t(imageHeader.nPlanes) * planeStride, 0xEE),
          bytes(InputBufferBytes(imageHeader), 0)
    {
        input = { bytes.data(), bytes.data() + bytes.size(), bytes.data() + bytes.size(),
            bytes.data() + bytes.size() };
    }

    bool Row(BPositionIO* source)
    {
        return UnpackPlaneRows(source, header, planes.data(), planeStride, input);
    }

    uint8* BufferStart() { return input.start; }
    uint8* BufferEnd() { return input.end; }

    // The pixel's value as the ILBM builder takes it: bit p from plane p.
    uint32 Value(size_t pixel) const
    {
        uint32 value = 0;
        for (size_t plane = 0; plane < header.nPlanes; ++plane)
            if (planes[plane * planeStride + pixel / 8] & (0x80 >> (pixel % 8)))
                value |= uint32(1) << plane;
        return value;
    }

    std::vector<uint32> Values(size_t count) const
    {
        std::vector<uint32> values;
        for (size_t pixel = 0; pixel < count; ++pixel)
            values.push_back(Value(pixel));
        return values;
    }

    BitmapHeader header;
    size_t planeStride;
    std::vector<uint8> planes;
    std::vector<uint8> bytes;
    InputBuffer input;
};

TEST(UnpackPlaneRows, LiteralRunsCutAtThePlaneRowEnd)
{
    // w 16, 2 planes, ByteRun1.
    const uint8 body[] = {
        0x02, 0xAA, 0x55, // literal run of 3, cut to the plane row's 2 bytes
        0x0F, 0x00, 0xF0, // the surplus byte 0F starts plane 1: a literal of 16 cut to 2
    };
    MemoryIO source(body);
    Unpacker unpacker(MakeIlbmHeader(16, 1, 2));
    ASSERT_TRUE(unpacker.Row(&source));
    const std::vector<uint32> want = { 1, 0, 1, 0, 1, 0, 1, 0, 2, 3, 2, 3, 0, 1, 0, 1 };
    EXPECT_EQ(unpacker.Values(16), want);
    EXPECT_EQ(unpacker.input.cursor, unpacker.BufferStart() + 6);
    EXPECT_EQ(unpacker.input.validEnd, unpacker.BufferStart() + sizeof(body));
}

TEST(UnpackPlaneRows, ReplicateRunsAndNoOps)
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
                const uint32 want = ((test.plane0[position] >> (7 - bit)) & 1)
                    | (((test.plane1[position] >> (7 - bit)) & 1) << 1);
                ASSERT_EQ(unpacker.Value(pixel), want) << "pixel " << pixel;
            }
        }
    }
}

TEST(UnpackPlaneRows, OvershootingLiteralLeavesItsSurplusForTheNextRow)
{
    // w 16, 1 plane: a literal run of 4 in a 2-byte plane row; its last two
    // bytes are the next image row's control byte and data.
    const uint8 body[] = { 0x03, 0xC0, 0x03, 0x01, 0x81, 0x00 };
    MemoryIO source(body);
    Unpacker unpacker(MakeIlbmHeader(16, 2, 1));
    ASSERT_TRUE(unpacker.Row(&source));
    EXPECT_EQ(unpacker.Values(16),
        (std::vector<uint32> { 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1 }));
    ASSERT_TRUE(unpacker.Row(&source));
    EXPECT_EQ(unpacker.Values(16),
        (std::vector<uint32> { 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

TEST(UnpackPlaneRows, RunsAtTheEndOfTheBuffer)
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
        unpacker.input.cursor = unpacker.BufferEnd() - test.bufferTail.size();
        RecordingStream source(test.stream);
        ASSERT_TRUE(unpacker.Row(&source));
        for (size_t pixel = 0; pixel < 64; ++pixel)
            ASSERT_EQ(unpacker.Value(pixel), uint32(test.plane[pixel / 8] >> (7 - pixel % 8)) & 1)
                << "pixel " << pixel;
        EXPECT_EQ(unpacker.input.cursor - unpacker.BufferStart(), test.cursorAfter);
        // One read, for the rest of the buffer behind the bytes kept: all of
        // the tail but its control byte.
        ASSERT_EQ(source.Requests().size(), 1u);
        EXPECT_EQ(source.Requests()[0], unpacker.bytes.size() - (test.bufferTail.size() - 1));
    }
}

TEST(UnpackPlaneRows, FirstRowAsksForTheWholeBuffer)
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

TEST(UnpackPlaneRows, EmptyRowsReadNothing)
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
        EXPECT_EQ(unpacker.planes, std::vector<uint8>(unpacker.planes.size(), 0xEE))
            << "no plane row byte is written";
        if (test.bytesPerRow == 0)
            EXPECT_EQ(source.ReadCalls(), 0u);
        else
            EXPECT_EQ(unpacker.input.cursor - unpacker.BufferStart(), ptrdiff_t(2 * test.bytesPerRow));
    }
}

TEST(UnpackPlaneRows, TrueColorWithMask)
{
    // w 20: 4-byte plane rows; 25 plane rows per image row, the mask last.
    const BitmapHeader header = MakeIlbmHeader(20, 1, 24, kCompressionNone, kMaskingHasMask);
    std::vector<uint32> pixels(20);
    for (uint32 x = 0; x < 20; ++x)
        pixels[x] = (x * 13) | ((x * 7 + 1) << 8) | ((255 - x) << 16); // red, green, blue
    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, pixels));
    ASSERT_EQ(body.size(), 25u * 4);
    MemoryIO source(body);
    Unpacker unpacker(header);
    ASSERT_TRUE(unpacker.Row(&source));
    EXPECT_EQ(unpacker.Values(20), pixels);
    EXPECT_EQ(unpacker.input.cursor - unpacker.BufferStart(), 100);
}

TEST(UnpackPlaneRows, EndOfStreamWhereARefillIsNeeded)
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

TEST(UnpackPlaneRows, TruncatedBodyIsNeverFilledFromStaleBytes)
{
    // Two rows of w 16, 1 plane, unpacked, with one byte of the second row
    // missing. The first refill delivers the three bytes there are; the
    // second row needs one more, and the stream has none, so the row fails
    // rather than being made of the buffer's older content.
    const uint8 body[] = { 0xAA, 0xBB, 0xCC };
    MemoryIO source(body);
    Unpacker unpacker(MakeIlbmHeader(16, 2, 1, kCompressionNone));
    std::fill(unpacker.bytes.begin(), unpacker.bytes.end(), 0xFF);
    ASSERT_TRUE(unpacker.Row(&source));
    EXPECT_FALSE(unpacker.Row(&source));
}

TEST(UnpackPlaneRows, NoOpsToTheEndOfTheStreamFail)
{
    // Every byte is a no-op; the row fails at the first read that delivers
    // nothing and never starts over on bytes already decoded.
    const std::vector<uint8> body(5000, 0x80);
    FaultyStream source(FaultPlan {}, body);
    Unpacker unpacker(MakeIlbmHeader(16, 1, 1));
    EXPECT_FALSE(unpacker.Row(&source));
    EXPECT_EQ(source.ReadCalls(), 4u); // 2048, 2048, 904, then nothing
}

TEST(UnpackPlaneRows, ShortReadsDecodeTheSameRows)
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
        std::vector<uint32> values;
        for (int row = 0; row < header.h; ++row) {
            EXPECT_TRUE(unpacker.Row(&source)) << "row " << row;
            const std::vector<uint32> rowValues = unpacker.Values(header.w);
            values.insert(values.end(), rowValues.begin(), rowValues.end());
        }
        return values;
    };
    const std::vector<uint32> whole = decode(SIZE_MAX);
    EXPECT_EQ(whole, pixels);
    for (size_t bytesPerRead : { 1, 7, 4096 }) {
        SCOPED_TRACE(bytesPerRead);
        EXPECT_EQ(decode(bytesPerRead), whole);
    }
}

// Many image rows of short plane rows from random bytes, so that the
// buffer's end falls at every point of a row, inside runs and between plane
// rows: each row must hold what the plain loop unpacks from the same bytes,
// with the mask plane kept or dropped, and the stream must be read up to
// the same byte.
TEST(UnpackPlaneRows, RandomRowsMatchThePlainLoop)
{
    struct Case {
        const char* name;
        BitmapHeader header;
    };
    const Case cases[] = {
        { "24 planes of 40 bytes", MakeIlbmHeader(320, 1, 24) },
        { "8 planes of 2 bytes and a mask", MakeIlbmHeader(16, 1, 8, kCompressionByteRun1, kMaskingHasMask) },
        { "3 planes of 17 bytes and a mask", MakeIlbmHeader(129, 1, 3, kCompressionByteRun1, kMaskingHasMask) },
        { "1 plane of 1 byte", MakeIlbmHeader(1, 1, 1) },
        { "5 planes of 160 bytes", MakeIlbmHeader(1280, 1, 5) },
    };
    std::mt19937 random(3);
    for (const Case& test : cases) {
        const BitmapHeader& header = test.header;
        const size_t planeRowBytes = PlaneRowBytes(header.w);
        const uint32 planesPerRow = PlanesPerRow(header);
        // Random control bytes give every kind of run, no-ops and cuts;
        // runs of the same byte give long replicate runs between them.
        std::vector<uint8> body(40000);
        for (size_t index = 0; index < body.size(); ++index)
            body[index] = index / 300 % 4 == 0 ? uint8(0xC0) : uint8(random());
        for (const bool keepMask : { false, true }) {
            for (const size_t bytesPerRead : { SIZE_MAX, size_t(7), size_t(1) }) {
                SCOPED_TRACE(std::string(test.name) + (keepMask ? ", mask kept" : ", mask dropped")
                    + ", reads of at most " + std::to_string(bytesPerRead));
                FaultPlan plan;
                plan.maxBytesPerRead = bytesPerRead;
                FaultyStream source(plan, body);
                Unpacker unpacker(header);
                std::vector<uint8> maskRow(planeRowBytes + kPlaneRowScratchBytes);
                const bool hasMask = header.masking == kMaskingHasMask;
                size_t offset = 0; // the plain loop's place in the body
                std::vector<uint8> want(planeRowBytes);
                for (size_t row = 0;; ++row) {
                    // The plain loop's rows end where the body does; the
                    // unpacker's must end there too.
                    bool whole = true;
                    std::vector<std::vector<uint8>> wantRows;
                    for (uint32 plane = 0; plane < planesPerRow && whole; ++plane) {
                        whole = UnpackPlaneRowReference(body, offset, header.compression, want);
                        wantRows.push_back(want);
                    }
                    const bool unpacked = UnpackPlaneRows(&source, header, unpacker.planes.data(),
                        unpacker.planeStride, unpacker.input,
                        hasMask && keepMask ? maskRow.data() : nullptr);
                    ASSERT_EQ(unpacked, whole) << "row " << row;
                    if (!whole)
                        break;
                    for (uint32 plane = 0; plane < planesPerRow; ++plane) {
                        const uint8* have = plane < header.nPlanes
                            ? unpacker.planes.data() + plane * unpacker.planeStride
                            : maskRow.data();
                        if (plane >= header.nPlanes && !keepMask)
                            continue;
                        ASSERT_EQ(std::vector<uint8>(have, have + planeRowBytes), wantRows[plane])
                            << "row " << row << ", plane " << plane;
                    }
                    // Every byte read and not yet decoded is still in the
                    // buffer: the unpacker stands where the plain loop does.
                    ASSERT_EQ(size_t(source.Position()) - size_t(unpacker.input.validEnd - unpacker.input.cursor), offset)
                        << "row " << row;
                }
            }
        }
    }
}

} // namespace

// The row-end walk must stop where the unpacker stops, for every kind of
// run, and find no end while a byte of the row is missing.
TEST(FindRowEnd, EndsWhereTheUnpackerEnds)
{
    struct Case {
        const char* name;
        BitmapHeader header;
        std::vector<uint8> body; // one image row, then bytes of the next
    };
    const Case cases[] = {
        { "literal runs cut at the plane row end, the surplus a control byte",
            MakeIlbmHeader(16, 1, 2), { 0x02, 0xAA, 0x55, 0x0F, 0x00, 0xF0, 0x0F, 0x77 } },
        { "replicate of 128 with 6 bytes left drops its surplus count",
            MakeIlbmHeader(64, 1, 2),
            { 0x01, 0x11, 0x22, 0x81, 0x33, 0xFA, 0x44, 0x00, 0x55, 0x81, 0x00 } },
        { "no-ops before, between and after runs",
            MakeIlbmHeader(64, 1, 2),
            { 0x80, 0x03, 0x01, 0x02, 0x03, 0x04, 0x80, 0x80, 0xFD, 0x09, 0x80, 0x80, 0xF9, 0x0F,
                0x80 } },
        { "a mask plane row after the colour planes", MakeIlbmHeader(16, 1, 1, kCompressionByteRun1,
            kMaskingHasMask), { 0xFF, 0x12, 0x01, 0xF0, 0x0F, 0x00 } },
        { "plain rows are all their plane rows", MakeIlbmHeader(20, 1, 3, kCompressionNone),
            { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryIO source(test.body);
        Unpacker unpacker(test.header);
        ASSERT_TRUE(UnpackPlaneRows(&source, test.header, unpacker.planes.data(),
            unpacker.planeStride, unpacker.input, nullptr));
        const size_t consumed = size_t(unpacker.input.cursor - unpacker.BufferStart());
        const uint8* const row = test.body.data();
        EXPECT_EQ(FindRowEnd(test.header, row, row + test.body.size()), row + consumed);
        EXPECT_EQ(FindRowEnd(test.header, row, row + consumed), row + consumed);
        for (size_t valid = 0; valid < consumed; ++valid) {
            EXPECT_EQ(FindRowEnd(test.header, row, row + valid), nullptr)
                << "with " << valid << " of " << consumed << " bytes";
        }
    }
}
