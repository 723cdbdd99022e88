// The parallel PNG writer, checked by reading its files back with libpng:
// rows exactly as given for every colour type and depth, the same bytes
// whatever the number of workers, sizes close to libpng's own at zlib's
// default level, and clean failures.

#include "png/png_writer.h"

#include "support/faulty_stream.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// What libpng finds in a file, its rows untransformed: packed samples,
// 16-bit ones big-endian, as the writer takes them.
struct ReadBack {
    // Stays false when libpng raises an error: control then leaves through the setjmp branch and
    // `error` holds the message. It is set as the last step of a complete read.
    bool ok = false;
    std::string error;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    // All rows joined without gaps and without their filter bytes, so row y starts at y times the
    // row size, just as in the vector the tests write from.
    std::vector<uint8> rows;
    std::vector<uint8> palette;
    // Alpha bytes for a palette image; otherwise the transparent colour as 16-bit samples, high
    // byte first. That is the layout of PngFormat::transparency, so tests can compare the two
    // directly.
    std::vector<uint8> transparency;
    bool hasPhysical = false;
    png_uint_32 physicalX = 0, physicalY = 0;
    int physicalUnit = 0;
};

// The read callback's place in a file held in memory. It borrows the vector, which must outlive
// the read.
struct MemoryReader {
    const std::vector<uint8>* bytes;
    size_t offset = 0;
};

// Decodes a whole PNG held in memory with libpng's high-level reader and copies out what the tests
// compare. A damaged file does not stop the test: the result comes back with `ok` false and
// libpng's message.
ReadBack ReadWithLibpng(const std::vector<uint8>& bytes)
{
    ReadBack result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &result,
        [](png_structp failing, png_const_charp message) {
            // The message is copied into the result before the jump. A libpng error handler must
            // not return to its caller, hence the longjmp.
            static_cast<ReadBack*>(png_get_error_ptr(failing))->error = message;
            png_longjmp(failing, 1);
        },
        nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader { &bytes };
    // setjmp returns 0 on the direct pass. A later png_error from any call below lands here a
    // second time with a nonzero value, and the branch frees both structs before returning.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    png_set_read_fn(png, &reader, [](png_structp reading, png_bytep data, size_t length) {
        auto* source = static_cast<MemoryReader*>(png_get_io_ptr(reading));
        // `offset` never passes the size, so the subtraction cannot wrap. libpng expects exactly
        // `length` bytes from this callback, so a short rest has to end in png_error rather than
        // in a partial copy.
        if (source->bytes->size() - source->offset < length)
            png_error(reading, "the file ends early");
        std::memcpy(data, source->bytes->data() + source->offset, length);
        source->offset += length;
    });
    // Reads everything up to and including IEND, so a file cut off anywhere in its chunks fails
    // here. The getters below depend on the info struct that this call fills.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_get_IHDR(png, info, &result.width, &result.height, &result.bitDepth, &result.colorType,
        nullptr, nullptr, nullptr);
    // The size of a packed row without its filter byte: 1001 pixels of 1 bit give 126 bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (png_uint_32 y = 0; y < result.height; ++y)
        result.rows.insert(result.rows.end(), rows[y], rows[y] + rowBytes);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) != 0) {
        for (int index = 0; index < entries; ++index)
            result.palette.insert(result.palette.end(),
                { palette[index].red, palette[index].green, palette[index].blue });
    }
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p transparentColor = nullptr;
    // For a palette image libpng hands back the array of alphas, for grey and RGB the colour
    // struct. The struct's 16-bit samples are split by hand: a red of 0x0010 becomes the bytes 00
    // 10, as in the chunk.
    if (png_get_tRNS(png, info, &alphas, &alphaCount, &transparentColor) != 0) {
        if (result.colorType == PNG_COLOR_TYPE_PALETTE)
            result.transparency.assign(alphas, alphas + alphaCount);
        else if (result.colorType == PNG_COLOR_TYPE_GRAY)
            result.transparency = { uint8(transparentColor->gray >> 8), uint8(transparentColor->gray) };
        else
            result.transparency = { uint8(transparentColor->red >> 8), uint8(transparentColor->red),
                uint8(transparentColor->green >> 8), uint8(transparentColor->green),
                uint8(transparentColor->blue >> 8), uint8(transparentColor->blue) };
    }
    // The call returns 0 when the file has no pHYs chunk; the sizes then keep their zeros.
    result.hasPhysical = png_get_pHYs(png, info, &result.physicalX, &result.physicalY,
                             &result.physicalUnit)
        != 0;
    // The rows, palette and alphas belong to the structs freed here, so they must have been copied
    // by now.
    png_destroy_read_struct(&png, &info, nullptr);
    result.ok = true;
    return result;
}

