// A batch run in process, with the add-on that the host loads: its workers,
// their finishing threads and the file streams that they hand to each
// other, where ThreadSanitizer sees them. On one worker (which stores and
// names its outputs on a second thread when two cores are free for it), on
// two, and on one per core, every output is what converting its file alone
// gives, and a damaged file fails on its own.

#include "host/cli/batch.h"
#include "host/cli/cli.h"

#include "support/run_process.h"
#include "support/sample_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct BatchCase {
    const char* name;
    std::vector<SampleImage> images;
    const char* extension; // of the input files
    ImageFormat outputFormat;
};

TEST(Batch, AnyNumberOfWorkersWritesWhatSingleConversionsWrite)
{
    std::string error;
    AddonRoster addons;
    ASSERT_TRUE(LoadAddons({ TARNWICK_ADDON_PATH }, addons, error)) << error;
    // As the convert command sets them for a batch.
    ConversionOptions batchOptions;
    batchOptions.png.threads = 1;
    batchOptions.encodeThreads = 1;
    batchOptions.soleConversion = false;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    const BatchCase cases[] = {
        { "ILBMs into Be bitmaps", SampleIlbms(), ".iff", ImageFormat::kBitmap },
        { "Be bitmaps into ILBMs", SampleBitmaps(), ".bits", ImageFormat::kIlbm },
    };
    for (const BatchCase& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDirectory directory;
        const std::string alone = directory.File("alone");
        ASSERT_TRUE(std::filesystem::create_directory(alone));
        std::vector<std::string> inputs;
        std::vector<std::string> want;
        for (const SampleImage& image : test.images) {
            inputs.push_back(directory.File(image.name + test.extension));
            WriteWholeFile(inputs.back(), AsString(image.bytes));
            const std::string output = BatchOutputPath(inputs.back(), alone, test.outputFormat);
            ConversionFailure failure;
            ASSERT_TRUE(ConvertImage(
                { addons, { inputs.back(), output, test.outputFormat }, ConversionOptions() },
                failure))
                << inputs.back() << ": " << failure.reason;
            want.push_back(ReadWholeFile(output));
        }
        // Cut short in its header, among the others.
        const std::string damaged = directory.File(std::string("damaged") + test.extension);
        WriteWholeFile(damaged, AsString(std::span(test.images.front().bytes).first(20)));
        std::vector<std::string> paths = inputs;
        paths.insert(paths.begin() + paths.size() / 2, damaged);

        for (const unsigned jobs : { 1u, 2u, cores }) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs");
            const std::string folder = directory.File("jobs" + std::to_string(jobs));
            const BatchRequest request { paths, folder, test.outputFormat, jobs };
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int status = RunBatch(addons, request, batchOptions);
            const std::string summary = testing::internal::GetCapturedStdout();
            const std::string errors = testing::internal::GetCapturedStderr();
            EXPECT_EQ(status, kExitFailure);
            EXPECT_EQ(summary, "converted " + std::to_string(inputs.size()) + ", failed 1\n");
            EXPECT_EQ(errors.rfind("tarnwick: " + damaged + ": ", 0), 0u) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            for (size_t index = 0; index < inputs.size(); ++index) {
                EXPECT_EQ(ReadWholeFile(BatchOutputPath(inputs[index], folder, test.outputFormat)),
                    want[index])
                    << inputs[index];
            }
            EXPECT_FALSE(std::filesystem::exists(BatchOutputPath(damaged, folder,
                test.outputFormat)));
        }
    }
}

} // namespace
