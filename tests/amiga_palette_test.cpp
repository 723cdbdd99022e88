// Amiga pictures: adaptive palettes, Extra-Half-Brite and HAM. Every
// result is written as an ILBM stream and read back by the decoder, which
// must show what the function says it meant.

#include "amiga/amiga.h"
#include "color/rgb.h"
#include "reference/shown_colors.h"

#include "decoder/decoder.h"
#include "formats/be_bitmap.h"
#include "support/amiga_pictures.h"
#include "support/bitmap_builder.h"
#include "support/ilbm_builder.h"
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

// Smooth colour fields with sharp-edged patches and a little noise: what
// quantisers and HAM find hard.
Picture PhotoLike(uint32 width, uint32 height, uint32 seed)
{
    // The cast to size_t comes before the product, so the byte count is worked out in size_t and
    // not in 32 bits.
    Picture picture { width, height, std::vector<uint8>(4 * size_t(width) * height) };
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            // The seed shifts the phase of red alone. Green and blue keep their fields from seed
            // to seed and differ only through the noise, which is seeded too.
            double red = 128 + 110 * std::sin(6.0 * u + 2.0 * v + seed);
            double green = 128 + 100 * std::sin(4.0 * v - 3.0 * u);
            double blue = 128 + 120 * std::cos(5.0 * (u + v));
            // Blocks of 12 by 10 pixels whose column and row numbers add up to a multiple of 5
            // become patches: pixel (48, 10) lies in block (4, 1), and 4 + 1 = 5. Red is mirrored
            // and blue is fixed, while green runs on through the edge.
            if (((x / 12) + (y / 10)) % 5 == 0) {
                red = 255 - red;
                blue = 40;
            }
            // The remainder runs from 0 to 16, so the noise runs from -8 to 8. One value is added
            // to all three components, which moves a pixel's brightness more than its hue, and the
            // hash makes it the same on every run.
            const int32 noise = int32(Hash(seed * 7919 + y * width + x) % 17) - 8;
            uint8* pixel = &picture.rgba[4 * (size_t(y) * width + x)];
            pixel[0] = uint8(std::clamp(int32(red) + noise, 0, 255));
            pixel[1] = uint8(std::clamp(int32(green) + noise, 0, 255));
            pixel[2] = uint8(std::clamp(int32(blue) + noise, 0, 255));
            pixel[3] = 255;
        }
    }
    return picture;
}

// The left half's top rows see through: alpha 0 and 100 (below 50 %), and
// 200 composited.
Picture WithHoles(Picture picture)
{
    // The picture comes in by value, so the caller's opaque one stays as it was. Columns 0, 1, 2
    // get alpha 200, 100, 0 and so on in threes; of 83 by 61 pixels the first 41 columns of the
    // first 30 rows are touched. The colour bytes keep their values under the new alpha.
    for (uint32 y = 0; y < picture.height / 2; ++y) {
        for (uint32 x = 0; x < picture.width / 2; ++x)
            picture.rgba[4 * (size_t(y) * picture.width + x) + 3] = (x % 3 == 0) ? 200 : (x % 3 == 1 ? 100 : 0);
    }
    return picture;
}

// Scatters the given colours over an opaque picture by a hash of the pixel number, so equal
// arguments give equal pictures and neighbours seldom form runs. The list must not be empty, since
// its size is the divisor. Nothing here forces each colour to appear: tests that count palette
// entries rely on having many more pixels than colours.
Picture FromColors(uint32 width, uint32 height, const std::vector<Rgb8>& colors)
{
    Picture picture { width, height, std::vector<uint8>(4 * size_t(width) * height) };
    for (size_t pixel = 0; pixel < size_t(width) * height; ++pixel) {
        const Rgb8 color = colors[Hash(uint32(pixel)) % colors.size()];
        uint8* bytes = &picture.rgba[4 * pixel];
        bytes[0] = color.red;
        bytes[1] = color.green;
        bytes[2] = color.blue;
        bytes[3] = 255;
    }
    return picture;
}

// Alpha is dropped, not composited, so the result is what a picture should show only where its
// pixels are opaque. Pictures with holes are compared through Composite instead.
std::vector<Rgb8> SourceColors(const Picture& picture)
{
    std::vector<Rgb8> colors;
    for (size_t offset = 0; offset < picture.rgba.size(); offset += 4)
        colors.push_back({ picture.rgba[offset], picture.rgba[offset + 1], picture.rgba[offset + 2] });
    return colors;
}

// The ILBM stream that the writer would make of the result, decoded; with
// ocsColors as the original chipset shows it. A picture with a line palette
// is written by the add-on's encoder and read by the display's rules.
std::vector<Rgb8> DecodeThroughDecoder(const IndexedImage& image, bool ocsColors = false)
{
    // The route below hands the stream builder one palette for the whole picture, which cannot
    // express registers that change between rows. Such images therefore go through the encoder
    // that writes the line palette chunk, with the view chosen to match ocsColors.
    if (image.linePalettes != LinePalettes::kNone)
        return DecodeForDisplay(WriteWithLinePalette(image),
            ocsColors ? RegisterView::kOcs : RegisterView::kEightBit);
    BitmapHeader header = MakeIlbmHeader(uint16(image.width), uint16(image.height),
        uint8(image.planes));
    // An index of -1 means that no value is reserved. Otherwise masking 2, ILBM's transparent
    // colour, tells the reader which value sees through.
    if (image.transparentIndex >= 0) {
        header.masking = 2;
        header.transparentColor = uint16(image.transparentIndex);
    }
    // The stream builder takes 32-bit values, so the bytes are widened. A display mode of 0 is
    // passed on as no mode at all.
    const std::vector<uint32> values(image.indices.begin(), image.indices.end());
    const std::vector<uint8> ilbm = MakeIlbm(header, image.palette, values,
        image.displayMode != 0 ? std::optional<uint32>(image.displayMode) : std::nullopt);
    MemoryIO source(ilbm);
    MemoryIO destination;
    // The options are handed over only when OCS colours are asked for. Plain decoding calls the
    // overload without options, so both entry points of the decoder are exercised by these tests.
    DecodeOptions options;
    options.ocsColors = true;
    // A failed decode returns no colours. That differs from the expected list of one colour a
    // pixel, so callers that compare the two report it.
    if (ocsColors ? !ProcessChunks(&source, &destination, options, nullptr)
                  : !ProcessChunks(&source, &destination, nullptr))
        return {};
    const std::span<const uint8> bytes = destination.Buffer();
    std::vector<Rgb8> colors;
    // The output is a bitmap header followed by 4-byte pixels in the order blue, green, red,
    // alpha; bytes 2, 1 and 0 are read to give red, green, blue. The bound stops before an
    // incomplete last pixel.
    for (size_t offset = kBitmapHeaderBytes; offset + 4 <= bytes.size(); offset += 4)
        colors.push_back({ bytes[offset + 2], bytes[offset + 1], bytes[offset] });
    return colors;
}

// A sum, not a mean, so two results can be compared only over the same number of pixels. The
// length comes from have: want must be at least as long, and an empty have gives 0.
double SquaredError(const std::vector<Rgb8>& have, const std::vector<Rgb8>& want)
{
    double sum = 0;
    for (size_t index = 0; index < have.size(); ++index) {
        const double dr = double(have[index].red) - want[index].red;
        const double dg = double(have[index].green) - want[index].green;
        const double db = double(have[index].blue) - want[index].blue;
        sum += dr * dr + dg * dg + db * db;
    }
    return sum;
}

// One enumeration over all the functions that make pictures, so that a single table can drive
// them. SHAM is a kind of its own although its pictures are stored as HAM in 6 planes.
enum class Kind { kPalette, kHalfBrite, kHam6, kHam8, kSham };

// A row of a test table. Where a test relies on holes, it must agree with options.transparent: the
// mode test expects a reserved value exactly when holes is set, and it picks the picture by the
// same flag.
struct ModeCase {
    const char* name;
    Kind kind;
    // Make passes this on for palettes only, but the quality check of the mode test reads it for
    // every kind, so the other kinds carry their real plane count.
    uint32 planes; // for kPalette
    AmigaColorOptions options;
    bool holes;
};

// Sends a case to the function for its kind. Only the HAM kinds fill meant, with the colours the
// encoder believes it produced; for the others it stays as the caller left it, so callers start
// with an empty list and check for that. A caller that doesn't want the colours may pass null.
bool Make(const ModeCase& test, const RgbaImage& image, IndexedImage& result,
    std::vector<Rgb8>* meant)
{
    switch (test.kind) {
    case Kind::kPalette:
        return MakePaletteImage(image, test.planes, test.options, result);
    case Kind::kHalfBrite:
        return MakeHalfBriteImage(image, test.options, result);
    case Kind::kHam6:
        return MakeHamImage(image, HamKind::kHam6, test.options, result, meant);
    case Kind::kHam8:
        return MakeHamImage(image, HamKind::kHam8, test.options, result, meant);
    case Kind::kSham:
        return MakeHamImage(image, HamKind::kSham, test.options, result, meant);
    }
    // Reached only by a value outside the enumeration. Every named kind returns from the switch.
    return false;
}

