// The ILBM writer: exact streams, refusals, faults on either side, and the
// compression setting.

#include "encoder/encoder.h"

#include "InterfaceDefs.h"
#include "addon/exports.h"
#include "addon/setting.h"
#include "formats/ilbm.h"
#include "support/bitmap_builder.h"
#include "support/faulty_stream.h"
#include "support/forwarding_stream.h"
#include "support/ilbm_builder.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8>;

// An infinite edge makes the extent infinite, and two equal infinite edges make it NaN, which
// compares false with every limit, so a plain check for "too large" would let it through.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Sets compression_setting for one scope and restores it afterwards.
class CompressionScope {
public:
    // The old value is loaded in the initialiser list, before the body stores the new one. The
    // destructor puts it back even when an assertion leaves the test early or the setting was
    // changed again in between.
    explicit CompressionScope(uint8 value)
        : fSaved(compression_setting.load())
    {
        compression_setting.store(value);
    }
    ~CompressionScope() { compression_setting.store(fSaved); }

private:
    uint8 fSaved;
};

struct Encoded {
    bool ok;
    Bytes bytes;
};

// Runs the writer from memory to memory with the compression passed in directly, so
// compression_setting plays no part. The span points into the local destination, so its bytes are
// copied into the result before that stream goes away.
Encoded Encode(const Bytes& stream, uint8 compression)
{
    MemoryIO source(stream);
    MemoryIO destination;
    const bool ok = WriteIff(&source, &destination, Compression(compression));
    const std::span<const uint8> written = destination.Buffer();
    return { ok, Bytes(written.begin(), written.end()) };
}

// The BMHD record as the writer fills it.
BitmapHeader WrittenHeader(uint16 width, uint16 height, uint8 planes, uint8 compression)
{
    // Position, masking and transparent colour are zero, the pixel aspect is 1:1 and the page is
    // as large as the image.
    return { width, height, 0, 0, planes, 0, compression, 0, 0, 1, 1, int16(width),
        int16(height) };
}

std::vector<ColorRegister> SystemRegisters()
{
    // The B_CMAP8 palette is the system's 256 colours with alpha left out, so the CMAP holds 768
    // bytes. That puts the BODY id at offset 816, its size at 820 and its data at 824, the offsets
    // used below.
    std::vector<ColorRegister> registers;
    for (const rgb_color& color : system_colors()->color_list)
        registers.push_back({ color.red, color.green, color.blue });
    return registers;
}

