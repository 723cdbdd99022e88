// The body writer: BODY data become B_RGB32 pixels (palette, HAM6, HAM8,
// 24 planes), with or without alpha, or B_CMAP8 indices, one Write per row,
// as the plain decoder decodes them.

#include "decoder/bitmap_body.h"
#include "decoder/pixel_conversion.h"
#include "decoder/row_unpacker.h"
#include "reference/decoder_reference.h"

#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"
#include "support/recording_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Palette = std::array<ColorRegister, kMaxColorRegisters>;

Palette NumberedPalette()
{
    Palette palette {};
    for (size_t index = 0; index < palette.size(); ++index)
        palette[index] = { uint8(index), uint8(index + 1), uint8(255 - index) };
    return palette;
}

struct BodyResult {
    bool succeeded;
    std::vector<uint8> pixels;
};

BodyResult WriteBody(std::span<const uint8> body, const BitmapHeader& header,
    const Palette& palette, bool ham, const FaultPlan& plan = {},
    BodyOutput output = BodyOutput::kRgb32)
{
    FaultyStream source(plan, body);
    MemoryIO destination;
    const bool succeeded = WriteBitmapBody(&source, &destination, header, palette, ham, output);
    const std::span<const uint8> bytes = destination.Buffer();
    return { succeeded, { bytes.begin(), bytes.end() } };
}

BodyResult WriteBody(const BitmapHeader& header, std::span<const uint32> values,
    const Palette& palette, bool ham)
{
    return WriteBody(MakeBody(header, MakePlaneRows(header, values)), header, palette, ham);
}

TEST(InputBufferBytes, SmallestMultipleOf2048AboveOneRow)
{
    struct Case {
        uint16 width;
        uint8 planes;
        uint8 masking;
        size_t want;
    };
    const Case cases[] = {
        { 320, 5, 0, 2048 },  // a 200-byte row
        { 640, 8, 1, 2048 },  // 720 bytes with the mask
        { 2048, 8, 0, 4096 }, // exactly 2048 bytes: a whole granule more
        { 1024, 24, 0, 4096 }, // 3072 bytes
        { 0, 8, 0, 2048 },
        { 65535, 24, 1, 206848 }, // 25 plane rows of 8192 bytes
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << " x " << int(test.planes) << " planes");
        const BitmapHeader header
            = MakeIlbmHeader(test.width, 1, test.planes, kCompressionNone, test.masking);
        EXPECT_EQ(InputBufferBytes(header), test.want);

        // The first read asks for the whole buffer.
        const std::vector<uint8> body(test.want + 100, 0);
        RecordingStream source(body);
        MemoryIO destination;
        const Palette palette {};
        EXPECT_TRUE(WriteBitmapBody(&source, &destination, header, palette, false));
        if (test.width > 0) {
            ASSERT_FALSE(source.Requests().empty());
            EXPECT_EQ(source.Requests()[0], test.want);
        }
    }
}

