// The encoder's options through Translate: the files they shape, byte for
// byte, what they refuse before writing, indices that do not fit, and round
// trips through our own decoder.

#include "InterfaceDefs.h"
#include "addon/exports.h"
#include "formats/options.h"
#include "addon/setting.h"
#include "decoder/decoder.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8>;
using Palette = std::vector<ColorRegister>;

// The options of one conversion, as a host puts them in the message.
struct Options {
    // The span only refers to the registers, so the palette it is set from must be a named object
    // that outlives every use of these options; a temporary vector here would leave it dangling.
    std::span<const ColorRegister> palette = {}; // empty: none given
    // An unset option puts no field in the message, which is different from a value of 0: planes 0
    // is sent and refused, while no planes gives an indexed bitmap 8 of them.
    std::optional<int32> planes = std::nullopt;
    std::optional<int32> displayMode = std::nullopt;
    std::optional<int32> transparentColor = std::nullopt;
    std::optional<int32> xAspect = std::nullopt;
    std::optional<int32> yAspect = std::nullopt;
};

// Adds a field for each option that is set and nothing for the rest. An empty palette adds no
// field, so the refusal of a palette of no bytes has to build its message by hand.
BMessage MakeMessage(const Options& options)
{
    BMessage message;
    if (!options.palette.empty()) {
        EXPECT_EQ(message.AddData(options::kPalette, B_RAW_TYPE, options.palette.data(),
                      ssize_t(options.palette.size() * sizeof(ColorRegister))),
            B_OK);
    }
    const std::pair<const char*, std::optional<int32>> numbers[] = {
        { options::kPlanes, options.planes },
        { options::kDisplayMode, options.displayMode },
        { options::kTransparentColor, options.transparentColor },
        { options::kXAspect, options.xAspect },
        { options::kYAspect, options.yAspect },
    };
    // The test is on the optional, not on the number, so that transparent colour 0, planes 0 and
    // negative values reach the encoder too.
    for (const auto& [name, value] : numbers) {
        if (value) {
            EXPECT_EQ(message.AddInt32(name, *value), B_OK);
        }
    }
    return message;
}

// The bytes are kept whatever the status is, so that a test can tell a refusal before the first
// write from a failure part of the way through the rows.
struct Encoded {
    status_t status;
    Bytes bytes;
};

// Translates a Be bitmap stream to ILBM with the compression setting given
// and `message` as the extension (null: none).
Encoded Encode(const Bytes& stream, uint8 compression, BMessage* message)
{
    // The compression setting is shared by the whole process, so it is put back after the call;
    // otherwise a test that packs would change the files of tests that run after it.
    const uint8 saved = compression_setting.load();
    compression_setting.store(compression);
    // Apart from the type, the info passed in is all zero.
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    MemoryIO source(stream);
    MemoryIO destination;
    const status_t status = Translate(&source, &info, message, kIlbmId, &destination);
    compression_setting.store(saved);
    // The bytes are copied out because the destination buffer ends with this function.
    return { status, Bytes(destination.Buffer().begin(), destination.Buffer().end()) };
}

Encoded Encode(const Bytes& stream, uint8 compression, const Options& options)
{
    // The message is a named local because Translate takes it by pointer, and it has to live until
    // the call returns.
    BMessage message = MakeMessage(options);
    return Encode(stream, compression, &message);
}

// The header expected when no option changes it: position 0, 0, no masking, transparent colour 0,
// aspect 1:1, and a page as large as the image. Tests overwrite the fields that their options
// should change.
BitmapHeader WrittenHeader(uint16 width, uint16 height, uint8 planes, uint8 compression)
{
    // The page size is a signed 16-bit field, so a width or height above 32767 would turn negative
    // here.
    return { width, height, 0, 0, planes, 0, compression, 0, 0, 1, 1, int16(width),
        int16(height) };
}

// Registers whose components differ and have low nibbles, so that the
// decoder takes them as 8-bit colour.
Palette MakePalette(size_t entries)
{
    // Components wrap at 256, as for entry 37, where red is 37 * 7 + 1 = 260 and so 4. Entry 0 is
    // { 1, 255, 5 } and entry 1 { 8, 252, 18 }. The red factor is odd, so no two of the first 256
    // entries are equal and a wrong index shows as a wrong colour.
    Palette palette(entries);
    for (size_t index = 0; index < entries; ++index)
        palette[index] = { uint8(index * 7 + 1), uint8(255 - index * 3), uint8(index * 13 + 5) };
    return palette;
}