enum class Content { kGradient, kNoise, kScreen };

// Rows of `rowBytes` that look like a smooth photo, like noise, or like a
// screenshot: flat areas, hard edges and repeated text-like strokes.
std::vector<uint8> MakeContent(Content content, size_t rowBytes, uint32 height, uint32 seed)
{
    std::vector<uint8> bytes(rowBytes * height);
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run and
    // platform, and a failure can be repeated.
    std::mt19937 random(seed);
    for (uint32 y = 0; y < height; ++y) {
        for (size_t x = 0; x < rowBytes; ++x) {
            uint8& byte = bytes[y * rowBytes + x];
            switch (content) {
            case Content::kGradient:
                // The term with x % 3 sets three interleaved channels apart, and the random part
                // adds 0 to 2 of grain. At x 4, y 2 the sum is 12 + 4 + 40 = 56, a quarter of it
                // 14, so the byte is 14 to 16. Larger sums wrap in the uint8.
                byte = uint8((x * 3 + y * 2 + (x % 3) * 40) / 4 + random() % 3);
                break;
            case Content::kNoise:
                byte = uint8(random());
                break;
            case Content::kScreen:
                // Blocks of 96 bytes by 16 rows; one in three along a row is a light fill of E0 to
                // E2. Elsewhere slanting dark strokes stand on white, and only in the first 12 of
                // every 20 rows. At y 0, x 105 lies in block 1 and 105 / 3 = 35 divides by 7, so
                // the byte is 0x10.
                byte = (y / 16 + x / 96) % 3 == 0 ? uint8(0xE0 + x % 3)
                    : ((x / 3 + y) % 7 == 0 && y % 20 < 12) ? 0x10
                                                             : 0xFF;
                break;
            }
        }
    }
    return bytes;
}

// Runs the writer through its full order of calls, Start, one WriteRow for each row from the top,
// then Finish, and returns the file. `rows` must hold height times PngRowBytes bytes. Failures are
// recorded with EXPECT, so the function still returns and the calling test goes on with whatever
// was written.
std::vector<uint8> WritePng(const PngFormat& format, const std::vector<uint8>& rows,
    const PngWriteOptions& options, unsigned* workers = nullptr)
{
    MemoryIO stream;
    ParallelPngWriter writer(options);
    std::string error;
    EXPECT_TRUE(writer.Start(&stream, format, error)) << error;
    const size_t rowBytes = size_t(PngRowBytes(format));
    for (uint32 y = 0; y < format.height; ++y)
        EXPECT_TRUE(writer.WriteRow({ rows.data() + y * rowBytes, rowBytes }, error)) << error;
    EXPECT_TRUE(writer.Finish(error)) << error;
    if (workers != nullptr)
        *workers = writer.Workers();
    return { stream.Buffer().begin(), stream.Buffer().end() };
}