Bytes Repeated(const Bytes& piece, size_t times)
{
    Bytes all;
    for (size_t index = 0; index < times; ++index)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

uint32 Be32At(const Bytes& bytes, size_t offset)
{
    return ReadBigEndian32(bytes.data() + offset);
}

// Compares whole streams with ones put together by IlbmBuilder, and gives the FORM size as a
// separate literal so that the builder's own arithmetic is checked too. For the unpacked B_CMAP8
// pixel it is 4 + 28 (BMHD) + 776 (CMAP) + 8 + 16 (BODY) = 832.
TEST(WriteIff, StreamsByExample)
{
    // A 1 x 1 B_CMAP8 bitmap of index 0, and a 16 x 1 B_GRAY1 bitmap whose
    // row is AA 55 00 00, and a 1 x 1 B_RGB32 bitmap of blue 01, green 00,
    // red 80 (alpha 77, never read).
    const Bytes cmap8 = MakeBitmapStream(MakeBitmapHeader(1, 1, B_CMAP8, 1), { 0x00 });
    const Bytes gray1
        = MakeBitmapStream(MakeBitmapHeader(16, 1, B_GRAY1, 4), { 0xAA, 0x55, 0x00, 0x00 });
    const Bytes rgb32
        = MakeBitmapStream(MakeBitmapHeader(1, 1, B_RGB32, 4), { 0x01, 0x00, 0x80, 0x77 });

    const std::vector<ColorRegister> system = SystemRegisters();
    const std::vector<ColorRegister> whiteThenBlack = { { 0xFF, 0xFF, 0xFF }, { 0x00, 0x00, 0x00 } };
    Bytes rgbBody;
    // Planes run from the lowest bit of red to the highest bit of blue. Red 80 sets only bit 7,
    // which is plane 7; blue 01 sets only bit 0, which is plane 8 + 8 + 0 = 16. Each plane row is
    // a 2-byte word packed as a literal: count byte 01, then the two bytes.
    for (int plane = 0; plane < 24; ++plane)
        rgbBody.insert(rgbBody.end(), { 0x01, uint8(plane == 7 || plane == 16 ? 0x80 : 0x00), 0x00 });

    struct StreamCase {
        const char* name;
        const Bytes& source;
        uint8 compression;
        Bytes want;
        size_t wantFormSize;
    };
    const StreamCase cases[] = {
        { "CMAP8 1x1 unpacked", cmap8, 0,
            IlbmBuilder().Header(WrittenHeader(1, 1, 8, 0)).ColorMap(system)
                .Body(Bytes(16, 0x00)).Bytes(),
            832 },
        { "CMAP8 1x1 packed", cmap8, 1,
            IlbmBuilder().Header(WrittenHeader(1, 1, 8, 1)).ColorMap(system)
                .Body(Repeated({ 0x01, 0x00, 0x00 }, 8)).Bytes(),
            840 },
        // The builder puts the zero pad byte after the odd BODY.
        { "GRAY1 16x1 packed, with pad byte", gray1, 1,
            IlbmBuilder().Header(WrittenHeader(16, 1, 1, 1)).ColorMap(whiteThenBlack)
                .Body(Bytes { 0x01, 0xAA, 0x55 }).Bytes(),
            58 },
        { "GRAY1 16x1 unpacked", gray1, 0,
            IlbmBuilder().Header(WrittenHeader(16, 1, 1, 0)).ColorMap(whiteThenBlack)
                .Body(Bytes { 0xAA, 0x55 }).Bytes(),
            56 },
        { "RGB32 1x1 packed", rgb32, 1,
            IlbmBuilder().Header(WrittenHeader(1, 1, 24, 1)).Body(rgbBody).Bytes(), 112 },
    };
    for (const StreamCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Encoded encoded = Encode(testCase.source, testCase.compression);
        EXPECT_TRUE(encoded.ok);
        // The FORM size leaves out the id and the size field themselves, hence the 8. A wrong
        // length stops the test here, before the size is read at offset 4.
        ASSERT_EQ(encoded.bytes.size(), testCase.wantFormSize + 8);
        EXPECT_EQ(Be32At(encoded.bytes, 4), testCase.wantFormSize);
        EXPECT_EQ(encoded.bytes, testCase.want);
    }
}

// Width is the integer part of right - left + 1, and height likewise: 9.5 - 0 + 1 = 10.5 gives 10,
// and 6 - (-3.25) + 1 = 10.25 also gives 10. The last case is the largest width a 16-bit field
// holds.
TEST(WriteIff, DimensionsAreTheIntegerPartOfTheBounds)
{
    struct BoundsCase {
        BRect bounds;
        uint32 rowBytes;
        uint16 width;
        uint16 height;
    };
    const BoundsCase cases[] = {
        { BRect(0, 0, 9.5f, 0), 12, 10, 1 },
        { BRect(0, 0, 9, 0.75f), 12, 10, 1 },
        { BRect(-3.25f, 100, 6, 101), 12, 10, 2 },
        { BRect(0, 0, 65534, 0), 65535, 65535, 1 },
    };
    for (const BoundsCase& testCase : cases) {
        SCOPED_TRACE(testing::Message() << testCase.width << " x " << testCase.height);
        const uint32 rowBytes = testCase.rowBytes;
        // Not truncated, so dataSize can exceed whole rows: a bottom of 0.75 gives 1.75 rows of 12
        // bytes, which is 21 bytes for an image one row high.
        const double rows = double(testCase.bounds.bottom) - double(testCase.bounds.top) + 1.0;
        const TranslatorBitmap header { B_TRANSLATOR_BITMAP, testCase.bounds, rowBytes, B_CMAP8,
            uint32(rows * rowBytes) };
        const Encoded encoded
            = Encode(MakeBitmapStream(header, Bytes(header.dataSize, 0x03)), 0);
        EXPECT_TRUE(encoded.ok);
        ASSERT_GE(encoded.bytes.size(), 40u);
        EXPECT_EQ(ReadBigEndian16(&encoded.bytes[20]), testCase.width);  // w
        EXPECT_EQ(ReadBigEndian16(&encoded.bytes[22]), testCase.height); // h
        EXPECT_EQ(ReadBigEndian16(&encoded.bytes[36]), testCase.width);  // pageWidth
        EXPECT_EQ(ReadBigEndian16(&encoded.bytes[38]), testCase.height); // pageHeight
        EXPECT_EQ(Be32At(encoded.bytes, 820),
            8u * PlaneRowBytes(testCase.width) * testCase.height); // BODY size
    }
}

// A refusal has to come before the first byte goes out, so the empty destination matters as much
// as the false result: a bitmap that is accepted and then runs out of pixels leaves its headers
// behind.
TEST(WriteIff, RefusesBeforeWritingAnything)
{
    const uint32 bits = B_TRANSLATOR_BITMAP;
    struct RefusalCase {
        const char* name;
        TranslatorBitmap header;
    };
    // The row lengths are tested from just outside the limit: 10 pixels of B_CMAP8 need 10 bytes
    // and get 9, 10 of B_RGB32 need 40 and get 39, and 9 of B_GRAY1 need 2 and get 1. A left edge
    // of -0.5 gives a width of 65536.5, whose integer part is one too many.
    const RefusalCase cases[] = {
        { "colors 0", { bits, BRect(0, 0, 9, 0), 40, color_space(0), 40 } },
        { "colors 2", { bits, BRect(0, 0, 9, 0), 40, color_space(2), 40 } },
        { "colors 3", { bits, BRect(0, 0, 9, 0), 40, color_space(3), 40 } },
        { "colors 9", { bits, BRect(0, 0, 9, 0), 40, color_space(9), 40 } },
        { "colors 0x2008", { bits, BRect(0, 0, 9, 0), 40, color_space(0x2008), 40 } },
        { "wrong magic", { 0x73746962, BRect(0, 0, 9, 0), 40, B_RGB32, 40 } },
        { "dataSize one short", { bits, BRect(0, 0, 9, 0), 40, B_RGB32, 39 } },
        { "bottom above top", { bits, BRect(0, 0, 9, -1), 40, B_RGB32, 0 } },
        { "width 65536", { bits, BRect(0, 0, 65535, 0), 65536, B_CMAP8, 65536 } },
        { "height 65536", { bits, BRect(0, 0, 0, 65535), 1, B_CMAP8, 65536 } },
        { "width 65536 from a fraction", { bits, BRect(-0.5f, 0, 65535, 0), 65536, B_CMAP8,
            65536 } },
        { "infinite right", { bits, BRect(0, 0, kInfinity, 0), 4, B_RGB32, 4 } },
        { "infinite both sides", { bits, BRect(-kInfinity, 0, kInfinity, 0), 4, B_RGB32, 4 } },
        { "infinite edges, no extent", { bits, BRect(kInfinity, 0, kInfinity, 0), 4, B_RGB32, 4 } },
        { "GRAY1 rows too short", { bits, BRect(0, 0, 8, 1), 1, B_GRAY1, 2 } },
        { "CMAP8 rows too short", { bits, BRect(0, 0, 9, 1), 9, B_CMAP8, 18 } },
        { "RGB32 rows too short", { bits, BRect(0, 0, 9, 1), 39, B_RGB32, 78 } },
        { "rowBytes 0", { bits, BRect(0, 0, 9, 4), 0, B_RGB32, 0 } },
        // 65535 x 65028 in 8 planes: each row packs to at most 8 x 8256
        // bytes, and the largest FORM size passes 2^32 - 1.
        { "FORM beyond 32 bits", { bits, BRect(0, 0, 65534, 65027), 65535, B_CMAP8,
            65535u * 65028u } },
    };
    for (const RefusalCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The limit on the FORM size does not depend on the setting: 65535 x 65028 would fit
        // unpacked, at 8 x 8192 x 65028 bytes of BODY, yet it is expected to be refused with
        // compression 0 as well.
        for (uint8 compression : { 0, 1 }) {
            const Encoded encoded
                = Encode(MakeBitmapStream(testCase.header, Bytes(64, 0x11)), compression);
            EXPECT_FALSE(encoded.ok);
            EXPECT_EQ(encoded.bytes.size(), 0u) << "compression " << int(compression);
        }
    }

    // One row fewer keeps the largest FORM size within 32 bits: the headers
    // are written, and the missing rows fail the conversion afterwards.
    const TranslatorBitmap largest { bits, BRect(0, 0, 65534, 65026), 65535, B_CMAP8,
        65535u * 65027u };
    const Encoded encoded = Encode(MakeBitmapStream(largest), 1);
    EXPECT_FALSE(encoded.ok);
    EXPECT_EQ(encoded.bytes.size(), 824u);

    // A header cut short.
    const Bytes header = MakeBitmapStream(MakeBitmapHeader(1, 1, B_RGB32, 4), { 1, 2, 3, 4 });
    EXPECT_FALSE(Encode(Bytes(header.begin(), header.begin() + 31), 1).ok);
}

// A source row may be shorter than the plane row as long as it holds all the pixels. The rest of
// the word must then be zero, not what a buffer held from the row before: FF and 81 become FF 00
// and 81 00.
TEST(WriteIff, GrayRowsShorterThanTheirPlaneRowEndInZeros)
{
    // 8 pixels a row in 1 byte, while a plane row is a 2-byte word.
    const Bytes stream = MakeBitmapStream(MakeBitmapHeader(8, 2, B_GRAY1, 1), { 0xFF, 0x81 });
    const Encoded unpacked = Encode(stream, 0);
    ASSERT_TRUE(unpacked.ok);
    EXPECT_EQ(Bytes(unpacked.bytes.begin() + 62, unpacked.bytes.end()),
        (Bytes { 0xFF, 0x00, 0x81, 0x00 }));
    const Encoded packed = Encode(stream, 1);
    ASSERT_TRUE(packed.ok);
    EXPECT_EQ(Bytes(packed.bytes.begin() + 62, packed.bytes.end()),
        (Bytes { 0x01, 0xFF, 0x00, 0x01, 0x81, 0x00 }));

    // Bits past the width within the plane row pass on unchanged.
    const Bytes wider = MakeBitmapStream(MakeBitmapHeader(3, 1, B_GRAY1, 2), { 0xFF, 0x3C });
    const Encoded kept = Encode(wider, 0);
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(Bytes(kept.bytes.begin() + 62, kept.bytes.end()), (Bytes { 0xFF, 0x3C }));
}

// Row padding has to be consumed to reach the next row but must not leak into the output, so a
// padded bitmap and a tight one with the same pixels give the same stream.
TEST(WriteIff, LongRowsAreReadButOnlyTheirPixelsUsed)
{
    // Rows of 2.5 MiB hold two B_CMAP8 pixels each; the rest is padding.
    const uint32 rowBytes = 5 << 19;
    TestBitmap padded = MakeTestBitmap(B_CMAP8, 2, 3, Content::kNoise, 11, rowBytes);
    TestBitmap tight = MakeTestBitmap(B_CMAP8, 2, 3, Content::kNoise, 11);
    for (uint32 y = 0; y < 3; ++y) {
        tight.pixels[2 * y] = padded.pixels[size_t(y) * rowBytes];
        tight.pixels[2 * y + 1] = padded.pixels[size_t(y) * rowBytes + 1];
    }
    for (uint8 compression : { 0, 1 }) {
        const Encoded fromPadded = Encode(BitmapStream(padded), compression);
        const Encoded fromTight = Encode(BitmapStream(tight), compression);
        EXPECT_TRUE(fromPadded.ok);
        EXPECT_TRUE(fromTight.ok);
        EXPECT_EQ(fromPadded.bytes, fromTight.bytes);
    }
}

// A source that ends early leaves the finished rows in place. The size fields are corrected only
// after the last row, so on failure they still hold the values for an unpacked BODY.
TEST(WriteIff, SourceEndingMidRowKeepsEarlierRowsAndFirstSizes)
{
    const TestBitmap bitmap = MakeTestBitmap(B_RGB32, 21, 3, Content::kRuns, 5);
    const Bytes whole = BitmapStream(bitmap);
    const size_t planeRowBytes = PlaneRowBytes(21);
    for (uint8 compression : { 0, 1 }) {
        SCOPED_TRACE(testing::Message() << "compression " << int(compression));
        const Encoded complete = Encode(whole, compression);
        ASSERT_TRUE(complete.ok);
        // The source stops 10 bytes into the last row.
        const Bytes cut(whole.begin(), whole.end() - ptrdiff_t(bitmap.header.rowBytes - 10));
        const Encoded partial = Encode(cut, compression);
        EXPECT_FALSE(partial.ok);
        // Headers and the first two rows, with the sizes of an unpacked BODY.
        const uint32 unpackedBody = uint32(24 * planeRowBytes * 3);
        EXPECT_EQ(Be32At(partial.bytes, 4), 40 + unpackedBody);
        EXPECT_EQ(Be32At(partial.bytes, 44), unpackedBody);
        ASSERT_GE(complete.bytes.size(), partial.bytes.size());
        EXPECT_TRUE(std::equal(partial.bytes.begin() + 48, partial.bytes.end(),
            complete.bytes.begin() + 48));
        if (compression == 0) {
            EXPECT_EQ(partial.bytes.size(), 48 + 2 * 24 * planeRowBytes);
        } else {
            EXPECT_LT(partial.bytes.size(), complete.bytes.size());
        }
    }
}

// The correct output with the FORM and BODY sizes that the headers first
// carry, as a destination holds it before the sizes are rewritten.
Bytes WithFirstSizes(Bytes bytes, uint32 formSize, size_t bodySizeOffset, uint32 bodySize)
{
    WriteBigEndian32(bytes.data() + 4, formSize);
    WriteBigEndian32(bytes.data() + bodySizeOffset, bodySize);
    return bytes;
}

// Tries every byte count at which the destination can give out, with an outright error and with a
// short count. Unpacked sizes are right from the start; packed ones need two 4-byte rewrites at
// the end, so the limit runs 8 further there.
TEST(WriteIff, DestinationRefusingAnyWriteFailsAndKeepsAPrefix)
{
    // 15 x 3 in B_GRAY1 packs to an odd BODY, so a pad byte is written.
    const TestBitmap bitmap = MakeTestBitmap(B_GRAY1, 15, 3, Content::kNoise, 3);
    const Bytes source = BitmapStream(bitmap);
    for (uint8 compression : { 0, 1 }) {
        const Encoded good = Encode(source, compression);
        ASSERT_TRUE(good.ok);
        const bool packing = compression == 1;
        const uint32 bodyBytes = Be32At(good.bytes, 58);
        if (packing) {
            ASSERT_EQ(bodyBytes % 2, 1u) << "the case needs a pad byte";
        }
        // Sequential writes fill the stream; the rewrites come on top.
        const size_t streamBytes = good.bytes.size();
        // Before the rewrites the headers carry the unpacked sizes: 3 rows of 2 bytes make a BODY
        // of 6, and the 4 + 28 + 14 + 8 = 54 bytes in front of it make a FORM of 60.
        const Bytes beforeRewrites = packing ? WithFirstSizes(good.bytes, 54 + 2 * 3, 58, 2 * 3)
                                             : good.bytes;
        for (WriteFault fault : { WriteFault::kError, WriteFault::kShortCount }) {
            for (size_t limit = 0; limit < streamBytes + (packing ? 8 : 0); ++limit) {
                SCOPED_TRACE(testing::Message() << "compression " << int(compression) << ", "
                                                << (fault == WriteFault::kError ? "error" : "short")
                                                << " after " << limit << " bytes");
                MemoryIO input(source);
                FaultyStream destination({ .writeLimit = limit, .writeFault = fault });
                EXPECT_FALSE(WriteIff(&input, &destination, Compression(compression)));
                const Bytes have(destination.Buffer().begin(), destination.Buffer().end());
                if (limit < streamBytes) {
                    ASSERT_LE(have.size(), limit);
                    EXPECT_TRUE(std::equal(have.begin(), have.end(), beforeRewrites.begin()));
                    continue;
                }
                // Every row and the pad byte are in; a refused rewrite may
                // have taken part of its size, and the later one is not made.
                ASSERT_EQ(have.size(), streamBytes);
                for (size_t at = 0; at < streamBytes; ++at) {
                    // Leaves out the two size fields, bytes 4 to 7 and 58 to 61, the only ones a
                    // rewrite may touch.
                    if ((at < 4 || at >= 8) && (at < 58 || at >= 62)) {
                        ASSERT_EQ(have[at], good.bytes[at]) << "byte " << at;
                    }
                }
                // The FORM size is rewritten first, then the BODY size. With limit = streamBytes +
                // 2 the first rewrite fails and the BODY size is untouched; with streamBytes + 4
                // the first is complete and the second fails.
                const bool formRewritten = limit >= streamBytes + 4;
                if (formRewritten) {
                    EXPECT_EQ(Be32At(have, 4), Be32At(good.bytes, 4));
                } else {
                    EXPECT_EQ(Be32At(have, 58), Be32At(beforeRewrites, 58));
                }
                // An outright error takes none of the refused bytes, so both fields can be
                // compared exactly; after a short count a field may hold a mixture of old and new
                // bytes.
                if (fault == WriteFault::kError) {
                    const Bytes& wantForm = formRewritten ? good.bytes : beforeRewrites;
                    EXPECT_EQ(Be32At(have, 4), Be32At(wantForm, 4));
                    EXPECT_EQ(Be32At(have, 58), Be32At(beforeRewrites, 58));
                }
            }
        }
        // The pad byte alone refused.
        if (packing) {
            MemoryIO input(source);
            FaultyStream destination({ .writeLimit = streamBytes - 1 });
            EXPECT_FALSE(WriteIff(&input, &destination, Compression::kByteRun1));
            EXPECT_EQ(destination.Buffer().size(), streamBytes - 1);
        }
    }
}

// A destination whose Position answers with an error status from its nth
// call on, counting every write it is asked for.
class PositionFailingStream final : public ForwardingStream {
public:
    // Calls are counted from 1, so 1 fails the very first one and 2 lets one succeed. Once
    // failing, the stream does not recover.
    PositionFailingStream(size_t failingCall, off_t status)
        : fFailingCall(failingCall), fStatus(status)
    {
    }
    ssize_t Write(const void* buffer, size_t size) override
    {
        ++fWrites;
        return ForwardingStream::Write(buffer, size);
    }
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
    {
        ++fWrites;
        return ForwardingStream::WriteAt(position, buffer, size);
    }
    off_t Position() const override
    {
        return ++fPositionCalls >= fFailingCall ? fStatus : ForwardingStream::Position();
    }
    size_t Writes() const { return fWrites; }

private:
    size_t fFailingCall;
    off_t fStatus;
    mutable size_t fPositionCalls = 0;
    size_t fWrites = 0;
};

TEST(WriteIff, DestinationWhosePositionFails)
{
    const Bytes source = BitmapStream(MakeTestBitmap(B_CMAP8, 20, 3, Content::kNoise, 5));
    for (uint8 compression : { 0, 1 }) {
        const Encoded good = Encode(source, compression);
        ASSERT_TRUE(good.ok);
        // Adding 4 to -4, as one would to step over a chunk id, gives 0, a position that exists. A
        // status mistaken for a position could then overwrite the start of the stream without any
        // error.
        for (off_t status : { off_t(B_ERROR), off_t(B_IO_ERROR), off_t(-4) }) {
            SCOPED_TRACE(testing::Message() << "compression " << int(compression) << ", status "
                                            << status);
            {
                // From the first call: nothing is written at all.
                MemoryIO input(source);
                PositionFailingStream destination(1, status);
                EXPECT_FALSE(WriteIff(&input, &destination, Compression(compression)));
                EXPECT_EQ(destination.Writes(), 0u);
                EXPECT_TRUE(destination.Buffer().empty());
            }
            {
                // From the call after the BODY id: the headers up to it are
                // the good stream's, and no size is written at a position
                // made from the status.
                MemoryIO input(source);
                PositionFailingStream destination(2, status);
                EXPECT_FALSE(WriteIff(&input, &destination, Compression(compression)));
                const Bytes have(destination.Buffer().begin(), destination.Buffer().end());
                // The stream ends right after the BODY id at 816 to 819: the writer asks for the
                // position of the size field before it writes that field.
                ASSERT_EQ(have.size(), 820u) << "want the headers up to the BODY id";
                EXPECT_TRUE(std::equal(have.begin() + 8, have.end(), good.bytes.begin() + 8));
                // The FORM size of an unpacked BODY: 8 planes of 4 bytes, 3 rows.
                EXPECT_EQ(Be32At(have, 4), 816u + 8 * 4 * 3);
            }
        }
    }
}

TEST(WriteIff, ShortReadsGiveTheSameStream)
{
    const TestBitmap bitmap = MakeTestBitmap(B_RGB32, 33, 4, Content::kRuns, 9, 33 * 4 + 12);
    const Bytes source = BitmapStream(bitmap);
    for (uint8 compression : { 0, 1 }) {
        const Encoded want = Encode(source, compression);
        ASSERT_TRUE(want.ok);
        // Reads of 1 split everything, reads of 7 divide neither the 32-byte header nor a 144-byte
        // row evenly, and 4096 exceeds the whole source of 608 bytes, so nothing is cut.
        for (size_t cap : { 1, 7, 4096 }) {
            SCOPED_TRACE(testing::Message() << "reads of " << cap << " bytes");
            FaultyStream input({ .maxBytesPerRead = cap }, source);
            MemoryIO destination;
            EXPECT_TRUE(WriteIff(&input, &destination, Compression(compression)));
            const std::span<const uint8> have = destination.Buffer();
            EXPECT_EQ(Bytes(have.begin(), have.end()), want.bytes);
        }
    }
}

// The writer's offsets must count from where the destination stood at the start. With 12 bytes in
// front, the FORM size belongs at 12 + 4 = 16; written at 4 it would damage the earlier bytes.
TEST(WriteIff, StreamAfterOtherBytesLeavesThemAlone)
{
    const Bytes source = BitmapStream(MakeTestBitmap(B_CMAP8, 40, 3, Content::kRuns, 4));
    const Encoded want = Encode(source, 1);
    ASSERT_TRUE(want.ok);
    const Bytes before = { 'h', 'e', 'a', 'd', 'e', 'r', ' ', 'b', 'y', 't', 'e', 's' };
    MemoryIO input(source);
    MemoryIO destination(before);
    ASSERT_EQ(destination.Seek(0, SEEK_END), off_t(before.size()));
    EXPECT_TRUE(WriteIff(&input, &destination, Compression::kByteRun1));
    const std::span<const uint8> have = destination.Buffer();
    Bytes expected = before;
    expected.insert(expected.end(), want.bytes.begin(), want.bytes.end());
    EXPECT_EQ(Bytes(have.begin(), have.end()), expected);
}

// A source that changes compression_setting as soon as the first row is
// read, as the settings view's thread could at any moment.
class SettingFlippingSource final : public ForwardingStream {
public:
    SettingFlippingSource(const Bytes& bytes, uint8 flipTo)
        : ForwardingStream(bytes), fFlipTo(flipTo)
    {
    }
    ssize_t Read(void* buffer, size_t size) override
    {
        // Reads that start inside the 32-byte header leave the setting alone, so the change falls
        // after the header and before the pixels.
        if (Position() >= 32)
            compression_setting.store(fFlipTo);
        return ForwardingStream::Read(buffer, size);
    }
    ssize_t Write(const void*, size_t) override { return B_ERROR; }
    ssize_t WriteAt(off_t, const void*, size_t) override { return B_ERROR; }

private:
    uint8 fFlipTo;
};

// If the setting were read a second time, the compression byte in BMHD and the packing of the rows
// could disagree. The output must match a run with the first value throughout.
TEST(WriteIff, TranslateReadsTheSettingOnceBeforeWriting)
{
    const Bytes source = BitmapStream(MakeTestBitmap(B_CMAP8, 50, 6, Content::kRuns, 8));
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    for (uint8 first : { 0, 1 }) {
        SCOPED_TRACE(testing::Message() << "setting " << int(first) << " at the start");
        const Encoded want = Encode(source, first);
        ASSERT_TRUE(want.ok);
        CompressionScope scope(first);
        SettingFlippingSource input(source, uint8(1 - first));
        MemoryIO destination;
        EXPECT_EQ(Translate(&input, &info, nullptr, kIlbmId, &destination), B_OK);
        EXPECT_EQ(compression_setting.load(), 1 - first) << "the source did not flip it";
        const std::span<const uint8> have = destination.Buffer();
        ASSERT_GT(have.size(), 30u);
        // The BMHD data starts at 20 and compression is its byte 10.
        EXPECT_EQ(have[30], first) << "BMHD compression";
        EXPECT_EQ(Bytes(have.begin(), have.end()), want.bytes);
    }
}

TEST(WriteIff, ThroughTranslate)
{
    const Bytes source = BitmapStream(MakeTestBitmap(B_RGB32, 19, 7, Content::kGradient, 2));
    const Encoded want = Encode(source, 1);
    ASSERT_TRUE(want.ok);
    CompressionScope scope(1);
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    MemoryIO input(source);
    MemoryIO destination;
    EXPECT_EQ(Translate(&input, &info, nullptr, FourCharCode("ILBM"), &destination), B_OK);
    const std::span<const uint8> have = destination.Buffer();
    EXPECT_EQ(Bytes(have.begin(), have.end()), want.bytes);

    // A bitmap ILBM cannot hold.
    const Bytes wide = MakeBitmapStream(MakeBitmapHeader(70000, 1, B_CMAP8, 70000));
    MemoryIO wideInput(wide);
    MemoryIO untouched;
    EXPECT_EQ(Translate(&wideInput, &info, nullptr, FourCharCode("ILBM"), &untouched),
        B_NO_TRANSLATOR);
    EXPECT_EQ(untouched.BufferLength(), 0u);
}

} // namespace
