// Palette and Extra-Half-Brite pictures with line palettes: every row keeps
// the copper's budget of changes, the file that the encoder writes of a
// picture shows in our decoder (and in ilbmtoppm) what the picture meant,
// and rows of different colours are served better than by one palette.

#include "amiga/amiga.h"
#include "color/rgb.h"
#include "reference/shown_colors.h"

#include "formats/ilbm.h"
#include "support/amiga_pictures.h"
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Bands of `bandRows` rows, each a ramp from dark to light of a hue of its
// own, under a little noise: one palette must share its colours among all
// the hues, a line palette can give each band its own.
Picture HueBands(uint32 width, uint32 height, uint32 bandRows)
{
    static constexpr uint8 kHues[][3] = { { 255, 40, 20 }, { 30, 220, 60 }, { 40, 80, 255 },
        { 250, 210, 30 }, { 200, 40, 230 }, { 30, 210, 220 }, { 255, 140, 90 } };
    Picture picture { width, height, std::vector<uint8>(4 * size_t(width) * height) };
    for (uint32 y = 0; y < height; ++y) {
        const uint8* hue = kHues[(y / bandRows) % std::size(kHues)];
        for (uint32 x = 0; x < width; ++x) {
            const double level = 0.15 + 0.85 * double(x) / width;
            const int32 noise = int32(Hash(y * width + x) % 9) - 4;
            uint8* pixel = &picture.rgba[4 * (size_t(y) * width + x)];
            for (int c = 0; c < 3; ++c)
                pixel[c] = uint8(std::clamp(int32(hue[c] * level) + noise, 0, 255));
            pixel[3] = 255;
        }
    }
    return picture;
}

// Upright bars of many hues under noise, the same on every row, as test
// cards are: a row's changes can only trade one bar's colours for
// another's.
Picture HueBars(uint32 width, uint32 height)
{
    Picture picture { width, height, std::vector<uint8>(4 * size_t(width) * height) };
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            const uint32 bar = x * 14 / width;
            uint8* pixel = &picture.rgba[4 * (size_t(y) * width + x)];
            for (int c = 0; c < 3; ++c) {
                const int32 level = int32(Hash(bar * 3 + uint32(c) + 7) % 256);
                const int32 noise = int32(Hash(y * width * 3 + x * 3 + uint32(c)) % 33) - 16;
                pixel[c] = uint8(std::clamp(level + noise, 0, 255));
            }
            pixel[3] = 255;
        }
    }
    return picture;
}

// The top left quarter sees through: alpha 0 and 100, below 50 %.
Picture WithHoles(Picture picture)
{
    for (uint32 y = 0; y < picture.height / 2; ++y) {
        for (uint32 x = 0; x < picture.width / 2; ++x)
            picture.rgba[4 * (size_t(y) * picture.width + x) + 3] = x % 2 == 0 ? 0 : 100;
    }
    return picture;
}

bool SeesThrough(const Picture& picture, size_t pixel)
{
    return IsTransparent(&picture.rgba[4 * pixel]);
}

std::vector<Rgb8> SourceColors(const Picture& picture, Rgb8 background)
{
    std::vector<Rgb8> colors;
    for (size_t offset = 0; offset < picture.rgba.size(); offset += 4)
        colors.push_back(Composite(&picture.rgba[offset], background));
    return colors;
}

struct LineCase {
    const char* name;
    bool halfBrite;
    uint32 planes; // of a palette picture
    bool dither;
    bool ocs;
    bool transparent;
};

AmigaColorOptions Options(const LineCase& test, bool linePalettes = true)
{
    AmigaColorOptions options;
    options.dither = test.dither;
    options.ocs = test.ocs;
    options.transparent = test.transparent;
    options.background = { 10, 20, 30 };
    options.linePalettes = linePalettes;
    return options;
}

bool Make(const LineCase& test, const Picture& picture, bool linePalettes, IndexedImage& result)
{
    const AmigaColorOptions options = Options(test, linePalettes);
    return test.halfBrite ? MakeHalfBriteImage(picture.View(), options, result)
                          : MakePaletteImage(picture.View(), test.planes, options, result);
}