// Every case is written with one and with four threads and the two files compared byte for byte;
// then one of them goes through libpng. The fast and best levels are compared between one and
// three threads only.
TEST(Threads, ParallelPngWriterReadsBackAsWrittenOnAnyNumberOfWorkers)
{
    const uint8 palette[] = { 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7, 250, 250, 250,
        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
        25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36 }; // 18 entries
    // Three alphas for 18 palette entries: tRNS may be shorter than the palette, and the entries
    // beyond it are opaque.
    const uint8 alphas[] = { 0, 128, 255 };
    // Colour keys take two bytes a sample even when the image has 8 bits, so this is grey level 7.
    const uint8 grayKey[] = { 0x00, 0x07 };
    const uint8 rgbKey[] = { 0x00, 0x10, 0x00, 0x20, 0x00, 0x30 };
    struct Case {
        const char* name;
        PngFormat format;
        Content content;
    };
    // Four entries are all that 2 bits can index, and 16 all that 4 bits can. Any byte of
    // generated content is therefore a row of valid indices at those depths.
    const std::span<const uint8> palette2(palette, 4 * 3);
    const std::span<const uint8> palette16(palette, 16 * 3);
    const Case cases[] = {
        // 301 x 3 bytes a row: bands of 146 rows, so 700 rows make five.
        { "RGB, many bands", { .width = 301, .height = 700 }, Content::kGradient },
        { "RGB, noise", { .width = 64, .height = 900 }, Content::kNoise },
        { "RGB, one row", { .width = 5, .height = 1 }, Content::kNoise },
        { "RGB, one pixel wide", { .width = 1, .height = 3000 }, Content::kGradient },
        { "RGB 16 bits with a colour key",
            { .width = 77, .height = 400, .bitDepth = 16, .transparency = rgbKey }, Content::kNoise },
        { "RGBA", { .width = 200, .height = 500, .colorType = PngColorType::kRgba }, Content::kScreen },
        { "grey with a key", { .width = 123, .height = 333, .colorType = PngColorType::kGray,
            .transparency = grayKey }, Content::kGradient },
        { "grey 16 bits", { .width = 50, .height = 999, .colorType = PngColorType::kGray, .bitDepth = 16 },
            Content::kNoise },
        { "grey with alpha", { .width = 99, .height = 700, .colorType = PngColorType::kGrayAlpha },
            Content::kScreen },
        { "grey 1 bit", { .width = 1001, .height = 2000, .colorType = PngColorType::kGray, .bitDepth = 1 },
            Content::kScreen },
        { "palette 8 bits with alpha and pHYs",
            { .width = 640, .height = 512, .colorType = PngColorType::kPalette, .palette = palette,
                .transparency = alphas, .physicalSize = PngPhysicalSize { 2835, 5670, true } },
            Content::kScreen },
        { "palette 4 bits", { .width = 333, .height = 1000, .colorType = PngColorType::kPalette,
            .bitDepth = 4, .palette = palette16 }, Content::kNoise },
        { "palette 2 bits, aspect only",
            { .width = 17, .height = 5000, .colorType = PngColorType::kPalette, .bitDepth = 2,
                .palette = palette2, .physicalSize = PngPhysicalSize { 10, 11, false } },
            Content::kGradient },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const PngFormat& format = testCase.format;
        const size_t rowBytes = size_t(PngRowBytes(format));
        // The masking below addresses the last byte of a row as (y + 1) * rowBytes - 1, which
        // would wrap for a row size of 0.
        ASSERT_GT(rowBytes, 0u);
        std::vector<uint8> rows = MakeContent(testCase.content, rowBytes, format.height, 11);
        // Generated bytes go up to 255 but the palette has 18 entries, so each is reduced to a
        // valid index: 255 becomes 3. Smaller depths need no such step because their palettes are
        // full.
        if (format.colorType == PngColorType::kPalette && format.bitDepth == 8) {
            for (uint8& index : rows)
                index %= uint8(format.palette.size() / 3);
        }
        // Both start at values that the checks below would reject for an image of several bands,
        // so a count that WritePng failed to store would show.
        unsigned alone = 99;
        unsigned shared = 0;
        const std::vector<uint8> oneThread = WritePng(format, rows, { .threads = 1 }, &alone);
        const std::vector<uint8> fourThreads = WritePng(format, rows, { .threads = 4 }, &shared);
        EXPECT_EQ(alone, 0u);
        // Every image of more than one band of 128 KiB gets workers.
        const bool oneBand = uint64(format.height) * (rowBytes + 1) <= 128 * 1024;
        // The limit is 131072 bytes, filter bytes included. The 16-bit grey case has 999 rows of
        // 101 bytes, 100899 in all, and must do without workers; grey with alpha has 700 rows of
        // 199 bytes, 139300 in all, and must get some.
        EXPECT_EQ(shared > 0, !oneBand) << "have " << shared << " workers";
        EXPECT_EQ(oneThread, fourThreads) << "the output depends on the number of workers";
        // Each level's deflaters choose band by band, whatever the workers.
        for (PngCompression level : { PngCompression::kFast, PngCompression::kBest }) {
            EXPECT_EQ(WritePng(format, rows, { .compression = level, .threads = 1 }),
                WritePng(format, rows, { .compression = level, .threads = 3 }))
                << "level " << int(level) << ": the output depends on the number of workers";
        }

        // One file is enough to read back, since the other was already compared with it.
        ReadBack back = ReadWithLibpng(fourThreads);
        ASSERT_TRUE(back.ok) << "libpng: " << back.error;
        ASSERT_EQ(back.rows.size(), rows.size());
        // The bits after a row's last pixel mean nothing; libpng leaves
        // them as they were in its buffer.
        const unsigned usedBits = unsigned(format.width * format.bitDepth % 8);
        // Masks the padding in both copies so that only pixels are compared. For 333 pixels of 4
        // bits, 1332 % 8 leaves 4 used bits, and 0xFF00 >> 4 cut to a byte is 0xF0. A remainder of
        // 0 means rows end on a whole byte, and the loop does not run.
        for (uint32 y = 0; usedBits != 0 && y < format.height; ++y) {
            rows[(y + 1) * rowBytes - 1] &= uint8(0xFF00 >> usedBits);
            back.rows[(y + 1) * rowBytes - 1] &= uint8(0xFF00 >> usedBits);
        }
        EXPECT_EQ(back.width, format.width);
        EXPECT_EQ(back.height, format.height);
        EXPECT_EQ(back.bitDepth, format.bitDepth);
        // The cast works because PngColorType's values are the colour type codes stored in the
        // file.
        EXPECT_EQ(back.colorType, int(format.colorType));
        EXPECT_TRUE(back.rows == rows) << "the rows read back differ from those written";
        EXPECT_EQ(back.palette, std::vector<uint8>(format.palette.begin(), format.palette.end()));
        EXPECT_EQ(back.transparency,
            std::vector<uint8>(format.transparency.begin(), format.transparency.end()));
        EXPECT_EQ(back.hasPhysical, format.physicalSize.has_value());
        if (format.physicalSize.has_value()) {
            EXPECT_EQ(back.physicalX, format.physicalSize->pixelsPerUnitX);
            EXPECT_EQ(back.physicalY, format.physicalSize->pixelsPerUnitY);
            // pHYs knows two units: 1 for the metre and 0 for unknown, where the two numbers give
            // only the pixel's aspect ratio.
            EXPECT_EQ(back.physicalUnit, format.physicalSize->perMetre ? 1 : 0);
        }
    }
}

