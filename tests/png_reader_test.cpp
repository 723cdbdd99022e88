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

// What libpng's own transforms make of every row: the reader's ExpandToRgba.
std::vector<uint8> ReadWithLibpngTransforms(const std::vector<uint8>& bytes)
{
    struct Source {
        const std::vector<uint8>* bytes;
        size_t offset = 0;
    } source { &bytes };
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &source, [](png_structp reading, png_bytep data, size_t length) {
        auto* from = static_cast<Source*>(png_get_io_ptr(reading));
        if (from->bytes->size() - from->offset < length)
            png_error(reading, "the file ends early");
        std::copy_n(from->bytes->data() + from->offset, length, data);
        from->offset += length;
    });
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    rows.resize(rowBytes * height);
    std::vector<png_bytep> pointers(height);
    for (png_uint_32 y = 0; y < height; ++y)
        pointers[y] = rows.data() + rowBytes * y;
    png_read_image(png, pointers.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return rows;
}

// Every image is widened to RGBA by the reader, interlaced or not: both
// must give the pixels that libpng's own transforms give, for every kind
// of PNG, 16-bit samples that do not scale exactly, palettes shorter than
// their indices and tRNS in every form.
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
        picture.interlaced = false;
        EXPECT_EQ(plain, ReadWithLibpngTransforms(MakePng(picture)));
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

// The image data of a PNG that is not interlaced is read by the reader
// itself: split into chunks of any size it reads as one, and damage gets
// libpng's reasons, in both modes.
TEST(PngReader, ImageDataReadHereFailsAsLibpngWould)
{
    std::vector<uint8> wantRgba;
    const PngPicture picture = MakeVariedPng(kPngColorTypeCases[20], wantRgba);
    const std::vector<uint8> plain = MakePng(picture);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(std::string(plain.begin() + 37, plain.begin() + 41), "IDAT");
    const std::vector<uint8> head(plain.begin(), plain.begin() + 33); // signature and IHDR
    // The filtered rows as libpng stored them, to be stored again.
    const size_t storedLength = size_t(plain[33]) << 24 | size_t(plain[34]) << 16
        | size_t(plain[35]) << 8 | plain[36];
    std::vector<uint8> filtered(size_t(picture.height) * 1000);
    uLongf filteredBytes = uLongf(filtered.size());
    ASSERT_EQ(uncompress(filtered.data(), &filteredBytes, plain.data() + 41, uLong(storedLength)),
        Z_OK);
    filtered.resize(filteredBytes);
    const size_t rowStride = filtered.size() / picture.height;

    const auto deflated = [](const std::vector<uint8>& bytes) {
        std::vector<uint8> stream(compressBound(uLong(bytes.size())));
        uLongf streamBytes = uLongf(stream.size());
        EXPECT_EQ(compress2(stream.data(), &streamBytes, bytes.data(), uLong(bytes.size()), 6),
            Z_OK);
        stream.resize(streamBytes);
        return std::string(stream.begin(), stream.end());
    };
    const auto file = [&](const std::vector<std::string>& imageData, bool end = true) {
        std::vector<uint8> bytes = head;
        for (const std::string& data : imageData) {
            const std::vector<uint8> chunk = MakeChunk("IDAT", data);
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        if (end) {
            const std::vector<uint8> chunk = MakeChunk("IEND", "");
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        return bytes;
    };
    const std::string stream = deflated(filtered);
    std::vector<std::string> bytesApart;
    for (char byte : stream)
        bytesApart.emplace_back(1, byte);
    std::vector<std::string> withEmptyChunks = { "", stream.substr(0, 1), "", stream.substr(1) };
    std::vector<uint8> badFilter = filtered;
    badFilter[3 * rowStride] = 5;
    std::vector<uint8> damagedCrc = file({ stream.substr(0, 7), stream.substr(7) });
    damagedCrc[33 + 8 + 7] ^= 0x10; // the first chunk's CRC
    const std::vector<uint8> shortRows(filtered.begin(), filtered.end() - ptrdiff_t(rowStride));
    const std::vector<uint8> whole = file({ stream });

    struct Case {
        const char* name;
        std::vector<uint8> bytes;
        const char* want; // empty: the image reads
    };
    const Case cases[] = {
        { "one chunk", whole, "" },
        { "a chunk a byte", file(bytesApart), "" },
        { "empty chunks between", file(withEmptyChunks), "" },
        { "a bad filter type", file({ deflated(badFilter) }), "bad adaptive filter value" },
        { "a damaged chunk", damagedCrc, "IDAT: CRC error" },
        { "a row short", file({ deflated(shortRows) }), "Not enough image data" },
        { "the image data cut short",
            file({ stream.substr(0, stream.size() / 2) }), "Not enough image data" },
        { "the file cut inside the image data",
            std::vector<uint8>(
                whole.begin(), whole.begin() + ptrdiff_t(33 + 8 + stream.size() / 2)),
            "the file ends before the image does" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        const std::vector<uint8> rows = ReadAllRows(test.bytes, error);
        MemoryIO stream(test.bytes);
        PngReader reader;
        ASSERT_TRUE(reader.Open(&stream, error)) << error;
        std::string wholeError;
        std::vector<uint8> image(wantRgba.size());
        const bool read = reader.StartImage(PngLayout::kRgba, wholeError)
            && reader.ReadImage(image, wholeError);
        if (std::string(test.want).empty()) {
            EXPECT_EQ(rows, wantRgba) << error;
            EXPECT_TRUE(read) << wholeError;
            EXPECT_EQ(image, wantRgba);
        } else {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(error, test.want);
            EXPECT_FALSE(read);
            EXPECT_EQ(wholeError, test.want);
        }
    }
}

} // namespace