// The background (10, 20, 30) has no component on the 12-bit grid, so with ocs it cannot be shown
// as given: the nearest 12-bit colour is (17, 17, 34).
AmigaColorOptions Options(bool dither, bool ocs, bool transparent = false,
    bool linePalettes = false)
{
    AmigaColorOptions options;
    options.dither = dither;
    options.ocs = ocs;
    options.transparent = transparent;
    options.linePalettes = linePalettes;
    options.background = { 10, 20, 30 };
    return options;
}

// The options decide what a case does, and the name serves only the failure trace: "palette 5 ocs
// transparent", for one, is dithered too. The plain SHAM case leaves ocs off, yet its registers
// are still expected to be 12-bit.
const ModeCase kModes[] = {
    { "palette 8", Kind::kPalette, 8, Options(false, false), false },
    { "palette 8 dithered", Kind::kPalette, 8, Options(true, false), false },
    { "palette 5", Kind::kPalette, 5, Options(false, false), false },
    { "palette 5 ocs", Kind::kPalette, 5, Options(false, true), false },
    { "palette 4 ocs dithered", Kind::kPalette, 4, Options(true, true), false },
    { "palette 1", Kind::kPalette, 1, Options(false, false), false },
    { "palette 6 transparent", Kind::kPalette, 6, Options(false, false, true), true },
    { "palette 8 dithered transparent", Kind::kPalette, 8, Options(true, false, true), true },
    { "palette 5 ocs transparent", Kind::kPalette, 5, Options(true, true, true), true },
    { "ehb", Kind::kHalfBrite, 6, Options(false, false), false },
    { "ehb dithered", Kind::kHalfBrite, 6, Options(true, false), false },
    { "ehb ocs", Kind::kHalfBrite, 6, Options(false, true), false },
    { "ehb transparent", Kind::kHalfBrite, 6, Options(false, false, true), true },
    { "ham6", Kind::kHam6, 6, Options(false, false), false },
    { "ham6 ocs", Kind::kHam6, 6, Options(false, true), false },
    { "ham6 dithered", Kind::kHam6, 6, Options(true, false), false },
    { "ham6 ocs transparent", Kind::kHam6, 6, Options(false, true, true), true },
    { "ham8", Kind::kHam8, 8, Options(false, false), false },
    { "ham8 dithered transparent", Kind::kHam8, 8, Options(true, false, true), true },
    { "sham", Kind::kSham, 6, Options(false, false), false },
    { "sham ocs dithered transparent", Kind::kSham, 6, Options(true, true, true), true },
    { "ham8 line palettes", Kind::kHam8, 8, Options(false, false, false, true), false },
    { "ham8 line palettes dithered transparent", Kind::kHam8, 8, Options(true, false, true, true),
        true },
};

// Folds a register into one number, so that two registers can be compared and printed by a single
// expectation.
uint32 Packed(ColorRegister color) { return PackRgb({ color.red, color.green, color.blue }); }

// A line palette as its kind asks: SHAM sets registers 0-15 on every row,
// 12-bit, its colour map row 0's; a PCHG of 24-bit changes changes at most
// LineChangeBudget(true) of the 64 registers a row. With transparency,
// register 0 stays the background.
void CheckLinePalette(const IndexedImage& result, LinePalettes kind)
{
    // The fatal assertions leave this helper only, and the calling test goes on to its next check.
    // They guard what the loops below index, so a malformed table ends the walk before it is read
    // out of range.
    ASSERT_EQ(result.linePalettes, kind);
    // Row y owns the changes from lineStarts[y] up to, but not including, lineStarts[y + 1], which
    // is why there is one entry more than there are rows. Starts of 0, 2, 2, 5 would give three
    // rows two, no and three changes.
    ASSERT_EQ(result.lineStarts.size(), size_t(result.height) + 1);
    ASSERT_EQ(result.lineStarts.front(), 0u);
    ASSERT_EQ(result.lineStarts.back(), result.lineChanges.size());
    for (uint32 y = 0; y < result.height; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        const uint32 first = result.lineStarts[y];
        const uint32 end = result.lineStarts[y + 1];
        ASSERT_LE(first, end);
        // Collects the different registers the row touches. Its size is compared with the number
        // of changes further down, which tells a repeated register from two separate ones.
        std::set<uint8> changed;
        for (uint32 at = first; at < end; ++at) {
            const LineChange& change = result.lineChanges[at];
            changed.insert(change.index);
            // A change may name the transparent register, as SHAM must because it lists all of its
            // registers on every row, but it has to write the colour that the register already
            // has. Otherwise the see-through area would change colour from row to row.
            if (result.transparentIndex == 0 && change.index == 0) {
                EXPECT_EQ(Packed(change.color), Packed(result.palette[0]))
                    << "the transparent register moved";
            }
            if (kind == LinePalettes::kSham) {
                // The change at position n of a row must set register n. Together with the count
                // of 16 below, this proves that registers 0 to 15 are each set once, in order.
                EXPECT_EQ(change.index, at - first);
                // Remainders are never negative, so their sum is 0 only when each of the three
                // components is a multiple of 17.
                EXPECT_EQ(change.color.red % 17 + change.color.green % 17 + change.color.blue % 17, 0);
                if (y == 0) {
                    EXPECT_EQ(Packed(change.color), Packed(result.palette[change.index]));
                }
            } else {
                EXPECT_LT(change.index, 64u);
            }
        }
        if (kind == LinePalettes::kSham) {
            EXPECT_EQ(end - first, 16u);
        } else {
            EXPECT_LE(changed.size(), LineChangeBudget(true));
            // A set drops duplicates: changes to registers 4, 9 and 4 would leave two members
            // against three changes, and the sizes would differ.
            EXPECT_EQ(changed.size(), end - first) << "a register changed twice in a row";
        }
    }
}

// Takes each mode through the same checks: the shape of the result, its palette and line palette,
// the decoded picture against two independent predictions, transparency pixel by pixel, and last a
// rough measure of quality. The cheap structural checks come first and are fatal where later loops
// index by them.
TEST(AmigaPictures, EveryModeDecodesToWhatItMeant)
{
    // Neither side is a multiple of 8: a row of 83 pixels fills ten plane bytes and three bits of
    // the eleventh, so the padding at row ends is covered too.
    const Picture plain = PhotoLike(83, 61, 3);
    const Picture holes = WithHoles(plain);
    for (const ModeCase& test : kModes) {
        SCOPED_TRACE(test.name);
        const Picture& picture = test.holes ? holes : plain;
        // Both are made anew for each case. A meant list left over from a HAM case would otherwise
        // be compared with the next palette picture.
        IndexedImage result;
        std::vector<Rgb8> meant;
        ASSERT_TRUE(Make(test, picture.View(), result, &meant));
        ASSERT_EQ(result.width, picture.width);
        ASSERT_EQ(result.height, picture.height);
        ASSERT_EQ(result.indices.size(), size_t(picture.width) * picture.height);
        // A value that needs more bits than there are planes could not be stored, whatever the
        // mode.
        for (const uint8 value : result.indices)
            ASSERT_LT(value, 1u << result.planes);

        // A palette picture may come out with fewer planes than it was allowed, so those checks
        // are upper bounds. The other kinds have fixed layouts and are checked for equality.
        switch (test.kind) {
        case Kind::kPalette:
            EXPECT_EQ(result.displayMode, kDisplayModePlain);
            EXPECT_LE(result.planes, test.planes);
            EXPECT_LE(result.palette.size(), size_t(1) << result.planes);
            // Stricter than the test against the plane count, because a palette may be shorter
            // than its planes could address. It holds for plain palettes only: in Extra-Half-Brite
            // values 32 to 63 name twins, and in HAM the top two bits are control bits, so both
            // exceed the palette's size by design.
            for (const uint8 value : result.indices)
                ASSERT_LT(value, result.palette.size());
            break;
        case Kind::kHalfBrite:
            EXPECT_EQ(result.displayMode, kDisplayModeHalfBrite);
            EXPECT_EQ(result.planes, 6u);
            EXPECT_EQ(result.palette.size(), 32u);
            break;
        case Kind::kHam6:
        case Kind::kHam8:
        case Kind::kSham:
            EXPECT_EQ(result.displayMode, kDisplayModeHam);
            EXPECT_EQ(result.planes, test.kind == Kind::kHam8 ? 8u : 6u);
            EXPECT_EQ(result.palette.size(), test.kind == Kind::kHam8 ? 64u : 16u);
            break;
        }
        // SHAM has a line palette by its nature, without options.linePalettes being set, so it has
        // to be asked about before the option.
        if (test.kind == Kind::kSham) {
            CheckLinePalette(result, LinePalettes::kSham);
        } else if (test.options.linePalettes) {
            CheckLinePalette(result, LinePalettes::kPchg32);
        } else {
            EXPECT_EQ(result.linePalettes, LinePalettes::kNone);
        }
        // A 12-bit component has 16 levels, shown by repeating its nibble: level 10 is 0xAA, or
        // 170 = 10 * 17. Being a multiple of 17 is therefore the test for a colour the original
        // chipset can hold.
        if (test.options.ocs || test.kind == Kind::kSham) {
            for (const ColorRegister& entry : result.palette) {
                ASSERT_EQ(entry.red % 17, 0) << int(entry.red);
                ASSERT_EQ(entry.green % 17, 0) << int(entry.green);
                ASSERT_EQ(entry.blue % 17, 0) << int(entry.blue);
            }
        }

        // The decoder's output is compared with a plain computation from the same indices and
        // registers. The size is settled first, as the later loops walk both lists together.
        const std::vector<Rgb8> decoded = DecodeThroughDecoder(result);
        ASSERT_EQ(decoded.size(), result.indices.size());
        EXPECT_EQ(decoded, ShownColors(result));
        // Pictures made for the original chipset are decoded a second time in its colours, since
        // the first pass only shows them as an 8-bit display does.
        if (test.options.ocs) {
            EXPECT_EQ(DecodeThroughDecoder(result, true), ShownColors(result, RegisterView::kOcs));
        }
        // Empty for palettes and Extra-Half-Brite, whose functions report no colours of their own.
        if (!meant.empty()) {
            EXPECT_EQ(decoded, meant) << "the HAM encoder's own idea differs from the decoder";
        }

        // Transparency: exactly the pixels of alpha below 50 % take the
        // reserved value.
        EXPECT_EQ(result.transparentIndex >= 0, test.holes);
        // Counts the clear pixels, so that the last expectation proves the input really had holes
        // in the cases that claim them and none in the others.
        size_t transparent = 0;
        for (size_t pixel = 0; pixel < result.indices.size(); ++pixel) {
            // The threshold is on the source's alpha: 0 and 100 are clear, while 200 is opaque
            // enough to be drawn and must not get the reserved value.
            const bool clear = picture.rgba[4 * pixel + 3] < 128;
            transparent += clear ? 1 : 0;
            if (test.holes) {
                ASSERT_EQ(int32(result.indices[pixel]) == result.transparentIndex, clear) << pixel;
            }
        }
        EXPECT_EQ(transparent > 0, test.holes);

        // Much the same picture: not a blank or a scramble.
        std::vector<Rgb8> wanted;
        // What each pixel should look like once it is laid over the background; for opaque pixels
        // that is the source colour.
        for (size_t pixel = 0; pixel < result.indices.size(); ++pixel)
            wanted.push_back(Composite(&picture.rgba[4 * pixel], test.options.background));
        // Two-colour palettes are left out because they cannot come near these figures, and
        // pictures with holes because their clear pixels show the reserved register. The bounds
        // only catch a broken picture and say nothing of fine differences in quality.
        if (!test.holes && test.planes >= 4) {
            // Dithering trades PSNR for the look of more colours.
            EXPECT_GT(Psnr(decoded, wanted), test.options.dither ? 15.0 : 22.0);
        }
    }
}

