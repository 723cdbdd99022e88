// The add-on's translation options, through Identify and Translate: what
// describe reports, what alpha and indices make of each kind of image, and
// that a message without any of the add-on's fields changes nothing at all.
// The wanted pixels come from each image's own construction: its pixel
// values, its mask plane and its colour map.

#include "addon/exports.h"
#include "formats/options.h"
#include "formats/be_bitmap.h"
#include "formats/ilbm.h"
#include "support/ilbm_builder.h"
#include "support/forwarding_stream.h"
#include "support/message_contents.h"
#include "support/recording_stream.h"
#include "support/sample_images.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Palette = std::array<ColorRegister, kMaxColorRegisters>;

// What the CMAP chunk of a built image holds. MakeColorMap turns the kind into registers, and
// CompletedPalette works out from those registers what palette the decoder should arrive at.
enum class ColorMap {
    kNone,      // no CMAP: a grey ramp
    kFull,      // every register the planes reach (HAM: the code-0 ones)
    kFourBit,   // high nibbles only, widened by the decoder
    kHalfBrite, // 32 registers for 6 planes, completed at half brightness
};

// One row of kImageCases, filled by position, so the order of the fields matters. The names go
// into the test traces. Rows 0 and 2 are also picked by number further down, with their size and
// planes written into the expectations there, so new rows belong at the end of the table.
struct ImageCase {
    const char* name;
    uint16 width;
    uint16 height;
    uint8 planes;
    uint8 compression;
    uint8 masking;
    uint16 transparentColor;
    ColorMap colorMap;
    bool ham;
};

// Short names that keep the table rows on one line. The lasso value 3 is neither of the two
// maskings that the helpers single out, so such an image counts as opaque in WantedAlpha and as
// indexable in IsIndexable.
constexpr uint8 kPacked = kCompressionByteRun1;
constexpr uint8 kPlain = kCompressionNone;
constexpr uint8 kLasso = 3;

// Widths of whole and partial mask bytes and plane words.
const ImageCase kImageCases[] = {
    { "1plane", 37, 5, 1, kPacked, 0, 0, ColorMap::kFull, false },
    { "1plane_no_cmap_transparent", 20, 3, 1, kPlain, kMaskingHasTransparentColor, 1, ColorMap::kNone, false },
    { "4planes_transparent", 37, 5, 4, kPacked, kMaskingHasTransparentColor, 5, ColorMap::kFull, false },
    { "4planes_4bit_cmap_transparent", 33, 4, 4, kPlain, kMaskingHasTransparentColor, 3, ColorMap::kFourBit, false },
    { "4planes_transparent_past_the_palette", 16, 3, 4, kPacked, kMaskingHasTransparentColor, 16, ColorMap::kFull, false },
    { "5planes_mask", 37, 5, 5, kPacked, kMaskingHasMask, 0, ColorMap::kFull, false },
    { "5planes_lasso", 29, 4, 5, kPlain, kLasso, 0, ColorMap::kFull, false },
    { "8planes_no_cmap_transparent", 40, 3, 8, kPacked, kMaskingHasTransparentColor, 200, ColorMap::kNone, false },
    { "8planes_mask", 129, 3, 8, kPlain, kMaskingHasMask, 0, ColorMap::kFull, false },
    { "ehb_transparent", 37, 4, 6, kPacked, kMaskingHasTransparentColor, 40, ColorMap::kHalfBrite, false },
    { "ham6_transparent", 41, 4, 6, kPacked, kMaskingHasTransparentColor, 7, ColorMap::kFull, true },
    // 0x17 is code 1 with data 7: no register of that number is ever taken.
    { "ham6_transparent_past_the_registers", 24, 3, 6, kPlain, kMaskingHasTransparentColor, 0x17, ColorMap::kFull, true },
    { "ham6_no_cmap_mask", 37, 3, 6, kPacked, kMaskingHasMask, 0, ColorMap::kNone, true },
    { "ham8_transparent", 35, 3, 8, kPlain, kMaskingHasTransparentColor, 33, ColorMap::kFull, true },
    { "ham8_mask", 35, 3, 8, kPacked, kMaskingHasMask, 0, ColorMap::kFull, true },
    { "24planes", 17, 3, 24, kPacked, 0, 0, ColorMap::kNone, false },
    { "24planes_mask", 30, 4, 24, kPlain, kMaskingHasMask, 0, ColorMap::kNone, false },
    { "24planes_transparent", 30, 4, 24, kPacked, kMaskingHasTransparentColor, 5, ColorMap::kNone, false },
};

// How many low bits of a HAM value are data. The two bits above them are the modify code: with 6
// planes the value 0x17 splits into code 1 (0x17 >> 4) and data 7, and with 8 planes the split is
// at bit 6.
unsigned HamDataBits(const ImageCase& image)
{
    return image.planes == 8 ? 6 : 4;
}

// Whether indices alone should give B_CMAP8. A HAM value is no palette index by itself, and an
// image with a stored mask plane is refused too. One with a transparent colour stays indexable, so
// ehb_transparent passes and 5planes_mask does not.
bool IsIndexable(const ImageCase& image)
{
    return image.planes >= 1 && image.planes <= 8 && !image.ham && image.masking != kMaskingHasMask;
}

// An image as built: its stream and everything the wanted output follows
// from.
struct BuiltImage {
    // Carries the transparent colour from the table even when the masking does not use it, and the
    // aspect that describe is later expected to report.
    BitmapHeader header;
    // The registers as written to the CMAP, neither widened nor completed; empty when the image
    // has no CMAP.
    std::vector<ColorRegister> colorMap;
    // One value a pixel, row after row without padding, already cut to the bits that the planes
    // can hold. The tests compare decoded indices with these directly.
    std::vector<uint32> values;
    std::vector<bool> mask; // one a pixel, used with masking 1
    std::vector<uint8> bytes;
};

// Makes the registers that go into the CMAP. The result depends on nothing but the case, so
// building the same image twice gives the same file.
std::vector<ColorRegister> MakeColorMap(const ImageCase& image)
{
    size_t entries = 0;
    switch (image.colorMap) {
    case ColorMap::kNone:
        return {};
    case ColorMap::kHalfBrite:
        entries = 32;
        break;
    case ColorMap::kFull:
    case ColorMap::kFourBit:
        // A HAM image takes registers only through its data bits, so 6 planes need 16 registers
        // and 8 planes need 64. Any other image needs one for each value, 32 for 5 planes.
        entries = size_t(1) << (image.ham ? HamDataBits(image) : image.planes);
        break;
    }
    std::vector<ColorRegister> colorMap(entries);
    for (size_t index = 0; index < entries; ++index) {
        // The first branch leaves every low nibble zero, which is what marks a 4-bit map. The
        // other must not look like one: its register 0 is 11, 255, 0, whose low nibbles are not
        // all zero, so the map is taken as it stands. The casts let the products wrap at 256.
        if (image.colorMap == ColorMap::kFourBit)
            colorMap[index] = { uint8(index << 4), uint8((15 - index) << 4), 0x90 };
        else
            colorMap[index] = { uint8(index * 37 + 11), uint8(255 - index * 5), uint8(index * 91) };
    }
    return colorMap;
}

