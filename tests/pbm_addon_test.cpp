// The PBM add-on through its entry points: FORM PBM and FORM ACBM files made
// here from their layouts decode to the pixels the layout says, Be bitmaps
// become PBM files that decode back (and that ffmpeg, where it is
// installed, decodes to the same pixels), and what the add-on refuses.

#include "pbm_addon/setting.h"
#include "pbm_addon/translator.h"

#include "encoder/pbm_encoder.h"
#include "formats/be_bitmap.h"
#include "formats/options.h"
#include "formats/pbm.h"
#include "support/bitmap_builder.h"
#include "support/forwarding_stream.h"
#include "support/identify_checks.h"
#include "support/ilbm_builder.h"
#include "support/run_process.h"
#include "support/test_images.h"

#include "InterfaceDefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Stream type of a Be bitmap. The decoding tests request it as output and the encoding tests
// declare it as their input.
constexpr uint32 kBits = B_TRANSLATOR_BITMAP;

// Puts the setting back as the add-on loads it, whatever a test left.
class PbmAddOn : public testing::Test {
protected:
    // The setting is one global for the whole process, and some tests store into it without
    // putting it back. TearDown also runs after a failed ASSERT has left the test body early, so
    // the next test still starts from 1.
    void TearDown() override { pbm_compression_setting.store(1); }
};

// w * h pixel values below 1 << planes, with runs, so that packed rows mix
// literal and replicate runs.
std::vector<uint8> Values(uint16 width, uint16 height, uint8 planes)
{
    // The columns alternate in blocks of five. The first block varies with the index, the next
    // repeats one value that depends on the row alone. With width 7 and 3 planes, index 7 (x 0,
    // row 1) gives 7 * 37 + 7 / 3 = 261, masked with 7 to 5, while index 12 (x 5, row 1) gives 11,
    // masked to 3.
    std::vector<uint8> values(size_t(width) * height);
    for (size_t index = 0; index < values.size(); ++index) {
        const size_t x = index % width;
        values[index] = uint8((x / 5 % 2 == 0 ? index * 37 + index / 3 : index / width * 11)
            & ((1u << planes) - 1));
    }
    return values;
}

// Result of one translation. The status starts as a failure, so an Output that was never filled in
// cannot pass for a success.
struct Output {
    status_t status = B_NO_TRANSLATOR;
    std::vector<uint8> bytes;
};

// Runs one whole conversion in memory through the add-on's entry point. The translator_info
// carries nothing but the source type, the rest being zero. The extension works both ways: tests
// put options in, and after a decode they read the colour space and the palette back out of the
// same message.
Output TranslateBytes(std::span<const uint8> input, uint32 sourceType, uint32 requestedType,
    BMessage* extension = nullptr)
{
    MemoryIO source(input);
    MemoryIO destination;
    translator_info info = {};
    info.type = sourceType;
    Output output;
    output.status = PbmTranslate(&source, &info, extension, requestedType, &destination);
    // The bytes are copied whatever the status, because the tests of refusals and of truncated
    // files compare what was written before the failure.
    output.bytes.assign(destination.Buffer().begin(), destination.Buffer().end());
    return output;
}

// The B_RGB32 stream of `values` through `palette`: blue, green, red, 255.
std::vector<uint8> ExpectedRgb32(uint16 width, uint16 height, std::span<const uint8> values,
    std::span<const ColorRegister> palette)
{
    // A value past the end of the palette gets a value-initialised register instead of an
    // out-of-range read. Rows are 4 * width bytes with no padding, so the pixels can be appended
    // one after another without a step at the row ends.
    std::vector<uint8> pixels;
    for (const uint8 value : values) {
        const ColorRegister color = value < palette.size() ? palette[value] : ColorRegister {};
        pixels.insert(pixels.end(), { color.blue, color.green, color.red, 255 });
    }
    return MakeBitmapStream(MakeBitmapHeader(width, height, B_RGB32, 4 * width), pixels);
}

struct LayoutCase {
    uint32 form;
    uint16 width;
    uint16 height;
    uint8 planes;
    uint8 compression;
};

std::string CaseName(const LayoutCase& layout)
{
    return std::string(layout.form == kPbmId ? "PBM" : "ACBM") + " " + std::to_string(layout.width)
        + " x " + std::to_string(layout.height) + ", " + std::to_string(layout.planes)
        + " planes" + (layout.compression == kCompressionByteRun1 ? ", packed" : "");
}

// Crosses five widths with 1 to 8 planes and three storage forms, which makes 120 cases. ACBM
// appears unpacked only, since a packed ACBM is among the streams the add-on refuses.
std::vector<LayoutCase> LayoutCases()
{
    std::vector<LayoutCase> cases;
    // Odd widths need a pad byte a PBM row; 17 and 33 also need ACBM plane
    // rows rounded up to whole words; 200 makes literal runs of 128.
    for (const uint16 width : { uint16(1), uint16(7), uint16(16), uint16(33), uint16(200) }) {
        for (uint8 planes = 1; planes <= 8; ++planes) {
            cases.push_back({ kPbmId, width, 5, planes, kCompressionNone });
            cases.push_back({ kPbmId, width, 5, planes, kCompressionByteRun1 });
            cases.push_back({ kAcbmId, width, 5, planes, kCompressionNone });
        }
    }
    return cases;
}

// The compression travels in the header, so for a PBM the same call yields packed or plain rows.
// Whatever is not kPbmId is built as ACBM.
std::vector<uint8> MakeLayout(const LayoutCase& layout, std::span<const ColorRegister> palette,
    std::span<const uint8> values)
{
    const BitmapHeader header
        = MakeIlbmHeader(layout.width, layout.height, layout.planes, layout.compression);
    return layout.form == kPbmId ? MakePbm(header, palette, values)
                                 : MakeAcbm(header, palette, values);
}

