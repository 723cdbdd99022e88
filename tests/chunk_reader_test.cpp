// The chunk reader: FORM and chunk framing, BMHD, CMAP and CAMG, and the
// Be bitmap stream that conversion mode writes.

#include "decoder/decoder.h"

#include "formats/be_bitmap.h"
#include "formats/chunk.h"
#include "support/bitmap_builder.h"
#include "support/faulty_stream.h"
#include "support/ilbm_builder.h"
#include "support/recording_stream.h"
#include "support/sample_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The outcome of one conversion. The bytes are filled in after a failure too, because several
// tests check how much output was written before a stream was refused.
struct Converted {
    bool succeeded;
    std::vector<uint8> bytes;
};

// Runs conversion mode, which a null info pointer selects, from a source that misbehaves as the
// plan says. The default plan is what the tests use for a plain conversion. The result owns a copy
// of the output, since the destination and the span over its buffer end with this call.
Converted Convert(std::span<const uint8> stream, FaultPlan plan = {})
{
    FaultyStream source(plan, stream);
    MemoryIO destination;
    const bool succeeded = ProcessChunks(&source, &destination, nullptr);
    const std::span<const uint8> bytes = destination.Buffer();
    return { succeeded, { bytes.begin(), bytes.end() } };
}

// Information mode, with the source as its own destination, as Identify
// calls it. The source must come out unchanged.
std::optional<IffInfo> Inspect(std::span<const uint8> stream)
{
    MemoryIO source(stream);
    // Both fields start at values that a correct run has to replace: -1 is no plane count, and ham
    // starts as true so that a test expecting false also shows that the field was written.
    IffInfo info { -1, true };
    const bool succeeded = ProcessChunks(&source, &source, &info);
    // The four-iterator form of std::equal compares lengths as well, so bytes appended to the
    // stream count as a change just as overwritten ones do.
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), source.Buffer().begin(),
        source.Buffer().end()))
        << "information mode wrote to its stream";
    if (!succeeded) {
        // A refused stream has to leave the caller's info alone, so the starting -1 must still be
        // there.
        EXPECT_EQ(info.planes, -1) << "info written on failure";
        return std::nullopt;
    }
    return info;
}

// Formats a colour as six upper-case hex digits, red first, so that a failed comparison prints
// readable colours: { 0x12, 0x34, 0x56 } gives "123456".
std::string Text(const ColorRegister& color)
{
    // Six digits and the terminating null need 7 of these 16 bytes.
    char text[16];
    std::snprintf(text, sizeof(text), "%02X%02X%02X", color.red, color.green, color.blue);
    return text;
}

// A one-row image whose pixel x has value x, so that its output shows the
// first `width` palette entries as the decoder saw them.
BitmapHeader RampHeader(uint16 width, uint8 planes)
{
    return MakeIlbmHeader(width, 1, planes, kCompressionByteRun1);
}

// Builds the BODY for a ramp header: pixel x gets value x, the values are split into bit planes,
// and the rows are packed as the header's compression asks. The width must not exceed 2 to the
// power of the plane count, or the last values would not fit the planes; 2 planes hold the values
// 0 to 3.
std::vector<uint8> RampBody(const BitmapHeader& header)
{
    std::vector<uint32> values(header.w);
    for (uint32 x = 0; x < header.w; ++x)
        values[x] = x;
    return MakeBody(header, MakePlaneRows(header, values));
}

// The output pixels of a successful conversion as colours.
std::vector<std::string> OutputColors(const std::vector<uint8>& stream)
{
    const Converted converted = Convert(stream);
    // This is EXPECT and not ASSERT because googletest's ASSERT macros return without a value and
    // so cannot be used in a function that returns one. After a failure the loop still runs over
    // whatever was written.
    EXPECT_TRUE(converted.succeeded);
    std::vector<std::string> colors;
    // Pixels start right after the bitmap header. The bound takes whole pixels of 4 bytes, so
    // output cut inside a pixel, or shorter than the header, is not read past its end.
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= converted.bytes.size(); offset += 4) {
        EXPECT_EQ(converted.bytes[offset + 3], 0xFF);
        // B_RGB32 stores blue, green, red and then the fourth byte, which is 0xFF here, so the
        // indexes run backwards to give red first.
        colors.push_back(Text({ converted.bytes[offset + 2], converted.bytes[offset + 1],
            converted.bytes[offset] }));
    }
    return colors;
}

// Formats the expected colours the same way as OutputColors does the actual ones, so that the two
// lists can be compared directly.
std::vector<std::string> Texts(std::span<const ColorRegister> colors)
{
    std::vector<std::string> texts;
    for (const ColorRegister& color : colors)
        texts.push_back(Text(color));
    return texts;
}

// A valid one-row image of 8 pixels without a CMAP, used as the good stream that the FORM tests
// then damage.
std::vector<uint8> SmallImage(uint8 planes = 3)
{
    const BitmapHeader header = RampHeader(8, planes);
    return IlbmBuilder().Header(header).Body(RampBody(header)).Bytes();
}

