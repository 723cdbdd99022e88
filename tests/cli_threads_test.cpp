// One large conversion within the threads that the process may start:
// under a limit on processes that leaves room for no thread beside the
// first, and under limits on the address space where each thread's stack
// and malloc arena take room that the conversion needs. Each conversion
// makes do with fewer threads and writes what it writes without the limit,
// or fails with one line.

#include "support/address_limit.h"
#include "support/png_files.h"
#include "support/run_host.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Smooth colour fields under noise: thousands of colours, so that the
// palette's remap, the HAM bands and the PNG deflaters all have work for
// every core.
std::string NoisyPng(uint32 width, uint32 height)
{
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colorType = PNG_COLOR_TYPE_RGB;
    picture.samples.reserve(size_t(width) * height * 3);
    uint32 noise = 12345;
    for (uint32 y = 0; y < height; ++y) {
        for (uint32 x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int jitter = int(noise >> 28) - 8;
            const double u = double(x) / width;
            const double v = double(y) / height;
            for (const double level : { 128 + 110 * std::sin(6 * u + 2 * v),
                     128 + 100 * std::sin(4 * v - 3 * u), 128 + 120 * std::cos(5 * (u + v)) })
                picture.samples.push_back(uint16(std::clamp(int(level) + jitter, 0, 255)));
        }
    }
    const std::vector<uint8> png = MakePng(picture);
    return std::string(png.begin(), png.end());
}

// RLIMIT_NPROC binds ordinary users only and counts every thread of the
// user, so the host runs as a user of its own, whom no other test's threads
// count against; a limit of 1 leaves it its first thread and no other.
// The sanitizers' runtimes need threads of their own (ThreadSanitizer's
// background thread, LeakSanitizer's tracer at exit).
TEST(CliThreads, ALargeConversionRunsWhereNoThreadMayStart)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime starts threads of its own";
#endif
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    ScratchDirectory directory;
    ASSERT_EQ(chmod(directory.Path().c_str(), 0777), 0);
    const std::string png = directory.File("photo.png");
    WriteWholeFile(png, NoisyPng(1024, 1024));
    ASSERT_EQ(chmod(png.c_str(), 0644), 0);
    const std::string ham = directory.File("ham8.iff");
    ASSERT_EQ(Tarnwick({ "convert", "--colors", "ham8", png, ham }).exitCode, 0);
    ASSERT_EQ(chmod(ham.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        std::string extension;
    };
    const Case cases[] = {
        { "ham8", { "--colors", "ham8" }, png, ".iff" },
        { "palette", { "--colors", "palette" }, png, ".iff" },
        { "palette, 5 planes", { "--colors", "palette", "--planes", "5" }, png, ".iff" },
        { "ehb", { "--colors", "ehb" }, png, ".iff" },
        { "HAM8 to PNG", {}, ham, ".png" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string free = directory.File(std::string("free") + test.extension);
        const std::string limited = directory.File(std::string("limited") + test.extension);
        std::vector<std::string> arguments = { "convert" };
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        arguments.push_back(test.input);
        arguments.push_back(free);
        ASSERT_EQ(Tarnwick(arguments).exitCode, 0);
        arguments.back() = limited;
        const ProcessResult result = TarnwickShell(
            "ulimit -u 1; exec /usr/bin/setpriv --reuid=64271 --regid=64271 --clear-groups \"$0\" "
            "\"$@\"",
            arguments);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        EXPECT_TRUE(ReadWholeFile(limited) == ReadWholeFile(free));
    }
}

// A thread of a library loaded at run time gets its share of the library's
// thread-local data when it first needs it, as its first exception does,
// and the C library ends the whole process (exit 127) when there is no
// room for it: so a HAM band that ran out of memory on a thread of its own
// ended the process near an address-space limit, instead of failing. Under
// a limit the bands now take only the threads that a share of the room
// allows, and every limit ends in the picture or in one line that says
// why. ffmpeg makes the picture: testsrc2 under noise is where the threads
// of each band ran out.
TEST(CliThreads, ALargeHamConversionUnderAnAddressLimitEndsCleanly)
{
    if (!kAddressLimitsWork)
        GTEST_SKIP() << kNoAddressLimits;
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        GTEST_SKIP() << "needs ffmpeg to make the picture";
    ScratchDirectory directory;
    const std::string png = directory.File("photo.png");
    ASSERT_EQ(RunProcess({ ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=2048x2048",
                  "-vf", "noise=alls=24:allf=t", "-frames:v", "1", "-pix_fmt", "rgb24", png })
                  .exitCode,
        0);
    const std::string free = directory.File("free.iff");
    ASSERT_EQ(Tarnwick({ "convert", "--colors", "ham8", png, free }).exitCode, 0);
    const std::string wantBytes = ReadWholeFile(free);
    const std::string limited = directory.File("limited.iff");
    int converted = 0;
    for (int limitMiB = 64; limitMiB <= 128; limitMiB += 32) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limitMiB) + " MiB");
        const ProcessResult result = TarnwickShell(
            "ulimit -v \"$1\" && exec \"$0\" convert --colors ham8 \"$2\" \"$3\"",
            { std::to_string(limitMiB * 1024), png, limited });
        ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1)
            << "exit " << result.exitCode << ": " << result.standardError;
        if (result.exitCode == 1) {
            EXPECT_EQ(result.standardError.rfind("tarnwick: " + png + ": ", 0), 0u)
                << result.standardError;
            EXPECT_EQ(result.standardError.find('\n'), result.standardError.size() - 1)
                << result.standardError;
            continue;
        }
        ++converted;
        EXPECT_TRUE(ReadWholeFile(limited) == wantBytes);
    }
    // The widest limit leaves room for the picture on one thread.
    EXPECT_GT(converted, 0);
}

} // namespace