TEST_F(PbmAddOn, LayoutsDecodeToThePixelsTheySay)
{
    for (const LayoutCase& layout : LayoutCases()) {
        SCOPED_TRACE(CaseName(layout));
        // One register for each value the planes can express: 3 planes give 8 registers and values
        // 0 to 7. No pixel therefore depends on how a missing register is shown.
        const std::vector<ColorRegister> palette = DistinctPalette(size_t(1) << layout.planes);
        const std::vector<uint8> values = Values(layout.width, layout.height, layout.planes);
        const std::vector<uint8> file = MakeLayout(layout, palette, values);

        const Output rgb = TranslateBytes(file, layout.form, kBits);
        ASSERT_EQ(rgb.status, B_OK);
        EXPECT_EQ(rgb.bytes, ExpectedRgb32(layout.width, layout.height, values, palette));

        // Asked for indices: the values themselves, and the palette.
        BMessage message;
        // The same file is decoded a second time, now to B_CMAP8 with rows of exactly width bytes.
        // For a PBM 33 pixels wide the 34th byte of each stored row must therefore be gone from
        // the output.
        message.AddBool(options::kIndices, true);
        const Output indices = TranslateBytes(file, layout.form, kBits, &message);
        ASSERT_EQ(indices.status, B_OK);
        EXPECT_EQ(indices.bytes,
            MakeBitmapStream(MakeBitmapHeader(layout.width, layout.height, B_CMAP8, layout.width),
                values));
        int32 colors = 0;
        EXPECT_EQ(message.FindInt32(options::kColorSpace, &colors), B_OK);
        EXPECT_EQ(colors, int32(B_CMAP8));
        const void* data = nullptr;
        ssize_t bytes = 0;
        // Fatal checks, because the memcmp below reads through data for the number of bytes
        // reported. A missing field would leave the pointer null, and a wrong size would compare
        // past one of the two palettes.
        ASSERT_EQ(message.FindData(options::kPalette, B_RAW_TYPE, &data, &bytes), B_OK);
        ASSERT_EQ(size_t(bytes), palette.size() * sizeof(ColorRegister));
        EXPECT_EQ(std::memcmp(data, palette.data(), size_t(bytes)), 0);
    }
}

TEST_F(PbmAddOn, PbmBitsAboveThePlaneCountDoNotCount)
{
    // A 2-plane PBM whose bytes carry junk in their upper bits.
    const BitmapHeader header = MakeIlbmHeader(3, 1, 2, kCompressionNone);
    const std::vector<ColorRegister> palette = DistinctPalette(4);
    // With two planes the low two bits count: 0xF1 & 3 is 1, 0x02 & 3 is 2 and 0x4B & 3 is 3.
    // Unmasked, 0xF1 would point far beyond the four registers.
    const std::vector<uint8> bytes = { 0xF1, 0x02, 0x4B };
    const Output rgb = TranslateBytes(MakePbm(header, palette, bytes), kPbmId, kBits);
    ASSERT_EQ(rgb.status, B_OK);
    const std::vector<uint8> values = { 1, 2, 3 };
    EXPECT_EQ(rgb.bytes, ExpectedRgb32(3, 1, values, palette));
}

TEST_F(PbmAddOn, AcbmFollowsTheAmigaDisplayRules)
{
    // Six planes and 32 registers: Extra-Half-Brite, colours 32 to 63 at half
    // brightness. With the HAM flag: HAM6, which stays B_RGB32 even when
    // indices are asked for.
    const BitmapHeader header = MakeIlbmHeader(9, 2, 6, kCompressionNone);
    const std::vector<ColorRegister> palette = DistinctPalette(32);
    // Steps of 29 modulo 64 give 18 different values on both sides of 32 (0, 29, 58, 23, 52 and so
    // on), so plain and half-bright colours stand next to each other in a row.
    std::vector<uint8> values(18);
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint8(index * 29 % 64);
    // A copy is extended while the loop walks the original; appending to the vector being walked
    // would invalidate its iterators. Register 8 reappears halved at 40, and a component of 255
    // becomes 127 because the shift drops the low bit.
    std::vector<ColorRegister> halfBrite = palette;
    for (const ColorRegister& full : palette)
        halfBrite.push_back({ uint8(full.red >> 1), uint8(full.green >> 1), uint8(full.blue >> 1) });
    const Output ehb = TranslateBytes(MakeAcbm(header, palette, values), kAcbmId, kBits);
    ASSERT_EQ(ehb.status, B_OK);
    EXPECT_EQ(ehb.bytes, ExpectedRgb32(9, 2, values, halfBrite));

    // HAM6: code 0 sets a register, codes 1, 2 and 3 modify blue, red and
    // green of the pixel to the left.
    const std::vector<uint8> ham = { 0x05, 0x1F, 0x20, 0x3A, 0x00, 0x11, 0x2F, 0x33, 0x0E,
        0x20, 0x13, 0x07, 0x2C, 0x31, 0x0F, 0x1A, 0x25, 0x30 };
    // A small HAM6 decoder written out here supplies the expected pixels. The first row begins
    // 0x05, 0x1F, 0x20, 0x3A: take register 5, then set blue to 0xFF, then red to 0, then green to
    // 0xAA, each change keeping the other two components of the pixel before.
    std::vector<uint8> expected;
    for (size_t y = 0; y < 2; ++y) {
        // The held colour starts again from register 0 on each row. The second row opens with
        // 0x20, a modify code, so its first pixel takes green and blue from register 0 and not
        // from the last pixel of the row above.
        ColorRegister pixel = palette[0];
        for (size_t x = 0; x < 9; ++x) {
            const uint8 value = ham[y * 9 + x];
            // Multiplying a four-bit value by 0x11 repeats it in both halves of the byte, so 0x0
            // stays 0, 0xA becomes 0xAA and 0xF becomes the full 255.
            const uint8 data = uint8((value & 0x0F) * 0x11);
            switch (value >> 4) {
            case 0: pixel = palette[value & 0x0F]; break;
            case 1: pixel.blue = data; break;
            case 2: pixel.red = data; break;
            default: pixel.green = data; break;
            }
            expected.insert(expected.end(), { pixel.blue, pixel.green, pixel.red, 255 });
        }
    }
    // Code 0 has four bits left to name a register, so 16 registers are all this image can
    // address. The header still says six planes, and the flag passed last is what turns the same
    // layout from Extra-Half-Brite into HAM.
    const std::vector<uint8> hamFile = MakeAcbm(header, std::span(palette).first(16), ham, kCamgHamFlag);
    BMessage message;
    message.AddBool(options::kIndices, true);
    const Output hamOutput = TranslateBytes(hamFile, kAcbmId, kBits, &message);
    ASSERT_EQ(hamOutput.status, B_OK);
    EXPECT_EQ(hamOutput.bytes, MakeBitmapStream(MakeBitmapHeader(9, 2, B_RGB32, 36), expected));
    // The caller asked for indices but got colours, and the reply field has to say so. A caller
    // that trusted its own request would read four-byte pixels as one-byte indices.
    int32 colors = 0;
    EXPECT_EQ(message.FindInt32(options::kColorSpace, &colors), B_OK);
    EXPECT_EQ(colors, int32(B_RGB32));
}