// A B_CMAP8 bitmap of the given indices, `width` a row, rows padded by 3.
Bytes IndexedBitmap(uint32 width, const Bytes& indices)
{
    // The number of indices has to be a multiple of the width, since the division drops a part
    // row.
    const uint32 height = uint32(indices.size() / width);
    const uint32 rowBytes = width + 3;
    // The padding holds 0xEE rather than 0, so an encoder that takes rows as `width` bytes apart,
    // or reads padding as pixels, gives visibly wrong output.
    Bytes rows(size_t(rowBytes) * height, 0xEE);
    for (uint32 y = 0; y < height; ++y)
        std::memcpy(&rows[size_t(y) * rowBytes], &indices[size_t(y) * width], width);
    return MakeBitmapStream(MakeBitmapHeader(width, height, B_CMAP8, rowBytes), rows);
}

// The system colours in index order and without their alpha: the colour map expected for a B_CMAP8
// bitmap when the message brings no palette.
Palette SystemRegisters()
{
    Palette registers;
    for (const rgb_color& color : system_colors()->color_list)
        registers.push_back({ color.red, color.green, color.blue });
    return registers;
}

// Plane rows are built from 32-bit values because the 24-plane case needs more than a byte for
// each pixel; indices are widened to match.
std::vector<uint32> Widened(const Bytes& indices)
{
    return std::vector<uint32>(indices.begin(), indices.end());
}