TEST(WriteBitmapBody, EmptyImages)
{
    const Palette palette = NumberedPalette();
    struct Case {
        const char* name;
        BitmapHeader header;
        size_t writes;
    };
    const Case cases[] = {
        { "h 0", MakeIlbmHeader(16, 0, 8), 0 },
        { "w 0", MakeIlbmHeader(0, 5, 8), 5 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> body(16, 0x11);
        FaultyStream source(FaultPlan {}, body);
        FaultyStream destination(FaultPlan {});
        EXPECT_TRUE(WriteBitmapBody(&source, &destination, test.header, palette, false));
        EXPECT_EQ(source.ReadCalls(), 0u);
        EXPECT_EQ(destination.WriteCalls(), test.writes);
        EXPECT_EQ(destination.Buffer().size(), 0u);
    }
}

TEST(WriteBitmapBody, PixelRules)
{
    Palette palette = NumberedPalette();
    palette[0] = { 0x10, 0x20, 0x30 };
    palette[1] = { 0x44, 0x55, 0x33 };
    palette[5] = { 1, 2, 3 };
    palette[63] = { 0xA1, 0xA2, 0xA3 };
    struct Case {
        const char* name;
        uint8 planes;
        bool ham;
        std::vector<uint32> values;
        std::vector<uint8> want; // blue, green, red, alpha per pixel
    };
    const Case cases[] = {
        { "palette index 5", 3, false, { 5 }, { 0x03, 0x02, 0x01, 0xFF } },
        { "8 planes, index 200", 8, false, { 200 }, { 55, 201, 200, 0xFF } },
        { "0 planes take register 0", 0, false, { 0, 0 },
            { 0x30, 0x20, 0x10, 0xFF, 0x30, 0x20, 0x10, 0xFF } },
        { "24 planes keep blue, green, red and alpha 0", 24, false,
            { 0x112233, 0xFEDCBA },
            { 0x11, 0x22, 0x33, 0x00, 0xFE, 0xDC, 0xBA, 0x00 } },
        { "HAM6: code 1 modifies blue, code 3 green", 6, true, { 0x1A, 0x3F },
            { 0xAA, 0x20, 0x10, 0xFF, 0xAA, 0xFF, 0x10, 0xFF } },
        { "HAM6: code 2 modifies red, code 0 takes a register", 6, true, { 0x21, 0x05, 0x20 },
            { 0x30, 0x20, 0x11, 0xFF, 3, 2, 1, 0xFF, 3, 2, 0x00, 0xFF } },
        { "HAM8: data are the top 6 bits, the low 2 carry over", 8, true,
            { 0x4C, 0x45, 0xBF, 0xC1 },
            { 0x30, 0x20, 0x10, 0xFF, 0x14, 0x20, 0x10, 0xFF, 0x14, 0x20, 0xFC, 0xFF,
                0x14, 0x04, 0xFC, 0xFF } },
        { "HAM8: blue 0x33 and data 5 give 0x17", 8, true, { 0x01, 0x45 },
            { 0x33, 0x55, 0x44, 0xFF, 0x17, 0x55, 0x44, 0xFF } },
        { "HAM8: code 0 with v 0x3F takes register 63", 8, true, { 0x3F },
            { 0xA3, 0xA2, 0xA1, 0xFF } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const BitmapHeader header
            = MakeIlbmHeader(uint16(test.values.size()), 1, test.planes, kCompressionByteRun1);
        const BodyResult result = WriteBody(header, test.values, palette, test.ham);
        EXPECT_TRUE(result.succeeded);
        EXPECT_EQ(result.pixels, test.want);
    }
}

TEST(WriteBitmapBody, EveryHamRowStartsFromRegisterZero)
{
    // Row 0 ends on a bright pixel; row 1 starts with code 2 (red), so its
    // blue and green come from register 0, not from the end of row 0.
    Palette palette {};
    palette[0] = { 0x10, 0x20, 0x30 };
    const BitmapHeader header = MakeIlbmHeader(2, 2, 6, kCompressionNone);
    const std::vector<uint32> values = { 0x1F, 0x3F, 0x27, 0x00 };
    const BodyResult result = WriteBody(header, values, palette, true);
    ASSERT_TRUE(result.succeeded);
    const std::vector<uint8> want = {
        0xFF, 0x20, 0x10, 0xFF, 0xFF, 0xFF, 0x10, 0xFF, // row 0
        0x30, 0x20, 0x77, 0xFF, 0x30, 0x20, 0x10, 0xFF, // row 1
    };
    EXPECT_EQ(result.pixels, want);
}

TEST(WriteBitmapBody, PixelsBeyondTheWidthAreNotWritten)
{
    // w 20 unpacks 32 pixels a row; only 20 reach the destination.
    const Palette palette = NumberedPalette();
    const BitmapHeader header = MakeIlbmHeader(20, 3, 4, kCompressionByteRun1);
    std::vector<uint32> values(60);
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index % 16);
    std::vector<uint8> planeRows = MakePlaneRows(header, values);
    // Set the 12 trailing bits of every plane row.
    for (size_t offset = 0; offset < planeRows.size(); offset += 4) {
        planeRows[offset + 2] |= 0x0F;
        planeRows[offset + 3] = 0xFF;
    }
    const std::vector<uint8> body = MakeBody(header, planeRows);
    MemoryIO source(body);
    MemoryIO destination;
    ASSERT_TRUE(WriteBitmapBody(&source, &destination, header, palette, false));
    ASSERT_EQ(destination.BufferLength(), 3u * 20 * 4);
    for (size_t pixel = 0; pixel < 60; ++pixel) {
        const size_t index = values[pixel];
        const uint8 want[] = { palette[index].blue, palette[index].green, palette[index].red, 0xFF };
        ASSERT_EQ(0, std::memcmp(destination.Buffer().data() + 4 * pixel, want, 4)) << "pixel " << pixel;
    }
}

TEST(WriteBitmapBody, FailingRowsEndTheImage)
{
    const Palette palette = NumberedPalette();
    const BitmapHeader header = MakeIlbmHeader(16, 4, 2, kCompressionNone);
    const std::vector<uint32> values(64, 2);
    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, values));
    ASSERT_EQ(body.size(), 16u); // 4 bytes a row
    const std::vector<uint8> rowPixels = { 253, 3, 2, 0xFF };

    // The source ends inside row 2: rows 0 and 1 are written, row 2 is not.
    {
        FaultPlan plan;
        plan.readLimit = 10;
        FaultyStream source(plan, body);
        MemoryIO destination;
        EXPECT_FALSE(WriteBitmapBody(&source, &destination, header, palette, false));
        EXPECT_EQ(destination.BufferLength(), 2u * 64);
        for (size_t pixel = 0; pixel < 32; ++pixel)
            ASSERT_EQ(0, std::memcmp(destination.Buffer().data() + 4 * pixel, rowPixels.data(), 4));
    }
    // The destination takes 100 bytes: row 1 is cut short and nothing follows.
    for (WriteFault fault : { WriteFault::kShortCount, WriteFault::kError }) {
        SCOPED_TRACE(fault == WriteFault::kShortCount ? "short count" : "error");
        MemoryIO source(body);
        FaultPlan plan;
        plan.writeLimit = 100;
        plan.writeFault = fault;
        FaultyStream destination(plan);
        EXPECT_FALSE(WriteBitmapBody(&source, &destination, header, palette, false));
        EXPECT_EQ(destination.WriteCalls(), 2u);
        EXPECT_EQ(destination.Buffer().size(), fault == WriteFault::kShortCount ? 100u : 64u);
    }
}