// Builds a whole ILBM from a case and keeps the parts it was made from, so that the wanted output
// can be worked out without the decoder. It has no random input: a test may build the same case
// again and get the same bytes.
BuiltImage BuildImage(const ImageCase& image)
{
    BuiltImage built;
    built.header = MakeIlbmHeader(image.width, image.height, image.planes, image.compression,
        image.masking);
    built.header.transparentColor = image.transparentColor;
    built.colorMap = MakeColorMap(image);

    // Widened before multiplying, so the count is formed in size_t.
    const size_t pixels = size_t(image.width) * image.height;
    const uint32 valueMask = image.planes == 24 ? 0xFFFFFF : (1u << image.planes) - 1;
    built.values.resize(pixels);
    built.mask.resize(pixels);
    for (size_t index = 0; index < pixels; ++index) {
        // Scatters the values over the range by multiplying the pixel's number, so that neighbours
        // differ and a swapped plane or a shifted row shows up in a comparison.
        uint32 value = uint32(index * 0x9E3779B1u) ^ uint32(index * 0x85EBCA77u >> 7);
        // The transparent colour, and in HAM the same data under every
        // modify code, turn up often.
        if (index % 4 == 1)
            value = image.transparentColor;
        else if (image.ham && index % 4 == 3)
            value = (uint32(index % 3 + 1) << HamDataBits(image)) | image.transparentColor;
        // The cut comes after the transparent colour is put in. For 4 planes and colour 16 it
        // turns the value into 16 & 15 = 0, so no pixel holds the transparent colour and none may
        // be hidden. In HAM6 the value 0x17 survives whole, as code 1 with data 7.
        built.values[index] = value & valueMask;
        // Hides pixels 0, 3, 6 and so on, counted through the whole image and not from each row's
        // start. It is filled for every case but reaches the file only with a mask plane.
        built.mask[index] = index % 3 != 0;
    }

    // Rows of planes still unpacked, which is why the mask can be replaced in place below.
    // MakeBody has to come after that.
    std::vector<uint8> planeRows = MakePlaneRows(built.header, built.values);
    if (image.masking == kMaskingHasMask) {
        // The builder's mask follows the values; this one does not.
        const size_t planeRowBytes = PlaneRowBytes(image.width);
        // The mask is one more plane row after the colour planes of each image row. For 37 pixels
        // and 5 planes a plane row is 6 bytes, an image row is 6 * 6 = 36 bytes, and its mask
        // starts at byte 30.
        const size_t rowBytes = PlanesPerRow(built.header) * planeRowBytes;
        for (size_t y = 0; y < image.height; ++y) {
            uint8* maskRow = planeRows.data() + y * rowBytes + image.planes * planeRowBytes;
            // The loop below only sets bits, so the builder's own mask has to be cleared first, or
            // its bits would stay mixed with these.
            std::memset(maskRow, 0, planeRowBytes);
            for (size_t x = 0; x < image.width; ++x) {
                // The leftmost pixel is the top bit of a byte: pixel 9 of a row is bit 0x40 of
                // mask byte 1. A set bit means that the pixel shows.
                if (built.mask[y * image.width + x])
                    maskRow[x / 8] |= uint8(0x80 >> (x % 8));
            }
        }
    }

    IlbmBuilder builder;
    builder.Header(built.header);
    // Without registers the chunk is left out altogether, which is what makes the decoder fall
    // back to a grey ramp. An empty CMAP would be another case.
    if (!built.colorMap.empty())
        builder.ColorMap(built.colorMap);
    // Only HAM needs a display mode here. The half-brite image gets none, so it has to be
    // recognised by its 32 registers and 6 planes.
    if (image.ham)
        builder.DisplayMode(kCamgHamFlag);
    builder.Body(MakeBody(built.header, planeRows));
    built.bytes = builder.Bytes();
    return built;
}

// The palette that the pixel values index: the colour map with unset
// registers black, widened when it holds only high nibbles, completed at
// half brightness for 32 registers and 6 planes; without a colour map a
// grey ramp over the values the (colour) planes hold.
Palette CompletedPalette(const ImageCase& image, const std::vector<ColorRegister>& colorMap)
{
    // Zeroed, so registers that the map does not reach stay black in the comparison.
    Palette palette {};
    if (colorMap.empty()) {
        // In HAM two planes hold the modify code and not a level, so 6 planes give a ramp of 16
        // greys.
        const unsigned levelPlanes = image.ham ? image.planes - 2 : image.planes;
        // True colour has no palette, so 24 planes leave it black. The lower bound also keeps the
        // divisor below, levels - 1, from being zero.
        if (levelPlanes >= 1 && levelPlanes <= 8) {
            const unsigned levels = 1u << levelPlanes;
            for (unsigned index = 0; index < levels; ++index) {
                // Spreads the levels over the whole range, both ends included: 1 plane gives 0 and
                // 255, 4 planes give steps of 17, and with 8 planes the grey is the index itself.
                const uint8 grey = uint8(index * 255 / (levels - 1));
                palette[index] = { grey, grey, grey };
            }
        }
        return palette;
    }
    // The map counts as 4-bit only if no component of any register has a low nibble. A single such
    // nibble anywhere keeps the whole map as it is.
    bool fourBit = true;
    for (size_t index = 0; index < colorMap.size(); ++index) {
        palette[index] = colorMap[index];
        fourBit = fourBit && ((colorMap[index].red | colorMap[index].green | colorMap[index].blue) & 0x0F) == 0;
    }
    // Copies the high nibble into the low one, so that 0xF0 becomes full 0xFF and 0x90 becomes
    // 0x99. This has to wait until every register has been looked at, since the last one can still
    // rule it out.
    if (fourBit) {
        for (size_t index = 0; index < colorMap.size(); ++index) {
            ColorRegister& entry = palette[index];
            entry = { uint8(entry.red | entry.red >> 4), uint8(entry.green | entry.green >> 4),
                uint8(entry.blue | entry.blue >> 4) };
        }
    }
    // Comes after the widening, so that the halves are those of the final colours. Register 40 is
    // half of register 8: 51, 215, 216 gives 25, 107, 108. The HAM6 cases do not get here, as
    // their maps have 16 registers.
    if (image.planes == 6 && colorMap.size() == 32) {
        for (size_t index = 0; index < 32; ++index)
            palette[index + 32] = { uint8(palette[index].red >> 1), uint8(palette[index].green >> 1),
                uint8(palette[index].blue >> 1) };
    }
    return palette;
}

// Whether pixel `index` is there: the mask plane's bit with masking 1; with
// masking 2 not where its value is the transparent colour (in HAM only a
// register taken straight, code 0; never in true colour); else always.
uint8 WantedAlpha(const ImageCase& image, const BuiltImage& built, size_t index)
{
    const uint32 value = built.values[index];
    switch (image.masking) {
    case kMaskingHasMask:
        return built.mask[index] ? 255 : 0;
    case kMaskingHasTransparentColor: {
        if (image.planes == 24)
            return 255;
        // In HAM only a value that names a register can be the transparent colour. With 6 planes
        // and colour 7, the value 0x07 is hidden, while 0x17 holds the same data under code 1 and
        // shows.
        const bool codeZero = !image.ham || (value >> HamDataBits(image)) == 0;
        return codeZero && value == image.transparentColor ? 0 : 255;
    }
    default:
        return 255;
    }
}

// The status of a conversion with whatever was written to the destination. On failure the bytes
// may be empty or stop part of the way, so check the result before reading a header from them.
struct Conversion {
    status_t result;
    std::vector<uint8> bytes;
};

// The add-on's Translate of an ILBM to a bitmap, as a host calls it.
status_t TranslateToBitmap(BPositionIO* source, BMessage* message, BPositionIO* destination)
{
    translator_info info = {};
    info.type = kIlbmId;
    return Translate(source, &info, message, B_TRANSLATOR_BITMAP, destination);
}