// Sizes are big-endian: 0x00 0x00 0x01 0x80 is 256 + 128 = 384. A positive odd size takes one pad
// byte, while a negative one takes none, even when it is odd like -1.
TEST(ChunkHeader, SizeIsSignedAndOddSizesArePadded)
{
    struct Case {
        unsigned char bytes[kChunkHeaderBytes];
        uint32 id;
        int32 size;
        // The pad count is 64 bits wide, as sums with a chunk size may need to be: INT32_MAX plus
        // its pad byte is 2^31, one more than an int32 holds.
        int64 padBytes;
    };
    const Case cases[] = {
        { { 'B', 'O', 'D', 'Y', 0x00, 0x00, 0x00, 0x00 }, kBodyId, 0, 0 },
        { { 'C', 'M', 'A', 'P', 0x00, 0x00, 0x00, 0x03 }, kCmapId, 3, 1 },
        { { 'C', 'M', 'A', 'P', 0x00, 0x00, 0x01, 0x80 }, kCmapId, 384, 0 },
        { { 'A', 'N', 'N', 'O', 0x7F, 0xFF, 0xFF, 0xFF }, FourCharCode("ANNO"), INT32_MAX, 1 },
        { { 'A', 'N', 'N', 'O', 0xFF, 0xFF, 0xFF, 0xFF }, FourCharCode("ANNO"), -1, 0 },
        { { 'A', 'N', 'N', 'O', 0x80, 0x00, 0x00, 0x00 }, FourCharCode("ANNO"), INT32_MIN, 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.size);
        const ChunkHeader header = DecodeChunkHeader(test.bytes);
        EXPECT_EQ(header.id, test.id);
        EXPECT_EQ(header.size, test.size);
        EXPECT_EQ(ChunkPadBytes(header.size), test.padBytes);
    }
}

// The first 12 bytes must be FORM, a size and ILBM, matched with their case, and at least one
// usable chunk must follow. The size itself is not enforced: 0 and 4 are both accepted for a whole
// image.
TEST(ProcessChunks, FormHeaderTest)
{
    const std::vector<uint8> good = SmallImage();
    struct Case {
        const char* name;
        std::vector<uint8> stream;
        bool accepted;
    };
    std::vector<Case> cases = {
        { "a whole image", good, true },
        { "FORM, size and ILBM with nothing after", { good.begin(), good.begin() + 12 }, false },
        { "11 bytes", { good.begin(), good.begin() + 11 }, false },
        { "empty", {}, false },
    };
    // Copies the good stream and overwrites four bytes: offset 0 is the group id, 4 its size and 8
    // its type. The length is fixed at 4 because the size strings contain null bytes, at which a
    // string function would stop.
    const auto withBytes = [&](size_t offset, const char* text) {
        std::vector<uint8> stream = good;
        std::memcpy(stream.data() + offset, text, 4);
        return stream;
    };
    cases.push_back({ "FORM size 0", withBytes(4, "\0\0\0\0"), true });
    cases.push_back({ "FORM size far too small", withBytes(4, "\0\0\0\4"), true });
    cases.push_back({ "FORM of type PBM", withBytes(8, "PBM "), false });
    cases.push_back({ "lower-case form", withBytes(0, "form"), false });
    cases.push_back({ "LIST", withBytes(0, "LIST"), false });
    cases.push_back({ "CAT", withBytes(0, "CAT "), false });
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Converted converted = Convert(test.stream);
        EXPECT_EQ(converted.succeeded, test.accepted);
        EXPECT_EQ(Inspect(test.stream).has_value(), test.accepted);
        if (!test.accepted) {
            // These streams fail before a BMHD has been taken, so not even the bitmap header may
            // have been written.
            EXPECT_EQ(converted.bytes.size(), 0u);
        }
    }
}

// Among the cases, plane counts up to 8 and the count 24 pass, while 9, 23, 25 and 255 do not.
// Compression must be 0 or 1. A masking value of 1 adds a mask plane to the rows, which the
// decoder has to step over to stay in place.
TEST(ProcessChunks, BitmapHeaderAcceptance)
{
    struct Case {
        uint8 planes;
        uint8 compression;
        uint8 masking;
        bool accepted;
    };
    const Case cases[] = {
        { 0, 1, 0, true }, { 1, 1, 0, true }, { 5, 0, 0, true }, { 8, 1, 0, true },
        { 24, 1, 0, true }, { 9, 1, 0, false }, { 23, 1, 0, false }, { 25, 1, 0, false },
        { 255, 1, 0, false }, { 8, 2, 0, false }, { 8, 255, 0, false },
        { 4, 1, 2, true }, // masking 2 reads no mask plane
        { 4, 0, 1, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "planes " << int(test.planes) << ", compression "
                                        << int(test.compression) << ", masking "
                                        << int(test.masking));
        const BitmapHeader header
            = MakeIlbmHeader(8, 2, test.planes, test.compression, test.masking);
        // One value for each of the 8 x 2 pixels. The pixel colours are not checked here, just the
        // amount of output.
        const std::vector<uint32> values(16, 1);
        const std::vector<uint8> stream = MakeIlbm(header, {}, values);
        const Converted converted = Convert(stream);
        EXPECT_EQ(converted.succeeded, test.accepted);
        // An accepted image gives 8 x 2 pixels of 4 bytes, 64 in all, after the bitmap header. A
        // refused BMHD leaves the destination empty, so the check comes before the bitmap header
        // is written.
        EXPECT_EQ(converted.bytes.size(), test.accepted ? kBitmapHeaderBytes + 64 : 0);
        const std::optional<IffInfo> info = Inspect(stream);
        ASSERT_EQ(info.has_value(), test.accepted);
        if (info.has_value()) {
            EXPECT_EQ(info->planes, test.planes);
            // There is no CAMG in these streams. Inspect starts ham at true, so false here means
            // that the decoder set it.
            EXPECT_FALSE(info->ham);
        }
    }
}