const LineCase kCases[] = {
    { "palette 2", false, 2, false, false, false },
    { "palette 4", false, 4, false, false, false },
    { "palette 5 ocs", false, 5, false, true, false },
    { "palette 8 dithered", false, 8, true, false, false },
    { "palette 6 transparent", false, 6, false, false, true },
    { "palette 4 ocs dithered transparent", false, 4, true, true, true },
    { "ehb", true, 6, false, false, false },
    { "ehb ocs", true, 6, false, true, false },
    { "ehb ocs dithered", true, 6, true, true, false },
    { "ehb transparent", true, 6, false, false, true },
};

TEST(LinePalettes, RowsKeepTheBudgetAndShowWhatThePictureMeant)
{
    const Picture bands = HueBands(72, 56, 8);
    const Picture holes = WithHoles(bands);
    for (const LineCase& test : kCases) {
        SCOPED_TRACE(test.name);
        const Picture& picture = test.transparent ? holes : bands;
        IndexedImage result;
        ASSERT_TRUE(Make(test, picture, true, result));
        ASSERT_EQ(result.linePalettes, test.ocs ? LinePalettes::kPchg12 : LinePalettes::kPchg32);
        ASSERT_EQ(result.lineStarts.size(), size_t(result.height) + 1);
        ASSERT_EQ(result.lineStarts.front(), 0u);
        ASSERT_EQ(result.lineStarts.back(), result.lineChanges.size());
        EXPECT_FALSE(result.lineChanges.empty());
        const size_t registers = test.halfBrite ? kHalfBriteRegisters : result.palette.size();
        const uint32 budget = LineChangeBudget(!test.ocs);
        for (uint32 y = 0; y < result.height; ++y) {
            ASSERT_LE(result.lineStarts[y], result.lineStarts[y + 1]);
            std::set<uint8> changed;
            for (uint32 at = result.lineStarts[y]; at < result.lineStarts[y + 1]; ++at) {
                const LineChange& change = result.lineChanges[at];
                changed.insert(change.index);
                EXPECT_LT(change.index, registers) << "row " << y;
                EXPECT_NE(int32(change.index), result.transparentIndex) << "row " << y;
                if (test.ocs) {
                    EXPECT_EQ(change.color.red % 17 + change.color.green % 17
                            + change.color.blue % 17,
                        0)
                        << "row " << y << " register " << int(change.index);
                }
            }
            EXPECT_LE(changed.size(), budget) << "row " << y;
        }
        for (size_t pixel = 0; pixel < result.indices.size(); ++pixel) {
            const bool clear = test.transparent && SeesThrough(picture, pixel);
            EXPECT_EQ(int32(result.indices[pixel]) == result.transparentIndex, clear)
                << "pixel " << pixel;
        }

        const std::vector<uint8> ilbm = WriteWithLinePalette(result);
        ASSERT_FALSE(ilbm.empty()) << "the encoder refused the picture";
        EXPECT_EQ(DecodeForDisplay(ilbm), ShownColors(result));
        // Made with ocs, the picture means what the original chipset shows.
        const RegisterView view = MeantView(Options(test));
        const std::vector<Rgb8> meant = ShownColors(result, view);
        if (view == RegisterView::kOcs) {
            EXPECT_EQ(DecodeForDisplay(ilbm, view), meant);
        }

        // A twin shows only while it is the CMAP's, as ilbmtoppm, which
        // keeps the CMAP's twins, shows it too.
        const std::vector<std::vector<Rgb8>> rows = RowRegisters(result);
        const std::vector<Rgb8> cmap = DecodedRegisters(result);
        const auto twinKept = [&](const std::vector<Rgb8>& row, size_t value) {
            return !test.halfBrite || value < kHalfBriteRegisters || row[value] == cmap[value];
        };
        for (size_t pixel = 0; pixel < result.indices.size(); ++pixel) {
            EXPECT_TRUE(twinKept(rows[pixel / result.width], result.indices[pixel]))
                << "pixel " << pixel << " shows a twin of a changed register";
        }
        // Without dithering each pixel shows the nearest colour of its row.
        if (test.dither)
            continue;
        const std::vector<Rgb8> wanted = SourceColors(picture, Options(test).background);
        const size_t values = test.halfBrite ? 2 * kHalfBriteRegisters : result.palette.size();
        const std::vector<std::vector<Rgb8>> meantRows = RowRegisters(result, view);
        for (size_t pixel = 0; pixel < result.indices.size(); ++pixel) {
            if (int32(result.indices[pixel]) == result.transparentIndex)
                continue;
            const std::vector<Rgb8>& row = meantRows[pixel / result.width];
            const std::vector<Rgb8>& eightBit = rows[pixel / result.width];
            uint32 nearest = UINT32_MAX;
            for (size_t value = 0; value < values; ++value) {
                if (int32(value) != result.transparentIndex && twinKept(eightBit, value))
                    nearest = std::min(nearest, SquaredDistance(row[value], wanted[pixel]));
            }
            ASSERT_EQ(SquaredDistance(meant[pixel], wanted[pixel]), nearest) << "pixel " << pixel;
        }
    }
}

