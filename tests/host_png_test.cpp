// PNG reading and writing in the host, and the streams that join PNG to Be
// bitmaps. Files are made, and checked, with libpng itself.

#include "host/module/bitmap_streams.h"
#include "png/png_codec.h"
#include "color/system_palette.h"

#include "support/bitmap_builder.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

namespace {

// MakeVariedPng returns the picture to encode and fills want with the RGBA bytes expected back.
// The reader has to report the file's own colour type and depth in its header, yet deliver rows
// already converted.
TEST(PngReader, EveryColourTypeBecomesEightBitRgba)
{
    for (const PngColorTypeCase& testCase : kPngColorTypeCases) {
        SCOPED_TRACE(testCase.name);
        std::vector<uint8> want;
        const PngPicture picture = MakeVariedPng(testCase, want);
        const std::vector<uint8> bytes = MakePng(picture);
        ASSERT_FALSE(bytes.empty());

        // Declared before the reader, so the stream outlives the reader that holds a pointer to
        // it.
        MemoryIO stream(bytes);
        PngReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(&stream, error)) << error;
        EXPECT_EQ(reader.Header().width, picture.width);
        EXPECT_EQ(reader.Header().height, picture.height);
        EXPECT_EQ(reader.Header().colorType, picture.colorType);
        EXPECT_EQ(reader.Header().bitDepth, picture.bitDepth);
        EXPECT_EQ(reader.Header().interlaced, picture.interlaced);
        // Four bytes a pixel whatever the file's colour type or depth, since ReadRow delivers
        // RGBA.
        std::vector<uint8> row(size_t(picture.width) * 4);
        for (uint32 y = 0; y < picture.height; ++y) {
            ASSERT_TRUE(reader.ReadRow(row, error)) << error;
            // Cuts row y out of the expected picture, so a failure names the row instead of
            // printing the whole image.
            const std::vector<uint8> wantRow(want.begin() + ptrdiff_t(y * row.size()),
                want.begin() + ptrdiff_t((y + 1) * row.size()));
            ASSERT_EQ(row, wantRow) << "row " << y;
        }
        // Reading past the last row must fail rather than repeat a row or leave the caller
        // believing there is more.
        EXPECT_FALSE(reader.ReadRow(row, error));
    }
}

TEST(PngReader, DamagedFilesFailWithLibpngsReason)
{
    std::vector<uint8> want;
    const std::vector<uint8> good = MakePng(MakeVariedPng(kPngColorTypeCases[16], want));
    // Makes sure that the cut at 60 bytes below really shortens the file.
    ASSERT_GT(good.size(), 60u);

    std::vector<uint8> badCrc = good;
    // 8 bytes of signature, 8 of chunk length and type and 13 of IHDR data make 29. Flipping a bit
    // there leaves the header's values intact, so the checksum is what fails.
    badCrc[29] ^= 0x01; // the IHDR chunk's CRC starts at offset 29
    MemoryIO crcStream(badCrc);
    PngReader crcReader;
    std::string error;
    EXPECT_FALSE(crcReader.Open(&crcStream, error));
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;

    // Cut inside the image data: the header reads, a row does not.
    const std::vector<uint8> truncated(good.begin(), good.begin() + 60);
    MemoryIO cutStream(truncated);
    PngReader cutReader;
    ASSERT_TRUE(cutReader.Open(&cutStream, error)) << error;
    // The picture is 9 pixels wide and 10 high, which also gives the loop below its bound.
    std::vector<uint8> row(9 * 4);
    bool allRows = true;
    // Some rows may still decode from the data before the cut, so the failure may come at any row.
    // The loop stops at the first one.
    for (int y = 0; y < 10 && allRows; ++y)
        allRows = cutReader.ReadRow(row, error);
    EXPECT_FALSE(allRows);
    EXPECT_FALSE(error.empty());
}

