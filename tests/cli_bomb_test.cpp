// The host's pixel limit against ILBMs that announce more than they hold: a
// BODY of nothing at all, refused before the decoder writes a row. With no
// planes and no mask a BODY holds nothing even when it is whole, so the
// decoder would write every row of a single colour without reading a byte:
// no amount of input bounds that output, only the limit does.

#include "support/ilbm_builder.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CliBomb, IlbmsOverTheLimitAreRefusedBeforeDecoding)
{
    struct Case {
        const char* name;
        uint16 width;
        uint16 height;
        uint8 planes;
        const char* output;
    };
    const Case cases[] = {
        // The largest image whose pixels fit a Be bitmap's 32-bit dataSize:
        // 4 GiB of output from a 60-byte file.
        { "planeless, largest size", 65535, 16384, 0, "bomb.bits" },
        // 3.6 GB as a Be bitmap, which the add-on accepts, to a PNG.
        { "24 planes, announced and not delivered", 30000, 30000, 24, "bomb.png" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8> bomb = IlbmBuilder()
                                            .Header(MakeIlbmHeader(test.width, test.height,
                                                test.planes))
                                            .Body(std::span<const uint8>())
                                            .Bytes();
        ScratchDirectory directory;
        const std::string input = directory.File("bomb.iff");
        WriteWholeFile(input, std::string(bomb.begin(), bomb.end()));

        const ProcessResult result = Tarnwick({ "convert", input, directory.File(test.output) });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError,
            "tarnwick: " + input + ": the image is " + std::to_string(test.width) + " x "
                + std::to_string(test.height)
                + " pixels, more than --max-pixels 268435456; raise the limit to convert it\n");
        EXPECT_EQ(directory.Entries(), std::vector<std::string> { "bomb.iff" });
    }
}

} // namespace