// When the colours fit the palette there is nothing to approximate, so the decoded picture must
// equal the source to the last bit, and the registers must follow the picture's own order.
TEST(AmigaPictures, FewColorsAreKeptExactly)
{
    struct Case {
        const char* name;
        std::vector<Rgb8> colors;
        uint32 planes;
        bool ocs;
    };
    // The cases cover a palette that is partly filled, one that is filled to the last entry,
    // colours already on the 12-bit grid (51 = 3 * 17), and a map whose components all have a low
    // nibble of 0.
    const Case cases[] = {
        { "two colours, one plane", { { 1, 2, 3 }, { 250, 251, 252 } }, 1, false },
        { "five colours in three planes", { { 9, 8, 7 }, { 200, 0, 13 }, { 0, 0, 0 }, { 255, 255, 255 },
                                              { 17, 99, 201 } }, 3, false },
        { "eight colours fill three planes", { { 1, 1, 1 }, { 2, 2, 2 }, { 3, 3, 3 }, { 4, 4, 4 },
                                                 { 5, 5, 5 }, { 6, 6, 6 }, { 7, 7, 7 }, { 8, 8, 8 } }, 3, false },
        { "12-bit colours with ocs", { { 0, 17, 34 }, { 255, 238, 0 }, { 51, 51, 51 } }, 5, true },
        // No low nibble anywhere: the decoder would take it for 4-bit data.
        { "multiples of 16", { { 0, 0, 0 }, { 128, 64, 240 }, { 16, 32, 48 } }, 2, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Picture picture = FromColors(40, 9, test.colors);
        // Dithering is switched on although the result has to be exact: with every colour in the
        // palette no pixel leaves an error to diffuse, so it must change nothing.
        AmigaColorOptions options = Options(true, test.ocs);
        IndexedImage result;
        ASSERT_TRUE(MakePaletteImage(picture.View(), test.planes, options, result));
        EXPECT_EQ(DecodeThroughDecoder(result), SourceColors(picture));
        // Every colour kept, in the order of first appearance.
        std::vector<Rgb8> order;
        // Rebuilds the order of first appearance by scanning the pixels row by row. A linear
        // search is enough for a handful of colours.
        for (const Rgb8 color : SourceColors(picture)) {
            if (std::find(order.begin(), order.end(), color) == order.end())
                order.push_back(color);
        }
        // The palette may be longer than the list of colours, as entries are allowed to follow the
        // picture's own. The loop checks the leading ones, and the plane count limits the whole.
        ASSERT_GE(result.palette.size(), order.size());
        for (size_t index = 0; index < order.size(); ++index) {
            const ColorRegister& entry = result.palette[index];
            EXPECT_EQ((Rgb8 { entry.red, entry.green, entry.blue }), order[index]) << index;
        }
        EXPECT_LE(result.palette.size(), size_t(1) << test.planes);
    }
}

// Rounds each component to the nearest multiple of 17 in integers: 24 gives 32 / 17 = 1, so 17,
// and 60 gives 68 / 17 = 4, so 68. The boundary lies between 8, which becomes 0, and 9, which
// becomes 17. The top value 255 gives 263 / 17 = 15 and stays 255.
Rgb8 NearestOcs(Rgb8 color)
{
    const auto snap = [](uint8 component) { return uint8((component + 8) / 17 * 17); };
    return { snap(color.red), snap(color.green), snap(color.blue) };
}

// With ocs, an image of at most 2^planes colours keeps each as its nearest
// 12-bit colour, (20, 24, 60) as (17, 17, 68), not as a quantiser's grid
// snapped afterwards; colours that snap alike share one entry.
TEST(AmigaPictures, FewColorsWithOcsTakeTheirNearestTwelveBitColors)
{
    // Nine colours, of which the last, (21, 20, 62), snaps to (17, 17, 68) just as the first does.
    // The other seven stay apart, so eight 12-bit colours remain.
    const std::vector<Rgb8> colors = { { 20, 24, 60 }, { 200, 10, 10 }, { 240, 240, 230 },
        { 90, 160, 40 }, { 5, 5, 5 }, { 130, 70, 190 }, { 60, 200, 210 }, { 250, 180, 20 },
        { 21, 20, 62 } };
    const Picture picture = FromColors(45, 20, colors);
    // Three planes hold exactly those eight, although the picture has nine source colours: they
    // fit only if equal snapped colours are merged. Four planes leave room to spare, and the
    // palette must still have eight entries.
    for (const uint32 planes : { 3u, 4u }) {
        for (const bool dither : { false, true }) {
            SCOPED_TRACE("planes " + std::to_string(planes) + (dither ? ", dithered" : ""));
            IndexedImage result;
            ASSERT_TRUE(MakePaletteImage(picture.View(), planes, Options(dither, true), result));
            std::vector<Rgb8> want;
            for (const Rgb8 color : SourceColors(picture))
                want.push_back(NearestOcs(color));
            EXPECT_EQ(DecodeThroughDecoder(result), want);
            EXPECT_EQ(result.palette.size(), 8u);
        }
    }
}

// A 12-bit palette chosen on the 12-bit grid serves the image better than
// the best 24-bit palette snapped to it afterwards.
TEST(AmigaPictures, OcsPalettesAreChosenOnTheTwelveBitGrid)
{
    // Builds the rival by hand: the 24-bit palette is made, each entry is snapped, and each pixel
    // then picks its nearest snapped entry. Both sides use the same plane count and no dithering,
    // so only the choice of registers differs.
    for (const uint32 seed : { 2u, 11u }) {
        const Picture picture = PhotoLike(160, 120, seed);
        const std::vector<Rgb8> source = SourceColors(picture);
        for (const uint32 planes : { 3u, 4u, 5u }) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", planes " + std::to_string(planes));
            IndexedImage full;
            ASSERT_TRUE(MakePaletteImage(picture.View(), planes, Options(false, false), full));
            std::vector<Rgb8> snapped;
            for (const ColorRegister& entry : full.palette)
                snapped.push_back(NearestOcs({ entry.red, entry.green, entry.blue }));
            // The pixels are matched afresh, not left with the indices of the 24-bit picture,
            // because snapping moves the entries and another one may now be nearer. This gives the
            // snapped palette its best possible showing.
            std::vector<Rgb8> snappedShown;
            for (const Rgb8 color : source)
                snappedShown.push_back(snapped[NearestIndex(snapped, color)]);
            IndexedImage ocs;
            ASSERT_TRUE(MakePaletteImage(picture.View(), planes, Options(false, true), ocs));
            const std::vector<Rgb8> shown = DecodeThroughDecoder(ocs);
            // Confirms that the decoder reads the 12-bit palette as it was written, so the figures
            // below measure the choice of colours and not a misreading.
            ASSERT_EQ(shown, ShownColors(ocs));
            const double have = Psnr(shown, source);
            const double snappedPsnr = Psnr(snappedShown, source);
            // Strictly greater: merely equalling the snapped palette would mean that the grid had
            // no part in the choice.
            EXPECT_GT(have, snappedPsnr) << "have " << have << " dB, snapped " << snappedPsnr;
        }
    }
}

