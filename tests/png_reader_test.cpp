// The PNG reader: every kind of PNG gives the same RGBA rows, interlaced
// or not.

#include "png/png_codec.h"

#include "support/png_files.h"

#include <gtest/gtest.h>

#include <png.h>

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

} // namespace