// Compares whole files, so chunk order, sizes, pad bytes and header fields are all pinned. One
// file is written out by hand and does not depend on the builder that makes the others.
TEST(EncoderOptions, FilesByExample)
{
    // 4 x 1 of indices 0 1 2 1 in 2 planes: plane 0 holds 0101, plane 1 0010.
    const Bytes fourPixels = IndexedBitmap(4, { 0, 1, 2, 1 });
    const Palette three = { { 0x10, 0x20, 0x30 }, { 0xF1, 0xE2, 0xD3 }, { 0x05, 0x06, 0x07 } };
    // The FORM size counts what follows it: 4 for the type, 8 + 20 for BMHD, 8 + 9 + 1 for CMAP
    // with its pad byte and 8 + 4 for BODY, together 62. The CMAP size stays 9, without the pad.
    // Each plane row of 4 pixels fills a 16-bit word, so plane 0 is 0101 and then zeros, 0x50
    // 0x00.
    const Bytes handMade = {
        'F', 'O', 'R', 'M', 0, 0, 0, 62, 'I', 'L', 'B', 'M',
        'B', 'M', 'H', 'D', 0, 0, 0, 20,
        0, 4, 0, 1,             // w, h
        0, 0, 0, 0,             // x, y
        2, 0, 0, 0,             // nPlanes, masking, compression, pad1
        0, 0, 1, 1,             // transparentColor, xAspect, yAspect
        0, 4, 0, 1,             // pageWidth, pageHeight
        'C', 'M', 'A', 'P', 0, 0, 0, 9,
        0x10, 0x20, 0x30, 0xF1, 0xE2, 0xD3, 0x05, 0x06, 0x07, 0, // and the pad byte
        'B', 'O', 'D', 'Y', 0, 0, 0, 4,
        0x50, 0x00,             // plane 0
        0x20, 0x00,             // plane 1
    };

    // 20 x 2 of 32-colour indices in 6 planes, Extra-Half-Brite values above.
    Bytes halfBrite(40);
    // 11 has no factor in common with 64, so the 40 values all differ and fall on both sides of
    // 32: pixel 2 is 22, a plain register, and pixel 3 is 33, the half-bright twin of register 1.
    for (size_t at = 0; at < halfBrite.size(); ++at)
        halfBrite[at] = uint8((at * 11) % 64);
    const BitmapHeader halfBriteHeader = WrittenHeader(20, 2, 6, 0);
    // HAM6 values: set from register 3, modify blue 15, red 0, green 9.
    const Bytes ham = { 0x03, 0x1F, 0x20, 0x39, 0x00, 0x2A };
    BitmapHeader hamHeader = WrittenHeader(6, 1, 6, 0);
    // Giving a transparent colour sets masking to 2, even for colour 0. The header's colour field
    // is 0 either way, so only masking tells the two apart.
    hamHeader.masking = 2;
    hamHeader.transparentColor = 0;
    // 24 planes with a transparent colour and an aspect.
    const TestBitmap rgb = MakeTestBitmap(B_RGB32, 5, 2, Content::kNoise, 4);
    BitmapHeader rgbHeader = WrittenHeader(5, 2, 24, 0);
    rgbHeader.masking = 2;
    // 300 does not fit in a byte, so this also shows that the field is written in its full 16
    // bits.
    rgbHeader.transparentColor = 300;
    rgbHeader.xAspect = 10;
    rgbHeader.yAspect = 11;
    std::vector<uint32> rgbValues;
    for (uint32 y = 0; y < 2; ++y) {
        for (uint32 x = 0; x < 5; ++x) {
            const RgbColor color = PixelColor(rgb, x, y);
            // Red takes the lowest 8 bits, so planes 0 to 7 carry red, 8 to 15 green and 16 to 23
            // blue, each from its lowest bit up. A pixel { 1, 2, 3 } becomes 0x030201.
            rgbValues.push_back(color.red | uint32(color.green) << 8 | uint32(color.blue) << 16);
        }
    }
    const Palette sixteen = MakePalette(16);
    const Palette thirtyTwo = MakePalette(32);

    struct FileCase {
        const char* name;
        // Some cases bind this reference to a temporary stream. Brace initialisation of the array
        // extends the temporary's life to that of the array; a constructor in this struct, or a
        // vector of cases, would leave the reference dangling.
        const Bytes& source;
        uint8 compression;
        Options options;
        Bytes want;
    };
    // The expected colour map holds just the entries given: 3 registers in 8 planes are not filled
    // up to 256. The last case sets only a display mode, and still expects the system colours and
    // 8 planes beside the CAMG chunk.
    const FileCase cases[] = {
        { "own palette of 3 in 2 planes, CMAP padded", fourPixels, 0,
            { .palette = three, .planes = 2 }, handMade },
        { "own palette in 8 planes by default", fourPixels, 0, { .palette = three },
            IlbmBuilder().Header(WrittenHeader(4, 1, 8, 0)).ColorMap(three)
                .Body(MakePlaneRows(WrittenHeader(4, 1, 8, 0), Widened({ 0, 1, 2, 1 })))
                .Bytes() },
        { "Extra-Half-Brite", IndexedBitmap(20, halfBrite), 0,
            { .palette = thirtyTwo, .planes = 6, .displayMode = 0x80 },
            IlbmBuilder().Header(halfBriteHeader).ColorMap(thirtyTwo).DisplayMode(0x80)
                .Body(MakePlaneRows(halfBriteHeader, Widened(halfBrite)))
                .Bytes() },
        { "HAM6 with transparent colour 0", IndexedBitmap(6, ham), 0,
            { .palette = sixteen, .planes = 6, .displayMode = 0x800, .transparentColor = 0 },
            IlbmBuilder().Header(hamHeader).ColorMap(sixteen).DisplayMode(0x800)
                .Body(MakePlaneRows(hamHeader, Widened(ham))).Bytes() },
        { "24 planes, transparent colour and aspect", BitmapStream(rgb), 0,
            { .transparentColor = 300, .xAspect = 10, .yAspect = 11 },
            IlbmBuilder().Header(rgbHeader)
                .Body(MakePlaneRows(rgbHeader, rgbValues)).Bytes() },
        { "CAMG without a CMAP of our own", fourPixels, 0, { .displayMode = 0x8000 },
            IlbmBuilder().Header(WrittenHeader(4, 1, 8, 0)).ColorMap(SystemRegisters())
                .DisplayMode(0x8000)
                .Body(MakePlaneRows(WrittenHeader(4, 1, 8, 0), Widened({ 0, 1, 2, 1 })))
                .Bytes() },
    };
    for (const FileCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Encoded encoded = Encode(testCase.source, testCase.compression, testCase.options);
        EXPECT_EQ(encoded.status, B_OK);
        EXPECT_EQ(encoded.bytes, testCase.want);
    }
}