TEST_F(PbmAddOn, TransparentColourGivesAlphaWhenAsked)
{
    // The header marks colour 9 as transparent by its masking field as well as its number. The
    // file stays the same for both decodes below, so any difference in the output comes from the
    // option alone.
    BitmapHeader header = MakeIlbmHeader(4, 1, 8, kCompressionByteRun1);
    header.masking = kMaskingHasTransparentColor;
    header.transparentColor = 9;
    const std::vector<ColorRegister> palette = DistinctPalette(256);
    const std::vector<uint8> values = { 9, 1, 9, 200 };
    const std::vector<uint8> file = MakePbm(header, palette, values);
    // Without the option every pixel is there.
    const Output plain = TranslateBytes(file, kPbmId, kBits);
    ASSERT_EQ(plain.status, B_OK);
    EXPECT_EQ(plain.bytes, ExpectedRgb32(4, 1, values, palette));
    BMessage message;
    message.AddBool(options::kAlpha, true);
    const Output alpha = TranslateBytes(file, kPbmId, kBits, &message);
    ASSERT_EQ(alpha.status, B_OK);
    // The size is checked fatally because the loop below indexes into the bytes: four pixels of
    // four bytes after the bitmap header.
    ASSERT_EQ(alpha.bytes.size(), kBitmapHeaderBytes + 16);
    // Alpha is the fourth byte of a pixel, after blue, green and red. The values 9, 1, 9, 200 must
    // give 0, 255, 0, 255.
    for (size_t x = 0; x < 4; ++x)
        EXPECT_EQ(alpha.bytes[kBitmapHeaderBytes + 4 * x + 3], values[x] == 9 ? 0 : 255) << x;
}