TEST(LinePalettes, ServeRowsOfDifferentHuesBetterThanOnePalette)
{
    // About two thirds of the gains measured: 7.6, 4.4, 12.8, 10.6 and 4.7 dB.
    struct GainCase {
        LineCase mode;
        double leastGain; // dB
    };
    const GainCase cases[] = {
        { { "palette 2", false, 2, false, false, false }, 5 },
        { { "palette 4 ocs", false, 4, false, true, false }, 3 },
        { { "palette 5 dithered", false, 5, true, false, false }, 8 },
        { { "ehb", true, 6, false, false, false }, 7 },
        { { "ehb ocs", true, 6, false, true, false }, 3 },
    };
    const Picture picture = HueBands(96, 84, 12);
    const std::vector<Rgb8> source = SourceColors(picture, { 10, 20, 30 });
    for (const GainCase& test : cases) {
        SCOPED_TRACE(test.mode.name);
        IndexedImage one;
        IndexedImage lines;
        ASSERT_TRUE(Make(test.mode, picture, false, one));
        ASSERT_TRUE(Make(test.mode, picture, true, lines));
        EXPECT_EQ(one.linePalettes, LinePalettes::kNone);
        const RegisterView view = MeantView(Options(test.mode));
        const double without = Psnr(ShownColors(one, view), source);
        const double with = Psnr(ShownColors(lines, view), source);
        EXPECT_GE(with - without, test.leastGain) << "have " << with << " dB, one palette "
                                                  << without << " dB";
    }
}

// A row that changes a register gives up that register's twin, so 32
// colours changed line by line may serve better than Extra-Half-Brite's
// search: the picture is then never worse than they are.
TEST(LinePalettes, HalfBriteIsNeverBelowThirtyTwoColoursOfItsOwn)
{
    const Picture picture = HueBars(112, 64);
    const std::vector<Rgb8> source = SourceColors(picture, { 10, 20, 30 });
    for (const bool ocs : { false, true }) {
        for (const bool dither : { false, true }) {
            SCOPED_TRACE(testing::Message() << "ocs " << ocs << ", dither " << dither);
            const LineCase halfBrite { "ehb", true, 6, dither, ocs, false };
            const LineCase palette { "palette 5", false, 5, dither, ocs, false };
            IndexedImage twins;
            IndexedImage plain;
            ASSERT_TRUE(Make(halfBrite, picture, true, twins));
            ASSERT_TRUE(Make(palette, picture, true, plain));
            EXPECT_EQ(twins.displayMode, kDisplayModeHalfBrite);
            EXPECT_EQ(twins.planes, 6u);
            const RegisterView view = MeantView(Options(halfBrite));
            EXPECT_GE(Psnr(ShownColors(twins, view), source), Psnr(ShownColors(plain, view), source));
        }
    }
}

// An image whose colours fit is kept exactly, and needs no changes.
TEST(LinePalettes, FewColoursNeedNone)
{
    const std::vector<Rgb8> colors = { { 200, 10, 10 }, { 10, 200, 10 }, { 10, 10, 200 } };
    Picture picture { 16, 8, std::vector<uint8>(4 * 16 * 8) };
    for (size_t pixel = 0; pixel < 16 * 8; ++pixel) {
        const Rgb8 color = colors[Hash(uint32(pixel)) % colors.size()];
        picture.rgba[4 * pixel] = color.red;
        picture.rgba[4 * pixel + 1] = color.green;
        picture.rgba[4 * pixel + 2] = color.blue;
        picture.rgba[4 * pixel + 3] = 255;
    }
    const LineCase test { "palette 4", false, 4, false, false, false };
    IndexedImage result;
    ASSERT_TRUE(Make(test, picture, true, result));
    EXPECT_EQ(result.linePalettes, LinePalettes::kNone);
    EXPECT_TRUE(result.lineStarts.empty());
    EXPECT_EQ(ShownColors(result), SourceColors(picture, Options(test).background));
}