// Dithered with ocs, only the error that a 12-bit palette can show is
// diffused: what lies below one step, diffused, came back as a grid of
// specks over a flat area whose colour the palette holds to the step.
TEST(AmigaPictures, OcsDitheringLeavesFlatAreasFlat)
{
    // Filling every byte with 255 sets the alpha of all pixels at once; the loop then writes the
    // three colour components only.
    Picture picture { 96, 64, std::vector<uint8>(4 * 96 * 64, 255) };
    constexpr uint32 kFlatWidth = 80;
    for (uint32 y = 0; y < picture.height; ++y) {
        for (uint32 x = 0; x < picture.width; ++x) {
            uint8* pixel = &picture.rgba[4 * (size_t(y) * picture.width + x)];
            if (x < kFlatWidth) {
                // Maroon between 12-bit steps: nearest (136, 17, 17).
                pixel[0] = 130;
                // With red at 130 the distances to the nearest 12-bit colour are 6, 3 and 7, each
                // less than half a step of 17, so a flat area of that colour is the closest the
                // grid can come.
                pixel[1] = 20;
                pixel[2] = 24;
            } else {
                // The last 16 columns hold a gradient: red runs from 0 to 126, green from 0 to 90
                // and blue from 160 down to 97. It competes for registers and gives the dithering
                // real errors to spread beside the flat area.
                pixel[0] = uint8(2 * y);
                pixel[1] = uint8(6 * (x - kFlatWidth));
                pixel[2] = uint8(160 - y);
            }
        }
    }
    const std::vector<Rgb8> source = SourceColors(picture);
    const ModeCase modes[] = {
        { "palette 4", Kind::kPalette, 4, Options(true, true), false },
        { "palette 5", Kind::kPalette, 5, Options(true, true), false },
        { "ehb", Kind::kHalfBrite, 6, Options(true, true), false },
        { "ham6", Kind::kHam6, 6, Options(true, true), false },
        { "sham", Kind::kSham, 6, Options(true, true), false },
    };
    for (const ModeCase& test : modes) {
        SCOPED_TRACE(test.name);
        IndexedImage dithered;
        std::vector<Rgb8> meant;
        ASSERT_TRUE(Make(test, picture.View(), dithered, &meant));
        const std::vector<Rgb8> shown = DecodeThroughDecoder(dithered);
        ASSERT_EQ(shown, ShownColors(dithered));
        // The same case with dithering off gives the yardstick. The colours reported for the
        // dithered picture are not needed any more, so the second call may reuse the list.
        ModeCase plainCase = test;
        plainCase.options.dither = false;
        IndexedImage plain;
        ASSERT_TRUE(Make(plainCase, picture.View(), plain, &meant));
        const double have = Psnr(shown, source);
        const double undithered = Psnr(DecodeThroughDecoder(plain), source);
        // Dithering may cost a little by this pixel-by-pixel measure, so a loss of less than 1 dB
        // is accepted. Specks over the flat area, which is five sixths of the picture, would cost
        // far more.
        EXPECT_GT(have, undithered - 1.0) << "have " << have << " dB, without dithering "
                                          << undithered;
        // The HAM kinds are held to the overall figure alone, and the flat area is examined only
        // where each pixel names a register or its twin.
        if (test.kind == Kind::kHam6 || test.kind == Kind::kSham)
            continue;
        // The gradient's error reaches one column further left a row.
        std::set<uint32> flat;
        // Only the part that the gradient cannot influence is collected: row 0 is read up to
        // column 78 and row 63 up to column 15. Packed colours in a set then count how many
        // different ones the area shows.
        for (uint32 y = 0; y < picture.height; ++y) {
            for (uint32 x = 0; x + y + 1 < kFlatWidth; ++x)
                flat.insert(PackRgb(shown[size_t(y) * picture.width + x]));
        }
        EXPECT_EQ(flat.size(), 1u) << "the flat half shows " << flat.size() << " colours";
    }
}

// Differs from the case of multiples of 16 above, where three colours leave the fourth register of
// two planes free. Here the map is full, so the size check must find four entries and no exact
// result can be demanded.
TEST(AmigaPictures, AFullMapOfHighNibblesIsNotScaledByTheDecoder)
{
    // Four colours with no low nibble fill two planes: no spare register is
    // left, so one component moves by the least step instead of every entry
    // being read as 4-bit data (0x80 as 0x88).
    const std::vector<Rgb8> colors = { { 128, 64, 240 }, { 0, 0, 0 }, { 16, 32, 48 }, { 240, 240, 240 } };
    const Picture picture = FromColors(24, 8, colors);
    IndexedImage result;
    ASSERT_TRUE(MakePaletteImage(picture.View(), 2, Options(false, false), result));
    ASSERT_EQ(result.palette.size(), 4u);
    const std::vector<Rgb8> decoded = DecodeThroughDecoder(result);
    EXPECT_EQ(decoded, ShownColors(result));
    const std::vector<Rgb8> source = SourceColors(picture);
    for (size_t pixel = 0; pixel < source.size(); ++pixel) {
        // The absolute differences of the three components are added together, so a total of 1
        // allows one component to be off by one and the other two not at all.
        ASSERT_LE(std::abs(int(decoded[pixel].red) - source[pixel].red)
                + std::abs(int(decoded[pixel].green) - source[pixel].green)
                + std::abs(int(decoded[pixel].blue) - source[pixel].blue),
            1)
            << pixel;
    }
}

// Covers the two reasons for not keeping colours as they are: too many for the planes, and colours
// that the 12-bit grid does not have.
TEST(AmigaPictures, MoreColorsThanFitAreQuantized)
{
    // Nine colours for eight registers, one more than fit, with red rising from 0 to 240 while
    // green falls from 255 to 15.
    std::vector<Rgb8> nine;
    for (uint8 level = 0; level < 9; ++level)
        nine.push_back({ uint8(level * 30), uint8(255 - level * 30), 77 });
    const Picture picture = FromColors(30, 30, nine);
    IndexedImage result;
    ASSERT_TRUE(MakePaletteImage(picture.View(), 3, Options(false, false), result));
    EXPECT_LE(result.palette.size(), 8u);
    EXPECT_EQ(result.planes, 3u);
    EXPECT_EQ(DecodeThroughDecoder(result), ShownColors(result));

    // 12-bit colour asked of colours that are not: snapped, not kept.
    const Picture offGrid = FromColors(20, 20, { { 1, 2, 3 }, { 100, 150, 200 } });
    // Two colours would fit 32 registers easily, yet neither lies on the grid, so being few does
    // not save them: (100, 150, 200) has (102, 153, 204) as its nearest 12-bit colour. The result
    // object is reused and must hold the new picture only.
    ASSERT_TRUE(MakePaletteImage(offGrid.View(), 5, Options(false, true), result));
    for (const ColorRegister& entry : result.palette)
        EXPECT_TRUE(entry.red % 17 == 0 && entry.green % 17 == 0 && entry.blue % 17 == 0);
    EXPECT_EQ(DecodeThroughDecoder(result), ShownColors(result));
}