// Against the plain decoder of the reference library: on every kind of
// image, on damaged BODY data, on short reads and on streams that end or fail
// early, the body writer must write the rows that the data delivered hold in
// full, as the plain loops decode them, and succeed exactly when those are
// all the rows; in each of its outputs, with a mask plane, a transparent
// colour or neither.
TEST(WriteBitmapBody, MatchesThePlainDecoder)
{
    struct Kind {
        uint8 planes;
        bool ham;
    };
    const Kind kinds[] = { { 0, false }, { 1, false }, { 5, false }, { 6, false }, { 6, true },
        { 7, false }, { 8, false }, { 8, true }, { 24, false } };
    const uint16 widths[] = { 1, 15, 16, 17, 127, 128, 129, 300 };
    std::mt19937 random(11);
    Palette palette;
    for (ColorRegister& color : palette)
        color = { uint8(random()), uint8(random()), uint8(random()) };

    for (const Kind& kind : kinds) {
        for (uint16 width : widths) {
            for (uint8 compression : { kCompressionNone, kCompressionByteRun1 }) {
                for (uint8 masking : { uint8(0), kMaskingHasMask, kMaskingHasTransparentColor }) {
                    BitmapHeader header = MakeIlbmHeader(width, 5, kind.planes, compression, masking);
                    // A register that every kind's values reach, HAM's code 0 among them.
                    header.transparentColor = kind.planes == 1 ? 1 : 3;
                    // Smooth values give replicate runs, random ones literal runs.
                    std::vector<uint32> values(size_t(width) * header.h);
                    const uint32 valueMask = kind.planes == 24 ? 0xFFFFFF : (1u << kind.planes) - 1;
                    for (size_t index = 0; index < values.size(); ++index)
                        values[index] = (index % 3 == 0 ? uint32(random()) : uint32(index / 40)) & valueMask;
                    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, values));
                    // Bytes that no writer made: every control byte, 0x80
                    // no-ops and runs that overshoot their plane row.
                    std::vector<uint8> junk(body.size() + 64);
                    for (uint8& byte : junk)
                        byte = uint8(random());

                    for (const std::vector<uint8>* data : { &body, static_cast<const std::vector<uint8>*>(&junk) }) {
                        const FaultPlan plans[] = {
                            {},
                            { .maxBytesPerRead = 1 },
                            { .maxBytesPerRead = 7 },
                            { .readLimit = data->size() / 2 },
                            { .readLimit = data->size() / 3, .readFault = ReadFault::kError },
                        };
                        const bool indexable = kind.planes >= 1 && kind.planes <= 8 && !kind.ham
                            && masking != kMaskingHasMask;
                        for (size_t planIndex = 0; planIndex < std::size(plans); ++planIndex) {
                            for (BodyOutput output : { BodyOutput::kRgb32, BodyOutput::kRgb32WithAlpha,
                                     BodyOutput::kColorIndices }) {
                                if (output == BodyOutput::kColorIndices && !indexable)
                                    continue;
                                SCOPED_TRACE(std::to_string(kind.planes) + (kind.ham ? " planes HAM" : " planes")
                                    + ", width " + std::to_string(width) + ", compression "
                                    + std::to_string(compression) + ", masking " + std::to_string(masking)
                                    + ", output " + std::to_string(int(output))
                                    + (data == &body ? ", made BODY" : ", random BODY") + ", plan "
                                    + std::to_string(planIndex));
                                const FaultPlan& plan = plans[planIndex];
                                const BodyResult have = WriteBody(*data, header, palette, kind.ham, plan, output);
                                // The stream delivers its bytes up to the read limit.
                                const std::span<const uint8> delivered
                                    = std::span<const uint8>(*data).first(std::min(data->size(), plan.readLimit));
                                const ReferenceBody want
                                    = DecodeBodyReference(delivered, header, palette, kind.ham, output);
                                EXPECT_EQ(have.succeeded, want.rows == header.h);
                                ASSERT_EQ(have.pixels, want.pixels) << "have the decoder's bytes, want the plain loops'";
                            }
                        }
                    }
                }
            }
        }
    }
}