// The reference is a run with no message at all. An empty message, and one with only fields that
// the encoder does not know as its own, have to give the same bytes for indexed, true-colour and
// one-bit sources, packed or not.
TEST(EncoderOptions, MessagesWithoutOurFieldsChangeNothing)
{
    const TestBitmap bitmaps[] = {
        MakeTestBitmap(B_CMAP8, 23, 4, Content::kRuns, 6),
        MakeTestBitmap(B_RGB32, 9, 3, Content::kNoise, 7),
        MakeTestBitmap(B_GRAY1, 30, 2, Content::kNoise, 8),
    };
    for (const TestBitmap& bitmap : bitmaps) {
        const Bytes source = BitmapStream(bitmap);
        for (uint8 compression : { 0, 1 }) {
            SCOPED_TRACE(testing::Message() << "colour space " << int(bitmap.header.colors)
                                            << ", compression " << int(compression));
            const Encoded plain = Encode(source, compression, nullptr);
            // Without this stop, a failing encoder could pass below by giving the same empty
            // output each time.
            ASSERT_EQ(plain.status, B_OK);
            BMessage empty;
            EXPECT_EQ(Encode(source, compression, &empty).bytes, plain.bytes);
            // Fields of others, and the decoder's own, play no part here.
            BMessage others;
            // The bare name "planes" is not the key the encoder reads; if it were, 2 planes would
            // be refused here and the bytes would differ.
            ASSERT_EQ(others.AddInt32("planes", 2), B_OK);
            ASSERT_EQ(others.AddBool(options::kAlpha, true), B_OK);
            ASSERT_EQ(others.AddBool(options::kIndices, true), B_OK);
            ASSERT_EQ(others.AddBool(options::kDescribe, true), B_OK);
            EXPECT_EQ(Encode(source, compression, &others).bytes, plain.bytes);
        }
    }
}