// Runs a decode in memory. The message works both ways: the options go in, and the translator may
// add the colour space and the palette to it. Callers therefore build a new one for each
// conversion whose added fields they check. It may be null.
Conversion TranslateIlbm(std::span<const uint8> ilbm, BMessage* message)
{
    MemoryIO source(ilbm);
    MemoryIO destination;
    const status_t result = TranslateToBitmap(&source, message, &destination);
    // Copied out, because the destination ends with this function.
    return { result, { destination.Buffer().begin(), destination.Buffer().end() } };
}

// A message with the given options set to true and nothing else. Tests rely on this when they
// count names: any name above the number of flags was added by the add-on.
BMessage Asking(std::initializer_list<const char*> flags)
{
    BMessage message;
    for (const char* flag : flags)
        message.AddBool(flag, true);
    return message;
}

// Gives nullopt when there is no int32 of that name, so that a missing field cannot pass for one
// that holds 0. Comparing the result with a plain number then checks presence and value together.
std::optional<int32> FindInt32(const BMessage& message, const char* name)
{
    int32 value = 0;
    if (message.FindInt32(name, &value) != B_OK)
        return std::nullopt;
    return value;
}

// As FindInt32, for bools. The difference between absent and false matters here, since describe
// has to report a false fact too.
std::optional<bool> FindBool(const BMessage& message, const char* name)
{
    bool value = false;
    if (message.FindBool(name, &value) != B_OK)
        return std::nullopt;
    return value;
}

// Reads the header at the start of a converted bitmap. The bytes must hold at least
// kBitmapHeaderBytes, as the copy does not check their length.
TranslatorBitmap BitmapHeaderOf(std::span<const uint8> bytes)
{
    unsigned char header[kBitmapHeaderBytes];
    std::memcpy(header, bytes.data(), sizeof(header));
    return DecodeBitmapHeader(header);
}

// Decodes each image with and without the alpha option and compares the two pixel by pixel:
// colours must match each other, and the fourth byte must match WantedAlpha, which is worked out
// from the built image and not from the decoder.
TEST(DecodeOptions, AlphaFollowsTheMaskOrTheTransparentColor)
{
    for (const ImageCase& image : kImageCases) {
        SCOPED_TRACE(image.name);
        const BuiltImage built = BuildImage(image);
        const Conversion plain = TranslateIlbm(built.bytes, nullptr);
        ASSERT_EQ(plain.result, B_OK);
        BMessage message = Asking({ options::kAlpha });
        const Conversion alpha = TranslateIlbm(built.bytes, &message);
        ASSERT_EQ(alpha.result, B_OK);
        ASSERT_EQ(alpha.bytes.size(), plain.bytes.size());
        // The same B_RGB32 header; only kIndices adds fields.
        EXPECT_TRUE(std::equal(plain.bytes.begin(), plain.bytes.begin() + kBitmapHeaderBytes,
            alpha.bytes.begin()));
        EXPECT_EQ(message.CountNames(B_ANY_TYPE), 1);

        size_t transparent = 0;
        for (size_t index = 0; index < built.values.size(); ++index) {
            // Pixels are four bytes, blue, green, red and alpha, in rows without padding, so the
            // pixel's number in the image is enough to find it in both results.
            const uint8* have = alpha.bytes.data() + kBitmapHeaderBytes + 4 * index;
            const uint8* before = plain.bytes.data() + kBitmapHeaderBytes + 4 * index;
            // Colours as without the option; alpha by the definition.
            ASSERT_TRUE(std::equal(have, have + 3, before)) << "pixel " << index;
            const uint8 want = WantedAlpha(image, built, index);
            ASSERT_EQ(have[3], want) << "pixel " << index << ": have " << int(have[3]) << ", want "
                                     << int(want);
            transparent += want == 0;
        }
        // The cases that can hide pixels do hide some.
        const bool canHide = image.masking == kMaskingHasMask
            || (image.masking == kMaskingHasTransparentColor && image.planes != 24
                && image.transparentColor < (1u << (image.ham ? HamDataBits(image) : image.planes)));
        // Keeps the test from passing on images where nothing is hidden by accident. A transparent
        // colour past the registers hides nothing: 16 with 4 planes (16 registers), and 0x17,
        // which is 23, with HAM6 (16 registers). Colour 33 in HAM8 is below 64 and does hide
        // pixels.
        EXPECT_EQ(transparent > 0, canHide) << transparent << " transparent pixels";
    }
}

// Checks the indexed output in two ways: against the values and palette that the image was built
// from, and against the B_RGB32 decode of the same file. Images that cannot be indexed must come
// out as that B_RGB32 decode. Alpha is tried as well and must not alter the indices.
TEST(DecodeOptions, IndicesGiveTheImagesOwnValuesAndPalette)
{
    for (const ImageCase& image : kImageCases) {
        for (bool withAlpha : { false, true }) {
            SCOPED_TRACE(std::string(image.name) + (withAlpha ? ", with alpha" : ""));
            const BuiltImage built = BuildImage(image);
            BMessage rgbMessage = Asking({ options::kAlpha });
            // The reference is decoded with the same alpha setting as the indexed run. Otherwise
            // the byte comparison for images that cannot be indexed would differ in the fourth
            // bytes.
            const Conversion rgb = TranslateIlbm(built.bytes, withAlpha ? &rgbMessage : nullptr);
            ASSERT_EQ(rgb.result, B_OK);
            BMessage message = withAlpha ? Asking({ options::kIndices, options::kAlpha })
                                         : Asking({ options::kIndices });
            const Conversion indexed = TranslateIlbm(built.bytes, &message);
            ASSERT_EQ(indexed.result, B_OK);

            if (!IsIndexable(image)) {
                // As without indices, and the message says so.
                EXPECT_EQ(indexed.bytes, rgb.bytes);
                EXPECT_EQ(FindInt32(message, options::kColorSpace), int32(B_RGB32));
                EXPECT_FALSE(message.HasData(options::kPalette, B_ANY_TYPE));
                continue;
            }
            EXPECT_EQ(FindInt32(message, options::kColorSpace), int32(B_CMAP8));
            const TranslatorBitmap header = BitmapHeaderOf(indexed.bytes);
            EXPECT_EQ(header.colors, B_CMAP8);
            // One byte a pixel and no padding even for odd widths: 37 pixels make rows of 37
            // bytes. That is why the values can be compared below with a single running index.
            EXPECT_EQ(header.rowBytes, image.width);
            EXPECT_EQ(header.dataSize, uint32(image.width) * image.height);
            // The bounds include their last pixel, so a width of 37 gives a right edge of 36.
            EXPECT_EQ(header.bounds.right, float(image.width - 1));
            EXPECT_EQ(header.bounds.bottom, float(image.height - 1));
            EXPECT_TRUE(IsValidBitmapHeader(header, SizeEquation::kRowsTimesRowBytes));
            ASSERT_EQ(indexed.bytes.size(), kBitmapHeaderBytes + built.values.size());
            for (size_t index = 0; index < built.values.size(); ++index)
                ASSERT_EQ(indexed.bytes[kBitmapHeaderBytes + index], built.values[index])
                    << "pixel " << index;

            const void* data = nullptr;
            ssize_t size = 0;
            ASSERT_EQ(message.FindData(options::kPalette, B_RAW_TYPE, &data, &size), B_OK);
            // The palette has a register for every value that the planes can hold, not for every
            // register of the CMAP. The half-brite image has 32 registers in its file but must
            // give 64 here, 192 bytes.
            const size_t entries = size_t(1) << image.planes;
            ASSERT_EQ(size_t(size), 3 * entries);
            // Reads the raw field as packed registers of three bytes. The data belongs to the
            // message, so the pointer is good only while the message lives and the field is left
            // alone.
            const auto* colors = static_cast<const ColorRegister*>(data);
            const Palette want = CompletedPalette(image, built.colorMap);
            for (size_t entry = 0; entry < entries; ++entry) {
                EXPECT_EQ(colors[entry].red, want[entry].red) << "entry " << entry;
                EXPECT_EQ(colors[entry].green, want[entry].green) << "entry " << entry;
                EXPECT_EQ(colors[entry].blue, want[entry].blue) << "entry " << entry;
            }
            // Each index through the palette is the colour that the B_RGB32
            // conversion gives the pixel.
            for (size_t index = 0; index < built.values.size(); ++index) {
                // Within the palette, because BuildImage cut every value to the image's planes.
                // The registers run red, green, blue and the pixels blue, green, red.
                const ColorRegister& color = colors[built.values[index]];
                const uint8* pixel = rgb.bytes.data() + kBitmapHeaderBytes + 4 * index;
                ASSERT_EQ(pixel[0], color.blue) << "pixel " << index;
                ASSERT_EQ(pixel[1], color.green) << "pixel " << index;
                ASSERT_EQ(pixel[2], color.red) << "pixel " << index;
            }
        }
    }
}