// Widths whose plane rows, with the unpacker's scratch bytes, would lie a
// multiple of 1 KiB apart, which the body writer moves apart: every plane
// row must still be found where the unpacker put it.
TEST(WriteBitmapBody, MatchesThePlainDecoderAtStaggeredWidths)
{
    struct Kind {
        uint8 planes;
        bool ham;
    };
    const Kind kinds[] = { { 6, true }, { 8, false }, { 24, false } };
    std::mt19937 random(12);
    Palette palette;
    for (ColorRegister& color : palette)
        color = { uint8(random()), uint8(random()), uint8(random()) };
    // Plane rows of 1008 and 2032 bytes: 1024 and 2048 bytes with scratch.
    for (uint16 width : { uint16(8064), uint16(16256) }) {
        for (const Kind& kind : kinds) {
            for (uint8 compression : { kCompressionNone, kCompressionByteRun1 }) {
                SCOPED_TRACE(std::to_string(kind.planes) + (kind.ham ? " planes HAM" : " planes")
                    + ", width " + std::to_string(width) + ", compression " + std::to_string(compression));
                const BitmapHeader header = MakeIlbmHeader(width, 3, kind.planes, compression, kMaskingHasMask);
                std::vector<uint32> values(size_t(width) * header.h);
                const uint32 valueMask = kind.planes == 24 ? 0xFFFFFF : (1u << kind.planes) - 1;
                for (size_t index = 0; index < values.size(); ++index)
                    values[index] = (index % 3 == 0 ? uint32(random()) : uint32(index / 40)) & valueMask;
                const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, values));
                for (BodyOutput output : { BodyOutput::kRgb32, BodyOutput::kRgb32WithAlpha }) {
                    const BodyResult have = WriteBody(body, header, palette, kind.ham, {}, output);
                    const ReferenceBody want = DecodeBodyReference(body, header, palette, kind.ham, output);
                    EXPECT_TRUE(have.succeeded);
                    ASSERT_EQ(want.rows, header.h);
                    ASSERT_EQ(have.pixels, want.pixels) << "have the decoder's bytes, want the plain loops'";
                }
            }
        }
    }
}