// Without dithering the remap runs in bands of rows on as many threads as
// help: they give what one thread gives, the last, short band and the
// transparent pixels included.
TEST(AmigaPictures, RemapsAlikeOnAnyNumberOfThreads)
{
    // Large enough to be worth sharing among threads, and with holes, so that both kinds of pixel
    // occur.
    const Picture picture = WithHoles(PhotoLike(768, 205, 4));
    struct RemapCase {
        const char* name;
        Kind kind;
        uint32 planes;
        AmigaColorOptions options;
    };
    // The last case leaves transparency off although the picture has holes, so the same pixels are
    // composited there instead of being reserved.
    const RemapCase cases[] = {
        { "palette 8", Kind::kPalette, 8, Options(false, false, true) },
        { "palette 4 ocs", Kind::kPalette, 4, Options(false, true, true) },
        { "ehb", Kind::kHalfBrite, 6, Options(false, false, true) },
        { "ehb ocs", Kind::kHalfBrite, 6, Options(false, true) },
    };
    for (const RemapCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<IndexedImage> results;
        // The run on one thread comes first and is the reference that the run with the setting 0
        // is compared with.
        for (const unsigned threads : { 1u, 0u }) {
            AmigaColorOptions options = test.options;
            options.threads = threads;
            IndexedImage result;
            ASSERT_TRUE(test.kind == Kind::kPalette
                    ? MakePaletteImage(picture.View(), test.planes, options, result)
                    : MakeHalfBriteImage(picture.View(), options, result));
            results.push_back(std::move(result));
        }
        for (size_t run = 1; run < results.size(); ++run) {
            // The form of equal that takes both ends also compares the lengths, so a palette that
            // is merely a prefix of the other fails. Registers are compared by their components.
            EXPECT_TRUE(std::equal(results[run].palette.begin(), results[run].palette.end(),
                results[0].palette.begin(), results[0].palette.end(),
                [](ColorRegister a, ColorRegister b) {
                    return a.red == b.red && a.green == b.green && a.blue == b.blue;
                }))
                << "run " << run;
            EXPECT_EQ(results[run].transparentIndex, results[0].transparentIndex);
            // Compared inside EXPECT_TRUE, so a failure reports the run and does not print two
            // lists of 157,440 values.
            EXPECT_TRUE(results[run].indices == results[0].indices) << "run " << run;
        }
        // The holes took the reserved value.
        if (test.options.transparent) {
            // Pixel 2 of the first row has alpha 0, as the holes repeat in threes, so it stands
            // for the clear pixels. Without this the runs could agree on a picture that had lost
            // its transparency.
            EXPECT_EQ(results[0].indices[2], uint8(results[0].transparentIndex));
        }
    }
}

// A picture that already has a palette is taken over unchanged: its indices and the order of its
// registers must survive, not just the colours that it shows.
TEST(AmigaPictures, IndexedImagesKeepTheirPaletteOrder)
{
    // Black appears twice, as entries 1 and 3, and the last entry is used by no pixel. Merging the
    // duplicates or dropping the unused one would renumber the registers while the picture looked
    // the same, so the entries are compared one by one.
    const std::vector<Rgb8> palette = { { 200, 10, 10 }, { 0, 0, 0 }, { 10, 200, 10 }, { 0, 0, 0 },
        { 7, 7, 7 } };
    std::vector<uint8> indices;
    for (uint32 pixel = 0; pixel < 17 * 5; ++pixel)
        indices.push_back(uint8(Hash(pixel) % 4)); // entry 4 unused
    const PalettedImage image { 17, 5, indices, palette };
    IndexedImage result;
    ASSERT_TRUE(KeepPalettedImage(image, 3, Options(false, false), result));
    EXPECT_EQ(result.indices, indices);
    ASSERT_EQ(result.palette.size(), palette.size());
    for (size_t index = 0; index < palette.size(); ++index) {
        EXPECT_EQ((Rgb8 { result.palette[index].red, result.palette[index].green,
                      result.palette[index].blue }),
            palette[index]);
    }
    // Five entries need three planes, as two hold only four.
    EXPECT_EQ(result.planes, 3u);
    std::vector<Rgb8> want;
    for (const uint8 index : indices)
        want.push_back(palette[index]);
    EXPECT_EQ(DecodeThroughDecoder(result), want);

    // Refused: a palette larger than the planes hold, an index past the
    // palette, a palette that is not 12-bit under ocs.
    EXPECT_FALSE(KeepPalettedImage(image, 2, Options(false, false), result));
    std::vector<uint8> stray = indices;
    // Index 5 is the first one past the five entries. It would still fit into three planes, so
    // only a check against the palette's size can find it.
    stray[3] = 5;
    EXPECT_FALSE(KeepPalettedImage({ 17, 5, stray, palette }, 3, Options(false, false), result));
    EXPECT_FALSE(KeepPalettedImage(image, 3, Options(false, true), result));
}

// A map of 32 colours together with 6 planes is the shape of an Extra-Half-Brite picture. Eight
// planes are allowed here, but the result must use the five that 32 entries need, which leaves no
// room for that reading.
TEST(AmigaPictures, ThirtyTwoEntryPaletteIsNotReadAsHalfBrite)
{
    std::vector<Rgb8> palette;
    for (uint8 index = 0; index < 32; ++index)
        palette.push_back({ uint8(index * 8 + 1), 3, 250 });
    // One row that uses each entry once and in order, so the decoded pixels can be compared with
    // the palette itself.
    std::vector<uint8> indices;
    for (uint8 index = 0; index < 32; ++index)
        indices.push_back(index);
    IndexedImage result;
    ASSERT_TRUE(KeepPalettedImage({ 32, 1, indices, palette }, 8, Options(false, false), result));
    EXPECT_EQ(result.planes, 5u);
    EXPECT_EQ(DecodeThroughDecoder(result), palette);
}

TEST(AmigaPictures, HalfBriteServesBetterThanPlainThirtyTwo)
{
    // A scene with deep shadows, where the twins earn their keep.
    Picture picture = PhotoLike(128, 96, 11);
    // The first 48 of the 96 rows are darkened to a third. Halved copies of bright registers can
    // serve these rows, while the lower half keeps its full brightness.
    for (size_t pixel = 0; pixel < size_t(128) * 48; ++pixel) {
        for (size_t c = 0; c < 3; ++c)
            picture.rgba[4 * pixel + c] = uint8(picture.rgba[4 * pixel + c] / 3);
    }
    const std::vector<Rgb8> wanted = SourceColors(picture);
    IndexedImage plain;
    ASSERT_TRUE(MakePaletteImage(picture.View(), 5, Options(false, false), plain));
    IndexedImage halfBrite;
    ASSERT_TRUE(MakeHalfBriteImage(picture.View(), Options(false, false), halfBrite));
    const double plainPsnr = Psnr(DecodeThroughDecoder(plain), wanted);
    const double halfBritePsnr = Psnr(DecodeThroughDecoder(halfBrite), wanted);
    // A margin of 0.5 dB is asked for, so a tie or a chance gain does not pass.
    EXPECT_GT(halfBritePsnr, plainPsnr + 0.5) << "have " << halfBritePsnr << " dB, plain " << plainPsnr;
    // And the twins are used.
    size_t twins = 0;
    // Values 32 to 63 show the half-bright twin of register value - 32. More than a twentieth of
    // the 12,288 pixels must use one, otherwise the gain would have come from somewhere else.
    for (const uint8 value : halfBrite.indices)
        twins += value >= 32 ? 1 : 0;
    EXPECT_GT(twins, halfBrite.indices.size() / 20);
}

// Extra-Half-Brite starts from the 32 colours of a plain palette, and its
// refinement keeps them where moving them serves the image less: its 64
// colours never show the image worse than those 32 do. Bright noisy
// gradients, which no twin serves, are where the refinement lost to them.
TEST(AmigaPictures, HalfBriteIsNeverBelowItsThirtyTwoColors)
{
    // Makes a bright picture whose red rises with x and green with y from floor, while blue falls
    // slowly from the top. Before the jitter blue never drops below 255 - 254 / 3 = 171, and a
    // half-bright twin reaches 127 at most, so twins are of little use here.
    const auto gradient = [](uint32 seed, int32 noise, int32 floor) {
        Picture picture { 160, 96, std::vector<uint8>(4 * 160 * 96, 255) };
        for (uint32 y = 0; y < picture.height; ++y) {
            for (uint32 x = 0; x < picture.width; ++x) {
                uint8* pixel = &picture.rgba[4 * (size_t(y) * picture.width + x)];
                // The divisor 2 * noise + 1 gives jitter from -noise to noise: for noise 12 there
                // are 25 remainders, from 0 to 24, moved to -12 to 12. The components get the same
                // jitter, and the clamps keep the bright ends from wrapping round.
                const int32 jitter = int32(Hash(seed * 131 + y * picture.width + x) % uint32(2 * noise + 1)) - noise;
                pixel[0] = uint8(std::clamp(floor + int32(x * (255 - floor) / 160) + jitter, 0, 255));
                pixel[1] = uint8(std::clamp(floor + int32(y * (255 - floor) / 96) + jitter, 0, 255));
                pixel[2] = uint8(std::clamp(255 - int32(x + y) / 3 + jitter, 0, 255));
            }
        }
        return picture;
    };
    // Three gradients of differing noise and floor, and one photo-like picture as a contrast with
    // dark areas.
    const Picture pictures[] = { gradient(1, 12, 0), gradient(5, 2, 100), gradient(7, 4, 200),
        PhotoLike(128, 96, 4) };
    for (size_t index = 0; index < std::size(pictures); ++index) {
        for (const bool ocs : { false, true }) {
            SCOPED_TRACE("picture " + std::to_string(index) + (ocs ? ", ocs" : ""));
            const std::vector<Rgb8> wanted = SourceColors(pictures[index]);
            IndexedImage plain;
            ASSERT_TRUE(MakePaletteImage(pictures[index].View(), 5, Options(false, ocs), plain));
            IndexedImage halfBrite;
            // Both pictures are made with the same options, so the only difference is that this
            // one has twins beside its 32 registers.
            ASSERT_TRUE(MakeHalfBriteImage(pictures[index].View(), Options(false, ocs), halfBrite));
            const double plainPsnr = Psnr(DecodeThroughDecoder(plain), wanted);
            const double halfBritePsnr = Psnr(DecodeThroughDecoder(halfBrite), wanted);
            // Equality is enough, since falling back on the 32 plain colours is a valid outcome.
            // The gain that twins can bring is tested on a picture with shadows.
            EXPECT_GE(halfBritePsnr, plainPsnr) << "have " << halfBritePsnr << " dB, plain "
                                                << plainPsnr;
            // Without ocs the picture is meant for an 8-bit display only, and the second
            // comparison would say nothing about it. With ocs the same two images are judged again
            // under the chipset's own view.
            if (!ocs)
                continue;
            // And as the original chipset shows both, which the picture is
            // made for.
            const double ocsPlainPsnr = Psnr(DecodeThroughDecoder(plain, true), wanted);
            const double ocsHalfBritePsnr = Psnr(DecodeThroughDecoder(halfBrite, true), wanted);
            EXPECT_GE(ocsHalfBritePsnr, ocsPlainPsnr) << "have " << ocsHalfBritePsnr
                                                      << " dB as OCS shows it, plain "
                                                      << ocsPlainPsnr;
        }
    }
}