// The search spreads a window's samples and a row's pixels over threads:
// however many run, the picture is the same, down to the last change.
TEST(LinePalettes, TheThreadsChangeNothing)
{
    // Rows of 640 pixels: several items of every job for each case.
    const Picture picture = HueBands(640, 12, 4);
    const LineCase cases[] = {
        { "palette 8", false, 8, false, false, false },
        { "palette 8 dithered", false, 8, true, false, false },
        { "palette 6 transparent", false, 6, false, false, true },
        { "ehb", true, 6, false, false, false },
        { "ehb ocs", true, 6, false, true, false },
    };
    const auto colorBytes = [](const std::vector<ColorRegister>& palette) {
        std::vector<uint8> bytes;
        for (const ColorRegister& color : palette)
            bytes.insert(bytes.end(), { color.red, color.green, color.blue });
        return bytes;
    };
    for (const LineCase& test : cases) {
        SCOPED_TRACE(test.name);
        IndexedImage alone;
        AmigaColorOptions options = Options(test);
        options.threads = 1;
        ASSERT_TRUE(test.halfBrite ? MakeHalfBriteImage(picture.View(), options, alone)
                                   : MakePaletteImage(picture.View(), test.planes, options, alone));
        ASSERT_NE(alone.linePalettes, LinePalettes::kNone);
        for (const unsigned threads : { 3u, 0u }) {
            SCOPED_TRACE(threads);
            options.threads = threads;
            IndexedImage shared;
            ASSERT_TRUE(test.halfBrite
                    ? MakeHalfBriteImage(picture.View(), options, shared)
                    : MakePaletteImage(picture.View(), test.planes, options, shared));
            EXPECT_EQ(shared.indices, alone.indices);
            EXPECT_EQ(colorBytes(shared.palette), colorBytes(alone.palette));
            EXPECT_EQ(shared.lineStarts, alone.lineStarts);
            EXPECT_EQ(LinePaletteChunkData(shared), LinePaletteChunkData(alone));
        }
    }
}

// ilbmtoppm applies PCHG changes as our decoder does; of Extra-Half-Brite
// it keeps the twins that the CMAP gives, which are the only ones that the
// pictures show.
TEST(LinePalettes, IlbmtoppmShowsThePicturesAsOurDecoder)
{
    const std::string fromIlbm = FindProgram("ilbmtoppm");
    if (fromIlbm.empty())
        GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";
    const Picture bands = HueBands(64, 40, 8);
    const Picture holes = WithHoles(bands);
    for (const LineCase& test : kCases) {
        SCOPED_TRACE(test.name);
        const Picture& picture = test.transparent ? holes : bands;
        IndexedImage result;
        ASSERT_TRUE(Make(test, picture, true, result));
        const std::vector<uint8> ilbm = WriteWithLinePalette(result);
        ASSERT_FALSE(ilbm.empty());
        const ProcessResult shown = RunProcess({ fromIlbm }, AsString(ilbm));
        ASSERT_EQ(shown.exitCode, 0) << shown.standardError;
        // A binary PPM: "P6", width, height, 255 and one whitespace byte.
        std::istringstream header(shown.standardOutput);
        std::string magic;
        uint32 width = 0, height = 0, maxValue = 0;
        header >> magic >> width >> height >> maxValue;
        ASSERT_EQ(magic, "P6");
        ASSERT_EQ(width, result.width);
        ASSERT_EQ(height, result.height);
        const size_t start = size_t(header.tellg()) + 1;
        ASSERT_EQ(shown.standardOutput.size(), start + 3 * size_t(width) * height);
        std::vector<Rgb8> theirs;
        for (size_t at = start; at < shown.standardOutput.size(); at += 3) {
            const auto* rgb = reinterpret_cast<const uint8*>(&shown.standardOutput[at]);
            theirs.push_back({ rgb[0], rgb[1], rgb[2] });
        }
        EXPECT_EQ(theirs, DecodeForDisplay(ilbm));
    }
}

} // namespace