// BRect edges are inclusive: a width of 320 ends at 319, and a width of 0 ends at -1. Rows take 4
// bytes a pixel, so 65535 x 16384 needs 262140 x 16384 = 4294901760 bytes, which still fits the
// 32-bit dataSize; one more row would not.
TEST(ProcessChunks, BeBitmapHeaderFields)
{
    struct Case {
        uint16 width;
        uint16 height;
        BRect bounds;
        uint32 rowBytes;
        uint32 dataSize;
    };
    const Case cases[] = {
        { 320, 200, BRect(0, 0, 319, 199), 1280, 256000 },
        { 0, 7, BRect(0, 0, -1, 6), 0, 0 },
        { 5, 0, BRect(0, 0, 4, -1), 20, 0 },
        { 65535, 16384, BRect(0, 0, 65534, 16383), 262140, 4294901760u },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << " x " << test.height);
        // A BMHD and then the end of the stream: the header is all there is.
        const std::vector<uint8> stream
            = IlbmBuilder().Header(MakeIlbmHeader(test.width, test.height, 4)).Bytes();
        const Converted converted = Convert(stream);
        // The conversion fails for want of a BODY, yet the bitmap header is there, because it is
        // written as soon as the BMHD is accepted. This lets the test check huge dimensions
        // without building gigabytes of pixels.
        EXPECT_FALSE(converted.succeeded);
        // This must stop the test on a mismatch, since the header is decoded from these bytes
        // next.
        ASSERT_EQ(converted.bytes.size(), kBitmapHeaderBytes);
        const TranslatorBitmap header = BitmapHeaderAt(converted.bytes);
        EXPECT_EQ(header.magic, B_TRANSLATOR_BITMAP);
        EXPECT_EQ(header.bounds.left, test.bounds.left);
        EXPECT_EQ(header.bounds.top, test.bounds.top);
        EXPECT_EQ(header.bounds.right, test.bounds.right);
        EXPECT_EQ(header.bounds.bottom, test.bounds.bottom);
        EXPECT_EQ(header.rowBytes, test.rowBytes);
        EXPECT_EQ(header.colors, B_RGB32);
        EXPECT_EQ(header.dataSize, test.dataSize);
    }
}

// A BMHD needs at least 20 bytes. Further bytes are passed over by the chunk's own size, and a
// size of 21 also has a pad byte to step over before the CAMG.
TEST(ProcessChunks, BitmapHeaderIsFramedByItsSize)
{
    const BitmapHeader header = RampHeader(4, 2);
    const std::vector<uint8> body = RampBody(header);
    const std::vector<uint8> bmhd = EncodeIlbmHeader(header);
    const auto withHeaderSize = [&](size_t size) {
        std::vector<uint8> data = bmhd;
        // Shortens the 20 bytes for small sizes, or extends them with 0xEE for large ones. Were
        // the extra bytes not skipped, they would be taken for the next chunk's header.
        data.resize(size, 0xEE);
        // A CAMG after the BMHD shows whether the chunk after it is found.
        return IlbmBuilder().Chunk(kBmhdId, data).DisplayMode(0).Body(body).Bytes();
    };
    struct Case {
        size_t size;
        bool accepted;
    };
    const Case cases[] = { { 20, true }, { 21, true }, { 24, true }, { 40, true }, { 19, false },
        { 16, false }, { 0, false } };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.size);
        const std::vector<uint8> stream = withHeaderSize(test.size);
        const Converted converted = Convert(stream);
        EXPECT_EQ(converted.succeeded, test.accepted);
        // The accepted image has one row of 4 pixels, which is 16 bytes after the header.
        EXPECT_EQ(converted.bytes.size(), test.accepted ? kBitmapHeaderBytes + 16 : 0u);
        EXPECT_EQ(Inspect(stream).has_value(), test.accepted);
    }
}

