/*
 * Converts a list of files into one folder on several threads and returns the exit status.
 * RunBatch first decides, on the calling thread, which inputs to skip; the workers then claim
 * indexes from a shared counter. Each Outcome is written only by the worker that claimed its
 * index, so outcomes need no lock, while ProgressLine guards its counts with one. Failures are
 * printed after the join, in input order.
 */
#include "batch.h"

#include "cli.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

// A skipped input keeps converted at false, so the summary counts it as failed.
struct Outcome {
    bool converted = false;
    std::string error;
};

// The progress line lives on standard error, and only when that is a
// terminal: each update rewrites it in place.
class ProgressLine {
public:
    explicit ProgressLine(size_t total)
        : fTotal(total), fShown(isatty(STDERR_FILENO) == 1)
    {
        Show();
    }

    void Count(bool converted)
    {
        std::lock_guard lock(fLock);
        // The conditional picks the counter itself, not a copy. Show runs under the same lock, so
        // two workers cannot mix their updates.
        ++(converted ? fConverted : fFailed);
        Show();
    }

    void Clear()
    {
        std::lock_guard lock(fLock);
        // Returns to the first column and erases the line, so that the failure messages start on
        // an empty one.
        if (fShown)
            std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    // Takes no lock, because Count calls it with fLock held and a std::mutex cannot be locked
    // twice by one thread.
    void Show()
    {
        if (!fShown)
            return;
        std::fprintf(stderr, "\r\033[Kconverting: %zu of %zu done, %zu failed",
            fConverted + fFailed, fTotal, fFailed);
        std::fflush(stderr);
    }

    std::mutex fLock;
    size_t fTotal;
    size_t fConverted = 0;
    size_t fFailed = 0;
    bool fShown;
};

} // namespace

std::string BatchOutputPath(const std::string& inputPath, const std::string& directory,
    ImageFormat format)
{
    const std::filesystem::path input(inputPath);
    std::filesystem::path output(directory);
    // "in/a.b.iff" with folder "out" becomes "out/a.b": only the last extension goes. The += below
    // then appends without adding a separator.
    output /= input.stem();
    output += ExtensionOfFormat(format);
    return output.string();
}

int RunBatch(const LoadedAddon& addon, const BatchRequest& request,
    const ConversionOptions& options)
{
    std::error_code created;
    std::filesystem::create_directories(request.outputDirectory, created);
    if (created || !std::filesystem::is_directory(request.outputDirectory)) {
        ReportFailure(request.outputDirectory,
            "cannot use this folder: " + (created ? created.message() : "it is not a folder")
                + "; name a folder that can be written");
        return kExitFailure;
    }

    const size_t total = request.inputPaths.size();
    std::vector<ConversionJob> jobs(total);
    std::vector<Outcome> outcomes(total);
    // Two inputs of the same name would write the same output; only the
    // first does. No output may replace any of the inputs either.
    std::vector<bool> skipped(total, false);
    std::set<std::string> outputs;
    std::set<FileIdentity> inputs;
    // Collected for the whole list first, so that an output is also checked against inputs that
    // come later.
    for (const std::string& inputPath : request.inputPaths) {
        if (std::optional<FileIdentity> identity = IdentityOfFile(inputPath))
            inputs.insert(*identity);
    }
    for (size_t index = 0; index < total; ++index) {
        jobs[index].inputPath = request.inputPaths[index];
        jobs[index].outputPath = BatchOutputPath(request.inputPaths[index],
            request.outputDirectory, request.outputFormat);
        jobs[index].outputFormat = request.outputFormat;
        if (std::optional<FileIdentity> output = IdentityOfFile(jobs[index].outputPath);
            output.has_value() && inputs.contains(*output)) {
            skipped[index] = true;
            outcomes[index].error = "the output " + jobs[index].outputPath
                + " is one of the input files; choose another folder with -o";
        } else if (!outputs.insert(jobs[index].outputPath).second) {
            skipped[index] = true;
            outcomes[index].error = "another input is also converted to "
                + jobs[index].outputPath + "; convert this one separately";
        }
    }

    ProgressLine progress(total);
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        // Each index goes to one worker. Every worker also draws one index past the end: 3 files
        // and 2 workers leave the counter at 5.
        for (size_t index = next++; index < total; index = next++) {
            if (skipped[index]) {
                progress.Count(false);
                continue;
            }
            Outcome& outcome = outcomes[index];
            outcome.converted = ConvertImage(addon, jobs[index], options, outcome.error);
            progress.Count(outcome.converted);
        }
    };
    unsigned threads = request.threads != 0 ? request.threads : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0, which becomes 1; 8 threads for 3 files become 3. The
    // inner max keeps the upper bound at 1 for an empty list, as clamp needs bounds in order.
    threads = unsigned(std::clamp<size_t>(threads, 1, std::max<size_t>(total, 1)));
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread works too.
    for (unsigned index = 1; index < threads; ++index)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    progress.Clear();

    size_t converted = 0;
    for (size_t index = 0; index < total; ++index) {
        if (outcomes[index].converted) {
            ++converted;
            continue;
        }
        ReportFailure(jobs[index].inputPath, outcomes[index].error);
    }
    // Flushed, and its failure reported, on the way out of main.
    std::printf("converted %zu, failed %zu\n", converted, total - converted);
    return converted == total ? kExitSuccess : kExitFailure;
}
