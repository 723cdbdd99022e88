// The PNG reader: every kind of PNG gives the same RGBA rows, interlaced
// or not, row by row or whole.

#include "png/png_codec.h"

#include "support/png_files.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<uint8> ReadAllRows(const std::vector<uint8>& bytes, std::string& error)
{
    MemoryIO stream(bytes);
    PngReader reader;
    if (!reader.Open(&stream, error))
        return {};
    std::vector<uint8> rows(size_t(reader.Header().width) * 4 * reader.Header().height);
    for (uint32 y = 0; y < reader.Header().height; ++y) {
        if (!reader.ReadRow(std::span<uint8>(rows).subspan(size_t(y) * reader.Header().width * 4,
                                reader.Header().width * 4),
                error))
            return {};
    }
    return rows;
}

// The interlaced image is widened to RGBA by the host, a plain one by
// libpng: both must give the same pixels, for every kind of PNG, 16-bit
// samples that do not scale exactly, palettes shorter than their indices
// and tRNS in every form.
TEST(PngReader, InterlacedImagesGiveThePixelsOfPlainOnes)
{
    const PngColorTypeCase extraCases[] = {
        { "grey 1 tRNS", PNG_COLOR_TYPE_GRAY, 1, false, true },
        { "grey 2 tRNS", PNG_COLOR_TYPE_GRAY, 2, false, true },
        { "grey 16 tRNS", PNG_COLOR_TYPE_GRAY, 16, false, true },
        { "palette 2 tRNS", PNG_COLOR_TYPE_PALETTE, 2, false, true },
        { "RGB 16 tRNS", PNG_COLOR_TYPE_RGB, 16, false, true },
    };
    std::vector<PngColorTypeCase> cases(kPngColorTypeCases.begin(), kPngColorTypeCases.end());
    cases.insert(cases.end(), std::begin(extraCases), std::end(extraCases));
    for (PngColorTypeCase testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<uint8> ignored;
        PngPicture picture = MakeVariedPng(testCase, ignored);
        if (picture.bitDepth == 16) {
            for (size_t index = 0; index < picture.samples.size(); ++index)
                picture.samples[index] = uint16(picture.samples[index] + index * 131);
            if (!picture.transparency.empty())
                std::copy_n(picture.samples.begin(), picture.transparency.size(),
                    picture.transparency.begin());
        }
        if (picture.colorType == PNG_COLOR_TYPE_PALETTE && picture.palette.size() > 3) {
            picture.palette.resize(picture.palette.size() - 3); // the last index has no colour
            if (picture.transparency.size() > picture.palette.size() / 3)
                picture.transparency.resize(picture.palette.size() / 3);
        }
        picture.interlaced = false;
        std::string error;
        const std::vector<uint8> plain = ReadAllRows(MakePng(picture), error);
        ASSERT_FALSE(plain.empty()) << error;
        picture.interlaced = true;
        const std::vector<uint8> interlaced = ReadAllRows(MakePng(picture), error);
        ASSERT_FALSE(interlaced.empty()) << error;
        EXPECT_EQ(interlaced, plain);
    }
}

// Every kind of PNG, each read row by row and whole in both layouts: the
// whole image is the rows, and a palette image's indices give them by
// its palette.
TEST(PngReader, TheWholeImageIsItsRows)
{
    for (const PngColorTypeCase& testCase : kPngColorTypeCases) {
        SCOPED_TRACE(testCase.name);
        std::vector<uint8> ignored;
        PngPicture picture = MakeVariedPng(testCase, ignored);
        if (picture.colorType == PNG_COLOR_TYPE_PALETTE && picture.palette.size() > 3)
            picture.palette.resize(picture.palette.size() - 3); // the last index has no colour
        if (picture.transparency.size() > picture.palette.size() / 3 && !picture.palette.empty())
            picture.transparency.resize(picture.palette.size() / 3);
        const std::vector<uint8> bytes = MakePng(picture);
        ASSERT_FALSE(bytes.empty());
        std::string error;
        const std::vector<uint8> rows = ReadAllRows(bytes, error);
        ASSERT_FALSE(rows.empty()) << error;

        for (PngLayout layout : { PngLayout::kRgba, PngLayout::kIndicesOrRgba }) {
            SCOPED_TRACE(layout == PngLayout::kRgba ? "RGBA" : "indices or RGBA");
            MemoryIO stream(bytes);
            PngReader reader;
            ASSERT_TRUE(reader.Open(&stream, error)) << error;
            ASSERT_TRUE(reader.StartImage(layout, error)) << error;
            const bool wantIndexed
                = layout == PngLayout::kIndicesOrRgba && picture.colorType == PNG_COLOR_TYPE_PALETTE;
            ASSERT_EQ(reader.Indexed(), wantIndexed);
            ASSERT_EQ(reader.ImageRowBytes(), size_t(picture.width) * (wantIndexed ? 1 : 4));
            std::vector<uint8> image(reader.ImageRowBytes() * picture.height);
            ASSERT_TRUE(reader.ReadImage(image, error)) << error;
            if (!wantIndexed) {
                EXPECT_EQ(image, rows);
                continue;
            }
            const std::span<const PngColor> palette = reader.Palette();
            EXPECT_EQ(palette.size(), picture.palette.size() / 3);
            std::vector<uint8> widened;
            for (uint8 index : image) {
                const PngColor color = index < palette.size() ? palette[index] : PngColor {};
                widened.insert(widened.end(), { color.red, color.green, color.blue, color.alpha });
            }
            EXPECT_EQ(widened, rows);
        }
    }
}