// Each refusal has to leave the destination empty as well as return B_NO_TRANSLATOR. The empty
// destination matters because an index that is too large gives the same status only after headers
// have been written.
TEST(EncoderOptions, RefusedBeforeAnythingIsWritten)
{
    const Bytes indexed = IndexedBitmap(4, { 0, 1, 2, 3 });
    const Bytes rgb = BitmapStream(MakeTestBitmap(B_RGB32, 4, 2, Content::kNoise, 1));
    const Bytes gray = BitmapStream(MakeTestBitmap(B_GRAY1, 16, 2, Content::kNoise, 2));
    // The palettes are named variables because the cases hold only spans of them.
    const Palette palette1 = MakePalette(1);
    const Palette palette2 = MakePalette(2);
    const Palette palette4 = MakePalette(4);
    const Palette palette5 = MakePalette(5);
    const Palette palette16 = MakePalette(16);
    const Palette palette17 = MakePalette(17);
    const Palette palette257 = MakePalette(257);
    struct RefusalCase {
        const char* name;
        const Bytes& source;
        Options options;
    };
    // Many cases sit one step past a limit: 1 and 257 registers around 2 to 256, 5 registers where
    // 2 planes reach 4, 17 where HAM6 can set 16, colour 4 where 2 planes end at 3, 65536 for a
    // 16-bit field and 256 for an aspect byte. The system palette has 256 entries, too many for 5
    // planes and for the 64 registers of HAM8.
    const RefusalCase cases[] = {
        { "palette of 1", indexed, { .palette = palette1 } },
        { "palette of 257", indexed, { .palette = palette257 } },
        { "palette for B_RGB32", rgb, { .palette = palette4 } },
        { "palette for B_GRAY1", gray, { .palette = palette2 } },
        { "planes 0", indexed, { .palette = palette2, .planes = 0 } },
        { "planes 9", indexed, { .palette = palette2, .planes = 9 } },
        { "planes for B_RGB32", rgb, { .planes = 8 } },
        { "planes for B_GRAY1", gray, { .planes = 1 } },
        { "palette of 5 in 2 planes", indexed, { .palette = palette5, .planes = 2 } },
        { "system colours in 5 planes", indexed, { .planes = 5 } },
        { "HAM in 7 planes", indexed, { .palette = palette16, .planes = 7,
            .displayMode = 0x800 } },
        { "HAM6 with 17 registers", indexed, { .palette = palette17, .planes = 6,
            .displayMode = 0x800 } },
        { "HAM8 with the system colours", indexed, { .displayMode = 0x800 } },
        { "HAM of B_RGB32", rgb, { .displayMode = 0x800 } },
        { "transparent colour 4 in 2 planes", indexed, { .palette = palette4, .planes = 2,
            .transparentColor = 4 } },
        { "transparent colour -1", indexed, { .transparentColor = -1 } },
        { "transparent colour 65536 in 24 planes", rgb, { .transparentColor = 65536 } },
        { "xAspect 256", rgb, { .xAspect = 256 } },
        { "yAspect -1", rgb, { .yAspect = -1 } },
    };
    for (const RefusalCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both settings are tried because packed and plain bodies must be refused at the same
        // point, before the FORM header.
        for (uint8 compression : { 0, 1 }) {
            const Encoded encoded = Encode(testCase.source, compression, testCase.options);
            EXPECT_EQ(encoded.status, B_NO_TRANSLATOR);
            EXPECT_EQ(encoded.bytes.size(), 0u);
        }
    }

    // Fields of the wrong type, and palettes of part entries.
    struct MessageCase {
        const char* name;
        // These messages are filled directly, since Options can express only int32 numbers and
        // whole registers.
        BMessage message;
    };
    std::vector<MessageCase> messages;
    const uint8 sevenBytes[7] = {};
    const int32 number = 4;
    messages.push_back({ "planes as a bool", {} });
    // A field of ours with the wrong type is an error and is not treated as absent, which would
    // have given a normal file. The entry is reached through back() each time, because a later
    // push_back may move the vector's elements.
    EXPECT_EQ(messages.back().message.AddBool(options::kPlanes, true), B_OK);
    messages.push_back({ "aspect as raw bytes", {} });
    EXPECT_EQ(messages.back().message.AddData(options::kXAspect, B_RAW_TYPE, &number, 4), B_OK);
    messages.push_back({ "palette as an int32", {} });
    EXPECT_EQ(messages.back().message.AddInt32(options::kPalette, 4), B_OK);
    messages.push_back({ "palette of 7 bytes", {} });
    // 7 bytes are two registers of 3 bytes and one byte over.
    EXPECT_EQ(messages.back().message.AddData(options::kPalette, B_RAW_TYPE, sevenBytes, 7), B_OK);
    messages.push_back({ "palette of no bytes", {} });
    // A palette field that is there but holds nothing is refused, whereas a message without the
    // field falls back to the system colours.
    EXPECT_EQ(messages.back().message.AddData(options::kPalette, B_RAW_TYPE, sevenBytes, 0), B_OK);
    for (MessageCase& testCase : messages) {
        SCOPED_TRACE(testCase.name);
        const Encoded encoded = Encode(indexed, 1, &testCase.message);
        EXPECT_EQ(encoded.status, B_NO_TRANSLATOR);
        EXPECT_EQ(encoded.bytes.size(), 0u);
    }
}