// Bands are deflated apart; with the dictionary they must cost next to
// nothing against libpng's single stream at zlib's default level.
TEST(ParallelPngWriter, DefaultLevelStaysCloseToLibpngs)
{
    // With filter bytes this is 512 rows of 1537 bytes, about six times 128 KiB, so the cost of
    // cutting the image into bands shows in the size.
    constexpr uint32 kWidth = 512, kHeight = 512;
    for (Content content : { Content::kGradient, Content::kNoise, Content::kScreen }) {
        SCOPED_TRACE(int(content));
        const std::vector<uint8> rows = MakeContent(content, kWidth * 3, kHeight, 3);
        const std::vector<uint8> ours
            = WritePng({ .width = kWidth, .height = kHeight }, rows, { .threads = 3 });
        PngPicture picture;
        picture.width = kWidth;
        picture.height = kHeight;
        picture.colorType = PNG_COLOR_TYPE_RGB;
        picture.samples.assign(rows.begin(), rows.end());
        const std::vector<uint8> reference = MakePng(picture);
        // An empty reference would make the limit below 0 and the size comparison meaningless.
        ASSERT_FALSE(reference.empty());
        EXPECT_LE(double(ours.size()), 1.03 * double(reference.size()))
            << "have " << ours.size() << " bytes, want at most 3 % over libpng's "
            << reference.size();

        const std::vector<uint8> fast = WritePng({ .width = kWidth, .height = kHeight }, rows,
            { .compression = PngCompression::kFast });
        const std::vector<uint8> best = WritePng({ .width = kWidth, .height = kHeight }, rows,
            { .compression = PngCompression::kBest });
        EXPECT_TRUE(ReadWithLibpng(fast).rows == rows);
        EXPECT_TRUE(ReadWithLibpng(best).rows == rows);
        // Only the best level is held to a size, no larger than the default's. The fast one just
        // has to read back correctly.
        EXPECT_LE(best.size(), ours.size());
    }
}

// Rows of 8-bit RGB or RGBA like a HAM picture's: each pixel changes one
// of red, green and blue by a multiple of 16, or, one in eight, takes one
// of 16 base colours.
std::vector<uint8> MakeHamLikeRows(uint32 width, uint32 height, size_t pixelBytes, uint32 seed)
{
    std::vector<uint8> bytes(size_t(width) * pixelBytes * height);
    std::mt19937 random(seed);
    for (uint32 y = 0; y < height; ++y) {
        // The colour carries over from pixel to pixel within a row and starts again at opaque
        // black on the next.
        uint8 colour[4] = { 0, 0, 0, 0xFF };
        for (uint32 x = 0; x < width; ++x) {
            const uint32 choice = random() % 32;
            // Four of 32 values, so one pixel in eight, set all three channels at once. The
            // products can exceed a byte and wrap: choice 3 gives 240, 288 and 336, stored as 240,
            // 32 and 80.
            if (choice < 4) {
                for (int channel = 0; channel < 3; ++channel)
                    colour[channel] = uint8((choice * 5 + channel * 3) * 16);
            } else {
                // Replaces one channel and leaves the other two as the previous pixel had them.
                // The factor 17 spreads 0 to 15 over the whole byte range, 15 becoming 255.
                colour[choice % 3] = uint8((random() % 16) * 17);
            }
            // With 3 bytes a pixel the alpha is left out; with 4 it is always 0xFF.
            std::memcpy(&bytes[(size_t(y) * width + x) * pixelBytes], colour, pixelBytes);
        }
    }
    return bytes;
}