// The obvious encoder: each pixel the best single step from the last, with
// the same registers. The beam must beat it, fringes being its fault.
double GreedyHamError(const IndexedImage& image, const std::vector<Rgb8>& wanted)
{
    // Uses only the registers of the given image, not its indices, and encodes the wanted colours
    // anew with them. It reads the one palette of the picture, so it suits images without a line
    // palette.
    const bool ham8 = image.planes == 8;
    std::vector<Rgb8> registers;
    for (const ColorRegister& entry : image.palette)
        registers.push_back({ entry.red, entry.green, entry.blue });
    std::vector<Rgb8> shown(wanted.size());
    for (size_t y = 0; y < image.height; ++y) {
        // The start of a row is the same as in the decoder: the running colour is register 0,
        // whatever the row above ended with.
        Rgb8 color = registers[0];
        for (size_t x = 0; x < image.width; ++x) {
            const Rgb8 want = wanted[y * image.width + x];
            const auto error = [&](Rgb8 c) {
                return SquaredError({ c }, { want });
            };
            // The search begins with register 0 and replaces it only by a strictly smaller error.
            // Between equals the earlier one stays, so setting a register wins over a modify that
            // is no better.
            Rgb8 best = registers[0];
            for (const Rgb8 entry : registers) {
                if (error(entry) < error(best))
                    best = entry;
            }
            // Gives the closest component that a modify can reach. HAM6 has 16 levels: 100 becomes
            // 102.
            const auto step = [&](uint8 wantedComponent, uint8 previous) {
                if (!ham8)
                    return uint8(std::clamp((wantedComponent + 8) / 17, 0, 15) * 17);
                // HAM8 keeps the two low bits of the previous component. For a wanted 100 after
                // 131 these are 3, and (100 - 3 + 2) >> 2 = 24 gives 24 * 4 + 3 = 99. A wanted 0
                // after the same 131 makes the shifted value negative; the clamp brings it back to
                // 0, so the result is 3.
                const int low = previous & 3;
                return uint8((std::clamp((wantedComponent - low + 2) >> 2, 0, 63) << 2) | low);
            };
            // Each candidate starts from the running colour and changes one component, since a HAM
            // pixel can modify only one. The other two keep whatever error they already had.
            Rgb8 candidates[3] = { color, color, color };
            candidates[0].red = step(want.red, color.red);
            candidates[1].green = step(want.green, color.green);
            candidates[2].blue = step(want.blue, color.blue);
            for (const Rgb8 candidate : candidates) {
                if (error(candidate) < error(best))
                    best = candidate;
            }
            // The next pixel builds on the colour actually reached, not on the wanted one, so a
            // choice that is good here can be costly further on. That is the weakness the search
            // with look-ahead has to exploit.
            color = best;
            shown[y * image.width + x] = color;
        }
    }
    return SquaredError(shown, wanted);
}

// Both encoders work with the same registers, as the greedy one takes them from the finished
// picture. A difference in error therefore comes from the choice of values alone.
TEST(AmigaPictures, HamLooksAheadBeyondTheGreedyChoice)
{
    const Picture picture = PhotoLike(160, 64, 5);
    const std::vector<Rgb8> wanted = SourceColors(picture);
    for (const HamKind kind : { HamKind::kHam6, HamKind::kHam8 }) {
        SCOPED_TRACE(kind == HamKind::kHam6 ? "ham6" : "ham8");
        IndexedImage result;
        ASSERT_TRUE(MakeHamImage(picture.View(), kind, Options(false, false), result));
        const double beam = SquaredError(DecodeThroughDecoder(result), wanted);
        const double greedy = GreedyHamError(result, wanted);
        // The total error must be more than a tenth smaller than the greedy one, for HAM6 and HAM8
        // alike.
        EXPECT_LT(beam, 0.9 * greedy) << "have " << beam << ", greedy " << greedy;
    }
}

TEST(AmigaPictures, HamRowsAreEncodedAlikeOnAnyThread)
{
    // Rows start afresh from register 0, so the same row gives the same
    // values wherever a band boundary falls.
    const Picture one = PhotoLike(64, 1, 9);
    // Starts without pixels and gets the same row appended 256 times, which makes the buffer as
    // long as the width and height promise.
    Picture many { 64, 256, {} };
    for (uint32 y = 0; y < many.height; ++y)
        many.rgba.insert(many.rgba.end(), one.rgba.begin(), one.rgba.end());
    IndexedImage result;
    // Dithering is off, so no error passes from one row to the next and equal rows have no reason
    // to differ.
    ASSERT_TRUE(MakeHamImage(many.View(), HamKind::kHam6, Options(false, false), result));
    for (uint32 y = 1; y < many.height; ++y) {
        // Each row is held against row 0, so a row that carried over any state from its neighbour
        // shows up by its number.
        ASSERT_TRUE(std::equal(result.indices.begin(), result.indices.begin() + 64,
            result.indices.begin() + y * 64))
            << "row " << y;
    }
}

// A reader that starts each row from black instead of from register 0
// (ilbmtoppm) shows a row that opens with a modify wrongly to its end, so
// every row opens by setting a register. A white picture with one black
// line is where a search breaking ties toward modifies opened rows with
// "modify blue 15" from a black register 0.
TEST(AmigaPictures, HamRowsOpenWithARegister)
{
    Picture lined { 48, 16, std::vector<uint8>(4 * 48 * 16, 255) };
    // Blackens row 5 by writing three bytes a pixel and leaves the fourth, alpha, at 255, so the
    // line is black and not transparent.
    for (uint32 x = 0; x < lined.width; ++x)
        std::fill_n(&lined.rgba[4 * (5 * lined.width + x)], 3, uint8(0));
    const Picture photo = PhotoLike(83, 61, 7);
    const Picture holes = WithHoles(PhotoLike(83, 61, 8));
    const ModeCase modes[] = {
        { "ham6", Kind::kHam6, 6, Options(false, false), false },
        { "ham6 ocs", Kind::kHam6, 6, Options(false, true), false },
        { "ham6 dithered", Kind::kHam6, 6, Options(true, false), false },
        { "ham8", Kind::kHam8, 8, Options(false, false), false },
        { "ham8 dithered transparent", Kind::kHam8, 8, Options(true, false, true), true },
    };
    // The loop tells the pictures apart by their addresses, so the table holds pointers to the
    // objects above and not copies.
    const Picture* const pictures[] = { &lined, &photo, &holes };
    for (const ModeCase& test : modes) {
        for (const Picture* picture : pictures) {
            // The picture with holes goes only with the transparent case, and the opaque pictures
            // only with the others.
            if ((picture == &holes) != test.holes)
                continue;
            SCOPED_TRACE(std::string(test.name) + (picture == &lined ? ", lined" : ", photo"));
            IndexedImage result;
            std::vector<Rgb8> meant;
            ASSERT_TRUE(Make(test, picture->View(), result, &meant));
            // The two bits above the data bits say what a value does, and 0 there means that it
            // sets a register. In HAM6 the value 31 has 31 >> 4 = 1 and would modify blue to level
            // 15, which is not allowed as the first value of a row.
            const unsigned dataBits = test.kind == Kind::kHam6 ? 4 : 6;
            for (uint32 y = 0; y < result.height; ++y) {
                const uint8 value = result.indices[size_t(y) * result.width];
                EXPECT_EQ(value >> dataBits, 0) << "row " << y << " opens with value "
                                                << int(value);
            }
            EXPECT_EQ(DecodeThroughDecoder(result), meant);
        }
    }
}