// The HAM kernel, which runs several pieces of a row at once, against the
// plain loop. Rows where a component stays unset for long make each piece's
// starting pixel come from far back, or from the row's first register.
TEST(ConvertHamValues, MatchesThePlainLoop)
{
    const Palette palette = NumberedPalette();
    std::mt19937 random(11);
    for (const bool ham8 : { false, true }) {
        const unsigned dataBits = ham8 ? 6 : 4;
        const unsigned valueCount = 1u << (dataBits + 2);
        const auto code = [dataBits](unsigned code, unsigned data) { return uint8(code << dataBits | data); };
        // Each makes the value at `index` of a row of `width`.
        const std::vector<std::pair<const char*, std::function<uint8(size_t, size_t)>>> rows {
            { "random", [&](size_t, size_t) { return uint8(random() % valueCount); } },
            { "rare registers", [&](size_t, size_t) {
                 return random() % 97 == 0 ? code(0, random() % 16) : code(1 + random() % 3, random() % (1u << dataBits));
             } },
            { "blue only", [&](size_t, size_t) { return code(1, random() % (1u << dataBits)); } },
            { "red then green, no register", [&](size_t index, size_t width) {
                 return code(index < width / 2 ? 2 : 3, index % (1u << dataBits));
             } },
            { "one register in the last piece", [&](size_t index, size_t width) {
                 return index == width - width / 8 ? code(0, 5) : code(1 + index % 2, 9);
             } },
        };
        for (const auto& [name, make] : rows) {
            for (size_t width : { 0, 1, 3, 63, 64, 65, 67, 255, 256, 1001, 4099 }) {
                SCOPED_TRACE(std::string(ham8 ? "HAM8 " : "HAM6 ") + name + ", width " + std::to_string(width));
                std::vector<uint8> values(width);
                for (size_t index = 0; index < width; ++index)
                    values[index] = make(index, width);
                const HamSteps steps = MakeHamSteps(palette, ham8);
                const uint32 seed = MakePixelTable(palette)[0];
                std::vector<uint8> have(4 * width + 4, 0xA5);
                std::vector<uint8> want = have;
                ConvertHamValues(values, steps, seed, have.data());
                ConvertHamValuesReference(values, palette, ham8, want.data());
                ASSERT_EQ(have, want);

                // With a transparent register the steps differ in alpha only;
                // the plain chain over the same steps gives the bytes.
                HamSteps transparent = steps;
                MakeColorTransparent(transparent, 5, ham8);
                uint32 pixel = seed;
                for (size_t index = 0; index < width; ++index) {
                    pixel = (pixel & transparent[values[index]].keep) | transparent[values[index]].add;
                    std::memcpy(want.data() + 4 * index, &pixel, 4);
                }
                ConvertHamValues(values, transparent, seed, have.data());
                ASSERT_EQ(have, want);
            }
        }
    }
}

// The mask kernel against the plain loop, at widths around whole mask bytes
// and words, over pixels whose other bytes must stay as they were.
TEST(ApplyMaskAlpha, MatchesThePlainLoop)
{
    std::mt19937 random(5);
    for (size_t width = 0; width <= 70; ++width) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::vector<uint8> mask((width + 7) / 8 + 2);
        for (uint8& byte : mask)
            byte = uint8(random());
        std::vector<uint8> pixels(4 * width + 8);
        for (uint8& byte : pixels)
            byte = uint8(random());
        std::vector<uint8> want = pixels;
        ApplyMaskAlpha(mask.data(), width, pixels.data());
        ApplyMaskAlphaReference(mask.data(), width, want.data());
        ASSERT_EQ(pixels, want);
    }
}

} // namespace
