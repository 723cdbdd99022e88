#include "batch.h"

#include "cli.h"
#include "host/process/interruption.h"
#include "output_finisher.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

struct Outcome {
    bool attempted = false; // started, and not abandoned by an interruption
    bool converted = false;
    bool salvaged = false;  // written from a damaged ILBM, and still failed
    std::string error;
};

// The progress line lives on standard error, and only when that is a
// terminal and the batch is not quiet: each update rewrites it in place.
class ProgressLine {
public:
    ProgressLine(size_t total, bool quiet)
        : fTotal(total), fShown(!quiet && isatty(STDERR_FILENO) == 1)
    {
        Show();
    }

    void Count(bool converted)
    {
        std::lock_guard lock(fLock);
        ++(converted ? fConverted : fFailed);
        Show();
    }

    void Clear()
    {
        std::lock_guard lock(fLock);
        if (fShown)
            std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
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

// Why an input that is not a regular file is not converted in a batch: a
// FIFO or a device would hold a worker for as long as its writer pleases.
// Found by stat, which, unlike open, never waits.
std::optional<std::string> RefusalOfInput(mode_t mode)
{
    if (S_ISREG(mode) || S_ISDIR(mode))
        return std::nullopt; // the conversion says what is wrong
    const char* kind = S_ISFIFO(mode) ? "a FIFO"
        : S_ISCHR(mode)               ? "a character device"
        : S_ISBLK(mode)               ? "a block device"
                                      : "not a regular file";
    return std::string("is ") + kind
        + "; a batch converts regular files: convert it on its own with tarnwick convert";
}

// The last component of a path, and of that the part before its last dot:
// what std::filesystem calls the stem. A name that starts with its only dot
// (".iff"), "." and ".." are stems whole. These few lines stand in for
// std::filesystem, which brings the C++ library's locales and streams into
// the executable: a megabyte of code and thousands of relocations that every
// start-up pays for.
std::string StemOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..")
        return name;
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool IsFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes the folder `path` and any missing folders above it, as mkdir -p
// does: 0 when it is a folder afterwards, else the errno of what failed
// (ENOTDIR when it, or a folder above it, is another kind of file).
int MakeFolders(const std::string& path)
{
    if (path.empty())
        return EINVAL;
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT && errno != ENOTDIR)
        return errno;
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return ENOENT; // "/" itself, which stat found missing
    const size_t slash = path.rfind('/', end);
    if (slash != std::string::npos) {
        const size_t parentEnd = path.find_last_not_of('/', slash);
        if (parentEnd != std::string::npos) {
            if (const int failed = MakeFolders(path.substr(0, parentEnd + 1)); failed != 0)
                return failed;
        }
    }
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    const int failed = errno;
    return failed == EEXIST && IsFolder(path) ? 0 : failed;
}

} // namespace

unsigned BatchWorkerCount(unsigned requested, size_t files, unsigned cores)
{
    cores = std::max(cores, 1u);
    const unsigned cap = std::max(kMinWorkerCap, 4 * cores);
    const size_t wanted = requested != 0 ? requested : cores;
    return unsigned(std::clamp<size_t>(std::min<size_t>(wanted, cap), 1, std::max<size_t>(files, 1)));
}

std::string BatchOutputPath(const std::string& inputPath, const std::string& directory,
    ImageFormat format)
{
    // A separator goes between them unless the folder ends in one, or is
    // empty.
    const bool separated = directory.empty() || directory.back() == '/';
    return directory + (separated ? "" : "/") + StemOfPath(inputPath) + ExtensionOfFormat(format);
}