// The filter-type byte of each row, from the file's IDAT chunks inflated.
std::vector<uint8> RowFilterTypes(const std::vector<uint8>& png, size_t rowBytes, uint32 height)
{
    // The data of all IDAT chunks forms a single zlib stream, however it is cut, so it is joined
    // before inflating.
    std::vector<uint8> stream;
    // Starts behind the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4
    // of CRC, and the length counts the data alone. IHDR with its 13 bytes thus starts at 8 and
    // the next chunk at 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16
            | size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), png.begin() + ptrdiff_t(at + 8),
                png.begin() + ptrdiff_t(at + 8 + length));
        at += 12 + length;
    }
    std::vector<uint8> filtered((rowBytes + 1) * height);
    // Goes in as the room available and comes back as the bytes produced. Too much data makes
    // uncompress fail and too little leaves a smaller count; both return an empty vector, which
    // the caller's size check catches.
    uLongf filteredBytes = uLongf(filtered.size());
    if (uncompress(filtered.data(), &filteredBytes, stream.data(), uLong(stream.size())) != Z_OK
        || filteredBytes != filtered.size())
        return {};
    std::vector<uint8> types;
    for (uint32 y = 0; y < height; ++y)
        types.push_back(filtered[y * (rowBytes + 1)]);
    return types;
}

// Rows like HAM's deflate best unfiltered; rows like a photograph's or a
// screenshot's get the filters, at every level.
TEST(ParallelPngWriter, RowsLikeHamsStayUnfiltered)
{
    // Even as RGB this is 400 rows of 901 bytes, more than two bands of 128 KiB, so the choice of
    // filters is checked beyond the first band.
    constexpr uint32 kWidth = 300, kHeight = 400;
    struct Case {
        const char* name;
        PngColorType colorType;
        bool hamLike;
        Content content;
        bool wantUnfiltered;
    };
    // `content` has no effect in the HAM-like cases, which take their rows from MakeHamLikeRows.
    const Case cases[] = {
        { "HAM-like RGB", PngColorType::kRgb, true, Content::kGradient, true },
        { "HAM-like RGBA", PngColorType::kRgba, true, Content::kGradient, true },
        { "photo-like RGB", PngColorType::kRgb, false, Content::kGradient, false },
        { "screen-like RGB", PngColorType::kRgb, false, Content::kScreen, false },
        { "photo-like RGBA", PngColorType::kRgba, false, Content::kGradient, false },
    };
    for (const Case& testCase : cases) {
        for (PngCompression level : { PngCompression::kFast, PngCompression::kDefault,
                 PngCompression::kBest }) {
            SCOPED_TRACE(std::string(testCase.name) + ", level " + std::to_string(int(level)));
            const PngFormat format { .width = kWidth, .height = kHeight,
                .colorType = testCase.colorType };
            const size_t pixelBytes = testCase.colorType == PngColorType::kRgba ? 4 : 3;
            const size_t rowBytes = kWidth * pixelBytes;
            const std::vector<uint8> rows = testCase.hamLike
                ? MakeHamLikeRows(kWidth, kHeight, pixelBytes, 4)
                : MakeContent(testCase.content, rowBytes, kHeight, 4);
            const std::vector<uint8> png
                = WritePng(format, rows, { .compression = level, .threads = 2 });
            EXPECT_TRUE(ReadWithLibpng(png).rows == rows);
            const std::vector<uint8> types = RowFilterTypes(png, rowBytes, kHeight);
            ASSERT_EQ(types.size(), kHeight);
            // Filter type 0 is PNG's None.
            const size_t unfiltered = size_t(std::count(types.begin(), types.end(), 0));
            if (testCase.wantUnfiltered) {
                EXPECT_EQ(unfiltered, kHeight) << "have " << unfiltered << " rows unfiltered";
            } else {
                // Some unfiltered rows are allowed here, fewer than 200 of the 400, whereas the
                // HAM-like images must have no filtered row at all.
                EXPECT_LT(unfiltered, kHeight / 2) << "have " << unfiltered << " rows unfiltered";
            }
        }
    }
}