// A chunk of `type` with `data` and its CRC, as the bytes of a file.
std::vector<uint8> MakeChunk(const char (&type)[5], const std::string& data)
{
    // Length, type, data, CRC of the type and data.
    std::vector<uint8> chunk(4 + 4 + data.size() + 4);
    const auto store = [&](size_t offset, uint32 value) {
        for (size_t index = 0; index < 4; ++index)
            chunk[offset + index] = uint8(value >> (24 - 8 * index));
    };
    store(0, uint32(data.size()));
    std::copy_n(type, 4, chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    store(8 + data.size(), uint32(crc32(0, chunk.data() + 4, uInt(4 + data.size()))));
    return chunk;
}

// The chunks that the pixels do not need are skipped unread, however long,
// and those they need are kept: a palette image with tRNS and pHYs, and a
// megabyte of text, a damaged compressed text and a chunk of an unknown
// kind before its image data, reads as without them, in either mode.
TEST(PngReader, OnlyTheChunksThatThePixelsNeedAreRead)
{
    std::vector<uint8> wantRgba;
    const PngPicture picture
        = MakeVariedPng({ "palette 8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true }, wantRgba);
    ASSERT_FALSE(picture.transparency.empty());
    const std::vector<uint8> plain = MakePng(picture);
    ASSERT_FALSE(plain.empty());
    std::vector<uint8> bytes(plain.begin(), plain.begin() + 33); // signature and IHDR
    const uint8 physical[9] = { 0, 0, 0, 3, 0, 0, 0, 2, 0 }; // 3 x 2 pixels a unit
    for (const std::vector<uint8>& chunk :
        { MakeChunk("pHYs", std::string(std::begin(physical), std::end(physical))),
            MakeChunk("tEXt", "Comment" + std::string(1, '\0') + std::string(1 << 20, 'x')),
            MakeChunk("zTXt", std::string("Title\0\0not a zlib stream", 25)),
            MakeChunk("quUX", std::string(300, '?')) })
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    bytes.insert(bytes.end(), plain.begin() + 33, plain.end());

    std::string error;
    EXPECT_EQ(ReadAllRows(bytes, error), wantRgba) << error;
    MemoryIO stream(bytes);
    PngReader reader;
    ASSERT_TRUE(reader.Open(&stream, error)) << error;
    EXPECT_EQ(reader.Header().pixelsPerUnitX, 3u);
    EXPECT_EQ(reader.Header().pixelsPerUnitY, 2u);
    ASSERT_TRUE(reader.StartImage(PngLayout::kRgba, error)) << error;
    std::vector<uint8> image(wantRgba.size());
    ASSERT_TRUE(reader.ReadImage(image, error)) << error;
    EXPECT_EQ(image, wantRgba);
}

// Data that cannot be the image is refused alike in both modes, and
// before a row: far too little of it, or a stream that is not zlib.
TEST(PngReader, BothModesRefuseDataThatCannotBeTheImage)
{
    std::vector<uint8> ignored;
    const std::vector<uint8> plain = MakePng(MakeVariedPng(kPngColorTypeCases[20], ignored));
    // IHDR: width at 16, height at 20, CRC at 29; the first chunk after it
    // is the image data.
    std::vector<uint8> tooShort = plain;
    for (size_t offset : { size_t(16), size_t(20) }) {
        const uint8 side[4] = { 0x00, 0x00, 0x40, 0x00 }; // 16384
        std::copy(std::begin(side), std::end(side), tooShort.begin() + ptrdiff_t(offset));
    }
    const uLong crc = crc32(0, tooShort.data() + 12, 17);
    for (size_t index = 0; index < 4; ++index)
        tooShort[29 + index] = uint8(crc >> (24 - 8 * index));
    std::vector<uint8> notZlib = plain;
    ASSERT_EQ(std::string(notZlib.begin() + 37, notZlib.begin() + 41), "IDAT");
    notZlib[41] = 0x00; // zlib's first byte names deflate; this names nothing
    // (The IDAT's CRC no longer fits; libpng reads the data before it sees
    // that.)
    struct Case {
        const char* name;
        const std::vector<uint8>& bytes;
        const char* want;
    };
    const Case cases[] = {
        { "far too short", tooShort, "the image data is far too short for a 16384 x 16384 image" },
        { "not zlib", notZlib, "IDAT: incorrect header check" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string rowError;
        {
            MemoryIO stream(test.bytes);
            PngReader reader;
            ASSERT_TRUE(reader.Open(&stream, rowError)) << rowError;
            std::vector<uint8> row(size_t(reader.Header().width) * 4);
            EXPECT_FALSE(reader.ReadRow(row, rowError));
        }
        std::string wholeError;
        MemoryIO stream(test.bytes);
        PngReader reader;
        ASSERT_TRUE(reader.Open(&stream, wholeError)) << wholeError;
        EXPECT_FALSE(reader.StartImage(PngLayout::kIndicesOrRgba, wholeError));
        EXPECT_EQ(rowError, test.want);
        EXPECT_EQ(wholeError, test.want);
    }
}

} // namespace