TEST_F(PbmAddOn, IdentifyNamesTheFormAndItsPlanes)
{
    struct Case {
        std::vector<uint8> stream;
        IdentifiedAs want;
    };
    // Values of a single plane are valid indices at every plane count used below, so one vector
    // serves all the files.
    const std::vector<uint8> values = Values(5, 3, 1);
    // The names differ in more than the number: one plane is written in the singular, and the HAM
    // flag adds a suffix to the ACBM name. The two floats and the MIME type are compared along
    // with the name.
    const Case cases[] = {
        { MakePbm(MakeIlbmHeader(5, 3, 8), {}, values),
            { "IFF PBM, 8 planes", kPbmId, 0.6f, 0.8f, "image/x-iff-pbm" } },
        { MakePbm(MakeIlbmHeader(5, 3, 1, kCompressionNone), {}, values),
            { "IFF PBM, 1 plane", kPbmId, 0.6f, 0.8f, "image/x-iff-pbm" } },
        { MakeAcbm(MakeIlbmHeader(5, 3, 5, kCompressionNone), {}, values),
            { "Amiga IFF ACBM, 5 planes", kAcbmId, 0.6f, 0.8f, "image/x-iff-acbm" } },
        { MakeAcbm(MakeIlbmHeader(5, 3, 6, kCompressionNone), {}, values, kCamgHamFlag),
            { "Amiga IFF ACBM, 6 planes HAM", kAcbmId, 0.6f, 0.8f, "image/x-iff-acbm" } },
        { MakeBitmapStream(MakeBitmapHeader(2, 2, B_CMAP8, 2), { 1, 2, 3, 4 }),
            { "Be bitmap", kBits, 0.9f, 0.7f, "image/x-be-bitmap" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.want.name);
        for (uint32 requested : { uint32(0), kBits, kPbmId })
            ASSERT_NO_FATAL_FAILURE(ExpectIdentifiedAs(PbmIdentify, test.stream, requested, test.want));
        // ILBM is not written here, and ACBM is only read.
        for (uint32 requested : { kIlbmId, kAcbmId }) {
            // A new stream for each request, so that none starts at the position another one left
            // behind.
            MemoryIO stream(test.stream);
            translator_info info = {};
            EXPECT_EQ(PbmIdentify(&stream, nullptr, nullptr, &info, requested), B_NO_TRANSLATOR);
        }
    }
}

TEST_F(PbmAddOn, RefusesWhatItCannotRead)
{
    const std::vector<uint8> values = Values(6, 2, 4);
    // The packed ACBM case declares one plane, so its values must fit in one bit. Otherwise the
    // case would differ from a readable file in more than its compression.
    std::vector<uint8> onePlane = Values(6, 2, 1);
    struct Case {
        const char* name;
        std::vector<uint8> stream;
    };
    // One header with a mask plane serves both the PBM and the ACBM case, as the refusal must hold
    // for either form.
    BitmapHeader masked = MakeIlbmHeader(6, 2, 4, kCompressionNone, kMaskingHasMask);
    // The last case tests a size limit: 65535 * 16385 pixels of four bytes are 4295163900 bytes,
    // just over what 32 bits can count (4294967296), while one row fewer would fit. Its BODY holds
    // just 12 bytes, so the dimensions in the header are what makes the image too large.
    const Case cases[] = {
        { "an ILBM", MakeIlbm(MakeIlbmHeader(6, 2, 4), {}, std::vector<uint32>(12)) },
        { "a PBM of 0 planes", MakePbm(MakeIlbmHeader(6, 2, 0), {}, values) },
        { "a PBM of 24 planes", MakePbm(MakeIlbmHeader(6, 2, 24), {}, values) },
        { "a PBM of compression 2", MakePbm(MakeIlbmHeader(6, 2, 4, 2), {}, values) },
        { "a packed ACBM", MakeAcbm(MakeIlbmHeader(6, 2, 1, kCompressionByteRun1), {}, onePlane) },
        { "a PBM with a mask plane", MakePbm(masked, {}, values) },
        { "an ACBM with a mask plane", MakeAcbm(masked, {}, values) },
        { "a PBM with its pixels in ABIT",
            IlbmBuilder(kPbmId).Header(MakeIlbmHeader(6, 2, 4, 0)).Chunk(kAbitId, values).Bytes() },
        { "an ACBM with its pixels in BODY",
            IlbmBuilder(kAcbmId).Header(MakeIlbmHeader(6, 2, 4, 0)).Body(values).Bytes() },
        { "a BODY before the BMHD",
            IlbmBuilder(kPbmId).Body(values).Header(MakeIlbmHeader(6, 2, 4, 0)).Bytes() },
        { "two BMHDs", IlbmBuilder(kPbmId).Header(MakeIlbmHeader(6, 2, 4, 0))
                           .Header(MakeIlbmHeader(6, 2, 4, 0)).Body(values).Bytes() },
        { "a CMAP of 257 registers",
            IlbmBuilder(kPbmId).Header(MakeIlbmHeader(6, 2, 4, 0))
                .ColorMap(DistinctPalette(257)).Body(values).Bytes() },
        { "a BMHD of 19 bytes", IlbmBuilder(kPbmId).Chunk(kBmhdId, std::vector<uint8>(19))
                                    .Body(values).Bytes() },
        { "pixel data too large for a Be bitmap",
            IlbmBuilder(kPbmId).Header(MakeIlbmHeader(65535, 16385, 8)).Body(values).Bytes() },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryIO stream(test.stream);
        translator_info info = {};
        EXPECT_EQ(PbmIdentify(&stream, nullptr, nullptr, &info, 0), B_NO_TRANSLATOR);
        // Each stream is offered under both form ids, so that a refusal does not hang on the type
        // the caller declared. Nothing may be written, not even a bitmap header, which means the
        // checks must finish before output starts.
        for (uint32 form : { kPbmId, kAcbmId }) {
            const Output output = TranslateBytes(test.stream, form, kBits);
            EXPECT_EQ(output.status, B_NO_TRANSLATOR);
            EXPECT_TRUE(output.bytes.empty()) << "have " << output.bytes.size() << " bytes";
        }
    }
}

TEST_F(PbmAddOn, TruncatedPixelDataFailsAfterTheRowsItHolds)
{
    for (const uint32 form : { kPbmId, kAcbmId }) {
        SCOPED_TRACE(form == kPbmId ? "PBM" : "ACBM");
        // A PBM row here is 7 pixels and a pad byte, 32 bytes for the image. An ACBM plane row is
        // one 16-bit word, so 4 rows in 3 planes take 24 bytes. The sizes recorded in the file
        // stay as they were when the last byte is removed, so the shortage shows up while reading
        // pixels.
        const LayoutCase layout { form, 7, 4, 3, kCompressionNone };
        const std::vector<ColorRegister> palette = DistinctPalette(8);
        const std::vector<uint8> values = Values(7, 4, 3);
        std::vector<uint8> file = MakeLayout(layout, palette, values);
        // Without the last byte of the pixel data (the pad byte of a PBM's
        // last row, the last plane's last row of an ACBM).
        file.pop_back();
        const Output output = TranslateBytes(file, form, kBits);
        EXPECT_EQ(output.status, B_NO_TRANSLATOR);
        const std::vector<uint8> whole = ExpectedRgb32(7, 4, values, palette);
        // A PBM writes the three whole rows; an ACBM reads every plane of a
        // band before it writes a row.
        const size_t rows = form == kPbmId ? 3 : 0;
        // In contrast to a refused file, the bitmap header is already out when the data ends. A
        // row of output is 7 * 4 = 28 bytes, so the PBM leaves the header and 84 bytes, and the
        // ACBM the header alone.
        EXPECT_EQ(output.bytes,
            std::vector<uint8>(whole.begin(), whole.begin() + kBitmapHeaderBytes + rows * 28));
    }
}

// A reader that, as ffmpeg 5.1 does, takes exactly `width` bytes a packed
// row, skipping the surplus of a literal run and dropping that of a
// replicate run; returns where the row's data ended.
size_t UnpackExactRow(std::span<const uint8> packed, size_t width, std::vector<uint8>& row)
{
    // The loop stops as soon as the row is full, even if packed data is left. A pad byte stored as
    // a run of its own is thus never consumed, and the returned offset falls short of the packed
    // length; the tests below rely on that difference.
    row.clear();
    size_t at = 0;
    while (row.size() < width && at < packed.size()) {
        // The control byte is signed: 0 to 127 announces that many literal bytes plus one, and -1
        // to -127 announces 1 - control copies. So 0x03 means four literals, and 0xFD, which is
        // -3, means four copies.
        const int8 control = int8(packed[at++]);
        if (control >= 0) {
            // The offset moves past each literal byte, including those the row has no room for.
            // With width 3, the data 0x03, 1, 2, 3, 0 gives the row 1, 2, 3 and the offset 5, so
            // the next row would start in the right place.
            for (int index = 0; index <= control; ++index) {
                if (row.size() < width)
                    row.push_back(packed[at]);
                ++at;
            }
        } else if (control != -128) {
            // A replicate run takes one data byte however many copies fit, so the offset advances
            // once after the loop. A control of -128 reaches neither branch: it is a no-op without
            // a data byte.
            for (int index = 0; index < 1 - control && row.size() < width; ++index)
                row.push_back(packed[at]);
            ++at;
        }
    }
    return at;
}

TEST(PackChunkyRow, ThePadByteOfAnOddWidthEndsTheRowsLastRun)
{
    struct Case {
        const char* name;
        std::vector<uint8> pixels;
        std::vector<uint8> packed;
    };
    // Both hold ascending bytes, so no two neighbours are equal and they cannot form a replicate
    // run. literal127 leaves room for exactly one more byte in a run of 128, and literal129
    // exceeds a run by one.
    std::vector<uint8> literal127(127);
    std::vector<uint8> literal129(129);
    for (size_t index = 0; index < literal129.size(); ++index) {
        literal129[index] = uint8(index);
        if (index < literal127.size())
            literal127[index] = uint8(index);
    }
    // Joins head, control byte, literal bytes and tail in that order, although head is the last
    // parameter so that it can be left out. The control byte has to be one less than the number of
    // literals: 0x7F goes with 128 bytes, 0x7E with 127.
    auto withLiteral = [](uint8 control, std::span<const uint8> bytes, std::vector<uint8> tail,
                           std::vector<uint8> head = {}) {
        std::vector<uint8> packed;
        for (const uint8 byte : head)
            packed.push_back(byte);
        packed.push_back(control);
        for (const uint8 byte : bytes)
            packed.push_back(byte);
        for (const uint8 byte : tail)
            packed.push_back(byte);
        return packed;
    };
    std::vector<uint8> run129(129, 7);
    // Three equal bytes, then 128 that differ.
    std::vector<uint8> threeThenLiteral128(131, 9);
    for (size_t index = 3; index < threeThenLiteral128.size(); ++index)
        threeThenLiteral128[index] = uint8(index - 3);
    // One 5 and 128 copies of 7. With the pad there would be 129 copies, one over the limit of a
    // run, so the packer is expected to write 127 copies (0x82) and then two (0xFF), the second of
    // the two being the pad.
    std::vector<uint8> oneThenRun128(129, 7);
    oneThenRun128[0] = 5;
    // 0 to 126 followed by 200, 200. The first 200 is expected to fill the literal run to 128
    // bytes, and the second to share a new literal run with the zero pad: 0x01, 200, 0.
    std::vector<uint8> literalThenRun = literal127;
    literalThenRun.push_back(200);
    literalThenRun.push_back(200);
    // The expected bytes follow from the run limit of 128. Where the last run has room, the pad
    // joins it: 1, 9, 9, 9, 9 ends in 0xFC, 9, which is five copies for four pixels. Where it is
    // full, as after 128 copies of 7 (0x81), the last pixel and the pad form a run of two.
    const Case cases[] = {
        { "an even width keeps its runs", { 5, 5, 5, 5 }, { 0xFD, 5 } },
        { "a short literal run takes a zero", { 1, 2, 3 }, { 0x03, 1, 2, 3, 0 } },
        { "a short replicate run takes one more copy", { 1, 9, 9, 9, 9 }, { 0x00, 1, 0xFC, 9 } },
        { "127 literal bytes become 128", literal127, withLiteral(0x7F, literal127, { 0 }) },
        { "a literal run of 128 after 128 more", literal129,
            withLiteral(0x7F, std::span(literal129).first(128), { 0x01, 128, 0 }) },
        { "128 literal bytes give the last and the pad a run of two", threeThenLiteral128,
            withLiteral(0x7E, std::span(literal129).first(127), { 0x01, 127, 0 }, { 0xFE, 9 }) },
        { "128 copies become 127 and two", oneThenRun128, { 0x00, 5, 0x82, 7, 0xFF, 7 } },
        { "a run of one after 128 copies", run129, { 0x81, 7, 0x01, 7, 0 } },
        { "a literal run of 128 before two equal bytes", literalThenRun,
            withLiteral(0x7F, std::span(literalThenRun).first(128), { 0x01, 200, 0 }) },
        { "one pixel", { 42 }, { 0x01, 42, 0 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // PackChunkyRow writes into space supplied by the caller, so the buffer is given the
        // largest size a row of this width can need and is cut to the returned length before the
        // comparison.
        std::vector<uint8> out(MaxPackedChunkyRowBytes(uint32(test.pixels.size())));
        const uint32 length = PackChunkyRow(test.pixels, out);
        out.resize(length);
        EXPECT_EQ(out, test.packed);
        // Taking exactly the width ends where the packed row ends.
        std::vector<uint8> row;
        // The two checks belong together. Equal pixels alone would also pass with the pad in a
        // separate run, because the reader stops at the width; the offset shows that nothing of
        // the row is left over.
        EXPECT_EQ(UnpackExactRow(out, test.pixels.size(), row), length);
        EXPECT_EQ(row, test.pixels);
    }
}

TEST(PackChunkyRow, EveryRowOfEveryWidthEndsWhereItsRunsEnd)
{
    // Widths around the run lengths, rows of noise, runs and both.
    for (uint16 width = 1; width <= 300; ++width) {
        for (const Content content : { Content::kNoise, Content::kRuns, Content::kGradient }) {
            const TestBitmap bitmap = MakeTestBitmap(B_CMAP8, width, 1, content, width);
            // The span covers the pixels alone, as a row of the test bitmap may be longer than its
            // width. The width also serves as the seed, so a failure can be repeated from the
            // width and content alone.
            const std::span<const uint8> pixels(bitmap.pixels.data(), width);
            std::vector<uint8> out(MaxPackedChunkyRowBytes(width));
            const uint32 length = PackChunkyRow(pixels, out);
            // Checked fatally before the packed row is cut out of the buffer, since taking more
            // than the buffer's size from a span is undefined.
            ASSERT_LE(length, out.size());
            std::vector<uint8> row;
            ASSERT_EQ(UnpackExactRow(std::span(out).first(length), width, row), length) << width;
            ASSERT_TRUE(std::ranges::equal(row, pixels)) << width;
        }
    }
}

// The PBM of a Be bitmap, with the setting given.
Output EncodePbm(std::span<const uint8> bitmap, uint8 setting, BMessage* extension = nullptr)
{
    // Afterwards the setting goes back to 1, not to the value it had before. A test that stores
    // its own setting must therefore call the translator directly, as the settings view test does.
    pbm_compression_setting.store(setting);
    Output output = TranslateBytes(bitmap, kBits, kPbmId, extension);
    pbm_compression_setting.store(1);
    return output;
}

struct WriteCase {
    color_space colors;
    uint16 width;
    uint16 height;
    Content content;
};

std::string CaseName(const WriteCase& write)
{
    return std::string(write.colors == B_GRAY1 ? "B_GRAY1 " : "B_CMAP8 ")
        + std::to_string(write.width) + " x " + std::to_string(write.height);
}

// Shared by the round-trip test and the ffmpeg test. It mixes odd and even widths, and one width
// over 128 in noise and one in runs, so that rows exceed the longest run. Other colour spaces are
// left out because the encoder takes B_CMAP8 and B_GRAY1 here and refuses B_RGB32.
const WriteCase kWriteCases[] = {
    { B_CMAP8, 1, 3, Content::kNoise },
    { B_CMAP8, 33, 7, Content::kRuns },
    { B_CMAP8, 200, 4, Content::kNoise },
    { B_CMAP8, 255, 5, Content::kRuns },
    { B_CMAP8, 64, 6, Content::kGradient },
    { B_GRAY1, 17, 5, Content::kNoise },
    { B_GRAY1, 40, 3, Content::kRuns },
};

// The pixel values a Be bitmap's PBM holds: B_CMAP8 indices, B_GRAY1 bits.
std::vector<uint8> PixelValues(const TestBitmap& bitmap)
{
    std::vector<uint8> values;
    for (uint32 y = 0; y < bitmap.height; ++y) {
        // Rows are found by rowBytes, so padding at their ends never enters the values. In B_GRAY1
        // the leftmost pixel is the highest bit: pixel 10 lies in byte 1 and is shifted down by 7
        // - 2 = 5.
        const uint8* row = bitmap.pixels.data() + y * bitmap.header.rowBytes;
        for (uint32 x = 0; x < bitmap.width; ++x)
            values.push_back(bitmap.header.colors == B_GRAY1 ? (row[x / 8] >> (7 - x % 8)) & 1
                                                             : row[x]);
    }
    return values;
}

TEST_F(PbmAddOn, BitmapsBecomePbmFilesOfTheirPixels)
{
    for (const WriteCase& write : kWriteCases) {
        const TestBitmap bitmap
            = MakeTestBitmap(write.colors, write.width, write.height, write.content, write.width);
        const std::vector<uint8> values = PixelValues(bitmap);
        for (const uint8 setting : { uint8(0), uint8(1) }) {
            SCOPED_TRACE(CaseName(write) + (setting == 1 ? ", packed" : ", unpacked"));
            const Output pbm = EncodePbm(BitmapStream(bitmap), setting);
            ASSERT_EQ(pbm.status, B_OK);
            // FORM PBM, BMHD of 8 planes and the setting's compression, the
            // CMAP, and the BODY, with exact sizes.
            ASSERT_GE(pbm.bytes.size(), 48u);
            // The fixed offsets follow from the chunk order: 12 bytes of FORM, size and type, then
            // 8 bytes of BMHD head and 20 of data, which puts CMAP at 40 and its registers at 48.
            // The FORM size leaves out the id and the size field themselves, hence the 8 taken off
            // below.
            EXPECT_EQ(ReadBigEndian32(&pbm.bytes[0]), kFormId);
            EXPECT_EQ(ReadBigEndian32(&pbm.bytes[4]), pbm.bytes.size() - 8);
            EXPECT_EQ(ReadBigEndian32(&pbm.bytes[8]), kPbmId);
            EXPECT_EQ(ReadBigEndian32(&pbm.bytes[12]), kBmhdId);
            EXPECT_EQ(pbm.bytes[28], 8);       // nPlanes
            EXPECT_EQ(pbm.bytes[30], setting); // compression
            // Three bytes a register: two registers for B_GRAY1 and 256 for B_CMAP8. BODY
            // therefore starts at 54 or at 816.
            const size_t cmapBytes = write.colors == B_GRAY1 ? 6 : 768;
            EXPECT_EQ(ReadBigEndian32(&pbm.bytes[40]), kCmapId);
            EXPECT_EQ(ReadBigEndian32(&pbm.bytes[44]), cmapBytes);
            const size_t body = 48 + cmapBytes;
            EXPECT_EQ(ReadBigEndian32(&pbm.bytes[body]), kBodyId);
            const uint32 bodyBytes = ReadBigEndian32(&pbm.bytes[body + 4]);
            // Chunks are padded to an even length, but the pad is not part of the chunk's own
            // size. An odd packed BODY must thus be followed by one more byte that the FORM size
            // does count.
            EXPECT_EQ(pbm.bytes.size(), body + 8 + bodyBytes + bodyBytes % 2);
            // Byte-for-byte comparison is made for unpacked rows alone, where the layout admits
            // one form. Packed rows can be split into runs in several ways, so they are checked by
            // decoding them below.
            if (setting == 0) {
                EXPECT_EQ(std::vector<uint8>(pbm.bytes.begin() + body + 8, pbm.bytes.end()),
                    MakePbmBody(MakeIlbmHeader(write.width, write.height, 8, 0), values));
            }

            // Back to the same indices, with the colours the bitmap meant.
            BMessage message;
            message.AddBool(options::kIndices, true);
            const Output decoded = TranslateBytes(pbm.bytes, kPbmId, kBits, &message);
            ASSERT_EQ(decoded.status, B_OK);
            EXPECT_EQ(decoded.bytes,
                MakeBitmapStream(MakeBitmapHeader(write.width, write.height, B_CMAP8, write.width),
                    values));
            const void* data = nullptr;
            ssize_t paletteBytes = 0;
            ASSERT_EQ(message.FindData(options::kPalette, B_RAW_TYPE, &data, &paletteBytes), B_OK);
            // The file declares 8 planes, so 256 registers come back even for a B_GRAY1 source
            // whose CMAP holds two.
            ASSERT_EQ(paletteBytes, 768);
            const auto* palette = static_cast<const ColorRegister*>(data);
            for (uint32 y = 0; y < write.height; ++y) {
                for (uint32 x = 0; x < write.width; ++x) {
                    // Colours are compared as well as indices: equal indices would not show a CMAP
                    // written in the wrong order or from the wrong palette.
                    const ColorRegister color = palette[values[y * write.width + x]];
                    ASSERT_EQ((RgbColor { color.red, color.green, color.blue }),
                        PixelColor(bitmap, x, y)) << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(PbmAddOn, WritingTakesThePaletteAndRefusesWhatDoesNotFit)
{
    const TestBitmap indexed = MakeTestBitmap(B_CMAP8, 9, 2, Content::kNoise, 3);
    const std::vector<uint8> stream = BitmapStream(indexed);
    const std::vector<ColorRegister> palette = DistinctPalette(256);
    {
        BMessage message;
        // 768 bytes are 256 registers of three, the full palette for 8 planes. The header fields
        // checked below lie at the BMHD data, which begins at 20: masking is its byte 9, the
        // transparent colour its bytes 12 and 13, and the x aspect its byte 14.
        message.AddData(options::kPalette, B_RAW_TYPE, palette.data(), 768);
        message.AddInt32(options::kTransparentColor, 4);
        message.AddInt32(options::kXAspect, 5);
        const Output pbm = EncodePbm(stream, 1, &message);
        ASSERT_EQ(pbm.status, B_OK);
        EXPECT_EQ(pbm.bytes[29], kMaskingHasTransparentColor);
        EXPECT_EQ(ReadBigEndian16(&pbm.bytes[32]), 4);
        EXPECT_EQ(pbm.bytes[34], 5);
        EXPECT_EQ(std::memcmp(&pbm.bytes[48], palette.data(), 768), 0);
        // Colour 4 is marked transparent in this file, yet the expected pixels have alpha 255
        // throughout, because the decode does not ask for alpha.
        const Output rgb = TranslateBytes(pbm.bytes, kPbmId, kBits);
        ASSERT_EQ(rgb.status, B_OK);
        EXPECT_EQ(rgb.bytes, ExpectedRgb32(9, 2, PixelValues(indexed), palette));
    }
    struct Refusal {
        const char* name;
        std::vector<uint8> bitmap;
        std::function<void(BMessage&)> fill;
    };
    // The gray case offers 6 bytes, which is the right size for two registers, so it is the
    // palette itself that is refused for this colour space and not its length.
    const std::vector<uint8> gray = BitmapStream(MakeTestBitmap(B_GRAY1, 9, 2, Content::kNoise, 4));
    // Values next to a limit are chosen where there is one: colour 256 is the first that 8 planes
    // cannot hold. The bool case uses a value of the wrong type, which must be refused and not
    // treated as an absent field.
    const Refusal refusals[] = {
        { "B_RGB32", BitmapStream(MakeTestBitmap(B_RGB32, 3, 2, Content::kNoise, 5)),
            [](BMessage&) {} },
        { "a display mode", stream, [](BMessage& m) { m.AddInt32(options::kDisplayMode, 0x800); } },
        { "a hot spot", stream,
            [](BMessage& m) {
                m.AddInt32(options::extras::kGrabX, 1);
                m.AddInt32(options::extras::kGrabY, 2);
            } },
        { "5 planes", stream, [](BMessage& m) { m.AddInt32(options::kPlanes, 5); } },
        { "a palette for B_GRAY1", gray,
            [&](BMessage& m) { m.AddData(options::kPalette, B_RAW_TYPE, palette.data(), 6); } },
        { "a palette of one register", stream,
            [&](BMessage& m) { m.AddData(options::kPalette, B_RAW_TYPE, palette.data(), 3); } },
        { "transparent colour 256", stream,
            [](BMessage& m) { m.AddInt32(options::kTransparentColor, 256); } },
        { "no threads", stream, [](BMessage& m) { m.AddInt32(options::kThreads, 0); } },
        { "planes as a bool", stream, [](BMessage& m) { m.AddBool(options::kPlanes, true); } },
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // A new message for each refusal, so that an option from one case cannot cause the next to
        // fail.
        BMessage message;
        refusal.fill(message);
        const Output pbm = EncodePbm(refusal.bitmap, 1, &message);
        EXPECT_EQ(pbm.status, B_NO_TRANSLATOR);
        EXPECT_TRUE(pbm.bytes.empty());
    }
    // Nor is ILBM written, nor PBM read back into PBM.
    EXPECT_EQ(TranslateBytes(stream, kBits, kIlbmId).status, B_NO_TRANSLATOR);
    // A requested type of 0 is refused when translating, although PbmIdentify accepts it. The
    // caller has to name the output type here.
    EXPECT_EQ(TranslateBytes(stream, kBits, 0).status, B_NO_TRANSLATOR);
}

// A destination whose Position answers with an error status, counting
// every write it is asked for.
class PositionlessStream final : public ForwardingStream {
public:
    ssize_t Write(const void* buffer, size_t size) override
    {
        // Counted before the call is forwarded, so a write that fails is counted too.
        ++fWrites;
        return ForwardingStream::Write(buffer, size);
    }
    // The error code is negative and comes back as the position itself. An encoder that used it
    // unchecked would compute its offsets from a negative start.
    off_t Position() const override { return B_IO_ERROR; }
    size_t Writes() const { return fWrites; }

private:
    size_t fWrites = 0;
};

TEST_F(PbmAddOn, WritingRefusesADestinationWithoutAPosition)
{
    const std::vector<uint8> bitmap = BitmapStream(MakeTestBitmap(B_CMAP8, 9, 2, Content::kNoise, 8));
    for (const uint8 setting : { uint8(0), uint8(1) }) {
        SCOPED_TRACE(setting == 1 ? "packed" : "unpacked");
        // Stored directly because this test needs its own destination class and so cannot go
        // through EncodePbm. TearDown restores the value.
        pbm_compression_setting.store(setting);
        MemoryIO source(bitmap);
        PositionlessStream destination;
        translator_info info = {};
        info.type = kBits;
        EXPECT_EQ(PbmTranslate(&source, &info, nullptr, kPbmId, &destination), B_NO_TRANSLATOR);
        // The status alone would not show whether part of a header had gone out first; the count
        // requires the position to be checked before the first write.
        EXPECT_EQ(destination.Writes(), 0u);
    }
}

TEST_F(PbmAddOn, SettingsViewSwitchesItsOwnSettingOnly)
{
    BView* view = nullptr;
    BRect extent;
    ASSERT_EQ(PbmMakeConfig(nullptr, &view, &extent), B_OK);
    auto* box = dynamic_cast<BControl*>(view);
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->Label(), "Compression");
    EXPECT_EQ(box->Value(), B_CONTROL_ON);
    // The test plays both parts of a click. SetValue changes the box, and the message is then
    // handed to the view by hand, as the view is in no window that would deliver it. The value
    // must be set first, since the handler is expected to store the new state.
    box->SetValue(B_CONTROL_OFF);
    BMessage toggled(kCompressionChanged);
    view->MessageReceived(&toggled);
    EXPECT_EQ(pbm_compression_setting.load(), 0);
    // This is the ILBM add-on's setting, a separate global. It must keep its value of 1 when the
    // PBM box is switched off.
    EXPECT_EQ(compression_setting.load(), 1);
    const TestBitmap bitmap = MakeTestBitmap(B_CMAP8, 5, 2, Content::kRuns, 6);
    // Calls TranslateBytes and not EncodePbm, which would overwrite the setting that the view has
    // just stored.
    const Output pbm = TranslateBytes(BitmapStream(bitmap), kBits, kPbmId);
    ASSERT_EQ(pbm.status, B_OK);
    EXPECT_EQ(pbm.bytes[30], kCompressionNone);
    // The view was never attached to a parent that would delete it, so the test does.
    delete view;
}

// ffmpeg's rgba output of a file, or nothing when it failed.
std::string DecodeWithFfmpeg(const std::string& ffmpeg, const std::string& path)
{
    // The raw video format has no header or row padding, so standard output is exactly four bytes
    // a pixel. A nonzero exit code is recorded without ending the test; callers check the size
    // before they index the string.
    const ProcessResult result = RunProcess(
        { ffmpeg, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return result.standardOutput;
}

TEST_F(PbmAddOn, FfmpegDecodesTheWrittenPbmToTheSamePixels)
{
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDirectory directory;
    for (const WriteCase& write : kWriteCases) {
        const TestBitmap bitmap
            = MakeTestBitmap(write.colors, write.width, write.height, write.content, write.width + 1);
        for (const uint8 setting : { uint8(0), uint8(1) }) {
            SCOPED_TRACE(CaseName(write) + (setting == 1 ? ", packed" : ", unpacked"));
            const Output pbm = EncodePbm(BitmapStream(bitmap), setting);
            ASSERT_EQ(pbm.status, B_OK);
            const std::string path = directory.File("out.lbm");
            WriteWholeFile(path, AsString(pbm.bytes));
            const std::string theirs = DecodeWithFfmpeg(ffmpeg, path);
            ASSERT_EQ(theirs.size(), size_t(4) * write.width * write.height);
            for (uint32 y = 0; y < write.height; ++y) {
                for (uint32 x = 0; x < write.width; ++x) {
                    const size_t at = 4 * (size_t(y) * write.width + x);
                    // ffmpeg's rgba order puts red first, unlike the blue-first Be bitmap. The
                    // fourth byte, alpha, is not compared.
                    const RgbColor color { uint8(theirs[at]), uint8(theirs[at + 1]),
                        uint8(theirs[at + 2]) };
                    ASSERT_EQ(color, PixelColor(bitmap, x, y)) << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(PbmAddOn, FfmpegReadsEveryWayAPadByteJoinsItsRun)
{
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    // Rows of odd widths that end in each kind of run: 128 copies, a short
    // literal run after 128 literal bytes, a short replicate run, and (131
    // wide) 128 literal bytes.
    std::vector<std::vector<uint8>> rows129(3, std::vector<uint8>(129));
    // Row 0 is a 5 and 128 copies of 7, row 1 counts from 0 to 128, and row 2 counts from 0 to 125
    // and ends in three copies of 200, which the pad turns into four. Stacking them also tests the
    // row ends: a pad left unread in one row would shift the rows after it.
    for (size_t x = 0; x < 129; ++x) {
        rows129[0][x] = x == 0 ? 5 : 7;
        rows129[1][x] = uint8(x);
        rows129[2][x] = x < 126 ? uint8(x) : 200;
    }
    std::vector<uint8> row131(131, 9);
    for (size_t x = 3; x < 131; ++x)
        row131[x] = uint8(x - 3);
    // Two images, because the rows of one image must share a width and the last case needs 131
    // pixels instead of 129.
    const std::vector<std::vector<std::vector<uint8>>> images = { rows129, { row131 } };
    ScratchDirectory directory;
    for (const std::vector<std::vector<uint8>>& rows : images) {
        const uint16 width = uint16(rows[0].size());
        std::vector<uint8> pixels;
        for (const std::vector<uint8>& row : rows)
            pixels.insert(pixels.end(), row.begin(), row.end());
        const std::vector<uint8> bitmap = MakeBitmapStream(
            MakeBitmapHeader(width, uint32(rows.size()), B_CMAP8, width), pixels);
        const Output pbm = EncodePbm(bitmap, 1);
        ASSERT_EQ(pbm.status, B_OK);
        const std::string path = directory.File("runs.lbm");
        WriteWholeFile(path, AsString(pbm.bytes));
        const std::string theirs = DecodeWithFfmpeg(ffmpeg, path);
        ASSERT_EQ(theirs.size(), 4 * pixels.size());
        // No palette option is passed, so the written CMAP is expected to hold the system colours,
        // and the expected pixels are looked up there by index.
        const rgb_color* colors = system_colors()->color_list;
        for (size_t pixel = 0; pixel < pixels.size(); ++pixel) {
            const rgb_color color = colors[pixels[pixel]];
            ASSERT_EQ((RgbColor { uint8(theirs[4 * pixel]), uint8(theirs[4 * pixel + 1]),
                          uint8(theirs[4 * pixel + 2]) }),
                (RgbColor { color.red, color.green, color.blue }))
                << "width " << width << ", pixel " << pixel;
        }
    }
}

TEST_F(PbmAddOn, OurPixelsAreFfmpegsForTheLayouts)
{
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDirectory directory;
    for (const LayoutCase& layout : LayoutCases()) {
        // The layouts' packer may give the pad byte of an odd width a run
        // of its own, which ffmpeg, taking exactly w bytes a row, misreads.
        if (layout.compression == kCompressionByteRun1 && layout.width % 2 != 0)
            continue;
        SCOPED_TRACE(CaseName(layout));
        const std::vector<ColorRegister> palette = DistinctPalette(size_t(1) << layout.planes);
        const std::vector<uint8> file
            = MakeLayout(layout, palette, Values(layout.width, layout.height, layout.planes));
        const std::string path = directory.File("in.lbm");
        WriteWholeFile(path, AsString(file));
        const std::string theirs = DecodeWithFfmpeg(ffmpeg, path);
        const Output ours = TranslateBytes(file, layout.form, kBits);
        ASSERT_EQ(ours.status, B_OK);
        // The Be bitmap has a header that the raw ffmpeg output lacks. With the sizes matched, the
        // loop below can take its pixel count from either side.
        ASSERT_EQ(theirs.size() + kBitmapHeaderBytes, ours.bytes.size());
        for (size_t pixel = 0; pixel < theirs.size() / 4; ++pixel) {
            // The two decoders store the components in opposite order, so their red, green and
            // blue at 0, 1 and 2 are compared with ours at 2, 1 and 0.
            const uint8* mine = &ours.bytes[kBitmapHeaderBytes + 4 * pixel];
            ASSERT_EQ(uint8(theirs[4 * pixel]), mine[2]) << "pixel " << pixel;
            ASSERT_EQ(uint8(theirs[4 * pixel + 1]), mine[1]) << "pixel " << pixel;
            ASSERT_EQ(uint8(theirs[4 * pixel + 2]), mine[0]) << "pixel " << pixel;
        }
    }
}

} // namespace