TEST(EncoderOptions, IndexTooLargeForThePlanesFailsAtItsRow)
{
    // 3 planes; row 2 of 4 holds index 8 at its end.
    const uint32 width = 37;
    Bytes indices(width * 4);
    // The values run from 0 to 7, the full range of 3 planes, so the fitting bitmap has to
    // succeed.
    for (size_t at = 0; at < indices.size(); ++at)
        indices[at] = uint8(at % 8);
    const Bytes fitting = IndexedBitmap(width, indices);
    // Element 3 * 37 - 1 = 110 is the last pixel of row 2, counting from 0. It was 6; 8 needs a
    // fourth bit, and its low 3 bits are 0, so an unchecked encoder would silently write it as
    // index 0. The fitting stream was built before this change and keeps the old value.
    indices[3 * width - 1] = 8;
    const Bytes tooLarge = IndexedBitmap(width, indices);
    const Palette eight = MakePalette(8);
    const Options options = { .palette = eight, .planes = 3 };
    for (uint8 compression : { 0, 1 }) {
        SCOPED_TRACE(testing::Message() << "compression " << int(compression));
        const Encoded good = Encode(fitting, compression, options);
        ASSERT_EQ(good.status, B_OK);
        const Encoded bad = Encode(tooLarge, compression, options);
        // The status has to report the failure even though headers and rows are already in the
        // destination.
        EXPECT_EQ(bad.status, B_NO_TRANSLATOR);
        // The headers (whose sizes a packed file rewrites only at its end)
        // and the first two rows, as the good file has them.
        const size_t headerBytes = 12 + 28 + 32 + 8;
        ASSERT_GT(bad.bytes.size(), headerBytes);
        // This also keeps the comparisons below from reading past the end of the good file.
        ASSERT_LT(bad.bytes.size(), good.bytes.size());
        // Bytes 4 to 7, the FORM size, and 76 to 79, the BODY size, are left out, as they may
        // differ between a finished file and one cut short.
        EXPECT_TRUE(std::equal(bad.bytes.begin() + 8, bad.bytes.begin() + headerBytes - 4,
            good.bytes.begin() + 8));
        EXPECT_TRUE(std::equal(bad.bytes.begin() + headerBytes, bad.bytes.end(),
            good.bytes.begin() + headerBytes));
        if (compression == 0) {
            // A row of 37 pixels takes three 16-bit words, 6 bytes a plane, so two rows of 3
            // planes are 36 bytes and the file stops at 116. The length of a packed body depends
            // on its data, so it is only bounded above.
            EXPECT_EQ(bad.bytes.size(), headerBytes + 2 * 3 * PlaneRowBytes(width));
        }
    }
}

// Decodes an ILBM with our decoder: the B_RGB32 pixels as colours.
std::vector<RgbColor> Decode(const Bytes& ilbm)
{
    MemoryIO source(ilbm);
    MemoryIO destination;
    // This is EXPECT and not ASSERT because ASSERT returns without a value and cannot be used
    // here. After a failure the callers' checks on the number or the list of colours still apply.
    EXPECT_TRUE(ProcessChunks(&source, &destination, nullptr));
    std::vector<RgbColor> colors;
    const std::span<const uint8> bytes = destination.Buffer();
    // Pixels follow the bitmap header, 4 bytes each in the order blue, green, red and a fourth
    // byte that is ignored. B_RGB32 rows have no padding here, so colour number `at` is pixel `at`
    // of the image.
    for (size_t at = kBitmapHeaderBytes; at + 4 <= bytes.size(); at += 4)
        colors.push_back({ bytes[at + 2], bytes[at + 1], bytes[at] });
    return colors;
}

