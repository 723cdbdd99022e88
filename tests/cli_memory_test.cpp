// The host under a limit on its address space (ulimit -v), from too little
// to load the program up to enough for everything: a conversion may fail
// for want of memory or threads, but it says so for its file, leaves no
// unfinished output, and whatever it writes is the whole image. Nothing ends
// the process by a signal, which an exception carried from one binary into
// another, or thrown where nothing catches it, would.

#include "support/address_limit.h"
#include "support/ilbm_builder.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The dynamic loader could not map a library, or the C library could not
// make a thread's or a loaded library's thread-local storage: the process
// ends before, or beside, any code of ours.
constexpr int kLoaderFailed = 127;

TEST(CliMemory, EveryConversionAnswersUnderAMemoryLimit)
{
    if (!kAddressLimitsWork)
        GTEST_SKIP() << kNoAddressLimits;
    ScratchDirectory directory;
    // Big enough (4.7 MB as a Be bitmap) that a single conversion stores its
    // output on a second thread and the PNG writer deflates on several, so
    // that threads are among what the limit takes away.
    constexpr uint16 kWidth = 1024;
    constexpr uint16 kHeight = 1152;
    const BitmapHeader header = MakeIlbmHeader(kWidth, kHeight, 24);
    std::vector<uint32> values(size_t(kWidth) * kHeight);
    for (size_t index = 0; index < values.size(); ++index)
        values[index] = uint32(index * 2654435761u >> 8);
    const std::string ilbm = directory.File("image.iff");
    WriteWholeFile(ilbm, AsString(MakeIlbm(header, {}, values)));
    const std::string bits = directory.File("image.bits");
    const std::string png = directory.File("image.png");
    ASSERT_EQ(Tarnwick({ "convert", ilbm, bits }).exitCode, 0);
    ASSERT_EQ(Tarnwick({ "convert", ilbm, png }).exitCode, 0);
    const std::string batchFolder = directory.File("batch");
    std::vector<std::string> batchInputs;
    for (const char* name : { "a.iff", "b.iff", "c.iff", "d.iff" }) {
        batchInputs.push_back(directory.File(name));
        WriteWholeFile(batchInputs.back(), ReadWholeFile(ilbm));
    }

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string output; // a file, or a folder of a batch's outputs
    };
    const std::string out = directory.File("out");
    const std::vector<Case> cases = {
        { "decode", { "convert", ilbm, out + ".bits" }, out + ".bits" },
        { "encode", { "convert", bits, out + ".iff" }, out + ".iff" },
        { "to PNG", { "convert", ilbm, out + ".png" }, out + ".png" },
        { "from PNG", { "convert", png, out + ".bits" }, out + ".bits" },
        { "batch, one job", { "convert", "-t", batchFolder, "--to", "bits", "--jobs", "1" },
            batchFolder },
        { "batch to PNG, four jobs", { "convert", "-t", batchFolder, "--to", "png", "--jobs", "4" },
            batchFolder },
    };
    for (Case test : cases) {
        const bool isBatch = test.output == batchFolder;
        if (isBatch) {
            test.arguments.insert(test.arguments.end(), batchInputs.begin(), batchInputs.end());
            std::filesystem::remove_all(test.output);
        }
        // What the conversion writes without a limit: every output of a
        // batch is the same image.
        ASSERT_EQ(Tarnwick(test.arguments).exitCode, 0) << test.name;
        const std::string wantBytes
            = ReadWholeFile(isBatch ? batchFolder + "/a." + test.arguments[4] : test.output);
        std::string line = "ulimit -v \"$1\" && shift && exec \"$0\"";
        for (size_t index = 0; index < test.arguments.size(); ++index)
            line += " \"${" + std::to_string(index + 1) + "}\"";
        bool converted = false;
        for (int limitMiB = 4; limitMiB <= 128; limitMiB += 4) {
            SCOPED_TRACE(std::string(test.name) + ", ulimit -v " + std::to_string(limitMiB)
                + " MiB");
            std::filesystem::remove_all(test.output);
            if (isBatch)
                std::filesystem::create_directory(test.output);
            std::vector<std::string> arguments = { std::to_string(limitMiB * 1024) };
            arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
            const ProcessResult result = TarnwickShell(line, arguments);
            if (result.exitCode == kLoaderFailed) {
                EXPECT_TRUE(result.standardError.find("shared object") != std::string::npos
                    || result.standardError.find("thread-local data") != std::string::npos)
                    << result.standardError;
                continue;
            }
            ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1)
                << "exit " << result.exitCode << ": " << result.standardError;
            // Each failure is one line naming the file, or the one line of
            // a failure outside a conversion.
            if (result.exitCode == 1) {
                ASSERT_FALSE(result.standardError.empty());
                size_t start = 0;
                while (start < result.standardError.size()) {
                    const size_t end = result.standardError.find('\n', start);
                    ASSERT_NE(end, std::string::npos) << result.standardError;
                    EXPECT_EQ(result.standardError.compare(start, 10, "tarnwick: "), 0)
                        << result.standardError;
                    start = end + 1;
                }
            }
            // What is there is whole, and nothing else is.
            std::vector<std::string> outputs;
            if (isBatch) {
                for (const auto& entry : std::filesystem::directory_iterator(test.output))
                    outputs.push_back(entry.path().string());
            } else if (std::filesystem::exists(test.output)) {
                outputs.push_back(test.output);
            }
            if (result.exitCode == 0) {
                converted = true;
                EXPECT_EQ(outputs.size(), isBatch ? batchInputs.size() : 1);
            }
            for (const std::string& path : outputs) {
                SCOPED_TRACE(path);
                EXPECT_TRUE(ReadWholeFile(path) == wantBytes);
            }
            const std::vector<std::string> left = directory.Entries();
            for (const std::string& name : left) {
                EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
                EXPECT_EQ(name.find(".tarnwick-"), std::string::npos) << name;
            }
        }
        EXPECT_TRUE(converted) << test.name << ": no limit was enough";
    }
}

} // namespace