int RunBatch(const LoadedAddon& addon, const BatchRequest& request,
    const ConversionOptions& options)
{
    if (const int failed = MakeFolders(request.outputDirectory); failed != 0) {
        ReportFailure(request.outputDirectory,
            "cannot use this folder: " + std::string(std::strerror(failed))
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
    // One stat an input gives both its identity and its kind.
    std::vector<std::optional<std::string>> refusals(total);
    for (size_t index = 0; index < total; ++index) {
        const std::string& inputPath = request.inputPaths[index];
        struct stat status;
        if (stat(inputPath.c_str(), &status) != 0)
            continue; // the conversion says what is wrong
        if (inputPath != "-")
            inputs.insert(FileIdentity { status.st_dev, status.st_ino });
        refusals[index] = RefusalOfInput(status.st_mode);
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
                + " is one of the input files; choose another folder with -t";
        } else if (refusals[index].has_value()) {
            skipped[index] = true;
            outcomes[index].error = *refusals[index];
        } else if (!outputs.insert(jobs[index].outputPath).second) {
            skipped[index] = true;
            outcomes[index].error = "another input is also converted to "
                + jobs[index].outputPath + "; convert this one separately";
        }
    }

    ProgressLine progress(total, options.quiet);
    auto record = [&progress](Outcome& outcome, bool finished, const ConversionFailure& failure) {
        outcome.converted = finished;
        try {
            outcome.error = failure.reason;
        } catch (const std::bad_alloc&) {
            outcome.error.clear(); // reported as out of memory
        }
        outcome.salvaged = !finished && failure.kind == FailureKind::kSalvaged;
        if (!finished && InterruptRequested())
            outcome.attempted = false; // abandoned, not failed
        progress.Count(finished);
    };
    const unsigned threads
        = BatchWorkerCount(request.threads, total, std::thread::hardware_concurrency());
    // While cores are left over, each worker stores and names its outputs
    // on a second thread.
    const bool finishElsewhere = 2 * size_t(threads) <= std::thread::hardware_concurrency();
    ConversionOptions finishedElsewhere = options;
    finishedElsewhere.finishedElsewhere = true;
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        std::unique_ptr<OutputFinisher> finisher;
        if (finishElsewhere) {
            try {
                finisher = std::make_unique<OutputFinisher>();
            } catch (const std::exception&) {
                // Without the thread, or the memory for it, this worker
                // names its own outputs.
            }
        }
        const ConversionOptions& ours = finisher != nullptr ? finishedElsewhere : options;
        // With a finishing thread, the file after this one is claimed as
        // this one starts, and that thread prepares it (opens and probes its
        // input) while this one converts. Standard input is read only here.
        bool preparedElsewhere = false; // whether the finisher prepares `index`
        size_t index = next++;
        size_t claimedAhead = total; // claimed, not yet started
        // A file claimed ahead is this worker's too: should the worker stop
        // short of memory before starting it, it fails with the other.
        struct ClaimedAhead {
            std::vector<Outcome>& outcomes;
            const size_t& index;
            size_t total;
            ~ClaimedAhead()
            {
                if (index < total && std::uncaught_exceptions() > 0)
                    outcomes[index].attempted = true;
            }
        } claimGuard { outcomes, claimedAhead, total };
        // After an interruption no new file starts.
        while (index < total && !InterruptRequested()) {
            outcomes[index].attempted = true;
            if (skipped[index]) {
                progress.Count(false);
                index = next++;
                continue;
            }
            Outcome& outcome = outcomes[index];
            const ConversionTask task { addon, jobs[index], ours };
            ConversionFailure failure;
            PreparedConversion prepared;
            const bool ready = preparedElsewhere ? finisher->TakePrepared(prepared, failure)
                                                 : PrepareConversion(task, prepared, failure);
            const size_t following = claimedAhead = next++;
            preparedElsewhere = finisher != nullptr && following < total && !skipped[following]
                && jobs[following].inputPath != "-";
            if (preparedElsewhere)
                finisher->Prepare({ addon, jobs[following], ours });
            std::unique_ptr<UnnamedOutput> output;
            const bool converted = ready && ConvertPrepared(task, prepared, output, failure);
            OutputFinisher::Done done = [&record, &outcome](bool finished,
                                            const ConversionFailure& how) {
                record(outcome, finished, how);
            };
            // The finishing thread takes the output unless one already
            // waits for it; then this thread finishes its own.
            if (finisher == nullptr || output == nullptr
                || !finisher->TryHand(output, converted, failure, done)) {
                const bool finished = FinishConversion(std::move(output), converted, failure);
                record(outcome, finished, failure);
            }
            index = following;
            claimedAhead = total;
        }
    };
    // A worker that runs out of memory between conversions stops; the
    // others take its files, and its own is reported as out of memory.
    auto workOn = [&work] {
        try {
            work();
        } catch (const std::bad_alloc&) {
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned index = 1; index < threads; ++index) {
        // A thread that the system will not start is one worker fewer.
        try {
            workers.emplace_back(workOn);
        } catch (const std::system_error&) {
            break;
        }
    }
    workOn();
    for (std::thread& worker : workers)
        worker.join();
    progress.Clear();

    size_t converted = 0;
    size_t salvaged = 0;
    size_t failed = 0;
    for (size_t index = 0; index < total; ++index) {
        if (outcomes[index].converted) {
            ++converted;
            continue;
        }
        if (!outcomes[index].attempted)
            continue;
        ++(outcomes[index].salvaged ? salvaged : failed);
        ReportFailure(jobs[index].inputPath,
            outcomes[index].error.empty() ? kOutOfMemory : outcomes[index].error);
    }
    // Salvaged files are counted apart when salvage was asked for; other
    // summaries keep their form.
    const std::string salvagedText
        = options.salvage ? ", salvaged " + std::to_string(salvaged) : std::string();
    // Flushed, and its failure reported, on the way out of main; an
    // interrupted batch flushes before it ends by the signal.
    if (InterruptRequested()) {
        std::printf("converted %zu%s, failed %zu, interrupted before %zu\n", converted,
            salvagedText.c_str(), failed, total - converted - salvaged - failed);
        std::fflush(stdout);
        EndIfInterrupted();
    }
    std::printf("converted %zu%s, failed %zu\n", converted, salvagedText.c_str(), failed);
    return converted == total ? kExitSuccess : kExitFailure;
}