// Asked for plane values too, every image of 1 to 8 planes gives what its
// planes hold, HAM and mask planes included; one that indices alone give
// comes out byte for byte as with indices alone.
TEST(DecodeOptions, PlaneValuesGiveEveryPalettePlaneImagesValues)
{
    for (const ImageCase& image : kImageCases) {
        // Values of 24 planes do not fit a byte, so plane values do not concern those images.
        if (image.planes > 8)
            continue;
        SCOPED_TRACE(image.name);
        const BuiltImage built = BuildImage(image);
        BMessage message = Asking({ options::kIndices, options::kPlaneValues });
        const Conversion values = TranslateIlbm(built.bytes, &message);
        ASSERT_EQ(values.result, B_OK);
        EXPECT_EQ(FindInt32(message, options::kColorSpace), int32(B_CMAP8));
        const TranslatorBitmap header = BitmapHeaderOf(values.bytes);
        EXPECT_EQ(header.colors, B_CMAP8);
        EXPECT_EQ(header.rowBytes, image.width);
        ASSERT_EQ(values.bytes.size(), kBitmapHeaderBytes + built.values.size());
        for (size_t index = 0; index < built.values.size(); ++index)
            ASSERT_EQ(values.bytes[kBitmapHeaderBytes + index], built.values[index])
                << "pixel " << index;
        const void* data = nullptr;
        ssize_t size = 0;
        ASSERT_EQ(message.FindData(options::kPalette, B_RAW_TYPE, &data, &size), B_OK);
        // The size follows the planes for HAM too: a HAM6 image gives 64 registers although its
        // CMAP holds 16.
        ASSERT_EQ(size_t(size), 3 * (size_t(1) << image.planes));
        const auto* colors = static_cast<const ColorRegister*>(data);
        // A map of high nibbles is widened; the comparison with indices
        // alone below covers it.
        const size_t exactEntries
            = image.colorMap == ColorMap::kFourBit ? 0 : built.colorMap.size();
        // Compares just the registers that the file holds. What the decoder fills in after them,
        // such as the half-brite half, is covered for indexable images by the comparison at the
        // end of the loop.
        for (size_t entry = 0; entry < exactEntries; ++entry) {
            EXPECT_EQ(colors[entry].red, built.colorMap[entry].red) << "entry " << entry;
            EXPECT_EQ(colors[entry].green, built.colorMap[entry].green) << "entry " << entry;
            EXPECT_EQ(colors[entry].blue, built.colorMap[entry].blue) << "entry " << entry;
        }
        // For these images the second option must make no difference, neither to the bitmap nor to
        // the palette. HAM and masked images have no such counterpart, since indices alone give
        // them B_RGB32.
        if (IsIndexable(image)) {
            BMessage indicesMessage = Asking({ options::kIndices });
            const Conversion indices = TranslateIlbm(built.bytes, &indicesMessage);
            EXPECT_EQ(values.bytes, indices.bytes);
            const void* indicesData = nullptr;
            ssize_t indicesSize = 0;
            ASSERT_EQ(indicesMessage.FindData(options::kPalette, B_RAW_TYPE, &indicesData,
                          &indicesSize),
                B_OK);
            ASSERT_EQ(indicesSize, size);
            EXPECT_EQ(std::memcmp(indicesData, data, size_t(size)), 0);
        }
    }
}