// The error of 8x8 block means: what the eye sees from afar, which error
// diffusion is for.
double BlockMeanError(const std::vector<Rgb8>& have, const std::vector<Rgb8>& want, uint32 width,
    uint32 height)
{
    // Signed differences are added up over a block before they are squared, so errors of opposite
    // sign cancel. A block with 32 pixels 8 too bright and 32 pixels 8 too dark counts as 0 here,
    // whereas SquaredError would charge 64 for every pixel. Rows and columns that do not fill a
    // block of 8 are ignored.
    double sum = 0;
    for (uint32 by = 0; by + 8 <= height; by += 8) {
        for (uint32 bx = 0; bx + 8 <= width; bx += 8) {
            double difference[3] = { 0, 0, 0 };
            for (uint32 y = by; y < by + 8; ++y) {
                for (uint32 x = bx; x < bx + 8; ++x) {
                    const Rgb8 a = have[y * width + x];
                    const Rgb8 b = want[y * width + x];
                    difference[0] += double(a.red) - b.red;
                    difference[1] += double(a.green) - b.green;
                    difference[2] += double(a.blue) - b.blue;
                }
            }
            for (const double d : difference)
                sum += (d / 64) * (d / 64);
        }
    }
    return sum;
}

TEST(AmigaPictures, DitheringBringsBlockMeansCloser)
{
    // Slow ramps in all three components, which few colours band.
    constexpr uint32 kWidth = 128;
    constexpr uint32 kHeight = 64;
    // The ramps stay within a byte: red reaches 254, green 252, and blue goes from 255 down to 65,
    // so no component wraps round and makes an edge.
    Picture picture { kWidth, kHeight, std::vector<uint8>(4 * kWidth * kHeight, 255) };
    for (uint32 y = 0; y < kHeight; ++y) {
        for (uint32 x = 0; x < kWidth; ++x) {
            uint8* pixel = &picture.rgba[4 * (y * kWidth + x)];
            pixel[0] = uint8(x * 2);
            pixel[1] = uint8(y * 4);
            pixel[2] = uint8(255 - x - y);
        }
    }
    const std::vector<Rgb8> wanted = SourceColors(picture);
    struct Case {
        const char* name;
        Kind kind;
        uint32 planes;
    };
    const Case cases[] = {
        { "palette 3", Kind::kPalette, 3 },
        { "ehb", Kind::kHalfBrite, 6 },
        { "ham6", Kind::kHam6, 6 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Slot 0 holds the error without dithering and slot 1 the error with it; the loop fills
        // both before they are compared.
        double errors[2];
        for (const bool dither : { false, true }) {
            const ModeCase mode { test.name, test.kind, test.planes, Options(dither, false), false };
            IndexedImage result;
            // The colours reported by the HAM encoder are not needed here, so null is passed and
            // the picture is judged by what the decoder shows.
            ASSERT_TRUE(Make(mode, picture.View(), result, nullptr));
            const std::vector<Rgb8> decoded = DecodeThroughDecoder(result);
            ASSERT_EQ(decoded, ShownColors(result));
            errors[dither ? 1 : 0] = BlockMeanError(decoded, wanted, kWidth, kHeight);
        }
        // Dithering must remove more than 40 % of the block error in each mode, which is far
        // beyond what a different choice of registers would bring by chance.
        EXPECT_LT(errors[1], 0.6 * errors[0]) << "have " << errors[1] << " dithered, " << errors[0]
                                              << " plain";
    }
}

TEST(AmigaPictures, WhollyTransparentImageIsOneTransparentRegister)
{
    // Every colour reserved as transparent leaves none to choose: each kind
    // gives the plain picture of the background alone, value 0 transparent.
    Picture clear { 23, 7, std::vector<uint8>(4 * 23 * 7, 0) };
    // The second picture keeps its varied colours under alpha values from 0 to 127. It must give
    // the same result as the empty one, so colours hidden under transparency may not find their
    // way into the palette.
    Picture faint = PhotoLike(23, 7, 4);
    for (size_t pixel = 0; pixel < size_t(23) * 7; ++pixel)
        faint.rgba[4 * pixel + 3] = uint8(pixel % 128); // every alpha below 50 %
    struct Image {
        const char* name;
        const Picture& picture;
    };
    // The entries refer to the two pictures by reference, which is sound because the pictures live
    // until the end of the test.
    const Image images[] = { { "alpha 0", clear }, { "alpha below half", faint } };
    const ModeCase modes[] = {
        { "palette 8", Kind::kPalette, 8, Options(false, false, true), true },
        { "palette 8 dithered", Kind::kPalette, 8, Options(true, false, true), true },
        { "palette 1", Kind::kPalette, 1, Options(false, false, true), true },
        { "palette 5 ocs", Kind::kPalette, 5, Options(true, true, true), true },
        { "ehb", Kind::kHalfBrite, 6, Options(true, false, true), true },
        { "ehb ocs", Kind::kHalfBrite, 6, Options(false, true, true), true },
        { "ham6", Kind::kHam6, 6, Options(false, false, true), true },
        { "ham6 ocs dithered", Kind::kHam6, 6, Options(true, true, true), true },
        { "ham8", Kind::kHam8, 8, Options(true, false, true), true },
    };
    for (const Image& image : images) {
        // The case is copied, as its background is replaced in the inner loop and the table is
        // constant.
        for (ModeCase mode : modes) {
            SCOPED_TRACE(std::string(image.name) + ", " + mode.name);
            for (const Rgb8 background :
                { Rgb8 { 10, 20, 30 }, Rgb8 { 0, 0, 0 }, Rgb8 { 255, 255, 255 } }) {
                SCOPED_TRACE(testing::Message() << "background " << int(background.red));
                mode.options.background = background;
                IndexedImage result;
                std::vector<Rgb8> meant;
                ASSERT_TRUE(Make(mode, image.picture.View(), result, &meant));
                EXPECT_EQ(result.width, 23u);
                EXPECT_EQ(result.height, 7u);
                // One plane and the plain display mode are expected from every kind, also from
                // those that otherwise have a fixed 6 or 8 planes. A caller must therefore read
                // the layout from the result and not infer it from the kind it asked for.
                EXPECT_EQ(result.planes, 1u);
                EXPECT_EQ(result.displayMode, kDisplayModePlain);
                EXPECT_EQ(result.transparentIndex, 0);
                ASSERT_EQ(result.palette.size(), 1u);
                const ColorRegister entry = result.palette[0];
                // With ocs the register can only hold a 12-bit colour, so the background is
                // snapped before it is compared.
                const Rgb8 want = mode.options.ocs
                    ? Rgb8 { SnapToOcs(background.red), SnapToOcs(background.green),
                          SnapToOcs(background.blue) }
                    : background;
                // The register is the background, one blue step off at most
                // so that the decoder reads it as written.
                EXPECT_EQ(entry.red, want.red);
                EXPECT_EQ(entry.green, want.green);
                EXPECT_LE(std::abs(int(entry.blue) - want.blue), 1);
                EXPECT_EQ(result.indices, std::vector<uint8>(size_t(23) * 7, 0));
                const std::vector<Rgb8> decoded = DecodeThroughDecoder(result);
                ASSERT_EQ(decoded.size(), result.indices.size());
                EXPECT_EQ(decoded, ShownColors(result));
                // Filled by the HAM kinds only. If they report colours, these must match the
                // single register that is shown.
                if (!meant.empty()) {
                    EXPECT_EQ(decoded, meant);
                }
            }
        }
    }
    // Without transparency the same pixels are composited and quantised.
    IndexedImage result;
    // The control for the loop above: the same faint picture with transparency off has to use more
    // than one register and reserve none.
    ASSERT_TRUE(MakePaletteImage(faint.View(), 8, Options(false, false), result));
    EXPECT_EQ(result.transparentIndex, -1);
    EXPECT_GT(result.palette.size(), 1u);
}

// Each refusal changes one thing in a request that is otherwise in order, and two accepted
// requests at the end of their groups show that the picture itself is not the reason.
TEST(AmigaPictures, BadRequestsAreRefused)
{
    const Picture picture = PhotoLike(8, 8, 1);
    const RgbaImage image = picture.View();
    // One pixel short: 252 bytes where 8 by 8 pixels need 256. The second image has no width, so
    // its empty buffer matches its size and it must be refused for its dimensions.
    const RgbaImage short_ { 8, 8, std::span(picture.rgba).first(picture.rgba.size() - 4) };
    const RgbaImage empty { 0, 8, {} };
    IndexedImage result;
    // Plane counts run from 1 to 8, and the two values just outside are tried. With ocs 6 planes
    // are too many for a plain palette, because the original chipset has 32 registers, which 5
    // planes address.
    EXPECT_FALSE(MakePaletteImage(image, 0, Options(false, false), result));
    EXPECT_FALSE(MakePaletteImage(image, 9, Options(false, false), result));
    EXPECT_FALSE(MakePaletteImage(image, 6, Options(false, true), result));
    EXPECT_FALSE(MakePaletteImage(short_, 8, Options(false, false), result));
    EXPECT_FALSE(MakePaletteImage(empty, 8, Options(false, false), result));
    EXPECT_FALSE(MakeHalfBriteImage(short_, Options(false, false), result));
    // HAM8 needs 8 planes and 64 registers, which the original chipset does not have, so it cannot
    // be combined with ocs. HAM6 can, as the accepted request below shows.
    EXPECT_FALSE(MakeHamImage(image, HamKind::kHam8, Options(false, true), result));
    EXPECT_FALSE(MakeHamImage(short_, HamKind::kHam6, Options(false, false), result));
    EXPECT_TRUE(MakeHamImage(image, HamKind::kHam6, Options(false, true), result));
    // HAM6's registers changed line by line are SHAM, its own kind.
    EXPECT_FALSE(MakeHamImage(image, HamKind::kHam6, Options(false, false, false, true), result));
    EXPECT_FALSE(MakeHamImage(short_, HamKind::kSham, Options(false, false), result));
    EXPECT_TRUE(MakeHamImage(image, HamKind::kSham, Options(false, false), result));
}

// Rows in bands of a hue each, 16 hues down the image, each row a ramp of
// brightness and a wave of saturation: no 16 registers serve every row.
Picture HueRows(uint32 width, uint32 height)
{
    Picture picture { width, height, std::vector<uint8>(4 * size_t(width) * height) };
    for (uint32 y = 0; y < height; ++y) {
        // Hue is measured in sixths of the colour circle. Three rows share a step of 6 / 16 =
        // 0.375, and after 48 rows the steps begin again; the small term in y makes the rows
        // within a band differ slightly as well.
        const double hue = 6.0 * double((y / 3) % 16) / 16.0 + 0.02 * y;
        for (uint32 x = 0; x < width; ++x) {
            const double value = 0.25 + 0.75 * double(x) / width;
            const double saturation = 0.55 + 0.45 * std::sin(double(x) / 5.0 + y);
            // Adding 6 keeps the argument positive when the wave in x subtracts up to 0.3, since
            // fmod would return a negative value for a negative argument and the table below would
            // be indexed with it.
            const double sector = std::fmod(hue + 6.0 + 0.3 * std::sin(double(x) / 9.0), 6.0);
            const double f = sector - std::floor(sector);
            // The usual conversion from hue, saturation and value: p is the lowest component, q
            // falls and t rises within the sector. With value 1, saturation 1 and f = 0.5 in
            // sector 0, the row (value, t, p) gives (1, 0.5, 0), an orange.
            const double p = value * (1 - saturation);
            const double q = value * (1 - saturation * f);
            const double t = value * (1 - saturation * (1 - f));
            const double rgb[6][3] = { { value, t, p }, { q, value, p }, { p, value, t },
                { p, q, value }, { t, p, value }, { value, p, q } };
            const double* color = rgb[int(std::floor(sector)) % 6];
            uint8* pixel = &picture.rgba[4 * (size_t(y) * width + x)];
            for (int c = 0; c < 3; ++c)
                pixel[c] = uint8(std::lround(255 * std::clamp(color[c], 0.0, 1.0)));
            pixel[3] = 255;
        }
    }
    return picture;
}

// Line palettes give rows registers of their own: SHAM's rows differ from
// one another and beat one set of 16 12-bit registers (HAM6 with ocs) on
// rows of changing hue, and HAM8's changes beat its 64 registers alone.
TEST(AmigaPictures, LinePalettesServeRowsOfTheirOwnColours)
{
    const Picture picture = HueRows(96, 48);
    const std::vector<Rgb8> wanted = SourceColors(picture);
    // Pairs a picture that has line palettes with the best rival that has none. SHAM is set
    // against HAM6 with ocs, because both then choose from 12-bit registers and only the changes
    // between rows differ.
    struct GainCase {
        const char* name;
        HamKind lined;
        AmigaColorOptions linedOptions;
        HamKind plain;
        AmigaColorOptions plainOptions;
        double leastGain; // dB
    };
    const GainCase cases[] = {
        { "sham over ham6 ocs", HamKind::kSham, Options(false, false), HamKind::kHam6,
            Options(false, true), 1.0 },
        { "sham dithered over ham6 ocs dithered", HamKind::kSham, Options(true, false),
            HamKind::kHam6, Options(true, true), 1.0 },
        { "ham8 line palettes over ham8", HamKind::kHam8, Options(false, false, false, true),
            HamKind::kHam8, Options(false, false), 1.0 },
    };
    for (const GainCase& test : cases) {
        SCOPED_TRACE(test.name);
        IndexedImage lined;
        std::vector<Rgb8> linedShown;
        ASSERT_TRUE(MakeHamImage(picture.View(), test.lined, test.linedOptions, lined, &linedShown));
        // Establishes that the encoder's reported colours are what the decoder shows, so the
        // figures below can be taken from them directly.
        ASSERT_EQ(DecodeThroughDecoder(lined), linedShown);
        IndexedImage plain;
        std::vector<Rgb8> plainShown;
        ASSERT_TRUE(MakeHamImage(picture.View(), test.plain, test.plainOptions, plain, &plainShown));
        const double linedPsnr = Psnr(linedShown, wanted);
        const double plainPsnr = Psnr(plainShown, wanted);
        EXPECT_GE(linedPsnr, plainPsnr + test.leastGain)
            << "have " << linedPsnr << " dB, want " << plainPsnr << " + " << test.leastGain;
        // The rows' registers differ from band to band of hue.
        std::set<std::vector<uint32>> distinct;
        // Packs each row's registers into numbers, which a set can order and compare. Two rows
        // count as one only if every register is equal.
        for (const std::vector<Rgb8>& row : RowRegisters(lined)) {
            std::vector<uint32> packed;
            for (const Rgb8 color : row)
                packed.push_back(PackRgb(color));
            distinct.insert(packed);
        }
        // At least 24 of the 48 rows must have a register set unlike the others. This rules out a
        // gain that came from a better single palette.
        EXPECT_GE(distinct.size(), size_t(lined.height) / 2);
    }
}

// ilbmtoppm (netpbm), which reads SHAM and PCHG, shows our files with a
// line palette as our decoder does: HAM8 with PCHG exactly, SHAM within
// the difference of its HAM6 modify rule, which keeps the low nibble of
// the component modified where the display repeats the 4 data bits (so a
// component is off by at most 15). Skipped without netpbm.
TEST(AmigaPictures, LinePalettesReadInIlbmtoppmAsInOurDecoder)
{
    const std::string fromIlbm = FindProgram("ilbmtoppm");
    if (fromIlbm.empty())
        GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";
    const Picture picture = HueRows(96, 48);
    struct PeerCase {
        const char* name;
        HamKind kind;
        AmigaColorOptions options;
        // The largest difference allowed in one component. It is 15 for SHAM, where the two HAM6
        // rules can differ in the whole low nibble: data 0 shows as 0 here and as up to 15 there.
        // HAM8 has to match exactly.
        int32 mostDifference; // of a component
    };
    const PeerCase cases[] = {
        { "sham", HamKind::kSham, Options(false, false), 15 },
        { "sham dithered", HamKind::kSham, Options(true, true), 15 },
        { "ham8 line palettes", HamKind::kHam8, Options(false, false, false, true), 0 },
        { "ham8 line palettes dithered", HamKind::kHam8, Options(true, false, false, true), 0 },
    };
    for (const PeerCase& test : cases) {
        SCOPED_TRACE(test.name);
        IndexedImage result;
        ASSERT_TRUE(MakeHamImage(picture.View(), test.kind, test.options, result));
        const std::vector<uint8> ilbm = WriteWithLinePalette(result);
        ASSERT_FALSE(ilbm.empty());
        const std::vector<Rgb8> ours = DecodeForDisplay(ilbm);
        // Our own reading is settled first, so a difference found further down comes from the
        // other program's reading of the file.
        ASSERT_EQ(ours, ShownColors(result));
        const ProcessResult ppm = RunProcess({ fromIlbm, "-quiet" }, std::string(ilbm.begin(), ilbm.end()));
        ASSERT_EQ(ppm.exitCode, 0) << ppm.standardError;
        // The header is compared as exact text, "P6", the size and 255 on lines of their own. For
        // 96 by 48 pixels it has 13 characters, and 3 * 4608 bytes of colour must follow, 13,837
        // in all.
        const std::string header = "P6\n" + std::to_string(result.width) + " "
            + std::to_string(result.height) + "\n255\n";
        ASSERT_EQ(ppm.standardOutput.substr(0, header.size()), header);
        ASSERT_EQ(ppm.standardOutput.size(), header.size() + 3 * ours.size());
        int32 most = 0;
        for (size_t pixel = 0; pixel < ours.size(); ++pixel) {
            // The output arrives as char, which may be signed, so it is read as unsigned bytes; a
            // component of 200 would otherwise turn negative in the subtraction.
            const uint8* theirs
                = reinterpret_cast<const uint8*>(ppm.standardOutput.data() + header.size() + 3 * pixel);
            // Keeps the largest difference of any component over the whole picture, so a single
            // stray pixel is enough to fail the case.
            most = std::max({ most, std::abs(int32(theirs[0]) - ours[pixel].red),
                std::abs(int32(theirs[1]) - ours[pixel].green),
                std::abs(int32(theirs[2]) - ours[pixel].blue) });
        }
        EXPECT_LE(most, test.mostDifference);
    }
}

} // namespace
