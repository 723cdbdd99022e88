// The host's pixel limit against the one ILBM whose output no amount of
// input bounds: with no planes and no mask a BODY holds nothing at all, so
// the decoder writes every row of a single colour without reading a byte.

#include "support/ilbm_builder.h"
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CliBomb, PlanelessIlbmOfTheLargestSizeIsRefusedBeforeDecoding)
{
    // 65535 x 16384 is the largest image whose pixels fit a Be bitmap's
    // 32-bit dataSize: 4 GiB of output from a 60-byte file.
    const std::vector<uint8> bomb = IlbmBuilder()
                                        .Header(MakeIlbmHeader(65535, 16384, 0))
                                        .Body(std::span<const uint8>())
                                        .Bytes();
    ScratchDirectory directory;
    const std::string input = directory.File("planeless.iff");
    WriteWholeFile(input, std::string(bomb.begin(), bomb.end()));

    const ProcessResult result
        = RunProcess({ TARNWICK_HOST_PATH, "convert", input, directory.File("planeless.bits") });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
        "tarnwick: " + input
            + ": the image is 65535 x 16384 pixels, more than --max-pixels 268435456; raise the "
              "limit to convert it\n");
    EXPECT_EQ(directory.Entries(), std::vector<std::string> { "planeless.iff" });
}

} // namespace
