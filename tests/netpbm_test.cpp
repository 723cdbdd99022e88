// An independent reader, netpbm's ilbmtoppm, decodes what we write to the
// pixels we started from.

#include "encoder/encoder.h"

#include "addon/setting.h"
#include "support/run_process.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8>;

// The full path of a program on PATH, or empty.
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream directories(path == nullptr ? "/usr/bin:/bin" : path);
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The pixels of a binary PPM with maxval 255, or false.
bool ParsePpm(const std::string& ppm, uint32& width, uint32& height, std::string& pixels)
{
    std::istringstream input(ppm);
    std::string magic;
    uint32 maxValue = 0;
    input >> magic >> width >> height >> maxValue;
    if (!input || magic != "P6" || maxValue != 255)
        return false;
    input.get(); // the one whitespace byte before the raster
    pixels.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    return pixels.size() == size_t(3) * width * height;
}

struct NetpbmCase {
    color_space colors;
    uint16 width;
    uint16 height;
    Content content;
};

TEST(Netpbm, IlbmtoppmReadsOurImages)
{
    const std::string ilbmtoppm = FindProgram("ilbmtoppm");
    if (ilbmtoppm.empty())
        GTEST_SKIP() << "netpbm's ilbmtoppm is not installed";

    const NetpbmCase cases[] = {
        { B_GRAY1, 45, 7, Content::kNoise },
        { B_GRAY1, 64, 5, Content::kRuns },
        { B_CMAP8, 37, 6, Content::kRuns },
        { B_CMAP8, 300, 3, Content::kNoise },
        { B_RGB32, 29, 5, Content::kGradient },
        { B_RGB32, 200, 4, Content::kRuns },
    };
    ScratchDirectory directory;
    const uint8 savedSetting = compression_setting.load();
    for (const NetpbmCase& testCase : cases) {
        const TestBitmap bitmap = MakeTestBitmap(testCase.colors, testCase.width,
            testCase.height, testCase.content, testCase.width);
        const Bytes source = BitmapStream(bitmap);
        for (uint8 compression : { 0, 1 }) {
            SCOPED_TRACE(testing::Message() << "colors " << testCase.colors << ", "
                                            << testCase.width << " x " << testCase.height
                                            << ", compression " << int(compression));
            compression_setting.store(compression);
            MemoryIO input(source);
            MemoryIO ilbm;
            ASSERT_TRUE(WriteIff(&input, &ilbm));
            compression_setting.store(savedSetting);
            const std::string file = directory.File("image.iff");
            WriteWholeFile(file, std::string(ilbm.Buffer().begin(), ilbm.Buffer().end()));

            const ProcessResult result = RunProcess({ ilbmtoppm, file });
            ASSERT_EQ(result.exitCode, 0) << result.standardError;
            uint32 width = 0;
            uint32 height = 0;
            std::string pixels;
            ASSERT_TRUE(ParsePpm(result.standardOutput, width, height, pixels));
            ASSERT_EQ(width, testCase.width);
            ASSERT_EQ(height, testCase.height);
            for (uint32 y = 0; y < height; ++y) {
                for (uint32 x = 0; x < width; ++x) {
                    const size_t at = 3 * (size_t(y) * width + x);
                    const RgbColor have { uint8(pixels[at]), uint8(pixels[at + 1]),
                        uint8(pixels[at + 2]) };
                    const RgbColor want = PixelColor(bitmap, x, y);
                    ASSERT_EQ(have, want) << "pixel (" << x << ", " << y << "): have "
                                          << int(have.red) << "/" << int(have.green) << "/"
                                          << int(have.blue) << ", want " << int(want.red) << "/"
                                          << int(want.green) << "/" << int(want.blue);
                }
            }
        }
    }
}

} // namespace