// Encodes known indices, decodes the file again and compares each pixel with the colour its
// register gives. This catches files that the decoder would read differently, packed and unpacked.
TEST(EncoderOptions, RoundTripsThroughOurDecoder)
{
    struct TripCase {
        const char* name;
        int32 planes;
        size_t entries;
        std::optional<int32> displayMode;
        // 45 is not a multiple of 16, so each plane row ends in 3 unused bits that must not become
        // pixels.
        uint32 width = 45;
    };
    const TripCase cases[] = {
        { "1 plane", 1, 2, std::nullopt },
        { "2 planes, 3 registers", 2, 3, std::nullopt },
        { "5 planes", 5, 32, std::nullopt },
        { "7 planes, 100 registers", 7, 100, std::nullopt },
        { "8 planes", 8, 256, std::nullopt },
        { "Extra-Half-Brite", 6, 32, 0x80 },
        // Plane rows of 1 KiB, which the writer slices apart.
        { "5 planes, 8192 wide", 5, 32, std::nullopt, 8192 },
    };
    for (const TripCase& testCase : cases) {
        const uint32 width = testCase.width;
        const uint32 height = 5;
        // EHB values reach the twins above the 32 registers.
        const size_t values = testCase.displayMode ? 64 : testCase.entries;
        Bytes indices(width * height);
        // The at / 7 term shifts the pattern every 7 pixels, so neither rows nor plane bytes
        // simply repeat.
        for (size_t at = 0; at < indices.size(); ++at)
            indices[at] = uint8((at * 37 + at / 7) % values);
        const Palette palette = MakePalette(testCase.entries);
        const Bytes source = IndexedBitmap(width, indices);
        for (uint8 compression : { 0, 1 }) {
            SCOPED_TRACE(testing::Message() << testCase.name << ", compression " << int(compression));
            // Transparent colour and aspect are set in every trip, and the colours expected below
            // take no account of them: pixels of index 1 have to come back as plain register 1.
            const Encoded encoded = Encode(source, compression,
                { .palette = palette, .planes = testCase.planes, .displayMode = testCase.displayMode,
                    .transparentColor = 1, .xAspect = 10, .yAspect = 11 });
            ASSERT_EQ(encoded.status, B_OK);
            const std::vector<RgbColor> decoded = Decode(encoded.bytes);
            // The loop below indexes both lists with one counter, so a wrong size has to stop the
            // test.
            ASSERT_EQ(decoded.size(), indices.size());
            for (size_t at = 0; at < indices.size(); ++at) {
                const uint8 index = indices[at];
                // In Extra-Half-Brite, index 40 is the twin of register 40 % 32 = 8. That register
                // is { 57, 231, 109 }, and each component is halved by a shift to give { 28, 115,
                // 54 }.
                const ColorRegister entry = palette[index % testCase.entries];
                const bool twin = index >= testCase.entries;
                const RgbColor want = twin
                    ? RgbColor { uint8(entry.red >> 1), uint8(entry.green >> 1), uint8(entry.blue >> 1) }
                    : RgbColor { entry.red, entry.green, entry.blue };
                ASSERT_EQ(decoded[at], want) << "pixel " << at << ", index " << int(index);
            }
        }
    }

    // HAM6 and HAM8 values as the decoder carries them along a row.
    const Palette sixteen = MakePalette(16);
    // The top 2 of 6 bits choose set, blue, red or green, and the low 4 are the data, with a
    // modified component taking its nibble twice: 0x39 makes green 0x99. The other two components
    // carry over from the pixel to the left until 0x05 loads all three from register 5.
    const Bytes ham6 = { 0x02, 0x1F, 0x20, 0x39, 0x05, 0x31 };
    const std::vector<RgbColor> want6 = {
        { sixteen[2].red, sixteen[2].green, sixteen[2].blue },
        { sixteen[2].red, sixteen[2].green, 0xFF },
        { 0x00, sixteen[2].green, 0xFF },
        { 0x00, 0x99, 0xFF },
        { sixteen[5].red, sixteen[5].green, sixteen[5].blue },
        { sixteen[5].red, 0x11, sixteen[5].blue },
    };
    const Palette sixtyFour = MakePalette(64);
    // Modify green to 0x3F << 2 keeping the low 2 bits, then set 63.
    const Bytes ham8 = { 0x07, 0xFF, 0x3F };
    // HAM8 has 6 data bits, so a modified component keeps the low 2 bits it had. Green of register
    // 7 is 255 - 21 = 234, or 0xEA, whose low bits are 2, giving 0xFE.
    const uint8 green8 = uint8(0xFC | (sixtyFour[7].green & 3));
    const std::vector<RgbColor> want8 = {
        { sixtyFour[7].red, sixtyFour[7].green, sixtyFour[7].blue },
        { sixtyFour[7].red, green8, sixtyFour[7].blue },
        { sixtyFour[63].red, sixtyFour[63].green, sixtyFour[63].blue },
    };
    struct HamCase {
        const char* name;
        const Bytes& values;
        const Palette& palette;
        int32 planes;
        const std::vector<RgbColor>& want;
    };
    // The values become a bitmap one row high, because colours carry only along a row. The cases
    // hold references to the named lists above.
    for (const HamCase& testCase : { HamCase { "HAM6", ham6, sixteen, 6, want6 },
             HamCase { "HAM8", ham8, sixtyFour, 8, want8 } }) {
        SCOPED_TRACE(testCase.name);
        const Encoded encoded = Encode(IndexedBitmap(uint32(testCase.values.size()), testCase.values),
            1, { .palette = testCase.palette, .planes = testCase.planes, .displayMode = 0x800 });
        ASSERT_EQ(encoded.status, B_OK);
        EXPECT_EQ(Decode(encoded.bytes), testCase.want);
    }
}

} // namespace