// The Be bitmap stream that PngBitmapSource makes of `bytes`, read in
// `chunkBytes` pieces.
std::vector<uint8> ReadBitmapFromPng(const std::vector<uint8>& bytes, ColorMode mode,
    Rgb8 background, size_t chunkBytes)
{
    // The objects form a chain: the reader pulls from the stream, the row source from the reader,
    // and the bitmap source from the row source through the mapper. They are declared in that
    // order so that what is used outlives its user.
    MemoryIO stream(bytes);
    PngReader reader;
    std::string error;
    // This helper returns a value, so it can use EXPECT but not ASSERT, which needs a void
    // function. A failure here is recorded and the code runs on.
    EXPECT_TRUE(reader.Open(&stream, error)) << error;
    // The mapper needs the picture's width, which is known once Open has read the header.
    RowMapper mapper(mode, Dithering::kNone, background, reader.Header().width,
        &SystemColorTable());
    PngRgbaSource rows(reader);
    PngBitmapSource source(rows, mapper, mode);
    EXPECT_TRUE(source.Prepare(error)) << error;
    std::vector<uint8> bitmap;
    std::vector<uint8> chunk(chunkBytes);
    for (;;) {
        const ssize_t count = source.Read(chunk.data(), chunk.size());
        EXPECT_GE(count, 0) << source.Error();
        // Ends the loop at the end of the stream, where Read gives 0, and also after an error. A
        // negative count must not reach the insert below.
        if (count <= 0)
            break;
        bitmap.insert(bitmap.end(), chunk.begin(), chunk.begin() + count);
    }
    return bitmap;
}

TEST(PngBitmapSource, MakesABeBitmapStreamRowByRow)
{
    std::vector<uint8> want;
    const PngPicture picture = MakeVariedPng(kPngColorTypeCases[20], want); // RGBA 8
    const std::vector<uint8> png = MakePng(picture);
    const Rgb8 background { 0, 0, 255 };
    // Pieces of 1 byte split all fields of the header. Pieces of 7 fit neither the 32-byte header
    // nor the 36-byte rows, so reads straddle their borders. 4096 exceeds the whole stream of 32 +
    // 360 bytes. The result must be the same for all three.
    for (size_t chunkBytes : { size_t(1), size_t(7), size_t(4096) }) {
        SCOPED_TRACE(chunkBytes);
        const std::vector<uint8> bitmap
            = ReadBitmapFromPng(png, ColorMode::kRgb, background, chunkBytes);
        std::vector<uint8> pixels;
        for (size_t pixel = 0; pixel < want.size() / 4; ++pixel) {
            const uint32 alpha = want[pixel * 4 + 3];
            // Repeats the mapper's blending, with 127 added to round to nearest. Alpha is a
            // uint32, so the sum, at most 255 * 255 + 127, is not cut to eight bits before the
            // division.
            auto blend = [&](uint8 color, uint8 under) {
                return uint8((color * alpha + under * (255 - alpha) + 127) / 255);
            };
            // Turns RGBA into the blue, green, red order of B_RGB32. The fourth byte is 255
            // because blending over the background leaves nothing transparent.
            pixels.insert(pixels.end(), { blend(want[pixel * 4 + 2], background.blue),
                blend(want[pixel * 4 + 1], background.green), blend(want[pixel * 4], background.red),
                255 });
        }
        EXPECT_EQ(bitmap, MakeBitmapStream(MakeBitmapHeader(9, 10, B_RGB32, 36), pixels));
    }
}

// Writes `bitmap` through a PngBitmapSink in `chunkBytes` pieces and returns
// the PNG bytes, or nothing when the sink refused.
std::vector<uint8> WritePngFromBitmap(const std::vector<uint8>& bitmap, size_t chunkBytes,
    std::string& error)
{
    MemoryIO output;
    PngBitmapSink sink(&output, SystemPalette());
    for (size_t offset = 0; offset < bitmap.size(); offset += chunkBytes) {
        const size_t count = std::min(chunkBytes, bitmap.size() - offset);
        // A short count is taken as a refusal just like a negative one; the rest of a piece is not
        // offered again.
        if (sink.Write(bitmap.data() + offset, count) != ssize_t(count)) {
            error = sink.Error();
            return {};
        }
    }
    // Finish has to follow the last Write: only then is it known that no more bytes will come, so
    // a bitmap cut short can be reported here.
    if (!sink.Finish(error))
        return {};
    return std::vector<uint8>(output.Buffer().begin(), output.Buffer().end());
}