// Start has to check the format before it writes even the signature, and after its refusal
// WriteRow and Finish must fail as well.
TEST(ParallelPngWriter, RefusesFormatsPngDoesNotHave)
{
    const uint8 palette[3 * 3] = {};
    struct Case {
        const char* name;
        PngFormat format;
    };
    // Each case departs from a valid format in one point. One bit can index two colours, so three
    // are too many; an RGB key takes three samples of two bytes, so 2 bytes are too few.
    const Case cases[] = {
        { "no width", { .width = 0, .height = 4 } },
        { "RGB at 4 bits", { .width = 4, .height = 4, .bitDepth = 4 } },
        { "palette at 16 bits", { .width = 4, .height = 4, .colorType = PngColorType::kPalette,
            .bitDepth = 16, .palette = palette } },
        { "palette without colours", { .width = 4, .height = 4, .colorType = PngColorType::kPalette } },
        { "3 colours at 1 bit", { .width = 4, .height = 4, .colorType = PngColorType::kPalette,
            .bitDepth = 1, .palette = palette } },
        { "RGB with a palette", { .width = 4, .height = 4, .palette = palette } },
        { "RGB key of 2 bytes", { .width = 4, .height = 4, .transparency = std::span(palette, 2) } },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MemoryIO stream;
        ParallelPngWriter writer;
        std::string error;
        EXPECT_FALSE(writer.Start(&stream, testCase.format, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(stream.BufferLength(), 0u) << "nothing may be written";
        const uint8 row[64] = {};
        EXPECT_FALSE(writer.WriteRow(row, error));
        EXPECT_FALSE(writer.Finish(error));
    }
}

// A destination that refuses bytes at offset k: every k fails cleanly,
// whichever call meets it, and the writer stays failed.
TEST(ParallelPngWriter, WriteFaultsAtEveryStageFailCleanly)
{
    const PngFormat format { .width = 300, .height = 600 };
    const std::vector<uint8> rows = MakeContent(Content::kNoise, 900, 600, 1);
    // Measures the file in a run without faults. The offsets near its end rely on the writer
    // producing the same bytes again with the same options.
    const size_t total = WritePng(format, rows, { .threads = 2 }).size();
    // Offsets 0 and 7 fall in the signature and 20 in IHDR. IEND takes the last 12 bytes, so total
    // - 13 refuses the final byte of the chunk before it, and total - 1 only the last byte of the
    // file.
    for (size_t limit : { size_t(0), size_t(7), size_t(20), size_t(40), size_t(1000), total / 2,
             total - 13, total - 1 }) {
        for (WriteFault fault : { WriteFault::kError, WriteFault::kShortCount }) {
            SCOPED_TRACE("refused from byte " + std::to_string(limit));
            FaultyStream stream({ .writeLimit = limit, .writeFault = fault });
            ParallelPngWriter writer({ .threads = 2 });
            std::string error;
            // The fault may surface in Start, in some WriteRow or not before Finish. `written`
            // stops the sequence at the first failure, so `error` still holds that call's message
            // when it is checked.
            bool written = writer.Start(&stream, format, error);
            for (uint32 y = 0; written && y < format.height; ++y)
                written = writer.WriteRow({ rows.data() + y * 900, 900 }, error);
            written = written && writer.Finish(error);
            EXPECT_FALSE(written) << "have success, want a failure";
            EXPECT_EQ(error, "write error");
            EXPECT_FALSE(writer.Finish(error)) << "a failed writer must stay failed";
        }
    }
}

TEST(ParallelPngWriter, MissingRowsFailAtFinish)
{
    MemoryIO stream;
    ParallelPngWriter writer({ .threads = 4 });
    std::string error;
    ASSERT_TRUE(writer.Start(&stream, { .width = 1000, .height = 1000 }, error));
    const std::vector<uint8> row(3000, 7);
    for (int y = 0; y < 999; ++y)
        ASSERT_TRUE(writer.WriteRow(row, error)) << error;
    // Each of the 999 calls was valid by itself; only Finish can tell that the last row never
    // came.
    EXPECT_FALSE(writer.Finish(error));
    EXPECT_EQ(error, "the image lacks rows");
}

// The chunks of a file: type and data, in order.
std::vector<std::pair<std::string, std::vector<uint8>>> ChunksOf(std::span<const uint8> bytes)
{
    // Walks the chunks by their lengths from behind the signature. The CRCs are stepped over, not
    // checked.
    std::vector<std::pair<std::string, std::vector<uint8>>> chunks;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32 length = uint32(bytes[at]) << 24 | uint32(bytes[at + 1]) << 16
            | uint32(bytes[at + 2]) << 8 | bytes[at + 3];
        chunks.emplace_back(std::string(bytes.begin() + at + 4, bytes.begin() + at + 8),
            std::vector<uint8>(bytes.begin() + at + 8, bytes.begin() + at + 8 + length));
        at += 12 + length;
    }
    return chunks;
}

// The big-endian number that opens the data of fcTL and fdAT chunks; `data` must hold at least 4
// bytes.
uint32 SequenceOf(const std::vector<uint8>& data)
{
    return uint32(data[0]) << 24 | uint32(data[1]) << 16 | uint32(data[2]) << 8 | data[3];
}

// An animation: acTL and the first fcTL before the image data, which
// libpng reads as the image; a later frame's fcTL and its fdAT chunks, cut
// at 64 KiB, numbered in one sequence, and inflating to the rectangle's
// unfiltered rows.
TEST(ParallelPngWriter, AnAnimationsFramesFollowTheImage)
{
    // With all 256 entries present, any generated byte is a valid index.
    const std::vector<uint8> palette(256 * 3, 9);
    PngFormat format { .width = 400, .height = 300, .colorType = PngColorType::kPalette,
        .palette = palette,
        .animation = PngAnimation { .frames = 2, .firstDelay = { 3, 60 } } };
    const std::vector<uint8> image = MakeContent(Content::kScreen, 400, 300, 5);
    const std::vector<uint8> frame = MakeContent(Content::kNoise, 350, 280, 6);
    MemoryIO stream;
    ParallelPngWriter writer({ .threads = 2 });
    std::string error;
    ASSERT_TRUE(writer.Start(&stream, format, error)) << error;
    for (uint32 y = 0; y < 300; ++y)
        ASSERT_TRUE(writer.WriteRow({ image.data() + y * 400, 400 }, error)) << error;
    // Closes the image once all its rows are in. WriteFrame also accepts a frame without this
    // call, as the next test does.
    ASSERT_TRUE(writer.EndFirstFrame(error)) << error;
    // The rectangle ends exactly at the image's edges, 50 + 350 = 400 and 20 + 280 = 300, the
    // furthest a frame may reach.
    const PngFrameControl control { .x = 50, .y = 20, .width = 350, .height = 280,
        .delay = { 7, 60 } };
    ASSERT_TRUE(writer.WriteFrame(control, frame, error)) << error;
    ASSERT_TRUE(writer.Finish(error)) << error;

    const std::vector<uint8> bytes(stream.Buffer().begin(), stream.Buffer().end());
    const ReadBack back = ReadWithLibpng(bytes);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.rows, image);

    const auto chunks = ChunksOf(bytes);
    std::vector<std::string> order;
    std::vector<uint8> compressed;
    uint32 sequence = 0;
    for (const auto& [type, data] : chunks) {
        // Neighbouring chunks of one type count once, so the order below holds however many IDAT
        // or fdAT chunks there are.
        if (order.empty() || order.back() != type)
            order.push_back(type);
        if (type == "fcTL" || type == "fdAT") {
            // Both types draw on the same counter: the first fcTL has 0, the second 1, and the
            // fdAT chunks go on from 2.
            EXPECT_EQ(SequenceOf(data), sequence++) << type;
        }
        if (type == "fdAT") {
            EXPECT_LE(data.size(), 4u + 64 * 1024);
            // The sequence number in front is not part of the zlib stream and has to go before the
            // pieces are joined.
            compressed.insert(compressed.end(), data.begin() + 4, data.end());
        }
        if (type == "acTL") {
            EXPECT_EQ(data, (std::vector<uint8> { 0, 0, 0, 2, 0, 0, 0, 0 }));
        }
        // `sequence` has already been raised for this chunk, so it is 1 at the first fcTL and 2 at
        // the second, the one meant here.
        if (type == "fcTL" && sequence > 1) {
            // Sequence number 1, width 256 + 94 = 350, height 256 + 24 = 280, x 50, y 20, delay
            // 7/60, then a zero byte each for disposal and blending.
            EXPECT_EQ(data, (std::vector<uint8> { 0, 0, 0, 1, 0, 0, 1, 94, 0, 0, 1, 24, 0, 0, 0, 50,
                                 0, 0, 0, 20, 0, 7, 0, 60, 0, 0 }));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string> { "IHDR", "PLTE", "acTL", "fcTL", "IDAT", "fcTL",
                         "fdAT", "IEND" }));
    // Two fcTL and at least two fdAT chunks make 4. The frame has 98000 bytes of noise, which
    // deflate cannot bring under 64 KiB.
    EXPECT_GT(sequence, 3u) << "the noise takes more than one fdAT chunk";
    // One byte more than the 280 rows of 351 need, so a stream that is a byte too long shows up in
    // the size check.
    std::vector<uint8> inflated(351 * 280 + 1);
    uLongf size = uLongf(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &size, compressed.data(), uLong(compressed.size())), Z_OK);
    ASSERT_EQ(size, 351u * 280);
    for (uint32 y = 0; y < 280; ++y) {
        ASSERT_EQ(inflated[y * 351], 0) << "row " << y;
        ASSERT_EQ(std::memcmp(&inflated[y * 351 + 1], &frame[y * 350], 350), 0) << "row " << y;
    }
}