// The display mode may come after the BMHD: an image that it makes HAM is
// B_RGB32 even though the BMHD alone would allow indices; and one whose
// CAMG comes first.
TEST(DecodeOptions, IndicesWaitForTheDisplayMode)
{
    const BitmapHeader header = MakeIlbmHeader(20, 2, 6);
    const std::vector<uint32> values(40, 0x21);
    // Sixteen registers, so that the image without HAM is a plain one of 6 planes: 32 would make
    // it Extra-Half-Brite.
    const std::vector<ColorRegister> colorMap(16, ColorRegister { 1, 2, 3 });
    const std::vector<uint8> body = MakeBody(header, MakePlaneRows(header, values));
    struct Case {
        const char* name;
        std::vector<uint8> ilbm;
        color_space want;
    };
    // The same header, map and body in each case; only the CAMG's place and flags differ. The last
    // has a display mode that is not zero but lacks the HAM flag, so the mere presence of a CAMG
    // must not rule out indices.
    const Case cases[] = {
        { "CAMG after BMHD",
            IlbmBuilder().Header(header).ColorMap(colorMap).DisplayMode(kCamgHamFlag).Body(body).Bytes(),
            B_RGB32 },
        { "CAMG before BMHD",
            IlbmBuilder().DisplayMode(kCamgHamFlag).Header(header).ColorMap(colorMap).Body(body).Bytes(),
            B_RGB32 },
        { "CAMG without HAM", IlbmBuilder().Header(header).ColorMap(colorMap).DisplayMode(0x80).Body(body).Bytes(),
            B_CMAP8 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BMessage message = Asking({ options::kIndices });
        const Conversion indexed = TranslateIlbm(test.ilbm, &message);
        ASSERT_EQ(indexed.result, B_OK);
        EXPECT_EQ(BitmapHeaderOf(indexed.bytes).colors, test.want);
        EXPECT_EQ(FindInt32(message, options::kColorSpace), int32(test.want));
        if (test.want == B_RGB32) {
            EXPECT_EQ(indexed.bytes, TranslateIlbm(test.ilbm, nullptr).bytes);
        }
    }
}

// A destination that notes what the extension message holds when the Be
// bitmap header, its first write, arrives.
class MessageWatchingStream final : public ForwardingStream {
public:
    // Keeps a reference and not a copy, because it has to see what the translator adds to the
    // message during the call. The message must outlive the stream.
    explicit MessageWatchingStream(const BMessage& message) : fMessage(message) { }
    ssize_t Write(const void* buffer, size_t size) override
    {
        // Taken at the first write only; later ones must not replace it, or the snapshot would no
        // longer show the state at the header.
        if (!fAtHeader.has_value())
            fAtHeader = MessageContents(fMessage);
        return ForwardingStream::Write(buffer, size);
    }
    // Empty until something has been written, so check it before use.
    const std::optional<std::string>& AtHeader() const { return fAtHeader; }

private:
    const BMessage& fMessage;
    std::optional<std::string> fAtHeader;
};

// Asked for indices, the colour space and the palette are in the message
// before the header is written, so the destination can take them with it.
TEST(DecodeOptions, IndicesAreToldBeforeTheHeader)
{
    for (const ImageCase& image : kImageCases) {
        SCOPED_TRACE(image.name);
        const BuiltImage built = BuildImage(image);
        BMessage message = Asking({ options::kIndices });
        MemoryIO source(built.bytes);
        MessageWatchingStream destination(message);
        ASSERT_EQ(TranslateToBitmap(&source, &message, &destination), B_OK);
        EXPECT_EQ(FindInt32(message, options::kColorSpace),
            int32(IsIndexable(image) ? B_CMAP8 : B_RGB32));
        EXPECT_EQ(message.HasData(options::kPalette, B_RAW_TYPE), IsIndexable(image));
        ASSERT_TRUE(destination.AtHeader().has_value());
        // Equal contents mean that nothing was added or changed after the header went out, in the
        // B_RGB32 cases as well.
        EXPECT_EQ(*destination.AtHeader(), MessageContents(message));
    }
}

// A conversion that fails in the BODY has written its header, and says what
// it is; one that fails before has written nothing and adds nothing.
TEST(DecodeOptions, ColorSpaceOfAFailedConversion)
{
    const ImageCase image = kImageCases[2]; // 4 planes
    const BuiltImage built = BuildImage(image);
    struct Case {
        const char* name;
        size_t keptBytes;
        bool headerWritten;
    };
    // Five bytes are more than a pad byte, so the first case really loses row data. The second
    // keeps 12 + 8 + 10 = 30 bytes, half of the BMHD's 20, so the size and planes are there but
    // the chunk is not whole.
    const Case cases[] = {
        { "cut in the BODY", built.bytes.size() - 5, true },
        { "cut in the BMHD", kFormHeaderBytes + kChunkHeaderBytes + 10, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BMessage message = Asking({ options::kIndices });
        const Conversion cut
            = TranslateIlbm(std::span<const uint8>(built.bytes).first(test.keptBytes), &message);
        EXPECT_EQ(cut.result, B_NO_TRANSLATOR);
        // The header is judged by the length of the output: all of it or more in the first case,
        // less than a header in the second.
        EXPECT_EQ(cut.bytes.size() >= kBitmapHeaderBytes, test.headerWritten);
        if (test.headerWritten) {
            EXPECT_EQ(BitmapHeaderOf(cut.bytes).colors, B_CMAP8);
            EXPECT_EQ(FindInt32(message, options::kColorSpace), int32(B_CMAP8));
            EXPECT_TRUE(message.HasData(options::kPalette, B_RAW_TYPE));
        } else {
            // Just the option that the test itself put in.
            EXPECT_EQ(message.CountNames(B_ANY_TYPE), 1);
        }
    }
}

// The facts that describe should report. The tests fill it by position, and nine fields in a row
// are int32, so a changed order would compile and compare the wrong facts.
struct Description {
    int32 width, height, planes, masking, transparentColor, compression, xAspect, yAspect,
        colorMapEntries;
    bool ham, extraHalfBrite;
};

void ExpectDescription(const BMessage& message, const Description& want)
{
    const std::pair<const char*, int32> numbers[] = {
        { options::described::kWidth, want.width },
        { options::described::kHeight, want.height },
        { options::described::kPlanes, want.planes },
        { options::described::kMasking, want.masking },
        { options::described::kTransparentColor, want.transparentColor },
        { options::described::kCompression, want.compression },
        { options::described::kXAspect, want.xAspect },
        { options::described::kYAspect, want.yAspect },
        { options::described::kColorMapEntries, want.colorMapEntries },
    };
    // Item 1 is the second under a name. A message can hold several values under one name, and a
    // fact added beside an old one instead of replacing it would leave such an item.
    for (const auto& [name, value] : numbers) {
        EXPECT_EQ(FindInt32(message, name), value) << name;
        EXPECT_FALSE(message.HasData(name, B_INT32_TYPE, 1)) << name << " has a second item";
    }
    EXPECT_EQ(FindBool(message, options::described::kHam), want.ham);
    EXPECT_EQ(FindBool(message, options::described::kExtraHalfBrite), want.extraHalfBrite);
}

// Runs Identify without a wanted output type. The caller owns the info record and sees in it
// whatever Identify stored.
status_t IdentifyBytes(std::span<const uint8> bytes, BMessage* message, translator_info& info)
{
    MemoryIO source(bytes);
    return Identify(&source, nullptr, message, &info, 0);
}

// First compares the facts of every built image with the case it came from, then tries the
// combinations of registers, display mode and chunk order that the table does not have.
TEST(DecodeOptions, DescribeReportsTheChunks)
{
    for (const ImageCase& image : kImageCases) {
        SCOPED_TRACE(image.name);
        const BuiltImage built = BuildImage(image);
        BMessage message = Asking({ options::kDescribe });
        translator_info info = {};
        ASSERT_EQ(IdentifyBytes(built.bytes, &message, info), B_OK);
        ExpectDescription(message,
            { image.width, image.height, image.planes, image.masking, image.transparentColor,
                image.compression, built.header.xAspect, built.header.yAspect,
                int32(built.colorMap.size()), image.ham, image.colorMap == ColorMap::kHalfBrite });
    }

    // Extra-Half-Brite is 32 registers for 6 planes and no HAM; the CMAP
    // counts whole registers only.
    const BitmapHeader six = MakeIlbmHeader(8, 1, 6, kCompressionNone);
    // One row of 8 pixels takes a whole 16-bit word in each plane, so 6 planes of 2 bytes.
    const std::vector<uint8> body(6 * 2, 0);
    const std::vector<ColorRegister> registers32(32, ColorRegister { 9, 9, 9 });
    const std::vector<ColorRegister> registers64(64, ColorRegister { 9, 9, 9 });
    // Two registers of three bytes and one byte left over; the count to report is 2.
    const std::vector<uint8> sevenBytes(7, 0x44);
    struct Case {
        const char* name;
        std::vector<uint8> ilbm;
        int32 colorMapEntries;
        bool ham;
        bool extraHalfBrite;
    };
    // Each case varies one condition for Extra-Half-Brite: too many registers, the HAM flag set,
    // the CMAP ahead of the BMHD, and too few registers. The third shows that the answer may not
    // be settled while the CMAP is read, since the number of planes is still unknown then.
    const Case cases[] = {
        { "64 registers", IlbmBuilder().Header(six).ColorMap(registers64).Body(body).Bytes(), 64, false,
            false },
        { "32 registers, HAM6",
            IlbmBuilder().Header(six).ColorMap(registers32).DisplayMode(kCamgHamFlag).Body(body).Bytes(),
            32, true, false },
        { "32 registers before the BMHD", IlbmBuilder().ColorMap(registers32).Header(six).Body(body).Bytes(),
            32, false, true },
        { "an incomplete register", IlbmBuilder().Header(six).Chunk(kCmapId, sevenBytes).Body(body).Bytes(),
            2, false, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BMessage message = Asking({ options::kDescribe });
        translator_info info = {};
        ASSERT_EQ(IdentifyBytes(test.ilbm, &message, info), B_OK);
        ExpectDescription(message, { 8, 1, 6, 0, 0, 0, 10, 11, test.colorMapEntries, test.ham,
                                       test.extraHalfBrite });
    }
}

// Fills the message with old fields that clash with the facts in number or type, then expects one
// correct value for each and the host's own field as it was.
TEST(DecodeOptions, DescribeReplacesFieldsOfTheSameNames)
{
    const BuiltImage built = BuildImage(kImageCases[0]);
    BMessage message = Asking({ options::kDescribe });
    // Two items under one name, then a bool where a number belongs and a number where a bool
    // belongs. Replacing only item 0, or only fields of the same type, would leave some of these
    // behind.
    message.AddInt32(options::described::kWidth, 1);
    message.AddInt32(options::described::kWidth, 2);
    message.AddBool(options::described::kHeight, true);
    message.AddInt32(options::described::kHam, 7);
    message.AddInt32("host:own", 5);
    translator_info info = {};
    ASSERT_EQ(IdentifyBytes(built.bytes, &message, info), B_OK);
    ExpectDescription(message, { 37, 5, 1, 0, 0, kPacked, 10, 11, 2, false, false });
    EXPECT_EQ(FindInt32(message, "host:own"), 5);
    // describe, the 11 facts and the host's own field.
    EXPECT_EQ(message.CountNames(B_ANY_TYPE), 13);
}

// Describe must add nothing when Identify fails, and nothing either when it succeeds on a Be
// bitmap, which has none of these chunks.
TEST(DecodeOptions, DescribeAddsNothingToWhatIsNotAnIlbm)
{
    struct Case {
        const char* name;
        std::vector<uint8> bytes;
        status_t want;
    };
    // The cut below at 40 bytes falls right after the BMHD: 12 for the FORM header, 8 for the
    // chunk header and 20 for its data. So an image is turned down here although its whole header
    // has been read.
    const std::vector<uint8> ilbm = BuildImage(kImageCases[0]).bytes;
    const Case cases[] = {
        { "a Be bitmap", SampleBitmaps().front().bytes, B_OK },
        { "an ILBM cut before its BODY", std::vector<uint8>(ilbm.begin(), ilbm.begin() + 40),
            B_NO_TRANSLATOR },
        { "junk", std::vector<uint8>(64, 0x5A), B_NO_TRANSLATOR },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BMessage message = Asking({ options::kDescribe });
        translator_info info = {};
        EXPECT_EQ(IdentifyBytes(test.bytes, &message, info), test.want);
        EXPECT_EQ(message.CountNames(B_ANY_TYPE), 1);
    }
}

// A palette file as ppmtoilbm -cmaponly writes one: a BMHD of 0 x 0 pixels
// and no planes, then the CMAP, and no BODY.
std::vector<uint8> ColorMapFile(std::span<const ColorRegister> registers)
{
    // The builder's default aspect is replaced by 10:10, and without a Body call there is no BODY
    // chunk.
    BitmapHeader header = MakeIlbmHeader(0, 0, 0);
    header.xAspect = header.yAspect = 10;
    return IlbmBuilder().Header(header).ColorMap(registers).Bytes();
}

// The B_RGB32 row that a colour map decodes to: blue, green, red, 255.
std::vector<uint8> ColorMapRow(std::span<const ColorRegister> registers)
{
    std::vector<uint8> row;
    for (const ColorRegister& entry : registers)
        row.insert(row.end(), { entry.blue, entry.green, entry.red, 255 });
    return row;
}

// Each file is identified and decoded as an image one pixel high with a pixel for each register.
// The same file without the option must be refused, and indices or alpha asked for beside it must
// change nothing.
TEST(DecodeOptions, ColorMapsAreImagesOfOneRow)
{
    const std::vector<ColorRegister> two = { { 0xFF, 0x01, 0x00 }, { 0x00, 0x02, 0xFE } };
    // Every low nibble is zero, so these are widened as an image's registers would be: 0x70
    // becomes 0x77 and 0x10 becomes 0x11.
    const std::vector<ColorRegister> fourBit = { { 0xF0, 0x70, 0x00 }, { 0x00, 0xF0, 0x10 } };
    const std::vector<ColorRegister> fourBitScaled = { { 0xFF, 0x77, 0x00 }, { 0x00, 0xFF, 0x11 } };
    std::vector<ColorRegister> many(256);
    for (size_t index = 0; index < many.size(); ++index)
        many[index] = { uint8(index), uint8(255 - index), uint8(index * 7 + 1) };
    // The low nibbles are set, so no widening takes part in the half-brite case: 32 registers must
    // come back as 32 and unchanged.
    const std::vector<ColorRegister> halfBrite(32, ColorRegister { 0x81, 0x41, 0x21 });
    const std::vector<uint8> sevenBytes = { 1, 2, 3, 4, 5, 6, 7 };
    struct Case {
        const char* name;
        std::vector<uint8> file;
        std::vector<ColorRegister> wanted; // the row's registers
    };
    const Case cases[] = {
        { "as ppmtoilbm -cmaponly writes it", ColorMapFile(two), two },
        { "one register", ColorMapFile(std::span(two).first(1)), { two[0] } },
        { "256 registers", ColorMapFile(many), many },
        { "without a BMHD", IlbmBuilder().ColorMap(two).Bytes(), two },
        // A whole FORM without a BODY is a colour map whatever its BMHD
        // says, as ilbmtoppm reads it.
        { "a BMHD of an image", IlbmBuilder().Header(MakeIlbmHeader(2, 2, 2)).ColorMap(two).Bytes(),
            two },
        { "a FORM size without the last pad byte",
            IlbmBuilder().ColorMap(std::span(many).first(3)).FormSize(4 + 8 + 9).Bytes(),
            std::vector<ColorRegister>(many.begin(), many.begin() + 3) },
        { "a 4-bit CMAP", ColorMapFile(fourBit), fourBitScaled },
        // Extra-Half-Brite completes the palette, not the CMAP's registers.
        { "32 registers for 6 planes",
            IlbmBuilder().Header(MakeIlbmHeader(0, 0, 6)).ColorMap(halfBrite).Bytes(), halfBrite },
        { "an incomplete register",
            IlbmBuilder().Header(MakeIlbmHeader(0, 0, 0)).Chunk(kCmapId, sevenBytes).Bytes(),
            { { 1, 2, 3 }, { 4, 5, 6 } } },
        { "the last of two CMAPs", IlbmBuilder().ColorMap(many).ColorMap(two).Bytes(), two },
        { "chunks after the CMAP",
            IlbmBuilder().ColorMap(two).Chunk(FourCharCode("NAME"), sevenBytes).Bytes(), two },
        // Three registers are 9 bytes, and a file may end without their pad.
        { "no pad byte after an odd CMAP",
            [&] {
                // Three registers make 9 bytes, an odd number, so the last byte of the built file
                // is padding and dropping it loses no colour.
                std::vector<uint8> file = IlbmBuilder().ColorMap(std::span(many).first(3)).Bytes();
                file.pop_back();
                return file;
            }(),
            std::vector<ColorRegister>(many.begin(), many.begin() + 3) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int32 entries = int32(test.wanted.size());
        const std::string name = "Amiga IFF ILBM colour map, " + std::to_string(entries)
            + (entries == 1 ? " entry" : " entries");

        BMessage described = Asking({ options::kColorMaps, options::kDescribe });
        translator_info info = {};
        ASSERT_EQ(IdentifyBytes(test.file, &described, info), B_OK);
        EXPECT_STREQ(info.name, name.c_str());
        EXPECT_EQ(info.type, kIlbmId);
        EXPECT_EQ(FindBool(described, options::described::kColorMapOnly), true);
        // The size comes from the registers and not from the BMHD, which says 0 x 0 in some of
        // these files, 2 x 2 in one and is absent in others.
        EXPECT_EQ(FindInt32(described, options::described::kWidth), entries);
        EXPECT_EQ(FindInt32(described, options::described::kHeight), 1);
        EXPECT_EQ(FindInt32(described, options::described::kColorMapEntries), entries);

        BMessage asked = Asking({ options::kColorMaps });
        ASSERT_EQ(IdentifyBytes(test.file, &asked, info), B_OK);
        EXPECT_STREQ(info.name, name.c_str());

        // Without the option it is no image.
        EXPECT_EQ(IdentifyBytes(test.file, nullptr, info), B_NO_TRANSLATOR);
        EXPECT_EQ(TranslateIlbm(test.file, nullptr).result, B_NO_TRANSLATOR);

        for (const char* also : { "", options::kIndices, options::kAlpha }) {
            SCOPED_TRACE(also);
            // A new message for each round, so that fields added by one decode cannot reach the
            // next.
            BMessage message = Asking({ options::kColorMaps });
            if (*also != '\0')
                message.AddBool(also, true);
            const Conversion decoded = TranslateIlbm(test.file, &message);
            ASSERT_EQ(decoded.result, B_OK);
            ASSERT_EQ(decoded.bytes.size(), kBitmapHeaderBytes + 4 * test.wanted.size());
            const TranslatorBitmap header = BitmapHeaderOf(decoded.bytes);
            EXPECT_EQ(header.bounds.right, float(entries - 1));
            EXPECT_EQ(header.bounds.bottom, 0.0f);
            EXPECT_EQ(header.rowBytes, uint32(4 * entries));
            // B_RGB32 even when indices were asked for.
            EXPECT_EQ(header.colors, B_RGB32);
            EXPECT_EQ(header.dataSize, uint32(4 * entries));
            EXPECT_EQ(std::vector<uint8>(decoded.bytes.begin() + kBitmapHeaderBytes, decoded.bytes.end()),
                ColorMapRow(test.wanted));
        }
    }
}

// Files that the option must not rescue: no whole register, damage before or after the CMAP, a
// FORM that promises more than there is, or a BMHD that is refused. Identify and Translate both
// have to turn them down.
TEST(DecodeOptions, ColorMapsAskedForRefuseWhatHoldsNoColorMap)
{
    const std::vector<ColorRegister> two = { { 0xFF, 0x01, 0x00 }, { 0x00, 0x02, 0xFE } };
    // Two registers are 6 bytes and need no padding, so cutting the last byte, as a case below
    // does, takes away part of a colour.
    const std::vector<uint8> whole = ColorMapFile(two);
    struct Case {
        const char* name;
        std::vector<uint8> file;
    };
    const Case cases[] = {
        { "an empty CMAP", ColorMapFile({}) },
        { "no CMAP", IlbmBuilder().Header(MakeIlbmHeader(0, 0, 0)).Bytes() },
        { "cut inside the CMAP", std::vector<uint8>(whole.begin(), whole.end() - 1) },
        { "cut inside a chunk header after the CMAP",
            IlbmBuilder().ColorMap(two).Raw(std::vector<uint8> { 'N', 'A', 'M' }).Bytes() },
        { "a chunk past the end after the CMAP",
            IlbmBuilder().ColorMap(two).Raw(std::vector<uint8> { 'N', 'A', 'M', 'E', 0, 0, 0, 9, 1 })
                .Bytes() },
        // The FORM says that more follows: an image cut before its BODY.
        { "cut before the BODY",
            [&] {
                const std::vector<uint8> image
                    = MakeIlbm(MakeIlbmHeader(2, 2, 1), two, std::vector<uint32>(4, 1));
                // Ends exactly where the BODY's chunk header would start: 12 for the FORM header,
                // 28 for the BMHD chunk and 14 for the CMAP chunk with two registers. All chunks
                // that remain are whole, so only the FORM's size tells this from a colour map.
                return std::vector<uint8>(image.begin(), image.begin() + 12 + 28 + 14);
            }() },
        { "a FORM size past the end of the stream",
            IlbmBuilder().ColorMap(two).FormSize(4 + 14 + 2).Bytes() },
        { "a refused BMHD",
            IlbmBuilder().Header(MakeIlbmHeader(0, 0, 9)).ColorMap(two).Bytes() },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BMessage message = Asking({ options::kColorMaps, options::kDescribe });
        translator_info info = {};
        EXPECT_EQ(IdentifyBytes(test.file, &message, info), B_NO_TRANSLATOR);
        // The two options asked for; a refused file gets no facts.
        EXPECT_EQ(message.CountNames(B_ANY_TYPE), 2);
        BMessage asked = Asking({ options::kColorMaps });
        EXPECT_EQ(TranslateIlbm(test.file, &asked).result, B_NO_TRANSLATOR);
    }
}

// Asked for colour maps, an image is what it is without them: the same
// name, facts and bytes, the header only written later.
TEST(DecodeOptions, ColorMapsAskedForLeaveImagesAlone)
{
    std::vector<SampleImage> inputs = SampleIlbms();
    for (const ImageCase& image : kImageCases)
        inputs.push_back({ image.name, BuildImage(image).bytes });
    for (const SampleImage& input : inputs) {
        SCOPED_TRACE(input.name);
        BMessage plain = Asking({ options::kDescribe });
        BMessage asked = Asking({ options::kDescribe, options::kColorMaps });
        // Both records start zeroed, so bytes that Identify leaves alone are equal and the whole
        // records can be compared.
        translator_info plainInfo = {};
        translator_info askedInfo = {};
        ASSERT_EQ(IdentifyBytes(input.bytes, &plain, plainInfo), B_OK);
        ASSERT_EQ(IdentifyBytes(input.bytes, &asked, askedInfo), B_OK);
        EXPECT_EQ(std::memcmp(&plainInfo, &askedInfo, sizeof(plainInfo)), 0);
        // The one extra fact that asking for colour maps brings, present and false for an image.
        // It is removed below together with the option itself, after which the two messages must
        // hold the same.
        EXPECT_EQ(FindBool(asked, options::described::kColorMapOnly), false);
        asked.RemoveName(options::described::kColorMapOnly);
        asked.RemoveName(options::kColorMaps);
        EXPECT_EQ(MessageContents(asked), MessageContents(plain));

        BMessage translated = Asking({ options::kColorMaps });
        const Conversion withOption = TranslateIlbm(input.bytes, &translated);
        const Conversion without = TranslateIlbm(input.bytes, nullptr);
        EXPECT_EQ(withOption.result, without.result);
        EXPECT_EQ(withOption.bytes, without.bytes);
    }
}

// Messages that hold none of the add-on's options, or ask for none of
// them; each must leave every call as it is without a message.
std::vector<std::pair<std::string, std::function<BMessage()>>> MessagesWithoutOptions()
{
    // Functions and not finished messages, so that every input gets a new one and a change made in
    // one call cannot carry over to the next.
    return {
        { "empty", [] { return BMessage(); } },
        { "foreign fields",
            [] {
                // Names that come close to options: without a prefix, in another case, or with an
                // unknown last part. The test using these expects none of them to count.
                BMessage message(FourCharCode("HOST"));
                message.AddBool("alpha", true);
                message.AddBool("indices", true);
                message.AddBool("describe", true);
                message.AddBool("Tarnwick:alpha", true);
                message.AddBool("tarnwick:unknown", true);
                message.AddInt32("tarnwick", 1);
                message.AddData("host:blob", B_RAW_TYPE, "abc", 3);
                return message;
            } },
        { "options set false",
            [] {
                BMessage message;
                message.AddBool(options::kAlpha, false);
                message.AddBool(options::kIndices, false);
                message.AddBool(options::kDescribe, false);
                message.AddBool(options::kColorMaps, false);
                return message;
            } },
        { "plane values without indices",
            [] {
                // Plane values only widen what indices give; asked for alone they must have no
                // effect.
                BMessage message;
                message.AddBool(options::kPlaneValues, true);
                return message;
            } },
        { "options of another type",
            [] {
                // The right names with values that look like true but are not bools, the raw one
                // being a single byte 1. An option counts only as a bool.
                BMessage message;
                message.AddInt32(options::kAlpha, 1);
                message.AddData(options::kIndices, B_RAW_TYPE, "\1", 1);
                message.AddInt32(options::kDescribe, 1);
                message.AddInt32(options::kColorMaps, 1);
                return message;
            } },
    };
}

// Everything that a caller's streams can observe of one call: the sizes of the reads in order,
// each write with its place and bytes, and where the source was left. Two calls that agree in all
// of it look the same to a host.
struct CallRecord {
    status_t result;
    std::vector<size_t> reads;
    std::vector<WriteOperation> writes;
    off_t sourcePosition;
    std::vector<uint8> info; // Identify's record
};

// Records a decode. The info stays empty, as Translate fills no such record.
CallRecord RecordTranslate(std::span<const uint8> ilbm, BMessage* message)
{
    RecordingStream source(ilbm);
    RecordingStream destination;
    const status_t result = TranslateToBitmap(&source, message, &destination);
    return { result, source.Requests(), destination.Operations(), source.Position(), {} };
}

CallRecord RecordIdentify(std::span<const uint8> bytes, BMessage* message)
{
    RecordingStream source(bytes);
    translator_info info;
    // A known filling, the same for every call, so that fields which Identify does not touch
    // compare equal and a stray store into one shows up.
    std::memset(&info, 0xA5, sizeof(info));
    const status_t result = Identify(&source, nullptr, message, &info, 0);
    const auto* infoBytes = reinterpret_cast<const uint8*>(&info);
    // Identify has no destination, so the writes recorded here are any made to the source itself.
    return { result, source.Requests(), source.Operations(), source.Position(),
        { infoBytes, infoBytes + sizeof(info) } };
}

// The number of writes is asserted first because the loop indexes both lists. That assert leaves
// only this function, not the test that called it.
void ExpectSameCalls(const CallRecord& have, const CallRecord& want)
{
    EXPECT_EQ(have.result, want.result);
    EXPECT_EQ(have.reads, want.reads) << "the reads differ";
    ASSERT_EQ(have.writes.size(), want.writes.size()) << "the writes differ";
    for (size_t index = 0; index < have.writes.size(); ++index) {
        EXPECT_EQ(have.writes[index].position, want.writes[index].position) << "write " << index;
        EXPECT_EQ(have.writes[index].bytes, want.writes[index].bytes) << "write " << index;
    }
    EXPECT_EQ(have.sourcePosition, want.sourcePosition);
    EXPECT_EQ(have.info, want.info);
}

// Runs every message against every input, failing ones included, and compares each call with the
// same call given no message. Reads and writes are compared too, so even a change in how the
// source is read would fail.
TEST(DecodeOptions, MessagesWithoutOptionsChangeNoCall)
{
    std::vector<SampleImage> inputs = SampleIlbms();
    for (const ImageCase& image : kImageCases)
        inputs.push_back({ image.name, BuildImage(image).bytes });
    // Failures too: a cut BODY, and what only the Be bitmap rule takes.
    inputs.push_back({ "cut", std::vector<uint8>(inputs[0].bytes.begin(), inputs[0].bytes.end() - 3) });
    inputs.push_back({ "be_bitmap", SampleBitmaps().front().bytes });

    for (const auto& [messageName, makeMessage] : MessagesWithoutOptions()) {
        for (const SampleImage& input : inputs) {
            SCOPED_TRACE(messageName + ", " + input.name);
            // The baselines are taken with a null message, on streams of their own.
            const CallRecord translateWithout = RecordTranslate(input.bytes, nullptr);
            const CallRecord identifyWithout = RecordIdentify(input.bytes, nullptr);

            BMessage message = makeMessage();
            const std::string before = MessageContents(message);
            // One message serves both calls, so that anything the first left in it would also
            // reach the second. The contents are compared after both.
            ExpectSameCalls(RecordTranslate(input.bytes, &message), translateWithout);
            ExpectSameCalls(RecordIdentify(input.bytes, &message), identifyWithout);
            EXPECT_EQ(MessageContents(message), before);
        }
    }
}

// The other direction of RecordTranslate: a Be bitmap in, an ILBM out.
CallRecord RecordEncode(std::span<const uint8> bitmap, BMessage* message)
{
    RecordingStream source(bitmap);
    RecordingStream destination;
    translator_info info = {};
    info.type = B_TRANSLATOR_BITMAP;
    const status_t result = Translate(&source, &info, message, kIlbmId, &destination);
    return { result, source.Requests(), destination.Operations(), source.Position(), {} };
}

// A host that keeps one message from Identify through a decode and an
// encode: what describe added is no option of either. An 8-plane image
// without a mask once came back with masking 2, colour 0 and aspect 10:11
// from its own description, and a 24-plane one refused a B_CMAP8 encode.
TEST(DecodeOptions, DescribedFactsShapeNoLaterConversion)
{
    std::vector<SampleImage> ilbms;
    for (const ImageCase& image : kImageCases)
        ilbms.push_back({ image.name, BuildImage(image).bytes });
    // The table has no 8-plane image with masking 0, so one is added here.
    ilbms.push_back({ "8planes_no_mask",
        MakeIlbm(MakeIlbmHeader(9, 2, 8), {}, std::vector<uint32>(18, 3)) });
    for (const SampleImage& ilbm : ilbms) {
        SCOPED_TRACE(ilbm.name);
        BMessage kept = Asking({ options::kDescribe });
        const CallRecord identified = RecordIdentify(ilbm.bytes, &kept);
        ASSERT_EQ(identified.result, B_OK);
        // Makes sure that the facts are in the message. Without them the comparisons below would
        // pass and show nothing.
        ASSERT_TRUE(FindInt32(kept, options::described::kPlanes).has_value());
        const std::string described = MessageContents(kept);

        ExpectSameCalls(RecordTranslate(ilbm.bytes, &kept), RecordTranslate(ilbm.bytes, nullptr));
        // Decoded without a message, so that the bitmap handed to the encoder is not itself shaped
        // by the kept one.
        const Conversion decoded = TranslateIlbm(ilbm.bytes, nullptr);
        ASSERT_EQ(decoded.result, B_OK);
        std::vector<SampleImage> bitmaps = SampleBitmaps();
        bitmaps.push_back({ "decoded", decoded.bytes });
        for (const SampleImage& bitmap : bitmaps) {
            SCOPED_TRACE(bitmap.name);
            // The encode without a message is the standard. The kept message holds planes,
            // masking, aspect and the rest from the description, and none of that may show in what
            // is written.
            const CallRecord plain = RecordEncode(bitmap.bytes, nullptr);
            ASSERT_EQ(plain.result, B_OK);
            ExpectSameCalls(RecordEncode(bitmap.bytes, &kept), plain);
        }
        // Nor may the conversions change the message: after one decode and all the encodes it
        // still holds exactly what Identify left.
        EXPECT_EQ(MessageContents(kept), described);
    }
}

} // namespace