TEST(PngBitmapSink, WritesEachColourSpaceAsOpaqueRgb)
{
    const std::span<const Rgb8, 256> palette = SystemPalette();
    struct Case {
        const char* name;
        color_space colors;
        uint32 rowBytes;
        // Whole rows including their padding, so its size is rowBytes times 2.
        std::vector<uint8> pixels;
        std::vector<uint8> wantRgb;
    };
    // 3 x 2 pixels each; rows longer than their pixels carry padding.
    const Case cases[] = {
        { "RGB32", B_RGB32, 12,
            { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0 },
            { 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16 } },
        { "RGB32 padded", B_RGB32, 16,
            { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 99, 99, 99, 99, 10, 11, 12, 0, 13, 14, 15, 0,
                16, 17, 18, 0, 99, 99, 99, 99 },
            { 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16 } },
        { "CMAP8", B_CMAP8, 4, { 0, 63, 255, 77, 1, 2, 3, 4 },
            { palette[0].red, palette[0].green, palette[0].blue, palette[63].red,
                palette[63].green, palette[63].blue, palette[255].red, palette[255].green,
                palette[255].blue, palette[1].red, palette[1].green, palette[1].blue,
                palette[2].red, palette[2].green, palette[2].blue, palette[3].red,
                palette[3].green, palette[3].blue } },
        // Set bits are black: 101 and 010.
        { "GRAY1", B_GRAY1, 1, { 0xA0, 0x40 },
            { 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255 } },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::vector<uint8> bitmap = MakeBitmapStream(
            MakeBitmapHeader(3, 2, testCase.colors, testCase.rowBytes), testCase.pixels);
        // Pieces of 1 and 5 bytes make header and rows arrive split across writes; the last size
        // hands over the whole stream at once.
        for (size_t chunkBytes : { size_t(1), size_t(5), bitmap.size() }) {
            SCOPED_TRACE(chunkBytes);
            std::string error;
            const std::vector<uint8> png = WritePngFromBitmap(bitmap, chunkBytes, error);
            ASSERT_FALSE(png.empty()) << error;
            const DecodedPng decoded = DecodePng(png);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, 3u);
            EXPECT_EQ(decoded.height, 2u);
            std::vector<uint8> rgb;
            // Drops the alpha of the decoded pixels to compare 18 bytes of RGB, and checks it
            // separately.
            for (size_t pixel = 0; pixel < 6; ++pixel) {
                rgb.insert(rgb.end(), decoded.rgba.begin() + ptrdiff_t(pixel * 4),
                    decoded.rgba.begin() + ptrdiff_t(pixel * 4 + 3));
                EXPECT_EQ(decoded.rgba[pixel * 4 + 3], 255) << "pixel " << pixel;
            }
            EXPECT_EQ(rgb, testCase.wantRgb);
        }
    }
}

TEST(PngBitmapSink, RefusesBitmapsThatCannotBePngs)
{
    struct Case {
        const char* name;
        std::vector<uint8> bitmap;
        // A part of the expected message. It tells the refusals apart, so that a bitmap refused
        // for a different cause fails the test.
        const char* reason;
    };
    TranslatorBitmap fractional = MakeBitmapHeader(3, 2, B_RGB32, 12);
    // A Be rectangle includes its right edge, so 3 pixels end at 2.0, and 2.5 gives a width that
    // is not whole.
    fractional.bounds.right = 2.5f;
    fractional.dataSize = 24;
    // Three B_RGB32 pixels need 12 bytes, but these rows have 8.
    TranslatorBitmap shortRows = MakeBitmapHeader(3, 2, B_RGB32, 8);
    TranslatorBitmap invalid = MakeBitmapHeader(3, 2, B_RGB32, 12);
    // Two rows of 12 bytes make 24, so a dataSize of 23 contradicts the rest of the header. The
    // stream does carry 23 bytes, which keeps it from being refused as truncated.
    invalid.dataSize = 23;
    const Case cases[] = {
        { "truncated", MakeBitmapStream(MakeBitmapHeader(3, 2, B_RGB32, 12),
                           std::vector<uint8>(20, 0)), "truncated" },
        { "header only", MakeBitmapStream(MakeBitmapHeader(3, 2, B_RGB32, 12)), "truncated" },
        { "fractional bounds", MakeBitmapStream(fractional, std::vector<uint8>(24, 0)),
            "whole number" },
        { "rows shorter than the width", MakeBitmapStream(shortRows, std::vector<uint8>(16, 0)),
            "shorter" },
        { "invalid header", MakeBitmapStream(invalid, std::vector<uint8>(23, 0)), "valid" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::string error;
        // The refusal may come from a Write or from Finish; the helper returns an empty vector for
        // both and passes the reason on in error.
        EXPECT_TRUE(WritePngFromBitmap(testCase.bitmap, 7, error).empty());
        EXPECT_NE(error.find(testCase.reason), std::string::npos) << error;
    }
}

} // namespace