// Streams refused once a chunk shows them wrong: the output stops where the
// refusal came, and information mode refuses them too.
TEST(ProcessChunks, MisplacedOrOversizedHeadersFail)
{
    const BitmapHeader header = RampHeader(4, 2);
    const std::vector<uint8> body = RampBody(header);
    struct Case {
        const char* name;
        std::vector<uint8> stream;
        size_t wantBytes; // written before the refusal
    };
    const Case cases[] = {
        // 65535 x 16385 x 4 bytes is 2^32 + 196604: dataSize cannot hold it.
        { "image too large for dataSize",
            IlbmBuilder().Header(MakeIlbmHeader(65535, 16385, 1)).Body({}).Bytes(), 0 },
        { "second BMHD", IlbmBuilder().Header(header).Header(header).Body(body).Bytes(),
            kBitmapHeaderBytes },
        { "BODY before BMHD", IlbmBuilder().Body(body).Header(header).Body(body).Bytes(), 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Converted converted = Convert(test.stream);
        EXPECT_FALSE(converted.succeeded);
        EXPECT_EQ(converted.bytes.size(), test.wantBytes);
        EXPECT_FALSE(Inspect(test.stream).has_value());
    }
}

// Chunks with other ids may stand anywhere before the BODY. A skip of 5 bytes that forgot the pad
// byte would leave each later chunk header one byte off, and the palette or the BODY would be
// lost.
TEST(ProcessChunks, ChunksAreSkippedWithTheirPadBytes)
{
    const BitmapHeader header = RampHeader(4, 2);
    // Some components have low bits set, so the scaling of four-bit palettes leaves these colours
    // as they are.
    const std::vector<ColorRegister> colors
        = { { 0x12, 0x34, 0x56 }, { 0x9A, 0xBC, 0xDE }, { 1, 2, 3 }, { 4, 5, 6 } };
    const std::vector<uint8> odd = { 'a', 'b', 'c', 'd', 'e' };
    // A FORM inside the FORM, with a BMHD of its own. It has to be skipped whole: if it were
    // entered, its BMHD would count as the first and the real one would be refused as a second.
    const std::vector<uint8> nested = IlbmBuilder().Header(header).Bytes();
    const std::vector<uint8> stream = IlbmBuilder()
                                          .Chunk(FourCharCode("ANNO"), odd)
                                          .Chunk(FourCharCode("FORM"), nested)
                                          .Header(header)
                                          .Chunk(FourCharCode("DPI "), {})
                                          .Chunk(FourCharCode("(c) "), odd)
                                          .ColorMap(colors)
                                          .Chunk(FourCharCode("bmhd"), odd)
                                          .Body(RampBody(header))
                                          .Bytes();
    // Four correct colours show that the CMAP and the BODY were both found. The "bmhd" chunk was
    // passed over too, so ids are matched with their case.
    EXPECT_EQ(OutputColors(stream), Texts(colors));
}

// Covers a chunk that is skipped and two that are read, since a negative size must be refused on
// each of these paths.
TEST(ProcessChunks, NegativeChunkSizesFail)
{
    const BitmapHeader header = RampHeader(4, 2);
    for (uint32 id : { FourCharCode("ANNO"), kCmapId, kCamgId }) {
        SCOPED_TRACE(id);
        std::vector<uint8> chunkHeader(8);
        WriteBigEndian32(chunkHeader.data(), id);
        // 0xFFFFFFF0 is -16 as a signed size. Used as a skip, it would move the stream back to 8
        // bytes before this chunk header, into the BMHD data.
        WriteBigEndian32(chunkHeader.data() + 4, 0xFFFFFFF0);
        const std::vector<uint8> stream
            = IlbmBuilder().Header(header).Raw(chunkHeader).Body(RampBody(header)).Bytes();
        EXPECT_FALSE(Convert(stream).succeeded);
        EXPECT_FALSE(Inspect(stream).has_value());
    }
}

TEST(ProcessChunks, NothingAfterTheBodyIsRead)
{
    const BitmapHeader header = RampHeader(4, 2);
    const std::vector<uint8> body = RampBody(header);
    // An odd BODY would be followed by a pad byte. An even one puts the junk directly after the
    // data, where the next chunk header would be read.
    ASSERT_EQ(body.size() % 2, 0u);
    const std::vector<uint8> junk(8, 0xFF); // a chunk header of negative size
    const std::vector<uint8> stream = IlbmBuilder().Header(header).Body(body).Raw(junk).Bytes();
    EXPECT_TRUE(Convert(stream).succeeded);

    // Information mode stops at the first BODY data byte.
    const size_t bodyData = IlbmBuilder().Header(header).Bytes().size() + kChunkHeaderBytes;
    // Inspect does not report the stream position, so this part calls ProcessChunks itself.
    MemoryIO source(stream);
    IffInfo info;
    ASSERT_TRUE(ProcessChunks(&source, &source, &info));
    // The BODY's header has been read to recognise it, so the position is just past those 8 bytes.
    EXPECT_EQ(source.Position(), off_t(bodyData));
}

// 768 bytes are 256 registers of 3 bytes, the most that is accepted, even for an image whose 2
// planes can reach just 4 of them. One byte more is refused in both modes.
TEST(ProcessChunks, ColorMapSizes)
{
    const BitmapHeader header = RampHeader(4, 2);
    const auto withColorMap = [&](size_t size) {
        // Consecutive bytes differ by 7, wrapping at 256, so that a shifted or swapped component
        // shows: bytes 0 to 2 are 01, 08 and 0F, and byte 3 is 16 in hex.
        std::vector<uint8> data(size);
        for (size_t index = 0; index < size; ++index)
            data[index] = uint8(index * 7 + 1);
        return IlbmBuilder().Header(header).Chunk(kCmapId, data).Body(RampBody(header)).Bytes();
    };
    EXPECT_EQ(OutputColors(withColorMap(768)),
        (std::vector<std::string> { "01080F", "161D24", "2B3239", "40474E" }));
    EXPECT_FALSE(Convert(withColorMap(769)).succeeded);
    EXPECT_FALSE(Inspect(withColorMap(769)).has_value());
    // An empty CMAP is still a CMAP: the registers stay black.
    EXPECT_EQ(OutputColors(withColorMap(0)), std::vector<std::string>(4, "000000"));
}

// When all given components have a zero low nibble, the high nibble is copied into the low one, so
// 0x70 becomes 0x77 and 0xF0 becomes 0xFF. A single low bit set anywhere, as in 0x71, leaves the
// whole palette as it was given.
TEST(ProcessChunks, FourBitPalettesAreScaled)
{
    const BitmapHeader header = RampHeader(4, 2);
    struct Case {
        const char* name;
        std::vector<ColorRegister> colors;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        { "high nibbles only", { { 0x00, 0x70, 0xF0 }, { 0xF0, 0xF0, 0xF0 }, { 0x10, 0x20, 0x30 } },
            { "0077FF", "FFFFFF", "112233", "000000" } },
        { "one low nibble anywhere", { { 0x00, 0x70, 0xF0 }, { 0xF0, 0xF0, 0x71 } },
            { "0070F0", "F0F071", "000000", "000000" } },
        { "all zero", { { 0, 0, 0 }, { 0, 0, 0 } }, { "000000", "000000", "000000", "000000" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> stream
            = IlbmBuilder().Header(header).ColorMap(test.colors).Body(RampBody(header)).Bytes();
        EXPECT_EQ(OutputColors(stream), test.want);
    }
}

// Makes a palette whose registers all differ. The components have low nibbles set, so four-bit
// scaling does not apply, and several are odd, so that halving shows its rounding down. Register 0
// is FF, 11, 03 in hex.
std::vector<ColorRegister> HalfBriteBase(size_t count)
{
    std::vector<ColorRegister> colors(count);
    for (size_t index = 0; index < count; ++index)
        colors[index] = { uint8(0xFF - index), uint8(0x11 + index), uint8(index * 5 + 3) };
    return colors;
}

// The palette doubles only when there are exactly 6 planes and 32 registers. Register n + 32 then
// gets register n with each component halved; in the other cases the registers that were not given
// stay black.
TEST(ProcessChunks, ExtraHalfBrite)
{
    struct Case {
        const char* name;
        uint8 planes;
        size_t entries;
        bool expanded;
    };
    const Case cases[] = {
        { "6 planes, 32 entries", 6, 32, true },
        { "6 planes, 31 entries", 6, 31, false },
        { "6 planes, 33 entries", 6, 33, false },
        { "5 planes, 32 entries", 5, 32, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // One pixel for each value the planes can hold, so the output shows each register a pixel
        // can name: 64 for 6 planes and 32 for 5.
        const uint16 width = uint16(1u << test.planes);
        const BitmapHeader header = RampHeader(width, test.planes);
        const std::vector<ColorRegister> colors = HalfBriteBase(test.entries);
        // BMHD first, or CMAP first: the same palette.
        for (bool colorMapFirst : { false, true }) {
            SCOPED_TRACE(colorMapFirst ? "CMAP before BMHD" : "BMHD before CMAP");
            // With the CMAP first, the plane count is not yet known when the palette is read, so
            // whether to add the halved colours cannot be settled until both chunks have been
            // seen.
            IlbmBuilder builder;
            if (colorMapFirst)
                builder.ColorMap(colors).Header(header);
            else
                builder.Header(header).ColorMap(colors);
            const std::vector<std::string> output
                = OutputColors(builder.Body(RampBody(header)).Bytes());
            ASSERT_EQ(output.size(), width);
            for (size_t index = 0; index < width; ++index) {
                std::string want = "000000";
                // Given registers come back unchanged. Past them, an expanded palette takes the
                // colour 32 registers lower, shifted right by one, and anything else keeps the
                // black set above.
                if (index < test.entries)
                    want = Text(colors[index]);
                else if (test.expanded && index < 64)
                    want = Text({ uint8(colors[index - 32].red >> 1),
                        uint8(colors[index - 32].green >> 1), uint8(colors[index - 32].blue >> 1) });
                ASSERT_EQ(output[index], want) << "register " << index;
            }
        }
    }
    // 0xFF halves to 0x7F and 0x11 to 0x08.
    const BitmapHeader header = RampHeader(64, 6);
    const std::vector<std::string> output = OutputColors(
        IlbmBuilder().Header(header).ColorMap(HalfBriteBase(32)).Body(RampBody(header)).Bytes());
    EXPECT_EQ(output[32], "7F0801");
}

// The stray byte must not count as a register: 97 / 3 rounds down to 32, so the 6-plane image
// still qualifies for the halved colours. A count of 33 would rule them out.
TEST(ProcessChunks, IncompleteColorRegister)
{
    // 97 bytes: 32 registers and one stray byte, stored in register 32's red
    // and, with 6 planes, replaced by the half-brite colours.
    std::vector<uint8> data(97);
    // Byte n holds n + 1, so register 31 is bytes 93 to 95, which is 5E, 5F, 60 in hex, and the
    // stray byte is 0x61.
    for (size_t index = 0; index < data.size(); ++index)
        data[index] = uint8(index + 1);
    for (uint8 planes : { 6, 7 }) {
        SCOPED_TRACE(int(planes));
        const BitmapHeader header = RampHeader(34, planes);
        const std::vector<std::string> output = OutputColors(
            IlbmBuilder().Header(header).Chunk(kCmapId, data).Body(RampBody(header)).Bytes());
        EXPECT_EQ(output[31], "5E5F60");
        // With 6 planes, register 32 is register 0, 01 02 03, halved to 00 01 01. With 7 planes,
        // the stray 0x61 stays as its red, and the other two components are zero.
        EXPECT_EQ(output[32], planes == 6 ? "000101" : "610000");
        EXPECT_EQ(output[33], planes == 6 ? "020203" : "000000");
    }
}

// Without a CMAP, register i of n gets i * 255 / (n - 1): for 2 planes, register 1 of 4 is 255 / 3
// = 85, or 0x55. A CMAP that is present but short gives no ramp, and the rest of its registers are
// black.
TEST(ProcessChunks, UnsetRegistersAreBlackAndNoColorMapIsAGreyRamp)
{
    struct Case {
        const char* name;
        uint8 planes;
        std::optional<uint32> displayMode;
        std::vector<ColorRegister> colors;
        std::vector<std::string> want; // registers 0 up
    };
    const Case cases[] = {
        { "1 plane", 1, std::nullopt, {}, { "000000", "FFFFFF" } },
        { "2 planes", 2, std::nullopt, {}, { "000000", "555555", "AAAAAA", "FFFFFF" } },
        { "3 planes, 2 registers given", 3, std::nullopt, { { 1, 2, 3 }, { 4, 5, 6 } },
            { "010203", "040506", "000000", "000000", "000000", "000000", "000000", "000000" } },
        { "4 planes", 4, std::nullopt, {},
            { "000000", "111111", "222222", "333333", "444444", "555555", "666666", "777777",
                "888888", "999999", "AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD", "EEEEEE", "FFFFFF" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const BitmapHeader header = RampHeader(uint16(1u << test.planes), test.planes);
        IlbmBuilder builder;
        builder.Header(header);
        // The CMAP is left out here and not written empty, because an empty one would count as
        // present and turn the grey ramp black.
        if (!test.colors.empty())
            builder.ColorMap(test.colors);
        EXPECT_EQ(OutputColors(builder.Body(RampBody(header)).Bytes()), test.want);
    }

    // 0 planes: register 0 stays black.
    const BitmapHeader none = MakeIlbmHeader(3, 1, 0);
    // With 0 planes a row has no data at all, so an empty BODY is enough for three pixels.
    EXPECT_EQ(OutputColors(IlbmBuilder().Header(none).Body({}).Bytes()),
        std::vector<std::string>(3, "000000"));

    // HAM6 without a CMAP: 16 grey levels over the 4 data bits. Values 0x05
    // (code 0) and 0x0F take registers 5 and 15.
    const BitmapHeader ham = MakeIlbmHeader(3, 1, 6);
    // 0x2A is code 2 with data 0xA: it keeps the green and blue of the pixel before and sets red
    // to 0xAA. After the white of register 15 this gives AAFFFF.
    const std::vector<uint32> values = { 0x05, 0x0F, 0x2A };
    const std::vector<uint8> stream = MakeIlbm(ham, {}, values, kCamgHamFlag);
    EXPECT_EQ(OutputColors(stream), (std::vector<std::string> { "555555", "FFFFFF", "AAFFFF" }));
    // HAM8: 64 levels over 6 data bits; register 21 is 21 * 255 / 63 = 85.
    const BitmapHeader ham8 = MakeIlbmHeader(2, 1, 8);
    const std::vector<uint32> values8 = { 21, 63 };
    EXPECT_EQ(OutputColors(MakeIlbm(ham8, {}, values8, kCamgHamFlag)),
        (std::vector<std::string> { "555555", "FFFFFF" }));
}

// The image is HAM when the mode has 0x800 set and there are 6 or 8 planes. The last CAMG decides,
// so a later one without the bit clears it. Other bits do not matter: 0x8804 contains 0x800.
TEST(ProcessChunks, DisplayModeSetsHam)
{
    struct Case {
        const char* name;
        uint8 planes;
        std::vector<uint32> modes; // CAMG chunks in order
        bool ham;
    };
    const Case cases[] = {
        { "0x800, 6 planes", 6, { 0x800 }, true },
        { "0x800, 8 planes", 8, { 0x800 }, true },
        { "0x800, 5 planes", 5, { 0x800 }, false },
        { "0x800, 7 planes", 7, { 0x800 }, false },
        { "0x800, 24 planes", 24, { 0x800 }, false },
        { "0x880, 6 planes", 6, { 0x880 }, true },
        { "0x80 only, 6 planes", 6, { 0x80 }, false },
        { "no CAMG, 6 planes", 6, {}, false },
        { "HAM, then a CAMG without it", 6, { 0x800, 0x4 }, false },
        { "not HAM, then HAM", 8, { 0x0, 0x8804 }, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const BitmapHeader header = MakeIlbmHeader(4, 1, test.planes);
        // With the CAMG first, the mode arrives before the plane count does, so the two must be
        // combined after both are known. The result may not depend on their order.
        for (bool displayModeFirst : { false, true }) {
            SCOPED_TRACE(displayModeFirst ? "CAMG before BMHD" : "BMHD before CAMG");
            IlbmBuilder builder;
            if (!displayModeFirst)
                builder.Header(header);
            for (uint32 mode : test.modes)
                builder.DisplayMode(mode);
            if (displayModeFirst)
                builder.Header(header);
            const std::vector<uint8> stream
                = builder.Body(MakeBody(header, MakePlaneRows(header, std::vector<uint32>(4, 0))))
                      .Bytes();
            const std::optional<IffInfo> info = Inspect(stream);
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(info->ham, test.ham);
            EXPECT_EQ(info->planes, test.planes);
        }
    }
}

// A CAMG counts only when it holds exactly 4 bytes. One of another size is skipped with its pad
// byte and neither sets HAM nor clears it.
TEST(ProcessChunks, DisplayModeOfAnotherSizeIsPassedOver)
{
    const BitmapHeader header = MakeIlbmHeader(4, 1, 6);
    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, std::vector<uint32>(4, 0)));
    struct Case {
        const char* name;
        std::vector<uint8> data;
    };
    // The data would mislead a reader that took it anyway: the first 4 of the 5 bytes spell 0x800,
    // and the first 4 of the 8 bytes are a zero mode that would clear an earlier HAM.
    const Case cases[] = {
        { "empty", {} },
        { "2 bytes", { 0x08, 0x00 } },
        { "5 bytes and a pad byte", { 0x00, 0x00, 0x08, 0x00, 0x00 } },
        { "8 bytes", { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (bool hamBefore : { false, true }) {
            SCOPED_TRACE(hamBefore ? "after a HAM CAMG" : "alone");
            IlbmBuilder builder;
            builder.Header(header);
            if (hamBefore)
                builder.DisplayMode(kCamgHamFlag);
            const std::vector<uint8> stream
                = builder.Chunk(kCamgId, test.data).Body(body).Bytes();
            const std::optional<IffInfo> info = Inspect(stream);
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(info->ham, hamBefore);
            // A full conversion also shows that the BODY was found after the skipped chunk, and
            // that it decodes with HAM on and off.
            EXPECT_TRUE(Convert(stream).succeeded);
        }
    }
}

// The HAM flag has no effect on 24 planes, and the flag reported to the caller must say so.
TEST(ProcessChunks, InformationModeOnTrueColor)
{
    const BitmapHeader header = MakeIlbmHeader(3, 2, 24);
    const std::vector<uint32> values(6, 0x123456);
    const std::optional<IffInfo> info = Inspect(MakeIlbm(header, {}, values, kCamgHamFlag));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->planes, 24);
    EXPECT_FALSE(info->ham);
}

// Each chunk header is two reads, its id and then its size, so that a source
// failing at its nth read fails at the same place of the chunk loop in
// either mode. Skipped chunks are seeks, not reads.
TEST(ProcessChunks, ChunkHeadersAreReadAsIdThenSize)
{
    const BitmapHeader header = RampHeader(8, 3);
    const std::vector<ColorRegister> palette(3, ColorRegister { 0x10, 0x20, 0x30 });
    const std::vector<uint8> note = { 'a', 'b', 'c' };
    const std::vector<uint8> stream = IlbmBuilder()
                                          .Header(header)
                                          .ColorMap(palette)
                                          .Chunk(FourCharCode("ANNO"), note)
                                          .DisplayMode(0)
                                          .Body(RampBody(header))
                                          .Bytes();
    // FORM header; BMHD; CMAP of 9 bytes; ANNO, skipped; CAMG; BODY's header.
    const std::vector<size_t> chunkReads = { 12, 4, 4, 20, 4, 4, 9, 4, 4, 4, 4, 4, 4, 4 };
    {
        SCOPED_TRACE("information mode");
        RecordingStream source(stream);
        IffInfo info;
        ASSERT_TRUE(ProcessChunks(&source, &source, &info));
        // The CMAP has 9 bytes and the ANNO 3, so each has a pad byte, yet no read of 1 byte
        // appears: padding is passed over by seeking too.
        EXPECT_EQ(source.Requests(), chunkReads);
    }
    {
        SCOPED_TRACE("conversion mode");
        RecordingStream source(stream);
        MemoryIO destination;
        ASSERT_TRUE(ProcessChunks(&source, &destination, nullptr));
        // The iterator range below takes as many entries as chunkReads has, so a shorter list must
        // end the test here. The sizes of the BODY reads themselves are left open.
        ASSERT_GT(source.Requests().size(), chunkReads.size()) << "want the BODY read after";
        EXPECT_EQ(std::vector<size_t>(source.Requests().begin(),
                      source.Requests().begin() + ptrdiff_t(chunkReads.size())),
            chunkReads);
    }
}

// A Read may return fewer bytes than asked for without being at the end. The decoder has to go on
// reading until it has them all, even at one byte a call, and treat none of these short counts as
// the end of the data.
TEST(ProcessChunks, ShortReadsDecodeTheSameStream)
{
    for (const IlbmRecipe& sample : SampleIlbmRecipes()) {
        SCOPED_TRACE(sample.name);
        const std::vector<uint8> stream
            = MakeIlbm(sample.header, sample.palette, sample.pixels, sample.displayMode);
        const Converted whole = Convert(stream);
        ASSERT_TRUE(whole.succeeded);
        // Checks that the full conversion produced each pixel, 4 bytes apiece, so that the
        // comparisons below are made against complete output.
        ASSERT_EQ(whole.bytes.size(),
            kBitmapHeaderBytes + 4u * sample.header.w * sample.header.h);
        for (size_t bytesPerRead : { 1, 7, 4096 }) {
            SCOPED_TRACE(bytesPerRead);
            FaultPlan plan;
            plan.maxBytesPerRead = bytesPerRead;
            const Converted limited = Convert(stream, plan);
            EXPECT_TRUE(limited.succeeded);
            EXPECT_EQ(limited.bytes, whole.bytes);
        }
    }
}

// Checks that the output grows in whole steps, first the bitmap header and then one row at a time,
// wherever the source stops and whether it reports an end or an error.
TEST(ProcessChunks, SourceEndingAtEveryByte)
{
    // The image is built row by row so that the end of each row's data is
    // known: a source that ends (or fails) before it leaves that row and all
    // later ones out of the destination, and the rows before it in place.
    for (const IlbmRecipe& sample : SampleIlbmRecipes()) {
        SCOPED_TRACE(sample.name);
        const BitmapHeader& header = sample.header;
        const std::vector<uint8> planeRows = MakePlaneRows(header, sample.pixels);
        // Each row takes the same space before packing, so the division gives one row with all its
        // planes. The samples must have a height above zero.
        const size_t rowBytes = planeRows.size() / header.h;
        std::vector<size_t> rowEnds; // offsets in the BODY data
        std::vector<uint8> body;
        for (size_t row = 0; row < header.h; ++row) {
            // Packing the rows one by one gives a valid BODY because no packed run crosses from
            // one row into the next.
            const std::vector<uint8> packed = MakeBody(header,
                std::span<const uint8>(planeRows).subspan(row * rowBytes, rowBytes));
            body.insert(body.end(), packed.begin(), packed.end());
            rowEnds.push_back(body.size());
        }
        IlbmBuilder builder;
        builder.Header(header);
        if (!sample.palette.empty())
            builder.ColorMap(sample.palette);
        if (sample.displayMode.has_value())
            builder.DisplayMode(*sample.displayMode);
        const size_t headerEnd = kFormHeaderBytes + kChunkHeaderBytes + kBmhdBytes;
        // Taken while the builder holds all chunks but the BODY, so its size plus one chunk header
        // is the offset of the first BODY data byte.
        const size_t bodyStart = builder.Bytes().size() + kChunkHeaderBytes;
        const std::vector<uint8> stream = builder.Body(body).Bytes();
        const Converted whole = Convert(stream);
        ASSERT_TRUE(whole.succeeded);
        const size_t pixelRowBytes = 4u * header.w;

        // The limit stops one byte short of the last BODY data byte being available, so each of
        // these conversions lacks something it needs and must fail.
        for (size_t limit = 0; limit < bodyStart + body.size(); ++limit) {
            for (ReadFault fault : { ReadFault::kEnd, ReadFault::kError }) {
                FaultPlan plan;
                plan.readLimit = limit;
                plan.readFault = fault;
                const Converted cut = Convert(stream, plan);
                ASSERT_FALSE(cut.succeeded) << "cut at " << limit;
                size_t wantBytes = 0;
                // The bitmap header appears once the last BMHD byte can be read and not before. A
                // BMHD that ends at byte 40 leaves nothing at limit 39 and the whole bitmap header
                // at limit 40.
                if (limit >= headerEnd) {
                    size_t rows = 0;
                    // Counts the rows whose packed data lies wholly below the limit. A row that
                    // ends exactly at the limit is complete and has been written.
                    while (rows < header.h && bodyStart + rowEnds[rows] <= limit)
                        ++rows;
                    wantBytes = kBitmapHeaderBytes + rows * pixelRowBytes;
                }
                ASSERT_EQ(cut.bytes.size(), wantBytes) << "cut at " << limit;
                // This form of std::equal takes its length from the cut output alone. The size
                // check above must come first, as it keeps the comparison inside the whole output.
                ASSERT_TRUE(std::equal(cut.bytes.begin(), cut.bytes.end(), whole.bytes.begin()))
                    << "cut at " << limit;
            }
        }
    }
}

// The bitmap header goes out in one Write call and each row in another. The first call that is not
// taken in full ends the conversion, whether the stream returns a short count or an error.
TEST(ProcessChunks, DestinationRefusingTheHeaderOrARow)
{
    const std::vector<IlbmRecipe> samples = SampleIlbmRecipes();
    const auto found = std::find_if(samples.begin(), samples.end(),
        [](const IlbmRecipe& recipe) { return recipe.name == "palette5_20x7_packed"; });
    // The iterator is dereferenced next, so a sample that has been renamed or removed must stop
    // the test here.
    ASSERT_NE(found, samples.end());
    const IlbmRecipe& sample = *found;
    const std::vector<uint8> stream
        = MakeIlbm(sample.header, sample.palette, sample.pixels, sample.displayMode);
    const Converted whole = Convert(stream);
    ASSERT_TRUE(whole.succeeded);
    const size_t rowBytes = 4u * sample.header.w;
    struct Case {
        const char* name;
        size_t writeLimit;
        size_t writes; // Write calls made
    };
    // The call count includes the refused call. With room for the header, two rows and 5 bytes,
    // three calls succeed and the fourth, for the third row, is cut short: 4 in all.
    const Case cases[] = {
        { "nothing accepted", 0, 1 },
        { "half the header", 16, 1 },
        { "the header only", kBitmapHeaderBytes, 2 },
        { "the header and two rows and a bit", kBitmapHeaderBytes + 2 * rowBytes + 5, 4 },
        { "all but the last byte", whole.bytes.size() - 1, 1 + size_t(sample.header.h) },
    };
    for (const Case& test : cases) {
        for (WriteFault fault : { WriteFault::kShortCount, WriteFault::kError }) {
            SCOPED_TRACE(testing::Message() << test.name
                                            << (fault == WriteFault::kError ? ", error" : ", short count"));
            MemoryIO source(stream);
            FaultPlan plan;
            plan.writeLimit = test.writeLimit;
            plan.writeFault = fault;
            FaultyStream destination(plan);
            EXPECT_FALSE(ProcessChunks(&source, &destination, nullptr));
            // A higher count would mean that the decoder tried again or went on to later rows
            // after a refusal.
            EXPECT_EQ(destination.WriteCalls(), test.writes);
            // A refused write leaves what the stream took, and nothing after.
            const size_t whole32 = test.writeLimit < kBitmapHeaderBytes ? 0 : kBitmapHeaderBytes;
            // The condition guards the subtraction: with a limit of 16, below the header size, the
            // unsigned difference would wrap to a huge number of rows.
            const size_t completeRows = test.writeLimit < kBitmapHeaderBytes
                ? 0
                : (test.writeLimit - kBitmapHeaderBytes) / rowBytes;
            // A short count keeps the part that fitted, so the buffer is filled to the limit. An
            // error takes nothing of the refused call: with room for the header, two rows and 5
            // bytes, the 5 bytes are missing and just the header and two rows remain.
            const size_t wantBytes = fault == WriteFault::kShortCount
                ? test.writeLimit
                : whole32 + completeRows * rowBytes;
            EXPECT_EQ(destination.Buffer().size(), wantBytes);
            // What was taken must be the beginning of the full output, including any part of a
            // row.
            EXPECT_TRUE(std::equal(destination.Buffer().begin(), destination.Buffer().end(),
                whole.bytes.begin()));
        }
    }
}

} // namespace