// Frames that do not fit the image or the count that acTL announced are
// refused, as is an animation that ends short; the writer stays failed.
TEST(ParallelPngWriter, AnAnimationRefusesFramesBeyondItsBounds)
{
    const std::vector<uint8> palette(16 * 3, 1);
    // The count of 3 includes the image itself, which leaves room for two calls of WriteFrame.
    const PngFormat format { .width = 10, .height = 8, .colorType = PngColorType::kPalette,
        .palette = palette, .animation = PngAnimation { .frames = 3, .plays = 0, .firstDelay = {} } };
    const std::vector<uint8> row(10, 2);
    // Brings a writer to the point where the image is complete and frames may follow. The callers
    // declare the stream before the writer, so it outlives the writer that holds its address.
    const auto started = [&](MemoryIO& stream, ParallelPngWriter& writer) {
        std::string error;
        bool ok = writer.Start(&stream, format, error);
        for (int y = 0; ok && y < 8; ++y)
            ok = writer.WriteRow(row, error);
        return ok;
    };
    const std::vector<uint8> pixels(80, 3);
    struct Case {
        const char* name;
        PngFrameControl frame;
        size_t bytes;
    };
    // The first two cases pass as many bytes as their rectangle needs, so only the position is at
    // fault: 5 + 6 = 11 exceeds the width of 10, and 7 + 2 = 9 the height of 8. The last one lies
    // inside the image but brings 9 bytes for 4 x 2 pixels.
    const Case cases[] = {
        { "past the right edge", { .x = 5, .y = 0, .width = 6, .height = 1, .delay = {} }, 6 },
        { "past the bottom", { .x = 0, .y = 7, .width = 1, .height = 2, .delay = {} }, 2 },
        { "empty", { .x = 0, .y = 0, .width = 0, .height = 0, .delay = {} }, 0 },
        { "rows of the wrong size", { .x = 1, .y = 1, .width = 4, .height = 2, .delay = {} }, 9 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryIO stream;
        ParallelPngWriter writer;
        ASSERT_TRUE(started(stream, writer));
        std::string error;
        EXPECT_FALSE(writer.WriteFrame(c.frame, { pixels.data(), c.bytes }, error));
        EXPECT_EQ(error, "the frame does not fit the animation");
        EXPECT_FALSE(writer.Finish(error));
    }
    MemoryIO stream;
    ParallelPngWriter writer;
    ASSERT_TRUE(started(stream, writer));
    std::string error;
    const PngFrameControl whole { .width = 10, .height = 8, .delay = {} };
    ASSERT_TRUE(writer.WriteFrame(whole, pixels, error)) << error;
    // The image and one frame make two of the three announced.
    EXPECT_FALSE(writer.Finish(error)) << "one frame short";
    EXPECT_EQ(error, "the animation lacks frames");

    MemoryIO full;
    ParallelPngWriter three;
    ASSERT_TRUE(started(full, three));
    ASSERT_TRUE(three.WriteFrame(whole, pixels, error));
    ASSERT_TRUE(three.WriteFrame(whole, pixels, error));
    // The image and two frames have used up the count, so this one is refused although it fits the
    // image.
    EXPECT_FALSE(three.WriteFrame(whole, pixels, error)) << "a frame beyond acTL's count";
}

} // namespace
